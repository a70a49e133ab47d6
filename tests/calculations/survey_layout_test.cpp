/*
 * Tests for recognising the two-header survey export layout, driven through parse_export_header,
 * parse_export_header_json and preview_export_header. Most tests build a small table of rows
 * directly, with a question stem row, a column label row and then records, and check whether it is
 * accepted and which schema JSON comes out. csv_blocks turns rows into catalog-style blocks so the
 * preview, which reads only the first three rows of blocks, can be checked against a full parse of
 * the same three rows and against malformed block lists.
 */
#include "calculations/survey_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/extraction/tsv_row.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using Rows = std::vector<std::vector<std::string>>;

// Returns the schema as JSON, or null JSON after recording a test failure when the rows are not
// recognised, so callers can skip follow-up checks instead of indexing a null value.
ordered_json recognised(const Rows& rows) {
    const auto schema = parse_export_header(rows);
    EXPECT_TRUE(schema.has_value());
    return schema ? to_json(*schema) : ordered_json();
}

// The whole record, byte for byte: member order, constants, generated codes.
TEST(ExportLayout, SchemaOfASmallExportIsExact) {
    // Blank stem cells continue the group of the stem to their left, so B joins column_A (A, B)
    // and D and E join column_C (C, D, E).
    const Rows rows{
        {"Oletko tyytyväinen?", "", "Mitä koulutusta? Voit valita useita.", "", ""},
        {"Response", "Voit halutessasi perustella vastaustasi:", "Kurssi A", "Kurssi B",
         "Muu, mikä?"},
        {"Kyllä", "", "Kurssi A", "", "Oma"},
    };
    // Compared as a compact string, so member order matters as well as values; codes Q1 to Q5 come
    // from column position, data_start_row counts from 1, and the "Muu, mikä?" column inside a
    // multiselect stays free_text but still carries nonblank_presence.
    EXPECT_EQ(
        common::compact_dump(recognised(rows)),
        R"({"layout":"survey_two_header_v1","header_rows":2,"data_start_row":3,"unit":"response_records",)"
        R"("deduplication_policy":"none; record rows not unique people","groups":[)"
        R"({"group_id":"column_A","question_text":"Oletko tyytyväinen?","question_column":"A",)"
        R"("column_indices":[0,1],"kind":"single_select_with_comment"},)"
        R"({"group_id":"column_C","question_text":"Mitä koulutusta? Voit valita useita.","question_column":"C",)"
        R"("column_indices":[2,3,4],"kind":"explicit_multiselect","selection_instruction":"Voit valita useita"}],)"
        R"("columns":[)"
        R"({"index":0,"column":"A","question":"Q1","question_code_origin":"generated-from-column",)"
        R"("group_id":"column_A","question_text":"Oletko tyytyväinen?","column_label":"Response","role":"single_select"},)"
        R"({"index":1,"column":"B","question":"Q2","question_code_origin":"generated-from-column",)"
        R"("group_id":"column_A","question_text":"Oletko tyytyväinen?",)"
        R"("column_label":"Voit halutessasi perustella vastaustasi:","role":"free_text","free_text_kind":"explanation"},)"
        R"({"index":2,"column":"C","question":"Q3","question_code_origin":"generated-from-column",)"
        R"("group_id":"column_C","question_text":"Mitä koulutusta? Voit valita useita.","column_label":"Kurssi A",)"
        R"("role":"multiselect_option","selection_contribution":"nonblank_presence"},)"
        R"({"index":3,"column":"D","question":"Q4","question_code_origin":"generated-from-column",)"
        R"("group_id":"column_C","question_text":"Mitä koulutusta? Voit valita useita.","column_label":"Kurssi B",)"
        R"("role":"multiselect_option","selection_contribution":"nonblank_presence"},)"
        R"({"index":4,"column":"E","question":"Q5","question_code_origin":"generated-from-column",)"
        R"("group_id":"column_C","question_text":"Mitä koulutusta? Voit valita useita.","column_label":"Muu, mikä?",)"
        R"("role":"free_text","free_text_kind":"other_selection","selection_contribution":"nonblank_presence"}]})");
}

