// The survey readers over exports written by real producers (pandas,
// openpyxl, LibreOffice), read by the real extractor: what the catalog
// stores is what the readers must recognise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calculations/survey_layout.h"
#include "calculations/survey_questions.h"
#include "calculations/survey_scales.h"
#include "calculations/table_rows.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;

// All fixture files live under the calculations folder of the directory given at build time by
// VELTRANI_FIXTURES_DIR.
const std::filesystem::path FIXTURES =
    std::filesystem::path(VELTRANI_FIXTURES_DIR) / "calculations";

// The blocks and the inventory entry are kept together because reconstruct_table_rows takes both
// and checks them against each other.
struct Source {
    std::vector<sources::SourceBlock> blocks;
    sources::InventoryEntry entry;
};

// The blocks as the catalog would hand them over (one source, one hash).
Source extracted(const std::string& name) {
    // A failed read is recorded but not fatal, so the table-size assertions in each test catch an
    // empty result.
    const auto result = sources::extract_document(FIXTURES / name);
    EXPECT_EQ(result.status, "read") << name;
    Source source;
    for (std::size_t i = 0; i < result.blocks.size(); ++i) {
        sources::SourceBlock block;
        block.locator = result.blocks[i].locator;
        block.text = result.blocks[i].text;
        block.kind = result.blocks[i].kind;
        block.source_id = "source-" + name;
        block.name = name;
        block.content_hash = "hash-" + name;
        // Ordinals follow the extractor's block order from 0, and id, name and hash match the
        // entry below.
        block.ordinal = static_cast<std::int64_t>(i);
        source.blocks.push_back(block);
    }
    source.entry.id = "source-" + name;
    source.entry.name = name;
    source.entry.status = "read";
    source.entry.block_count = static_cast<std::int64_t>(result.blocks.size());
    source.entry.content_hash = "hash-" + name;
    return source;
}

// Rows are rebuilt from blocks first (joining chunked pieces), then each row's TSV text is split;
// a row whose TSV does not parse is left out, so later row indexes shift.
std::vector<std::vector<std::string>> table_of(const Source& source) {
    auto rows = reconstruct_table_rows(source.blocks, source.entry);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.refusal().message);
    std::vector<std::vector<std::string>> table;
    if (!rows.ok()) return table;
    for (const auto& row : *rows) {
        auto fields = parse_tsv_record(row.block.text);
        EXPECT_TRUE(fields) << row.block.locator;
        if (fields) table.push_back(*fields);
    }
    return table;
}

std::vector<std::string> column_values(const std::vector<std::vector<std::string>>& table,
                                       std::size_t column) {
    std::vector<std::string> values;
    // Starting at 2 skips the stem row and the label row; every record row must be at least column
    // + 1 wide, since the index is not checked.
    for (std::size_t r = 2; r < table.size(); ++r) values.push_back(table[r][column]);
    return values;
}

TEST(SurveyExportFixtures, CsvAndWorkbookExportsAreRecognisedAlike) {
    // Holds the schema of the first fixture; every later fixture must produce the same JSON.
    std::optional<ordered_json> first_schema;
    for (const char* name : {"survey_export.csv", "survey_export_libreoffice.xlsx",
                             "survey_export_openpyxl.xlsx", "survey_export_long_answers.csv"}) {
        SCOPED_TRACE(name);
        const Source source = extracted(name);
        const auto table = table_of(source);
        ASSERT_GE(table.size(), 5u);
        const auto schema = parse_export_header(table);
        ASSERT_TRUE(schema);
        // The preview reads the raw blocks rather than the rebuilt table, and must still agree
        // with the full parse.
        const auto preview = preview_export_header(source.blocks);
        ASSERT_TRUE(preview);
        const ordered_json json = to_json(*schema);
        EXPECT_EQ(to_json(*preview), json);
        if (!first_schema) first_schema = json;
        EXPECT_EQ(json, *first_schema);  // the producer never changes the structure

        std::vector<std::string> kinds;
        for (const auto& group : schema->groups) kinds.push_back(group.group_id + " " + group.kind);
        EXPECT_EQ(kinds, (std::vector<std::string>{
                             "column_A single_select_with_comment", "column_C single_select",
                             "column_D explicit_multiselect", "column_G single_select",
                             "column_H free_text"}));
        // groups[2] is column_D, columns[3] is column D and columns[5] is column F, the last
        // option of the column_D group.
        EXPECT_EQ(schema->groups[2].selection_instruction, "Voit valita useita");
        EXPECT_EQ(schema->columns[3].column_label, "Kurssi A, perusteet");
        EXPECT_EQ(schema->columns[5].selection_contribution, "nonblank_presence");
    }
}

