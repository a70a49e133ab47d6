/*
 * Tests table_hygiene helpers on tables written by a model. They count content and numeric cells
 * outside the label column and recognise chart-like tables and question and criteria tables. They
 * also read a single number from a cell written in Finnish notation. sanitize_tables_for_quant
 * acts only when the chapter's method text names a survey or statistics. It then drops non-tables
 * and empty tables, rewrites chart cells to their one number, drops rows that lose every value and
 * drops charts left with no rows.
 */
#include "orchestration/table_hygiene.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veltrani::orchestration {
namespace {

using common::ordered_json;

ordered_json j(std::string_view text) { return ordered_json::parse(text); }

TEST(TableCounts, ContentAndNumbersCountOutsideTheLabelColumn) {
    // The first column is the label and never counts. null, false, zero, blank strings and empty
    // containers read as empty, and the bare string row is skipped. That leaves five content
    // cells, two of them numeric.
    const ordered_json table = j(R"({"title": "Taulukko", "columns": ["", "2023", "2024"], "rows": [
        ["Vastaajat", "120", " "],
        ["Osuus", null, false, 0, 0.0, "", [], {}, "45,5 %", "x"],
        "pelkkä otsake",
        ["", "n/a", true]
    ]})");
    // Content: "120", "45,5 %", "x", "n/a", true.
    EXPECT_EQ(table_data_content_count(table), 5u);
    // Numbers: "120" and "45,5 %" (a zero cell reads as empty).
    EXPECT_EQ(table_numeric_value_count(table), 2u);
    // A non-object, or a missing or non-array rows member, gives zero on both counts.
    for (const char* not_table :
         {"[]", "\"rows\"", "null", R"({"rows": "abc"})", R"({"title": "x"})"}) {
        SCOPED_TRACE(not_table);
        EXPECT_EQ(table_data_content_count(j(not_table)), 0u);
        EXPECT_EQ(table_numeric_value_count(j(not_table)), 0u);
    }
}

TEST(TableCounts, GraphLikeByTitleOrRenderStyle) {
    // Titles are matched after trimming and in any case, and styles such as bar, donut and likert
    // are chart styles even when padded. A title containing the word later on, with a table style,
    // is not graph-like. Non-string members and non-objects are never graph-like.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"title": "  Graafi 1: vastaukset"})", true},
        {R"({"title": "GRAAFI"})", true},
        {R"({"title": "Taulukko", "render_style": " Bar "})", true},
        {R"({"render_style": "donut"})", true},
        {R"({"render_style": "likert"})", true},
        {R"({"title": "Taulukko graafi", "render_style": "table"})", false},
        {R"({"title": null, "render_style": 5})", false},
        {R"(["graafi"])", false},
    };
    for (const auto& [table, graph] : cases) {
        SCOPED_TRACE(table);
        EXPECT_EQ(table_is_graph_like(j(table)), graph);
    }
}

TEST(TableCounts, UsableQuantTablesNeedContentAndAChartOrANumber) {
    // "Graafi" counts as a chart with content, and "Luvut" counts because it has a number.
    // "Teksti" has neither, and the empty chart has no content.
    const ordered_json tables = j(R"([
        {"title": "Graafi", "rows": [["a", "paljon"]]},
        {"title": "Luvut", "rows": [["a", "12"]]},
        {"title": "Teksti", "rows": [["a", "paljon"]]},
        {"title": "Graafi tyhjä", "rows": [["a", ""], ["b", null]]},
        "ei taulukko"
    ])");
    EXPECT_EQ(count_usable_quant_tables(tables), 2u);
    EXPECT_EQ(count_usable_quant_tables(j("{}")), 0u);
}

TEST(QuestionCriteriaTable, ByTitleOrByTheFirstTwoColumns) {
    // Singular or plural titles in any case match. By columns, the first two must be these two in
    // this order, and a string columns member does not count.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"title": "Arviointikysymykset ja kriteerit"})", true},
        {R"({"title": "ARVIOINTIKYSYMYS JA KRITEERI"})", true},
        {R"({"title": "Arviointikysymykset"})", false},
        {R"({"columns": ["Arviointikysymys", "Kriteerit", "Havainnot"]})", true},
        {R"({"columns": ["Kriteerit", "Arviointikysymys"]})", false},
        {R"({"columns": ["Arviointikysymys"]})", false},
        {R"({"columns": "Arviointikysymys, kriteeri"})", false},
        {R"("Arviointikysymykset ja kriteerit")", false},
    };
    for (const auto& [table, expected] : cases) {
        SCOPED_TRACE(table);
        EXPECT_EQ(is_question_criteria_table(j(table)), expected);
    }
}