TEST(ExportLayout, GroupKindsFollowRolesAndInstructions) {
    // Each case puts its labels under one stem and states the group kind, each column's role and,
    // when not empty, each column's selection_contribution.
    const struct {
        const char* name;
        std::vector<std::string> labels;
        const char* stem;
        const char* kind;
        std::vector<std::string> roles;
        std::vector<std::string> contributions;  // empty: none carried
    } cases[] = {
        {"multiselect with other-comment",
         {"Kurssi A", "Kurssi B", "Muu, mikä?"},
         "Mitä koulutusta? Voit valita useita.",
         "explicit_multiselect",
         {"multiselect_option", "multiselect_option", "free_text"},
         {"nonblank_presence", "nonblank_presence", "nonblank_presence"}},
        {"multiselect with an explanation",
         {"Kurssi A", "Voit halutessasi perustella vastauksiasi:"},
         "Voit valita kaikki sopivat",
         "explicit_multiselect",
         {"multiselect_option", "free_text"},
         {"nonblank_presence", "none"}},
        {"multiselect options with equal labels",
         {"Kurssi A", "Kurssi A", "Muu, mikä?"},
         "Mitä koulutusta? Voit valita useita.",
         "unsupported_ambiguous_group",
         {"matrix_or_multiselect", "matrix_or_multiselect", "free_text"},
         {}},
        {"multiselect with a Response column",
         {"Kurssi A", "Response"},
         "Voit valita useita",
         "unsupported_ambiguous_group",
         {"matrix_or_multiselect", "single_select"},
         {}},
        {"multiselect with an unspecified comment",
         {"Kurssi A", "Open-Ended Response"},
         "Voit valita useita",
         "unsupported_ambiguous_group",
         {"matrix_or_multiselect", "free_text"},
         {}},
        {"multiselect without options",
         {"Muu, mikä?"},
         "Voit valita useita",
         "unsupported_ambiguous_group",
         {"free_text"},
         {}},
        {"single select with comment",
         {"Response", "Voit halutessasi perustella vastaustasi:"},
         "Arvio",
         "single_select_with_comment",
         {"single_select", "free_text"},
         {}},
        {"single select", {"Response"}, "Arvio", "single_select", {"single_select"}, {}},
        {"free text", {"Open-Ended Response"}, "Palaute", "free_text", {"free_text"}, {}},
        {"one ordinary label",
         {"Arvosana"},
         "Arvio",
         "unsupported_ambiguous_group",
         {"matrix_or_multiselect"},
         {}},
        {"two comment columns",
         {"Open-Ended Response", "Muu, mikä?"},
         "Palaute",
         "matrix_or_multiselect",
         {"free_text", "free_text"},
         {}},
        {"matrix",
         {"Opetus", "Ohjaus", "Tilat"},
         "Arvioi",
         "matrix_or_multiselect",
         {"matrix_or_multiselect", "matrix_or_multiselect", "matrix_or_multiselect"},
         {}},
        {"two Response columns",
         {"Response", "Response"},
         "Arvio",
         "unsupported_ambiguous_group",
         {"single_select", "single_select"},
         {}},
        {"response written in lower case",
         {"response", "Open-Ended Response"},
         "Arvio",
         "matrix_or_multiselect",
         {"matrix_or_multiselect", "free_text"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 0 gets the stem only in the first cell, row 1 the labels and row 2 an "x" record
        // under every label.
        Rows rows(3);
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            rows[0].push_back(i == 0 ? c.stem : "");
            rows[1].push_back(c.labels[i]);
            rows[2].push_back("x");
        }
        // A marker column so that every case is an explicitly marked export.
        rows[0].push_back("Lisätietoja");
        rows[1].push_back("Open-Ended Response");
        rows[2].push_back("");
        const ordered_json schema = recognised(rows);
        // A refusal has already failed inside recognised, so skipping here only avoids indexing
        // null JSON.
        if (schema.is_null()) continue;
        ASSERT_EQ(schema["groups"].size(), 2u);
        const ordered_json& group = schema["groups"][0];
        EXPECT_EQ(group["kind"], c.kind);
        // The test expects selection_instruction exactly when the stem contains "alita", which
        // among these stems singles out the instruction phrases.
        EXPECT_EQ(group.contains("selection_instruction"),
                  std::string(c.stem).find("alita") != std::string::npos);
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            const ordered_json& column = schema["columns"][i];
            EXPECT_EQ(column["role"], c.roles[i]) << i;
            if (c.contributions.empty()) {
                EXPECT_FALSE(column.contains("selection_contribution")) << i;
            } else {
                EXPECT_EQ(column["selection_contribution"], c.contributions[i]) << i;
            }
        }
    }
}

