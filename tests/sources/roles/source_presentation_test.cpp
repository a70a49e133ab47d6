/*
 * Tests how a chart-point record turns into a displayed value and a prompt excerpt. `record`
 * builds a full point record, and each case varies its value, format code or data-label settings.
 * `reported_value` must return text only when the chart's display can be derived exactly, using a
 * decimal comma and a space before "%". Label settings from chart and series levels are merged,
 * with custom label text accepted only where it matches the value. `chart_publication_excerpt`
 * turns record text into a compact JSON view or an empty string. The last test runs a fixture deck
 * through `extract_document` and checks every chart block.
 */
#include "sources/roles/source_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

// A chart-point record as the presentation reader writes it; `labels`
// fills the chart-level defaults unless a test places settings elsewhere.
ordered_json record(const ordered_json& value, const ordered_json& format,
                    ordered_json labels = ordered_json::object()) {
    ordered_json r;
    r["slide"] = 1;
    r["slide_context"] = "Kokeilu lisäsi yhteistyötä";
    r["slide_context_role"] = "context_only_not_verified_metric";
    r["chart_title"] = "Lisäsikö kokeilu yhteistyötä?";
    r["chart_type"] = "barChart";
    r["grouping"] = "clustered";
    // Only the value axis has a title; it becomes the excerpt's `value_description`.
    r["axes"] = ordered_json::array({{{"type", "catAx"},
                                      {"title", nullptr},
                                      {"number_format", nullptr},
                                      {"display_units", ordered_json::array()}},
                                     {{"type", "valAx"},
                                      {"title", "Osuus vastaajista"},
                                      {"number_format", nullptr},
                                      {"display_units", ordered_json::array()}}});
    r["series"] = "2025";
    r["series_position"] = 1;
    r["point_index"] = 0;
    r["category"] = "Kyllä";
    r["category_format_code"] = nullptr;
    r["cached_value"] = value;
    r["value_format_code"] = format;
    r["value_role"] = "raw_cache_not_rendered_value";
    r["data_labels"] = {
        {"chart", {{"defaults", labels}, {"point", ordered_json::object()}}},
        {"series", {{"defaults", ordered_json::object()}, {"point", ordered_json::object()}}}};
    return r;
}

// A label that shows the value and stores its own displayed text, which `reported_value` checks
// against the cached value.
ordered_json custom_label(const char* text) { return {{"showVal", "1"}, {"stored_text", text}}; }

struct ValueCase {
    const char* label;
    ordered_json record;
    // An empty optional means no value may be reported for this case.
    std::optional<std::string> expected;
};

TEST(ChartValue, ShownOnlyWhenTheDisplayIsDerivable) {
    const std::optional<std::string> none;
    const ValueCase cases[] = {
        {"percent format", record("0.4567", "0.0%"), "45,7 %"},
        {"plain format rounds half up", record("12.5", "0"), "13"},
        {"negative halves round away from zero", record("-12.5", "0"), "-13"},
        {"exact decimal, not binary", record("1.005", "0.00"), "1,01"},
        {"exact decimal two places", record("0.125", "0.00"), "0,13"},
        {"negative two places", record("-0.125", "0.00"), "-0,13"},
        {"six places", record("2", "0.000000"), "2,000000"},
        {"seven places is no plain format", record("2", "0.0000000"), none},
        {"negative value rounding to zero keeps its sign", record("-0.001", "0.0"), "-0,0"},
        {"thousands separator format", record("1200", "#,##0"), none},
        {"currency format", record("12", "0.0 €"), none},
        {"General format", record("0.4567", "General"), none},
        {"no format at all", record("1", nullptr), none},
        {"custom label as displayed", record("0.4567", "0.0%", custom_label("45,7 %")), "45,7 %"},
        {"custom label one decimal fewer", record("0.4567", "0.0%", custom_label("46 %")), "46 %"},
        {"custom label that disagrees", record("0.4567", "0.0%", custom_label("50 %")), none},
        {"custom label without its minus", record("-12", "0", custom_label("12")), "12"},
        {"custom label with a minus sign", record("-12", "0", custom_label("\u221212")),
         "\u221212"},
        {"custom label with no-break space", record("0.4567", "0.0%", custom_label("45,7\u00a0%")),
         "45,7 %"},
        {"percent label on a plain format", record("12", "0", custom_label("12 %")), none},
        {"custom label with seven decimals", record("1", "0", custom_label("1,0000000")), none},
        {"blank custom label", record("1", "0", custom_label("  ")), none},
        {"custom label in Arabic-Indic digits",
         record("0.45", "0%", custom_label("\u0664\u0665 %")), none},
        {"deleted custom label shows the value",
         record("0.4567", "0.0%", {{"delete", "1"}, {"stored_text", "x"}}), "45,7 %"},
        {"hidden value ignores the custom text",
         record("12.4", "0", {{"showVal", "0"}, {"stored_text", "x"}}), "12"},
        {"custom label that is not a text", record("1", "0", {{"stored_text", 5}}), none},
        {"percent of total", record("0.4567", "0.0%", {{"showPercent", "1"}}), none},
        {"percent of total as true", record("0.4567", "0.0%", {{"showPercent", "TRUE"}}), none},
        {"label format wins over the cache format",
         record("0.4567", "General",
                {{"number_format", {{"formatCode", "0.0%"}, {"sourceLinked", "0"}}}}),
         "45,7 %"},
        {"linked label format that differs from the source",
         record("0.4567", "General",
                {{"number_format", {{"formatCode", "0.0%"}, {"sourceLinked", "1"}}}}),
         none},
        {"linked label format equal to the source",
         record("0.4567", "0%", {{"number_format", {{"formatCode", "0%"}, {"sourceLinked", "1"}}}}),
         "46 %"},
        {"JSON number value", record(12.5, "0"), "13"},
        {"ten to the twelfth", record("1e12", "0"), "1000000000000"},
        {"past ten to the twelfth", record("1000000000000.5", "0"), none},
        {"absurd positive exponent", record("9e99999999999999999999", "0.00"), none},
        {"absurd negative exponent", record("1e-99999999999999999999", "0.00"), "0,00"},
        {"Arabic-Indic digits", record("\u0661\u0662", "0"), none},
        {"blank-padded value", record(" 2", "0"), none},
        {"NaN", record("NaN", "0"), none},
        {"value missing", record(nullptr, "0"), none},
        {"value not a number", record(ordered_json::array({1}), "0"), none},
    };
    // The case label names the failing row.
    for (const ValueCase& c : cases) EXPECT_EQ(reported_value(c.record), c.expected) << c.label;
}