TEST(SingleReportedNumber, FinnishNumbersReadWholeAndAmbiguityGivesNothing) {
    // A comma or dot can be the decimal mark. Blanks, no-break and narrow no-break spaces group
    // thousands. A Unicode minus counts, but a minus set apart by a space is dropped. Ranges,
    // dates, a number with a sample size and a badly grouped "1 2345" all read as several numbers.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"noin 45,5 %", "45.5"},
        {"45.5", "45.5"},
        {"1 234", "1234"},
        {"12 345,6", "12345.6"},
        {"1\u00a0234\u00a0567 €", "1234567"},
        {"10\u202f000", "10000"},
        {"\u221212", "-12"},
        {"-3,5", "-3.5"},
        {"- 3", "3"},
        {"120 vastaajaa", "120"},
        // Several numbers: no guess.
        {"2023: 45 %", std::nullopt},
        {"45\u201350 %", std::nullopt},
        {"45-50", std::nullopt},
        {"45 % (n=120)", std::nullopt},
        {"1 2345", std::nullopt},
        {"1.5.2024", std::nullopt},
        // No number at all.
        {"paljon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(single_reported_number(text), expected);
    }
}

TEST(SanitizeTablesForQuant, OnlyStatisticsAndSurveyChaptersAreCleaned) {
    const ordered_json tables = j(R"([
        {"title": "Graafi: tyytyväisyys", "columns": ["", "%"], "placement": "after", "rows": [["A", "X"], ["B", "x"]]},
        {"title": "Havainnot", "columns": ["Teema", "Kuvaus"], "rows": [["Yhteistyö", "toimii"]]}
    ])");
    // The method text decides: an interview chapter or an empty text leaves tables unchanged, and
    // case does not matter.
    EXPECT_EQ(sanitize_tables_for_quant(tables, "Haastattelut"), tables);
    EXPECT_EQ(sanitize_tables_for_quant(tables, ""), tables);
    // The all-placeholder chart goes; the plain text table stays.
    const ordered_json cleaned = sanitize_tables_for_quant(tables, "Kyselytutkimus");
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0], tables[1]);
    EXPECT_EQ(sanitize_tables_for_quant(tables, "TILASTOANALYYSI").size(), 1u);
    // An empty array or null passes through as it is.
    EXPECT_EQ(sanitize_tables_for_quant(j("[]"), "kysely"), j("[]"));
    EXPECT_EQ(sanitize_tables_for_quant(j("null"), "kysely"), j("null"));
}

TEST(SanitizeTablesForQuant, ChartCellsBecomeTheirOneNumber) {
    const ordered_json tables = j(R"([
        "ei taulukko",
        {"title": "Arviointikysymykset ja kriteerit", "rows": [["K1", "x"]]},
        {"title": "Tyhjä", "rows": [["a", ""], ["b", null]]},
        {"title": "Graafi 2", "render_style": "bar", "placement": "end", "calculation_id": "CALC-1", "rows": [
            [],
            ["Erittäin tyytyväinen", "noin 45,5 %", "1 234", "n/a"],
            ["Melko", "2023: 45 %", "Ei tiedossa", "-"],
            ["Yksin"],
            "rivi",
            ["Negatiivinen", "\u221212", 0, 7]
        ]}
    ])");
    // The non-table and the table with no content are dropped. Each chart cell becomes its one
    // number or "", and the "Melko" row, left with no number, goes. A label-only row and an empty
    // row stay, and the bare string row becomes a one-cell row. The zero becomes "" and the 7
    // becomes "7".
    const ordered_json cleaned = sanitize_tables_for_quant(tables, "kysely ja tilastot");
    ASSERT_EQ(cleaned.size(), 2u);
    EXPECT_EQ(cleaned[0], tables[1]);  // the question and criteria table is never touched
    const ordered_json expected =
        j(R"({"title": "Graafi 2", "render_style": "bar", "placement": "end",
        "calculation_id": "CALC-1", "rows": [
            [],
            ["Erittäin tyytyväinen", "45.5", "1234", ""],
            ["Yksin"],
            ["rivi"],
            ["Negatiivinen", "-12", "", "7"]
        ]})");
    EXPECT_EQ(cleaned[1], expected);
    // Member order is kept.
    EXPECT_EQ(common::compact_dump(cleaned[1]), common::compact_dump(expected));
}

TEST(SanitizeTablesForQuant, AChartLeftWithoutRowsIsDropped) {
    // No cell holds a number, so every row goes and the chart is dropped with them.
    const ordered_json tables =
        j(R"([{"title": "Graafi", "rows": [["a", "y"], ["b", "NA"], ["c", "lähes kaikki"]]}])");
    EXPECT_EQ(sanitize_tables_for_quant(tables, "kysely"), j("[]"));
}

}  // namespace
}  // namespace veltrani::orchestration