TEST(ExportLayout, OnlyClearlyMarkedTwoHeaderTablesAreExports) {
    // The base table has two stems labelled Response and one record and is accepted; each case
    // changes one cell through with or rebuilds the rows.
    const Rows base{{"Kysymys", "Toinen"}, {"Response", "Response"}, {"a", "b"}};
    auto with = [&](std::size_t r, std::size_t c, std::string value) {
        Rows rows = base;
        rows[r][c] = std::move(value);
        return rows;
    };
    // The cases pin the limits: stems up to 500 characters, a first record cell up to 65535 bytes,
    // no control characters other than tab and line breaks, no leading "=" even after white space,
    // and identifier stems refused only when they fill the whole cell.
    const struct {
        const char* name;
        Rows rows;
        bool export_layout;
    } cases[] = {
        {"base", base, true},
        {"two rows only", Rows{base[0], base[1]}, false},
        {"label row narrower", Rows{base[0], {"Response"}, base[2]}, false},
        {"record row wider", Rows{base[0], base[1], {"a", "b", "c"}}, false},
        {"first stem blank", with(0, 0, "  "), false},
        {"later stem blank continues the group", with(0, 1, ""), true},
        {"label blank", with(1, 1, " \u00A0"), false},
        {"formula stem", with(0, 1, " \t=HYPERLINK(\"x\")"), false},
        {"formula label", with(1, 0, "=A1"), false},
        {"equals sign later is fine", with(0, 1, "Onko 1 = 1?"), true},
        {"control character in stem", with(0, 1, "Kysy\x01mys"), false},
        {"escape character in label", with(1, 1, "Resp\x1bonse"), false},
        {"tab and line breaks in a stem", with(0, 1, "Pitkä\tkysymys\r\njatkuu"), true},
        {"stem of 500 characters", with(0, 1, std::string(500, 'k')), true},
        {"stem of 501 characters", with(0, 1, std::string(501, 'k')), false},
        {"stem of 500 two-byte characters",
         with(0, 1,
              [] {
                  // 500 "ä" is 1000 bytes of UTF-8, yet it is accepted, so the 500 limit counts
                  // characters rather than bytes.
                  std::string s;
                  for (int i = 0; i < 500; ++i) s += "ä";
                  return s;
              }()),
         true},
        {"header of 200000 characters", with(1, 1, std::string(200000, 'R')), false},
        {"first record blank", Rows{base[0], base[1], {" ", ""}}, false},
        {"first record too long", Rows{base[0], base[1], {std::string(65536, 'x'), "y"}}, false},
        {"first record at its limit", Rows{base[0], base[1], {std::string(65535, 'x'), "y"}}, true},
        {"no marker", Rows{{"Kysymys", "Toinen"}, {"Kyllä", "Ei"}, {"1", "2"}}, false},
        {"comment header marks it",
         Rows{{"Kysymys", "Toinen"}, {"Arvo", " JOKIN MUU, MIKÄ? "}, {"1", ""}}, true},
        {"instruction marks it", Rows{{"Valitse 3 keskeisintä tekijää", ""}, {"A", "B"}, {"x", ""}},
         true},
        {"respondent identifier stem", with(0, 0, "Vastaaja ID"), false},
        {"respondent identifier later", with(0, 1, " respondent__id "), false},
        {"response-id stem", with(0, 1, "RESPONSE - Id"), false},
        {"identifier inside a longer stem", with(0, 1, "Vastaaja ID ja nimi"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_export_header(c.rows).has_value(), c.export_layout);
    }
}

TEST(ExportLayout, WidthLimitAndHostileJsonShapes) {
    // Builds a table n columns wide under one stem, each column labelled Response with an "x"
    // record.
    auto wide = [](std::size_t n) {
        Rows rows(3);
        for (std::size_t i = 0; i < n; ++i) {
            rows[0].push_back(i == 0 ? "Kysymys" : "");
            rows[1].push_back("Response");
            rows[2].push_back("x");
        }
        return rows;
    };
    // 256 columns is the widest table accepted; one more is refused.
    EXPECT_TRUE(parse_export_header(wide(256)).has_value());
    EXPECT_FALSE(parse_export_header(wide(257)).has_value());

    // The JSON form is an array of rows, each an array of strings; the refused list covers a
    // non-array top level, too few rows, non-string or null cells, nested arrays, a non-array row
    // and a flat array.
    const ordered_json good = ordered_json::parse(R"([["Kysymys"],["Response"],["x"],["y"]])");
    EXPECT_TRUE(parse_export_header_json(good).has_value());
    const char* refused[] = {
        R"({"rows": []})",
        R"([["Kysymys"],["Response"]])",
        R"([["Kysymys"],["Response"],[3]])",
        R"([["Kysymys"],[null],["x"]])",
        R"([[["Kysymys"]],["Response"],["x"]])",
        R"([["Kysymys"],["Response"],["x"],"not a row"])",
        R"(["Kysymys","Response","x"])",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parse_export_header_json(ordered_json::parse(text)).has_value()) << text;
}

// Blocks of a CSV export as the catalog stores them.
ordered_json csv_blocks(const Rows& rows, const std::string& sheet = "") {
    // One block per row: the locator is "row n, columns A-X" or, with a sheet, "sheet 'S'!An:Xn",
    // X being the letters of the row's width, and ordinals count from 0.
    ordered_json blocks = ordered_json::array();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string n = std::to_string(r + 1);
        const std::string last = sources::column_letters(rows[r].size());
        blocks.push_back(
            {{"locator", sheet.empty() ? "row " + n + ", columns A-" + last
                                       : "sheet '" + sheet + "'!A" + n + ":" + last + n},
             {"text", sources::encode_tsv_row(rows[r])},
             {"kind", "table"},
             {"source_id", "s1"},
             {"content_hash", "h1.csv"},
             {"ordinal", r}});
    }
    return blocks;
}