TEST(SurveyExportFixtures, LikertColumnsInFinnishAndEnglish) {
    // LibreOffice stores the line break inside a cell as a bare line feed.
    const std::pair<const char*, const char*> fixtures[] = {
        {"survey_export.csv", "Rivi 1\r\nRivi 2"},
        {"survey_export_libreoffice.xlsx", "Rivi 1\nRivi 2"},
        {"survey_export_openpyxl.xlsx", "Rivi 1\r\nRivi 2"}};
    for (const auto& [name, comment] : fixtures) {
        SCOPED_TRACE(name);
        const auto table = table_of(extracted(name));
        // Two header rows and six records, matching the six expected values in each case.
        ASSERT_EQ(table.size(), 8u);
        const struct {
            std::size_t column;
            const char* scale;
            std::vector<std::string> values;
        } cases[] = {
            {0,
             "agreement",
             {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "3", "En osaa sanoa",
              "1 Täysin eri mieltä", "4"}},
            {2,
             "expectations",
             {"1 not at all", "5 completely met my expectations", "3", "En osaa sanoa",
              "5 completely met my expectations", "2"}},
            {6,
             "significance",
             {"1 Erittäin vähäinen", "5 Erittäin suuri", "3", "2 Jokseenkin vähäinen",
              "En osaa sanoa", "5 Erittäin suuri"}},
        };
        for (const auto& c : cases) {
            // Each expected list holds the recoded value for every record, including the "En osaa
            // sanoa" answer, which stays as written.
            const auto recoded = numbered_likert(column_values(table, c.column));
            ASSERT_TRUE(recoded) << c.column;
            EXPECT_EQ(recoded->scale.id, c.scale);
            EXPECT_EQ(recoded->values, c.values);
        }
        // Column 1 holds free-text comments, so numbered_likert finds no scale.
        EXPECT_FALSE(numbered_likert(column_values(table, 1)));  // comments are no scale
        // Row index 6 is the fifth record, whose comment holds the producer-specific line break
        // given above.
        EXPECT_EQ(table[6][1], comment);  // a line break inside a quoted field stays in its cell
    }
}

TEST(SurveyExportFixtures, LongAnswersAreChunkedAndJoinedBack) {
    const Source source = extracted("survey_export_long_answers.csv");
    // A block counts as a chunk when split_chunk_locator can split its locator.
    std::size_t chunks = 0;
    for (const auto& block : source.blocks)
        chunks += split_chunk_locator(block.locator).has_value();
    EXPECT_GE(chunks, 4u);
    auto rows = reconstruct_table_rows(source.blocks, source.entry);
    ASSERT_TRUE(rows.ok());
    // Five logical rows, whatever the number of blocks; index 2 is the first record, the one
    // rebuilt from chunks.
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_TRUE((*rows)[2].chunked);
    const auto fields = parse_tsv_record((*rows)[2].block.text);
    ASSERT_TRUE(fields);
    // Only the byte length of column H is compared: 150 times the byte length of the phrase, with
    // its UTF-8 letters counted as two bytes each.
    EXPECT_EQ((*fields)[7].size(), std::string("Pitkä vastaus äöå 0. ").size() * 150);
}

TEST(SurveyExportFixtures, MetadataColumnsMakeARespondentTable) {
    const Source source = extracted("survey_export_with_metadata.csv");
    // Both the full parse and the preview refuse this fixture as an export.
    EXPECT_FALSE(parse_export_header(table_of(source)));
    EXPECT_FALSE(preview_export_header(source.blocks));
}

TEST(SurveyExportFixtures, QuestionCodeHeaderVariants) {
    const auto table = table_of(extracted("qcode_headers.csv"));
    ASSERT_FALSE(table.empty());
    // The table is refused as an export, yet each header cell is still parsed on its own below.
    EXPECT_FALSE(parse_export_header(table));
    const struct {
        const char* code;
        const char* wording;
    } expected[] = {
        {"Q1", "Kuinka tyytyväinen olet?"},
        {"Q2", "Arvioi opetusta"},
        {"Q3", nullptr},
        {nullptr, nullptr},
        {nullptr, nullptr},
        {"Q6", "Ohjaus"},
        {"Q7", "Tilat"},
    };
    ASSERT_EQ(table[0].size(), std::size(expected));
    for (std::size_t i = 0; i < table[0].size(); ++i) {
        SCOPED_TRACE(table[0][i]);
        const auto header = parse_header(table[0][i]);
        ASSERT_EQ(header.has_value(), expected[i].code != nullptr);
        if (!header) continue;
        EXPECT_EQ(header->code, expected[i].code);
        EXPECT_EQ(header->wording.value_or("<none>"),
                  expected[i].wording ? expected[i].wording : "<none>");
    }
}

}  // namespace
}  // namespace veltrani::calculations