// A null at a later level leaves the earlier setting in force. A chart-level point setting
// overrides the chart defaults.
TEST(ChartValue, LabelSettingsMergeInLevelOrderSkippingNulls) {
    ordered_json r = record("0.4567", "0.0%");
    r["data_labels"]["chart"]["defaults"] = {{"showPercent", "1"}};
    r["data_labels"]["series"]["defaults"] = {{"showPercent", nullptr}};  // null does not override
    EXPECT_EQ(reported_value(r), std::nullopt);
    r["data_labels"]["chart"]["point"] = {{"showPercent", "0"}};
    EXPECT_EQ(reported_value(r), "45,7 %");
    r["data_labels"]["series"]["point"] = {{"stored_text", "45,7 %"},
                                           {"number_format", {{"formatCode", "0%"}}}};
    // A custom label is checked at its own decimals, whatever the format's places.
    EXPECT_EQ(reported_value(r), "45,7 %");
    // 45.67 at the label's zero decimals is 46, so this matches.
    r["data_labels"]["series"]["point"]["stored_text"] = "46 %";
    EXPECT_EQ(reported_value(r), "46 %");
    // At one decimal the value is 45,7, so "45,6 %" disagrees and no value is given.
    r["data_labels"]["series"]["point"]["stored_text"] = "45,6 %";
    EXPECT_EQ(reported_value(r), std::nullopt);
}

TEST(ChartValue, MalformedRecordsGiveNoValue) {
    const auto with = [](const char* key, ordered_json value) {
        ordered_json r = record("12", "0");
        r[key] = std::move(value);
        return r;
    };
    // A display unit on the value axis would scale what is shown, so no value is derived.
    ordered_json units = record("12", "0");
    units["axes"][1]["display_units"] =
        ordered_json::array({{{"type", "builtInUnit"}, {"value", "thousands"}, {"text", ""}}});
    ordered_json units_not_list = record("12", "0");
    units_not_list["axes"][1]["display_units"] = "thousands";
    ordered_json level_not_object = record("12", "0");
    level_not_object["data_labels"]["series"]["point"] = "x";
    // The cases cover wrong member types, non-object label levels, and whole records that are an
    // array, null or a string.
    const ordered_json cases[] = {with("axes", "valAx"),
                                  with("axes", nullptr),
                                  with("data_labels", ordered_json::array()),
                                  with("data_labels", nullptr),
                                  with("value_format_code", 0),
                                  units,
                                  units_not_list,
                                  level_not_object,
                                  ordered_json::array(),
                                  ordered_json(),
                                  ordered_json("x")};
    for (const ordered_json& c : cases)
        EXPECT_EQ(reported_value(c), std::nullopt) << common::spaced_dump(c);
}