// Two header rows and three records; the first record has a tab and quotes in one cell so the TSV
// encoding is exercised.
const Rows EXPORT{{"Kuinka tyytyväinen olet?", "", "Taustatieto"},
                  {"Response", "Voit halutessasi perustella vastaustasi:", "Open-Ended Response"},
                  {"1 Täysin eri mieltä", "Pitkä\tvastaus \"lainaus\"", ""},
                  {"5", "", "x"},
                  {"3", "", ""}};

TEST(ExportPreview, FirstThreeRowsOfCsvAndSheetExports) {
    // Only the first three rows are parsed, because that is all the preview may read.
    const auto expected = parse_export_header(Rows(EXPORT.begin(), EXPORT.begin() + 3));
    ASSERT_TRUE(expected);
    for (const std::string sheet : {"", "Vastaukset", "O'Brien"}) {
        SCOPED_TRACE(sheet);
        // The apostrophe is doubled inside the quoted sheet name of the locator, and the preview
        // must still read it.
        ordered_json blocks = csv_blocks(EXPORT, sheet == "O'Brien" ? "O''Brien" : sheet);
        const auto preview = preview_export_header(blocks);
        ASSERT_TRUE(preview);
        EXPECT_EQ(to_json(*preview), to_json(*expected));
        const std::string dumped = common::compact_dump(to_json(*preview));
        // Record text must not appear in the preview output, only header structure.
        EXPECT_EQ(dumped.find("lainaus"), std::string::npos);  // no data values in a preview
        EXPECT_EQ(dumped.find("1 Täysin"), std::string::npos);
    }
}

TEST(ExportPreview, RefusesAnythingButTheFirstThreeRowsOfOneTable) {
    // good is the five blocks of EXPORT; changed alters one key of one block and without removes a
    // key from every block.
    const ordered_json good = csv_blocks(EXPORT);
    auto changed = [&](std::size_t i, const char* key, ordered_json value) {
        ordered_json blocks = good;
        blocks[i][key] = std::move(value);
        return blocks;
    };
    auto without = [&](const char* key) {
        ordered_json blocks = good;
        for (auto& b : blocks) b.erase(key);
        return blocks;
    };
    // Dropping the first block leaves a list whose first locator is row 2.
    ordered_json from_row_two = good;
    from_row_two.erase(0);
    // Ordinals may be absent or start at any non-negative integer but must then be consecutive
    // integers; all blocks must share source_id and content_hash; the third block must name row 3
    // alone, in the same locator form and width, with exactly one TSV record of that width.
    const struct {
        const char* name;
        ordered_json blocks;
        bool shown;
    } cases[] = {
        {"good", good, true},
        {"ordinals absent", without("ordinal"), true},
        {"ordinals starting later",
         [&] {
             ordered_json b = good;
             for (std::size_t i = 0; i < b.size(); ++i) b[i]["ordinal"] = 10 + i;
             return b;
         }(),
         true},
        {"empty list", ordered_json::array(), false},
        {"not a list", ordered_json::object(), false},
        {"only two rows", ordered_json::array({good[0], good[1]}), false},
        {"starting at row 2", from_row_two, false},
        {"third row names two rows", changed(2, "locator", "sheet 'S'!A3:C4"), false},
        {"mixed tables", changed(2, "locator", "sheet 'S'!A3:C3"), false},
        {"third row wider", changed(2, "locator", "row 3, columns A-D"), false},
        {"TSV width disagrees", changed(1, "text", "Response\tx"), false},
        {"TSV malformed", changed(2, "text", "\"open\tx\ty"), false},
        {"two records in a row", changed(2, "text", "a\tb\tc\nd\te\tf"), false},
        {"ordinal gap", changed(2, "ordinal", 5), false},
        {"ordinal a float", changed(1, "ordinal", 1.0), false},
        {"negative first ordinal",
         [&] {
             ordered_json b = good;
             for (std::size_t i = 0; i < b.size(); ++i) b[i]["ordinal"] = static_cast<int>(i) - 1;
             return b;
         }(),
         false},
        {"other source", changed(1, "source_id", "s2"), false},
        {"other content", changed(2, "content_hash", "h2.csv"), false},
        {"text not a text", changed(1, "text", 5), false},
        {"locator too long", changed(0, "locator", std::string(4097, 'r')), false},
        {"block not an object", changed(0, "locator", nullptr), false},
        {"not a table", changed(1, "kind", "paragraph"), false},
        {"fourth row is never read", changed(3, "text", 12), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview_export_header(c.blocks).has_value(), c.shown);
    }
}

// Chunked header rows are joined; at most 256 blocks are taken, so a
// preview that would need a 257th block is no preview.
TEST(ExportPreview, ChunkedRowsAndTheBlockBudget) {
    // Rows 1 and 2 are whole blocks, row 3 is split into one chunk block per piece with a "; chars
    // i-i" locator, and row 4 follows; the blocks carry no ordinal.
    auto chunked = [](std::size_t pieces) {
        ordered_json blocks = ordered_json::array();
        auto add = [&](std::string locator, std::string text) {
            blocks.push_back({{"locator", std::move(locator)},
                              {"text", std::move(text)},
                              {"kind", "table"},
                              {"source_id", "s"},
                              {"content_hash", "h"}});
        };
        add("row 1, columns A-A", "Kysymys");
        add("row 2, columns A-A", "Response");
        const std::string value(pieces, 'v');
        for (std::size_t i = 1; i <= pieces; ++i) {
            add("row 3, columns A-A; chars " + std::to_string(i) + "-" + std::to_string(i), "v");
        }
        add("row 4, columns A-A", "x");
        return blocks;
    };
    // With 254 pieces, 2 header blocks plus 254 chunks make 256 blocks that complete row 3; with
    // 255 the 256th block still falls inside row 3.
    EXPECT_TRUE(preview_export_header(chunked(254))
                    .has_value());  // 256 blocks taken, the 257th starts row 4
    EXPECT_FALSE(
        preview_export_header(chunked(255)).has_value());  // the 257th block is still row 3
}

}  // namespace
}  // namespace veltrani::calculations