TEST(ChartValue, FlagsReadTextForms) {
    // Text forms are accepted without regard to case, along with booleans and the integer 1. Null
    // and unknown words give no answer.
    EXPECT_EQ(flag("1"), true);
    EXPECT_EQ(flag("True"), true);
    EXPECT_EQ(flag(true), true);
    EXPECT_EQ(flag(1), true);
    EXPECT_EQ(flag("0"), false);
    EXPECT_EQ(flag(false), false);
    EXPECT_EQ(flag("FALSE"), false);
    EXPECT_EQ(flag(nullptr), std::nullopt);
    EXPECT_EQ(flag("yes"), std::nullopt);
    EXPECT_EQ(flag(1.0), std::nullopt);  // its text form is "1.0"
}

// Keys appear in a fixed order, each taken from one record member: chart title, category, series,
// slide context, value-axis titles, then the displayed value.
TEST(ChartExcerpt, ViewHoldsTheChartsWordingAndDisplayedValue) {
    EXPECT_EQ(
        chart_publication_excerpt(common::spaced_dump(record("0.4567", "0.0%"))),
        "{\"question_context\": \"Lisäsikö kokeilu yhteistyötä?\", \"result_subject\": \"Kyllä\", "
        "\"response_or_series\": \"2025\", \"related_context\": \"Kokeilu lisäsi yhteistyötä\", "
        "\"value_description\": [\"Osuus vastaajista\"], \"reported_value\": \"45,7 %\"}");
    // A null title, non-list axes and blank series are dropped. Value "x" yields no displayed
    // value, so `reported_value` is omitted too.
    ordered_json untitled = record("x", "0");
    untitled["chart_title"] = nullptr;
    untitled["axes"] = "not a list";
    untitled["series"] = "   ";
    EXPECT_EQ(
        chart_publication_excerpt(common::spaced_dump(untitled)),
        "{\"result_subject\": \"Kyllä\", \"related_context\": \"Kokeilu lisäsi yhteistyötä\"}");
}

// Empty, malformed, too deeply nested or non-object input gives "". So does an object with no
// usable member, such as `{}` or a non-text category. A lone surrogate escape does too.
TEST(ChartExcerpt, AnythingButARecordObjectGivesTheEmptyText) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_object = "{\"category\": " + deep + "}";
    const std::string cases[] = {"",
                                 "not json",
                                 "[1, 2]",
                                 "{}",
                                 "{\"category\": 5}",
                                 deep,
                                 deep_object,
                                 "{\"x\": 1",
                                 "\"text\"",
                                 "null",
                                 "{\"chart_title\": \"\\ud800\"}"};
    for (const std::string& c : cases)
        EXPECT_EQ(chart_publication_excerpt(c), "") << c.substr(0, 40);
}

// Charts saved by LibreOffice Impress: a percent label format, a plain
// format, a percent format linked to the source's "General" (the chart shows
// the raw number, so no value), and percent-of-total labels on a pie.
TEST(ChartExcerpt, ImpressDeckWithDataLabels) {
    const ExtractionResult result =
        extract_document(VELTRANI_FIXTURES_DIR "/roles/impress_data_labels.pptx");
    // `block.text` of each chart block is a serialized point record. Every one must parse and give
    // a non-empty excerpt, even where no value is reported.
    ASSERT_EQ(result.status, "read");
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    for (const ExtractedBlock& block : result.blocks) {
        if (block.kind != "chart") continue;
        auto parsed = common::parse_ordered_json(block.text);
        ASSERT_TRUE(parsed);
        values.emplace_back(block.locator, reported_value(*parsed));
        EXPECT_NE(chart_publication_excerpt(block.text), "") << block.locator;
    }
    // Slides 1 and 2 give values; slides 3 and 4, with a format linked to "General" and
    // percent-of-total labels, give none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"slide 1, chart 1, series 1, point 0", "45,7 %"},
        {"slide 1, chart 1, series 1, point 1", "30,0 %"},
        {"slide 1, chart 1, series 1, point 2", "24,3 %"},
        {"slide 2, chart 1, series 1, point 0", "13"},
        {"slide 2, chart 1, series 1, point 1", "20"},
        {"slide 2, chart 1, series 1, point 2", "7"},
        {"slide 3, chart 1, series 1, point 0", std::nullopt},
        {"slide 3, chart 1, series 1, point 1", std::nullopt},
        {"slide 3, chart 1, series 1, point 2", std::nullopt},
        {"slide 4, chart 1, series 1, point 0", std::nullopt},
        {"slide 4, chart 1, series 1, point 1", std::nullopt},
        {"slide 4, chart 1, series 1, point 2", std::nullopt},
    };
    EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace veltrani::sources
