/*
 * Checks how table rows are rebuilt from extracted source blocks. `parse_row_locator` reads the
 * two locator forms, plain rows and quoted worksheet ranges. `split_chunk_locator` splits off a
 * trailing "; chars a-b" range, `parse_tsv_record` reads one tab-separated record, and
 * `column_name` turns a column number into letters. `reconstruct_table_rows` first proves the
 * blocks match an inventory entry, then groups them by base locator and joins overlapping chunks
 * by code points within limits. It either returns rows or refuses with a reason and a message. The
 * helpers build blocks and entries that agree on every identity field, so each refusal case
 * changes just the field it tests.
 */
#include "calculations/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "sources/extraction/chunking.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using sources::InventoryEntry;
using sources::SourceBlock;

// Blocks and entries share this hash, so hash checks pass unless a case overrides it.
constexpr const char* HASH = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.csv";

// Every block is a table row of "source-1" with the shared hash. Its id repeats the ordinal, so a
// test can tell which block a rebuilt row copied.
SourceBlock block(std::string locator, std::string text, std::int64_t ordinal) {
    SourceBlock b;
    b.locator = std::move(locator);
    b.text = std::move(text);
    b.kind = "table";
    b.source_id = "source-1";
    b.name = "kysely.csv";
    b.path = "/data/kysely.csv";
    b.content_hash = HASH;
    b.extraction_version = "1";
    b.id = "block-" + std::to_string(ordinal);
    b.ordinal = ordinal;
    return b;
}

// `count` becomes the inventory `block_count`; the completeness test passes 0 for an entry that
// has no usable count.
InventoryEntry entry_for(std::size_t count) {
    InventoryEntry e;
    e.id = "source-1";
    e.name = "kysely.csv";
    e.status = "read";
    e.block_count = static_cast<std::int64_t>(count);
    e.content_hash = HASH;
    return e;
}

// `count` code points of a text mixing two-byte letters and ASCII.
std::string sample_text(std::size_t count, char32_t salt = U'a') {
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(i % 3 == 0 ? U'ä' : static_cast<char32_t>(salt + i % 7));
    return common::u32_to_utf8(out);
}

// Decoding to code points first makes `start` and `end` count characters, not bytes; for example
// cps(t, 2341, 4100) returns 1760 characters.
std::string cps(const std::string& utf8, std::size_t start,
                std::size_t end) {  // one-based inclusive
    const std::u32string u = common::utf8_to_u32_dropping_invalid(utf8);
    return common::u32_to_utf8(std::u32string_view(u).substr(start - 1, end - start + 1));
}

// A success is recorded as a failure, and an empty LayoutError is returned so that `refusal()` is
// never read from a successful result.
LayoutError refusal_of(const std::vector<SourceBlock>& blocks, const InventoryEntry& entry,
                       const ReconstructionLimits& limits = {}) {
    auto rows = reconstruct_table_rows(blocks, entry, limits);
    EXPECT_FALSE(rows.ok());
    return rows.ok() ? LayoutError{} : rows.refusal();
}

// Row numbers run from 1 to seven digits with no leading zero. Column letters are one to three
// uppercase letters and must start at A, and nothing may follow. Sheet names are single-quoted,
// non-empty, and double a quote to include one. `last_column` is the end letters' number, so ZZZ
// gives 26 + 676 + 17576 = 18278.
TEST(RowLocators, FormsAndTheirBoundaries) {
    const struct {
        const char* locator;
        bool ok;
        bool worksheet;
        const char* sheet;
        std::int64_t row, end_row;
        std::size_t last_column;
    } cases[] = {
        {"row 12, columns A-F", true, false, "", 12, 12, 6},
        {"row 9999999, columns A-ZZZ", true, false, "", 9999999, 9999999, 18278},
        {"row 1, columns A-IV", true, false, "", 1, 1, 256},
        {"row 012, columns A-C", false},
        {"row 0, columns A-C", false},
        {"row 12345678, columns A-C", false},
        {"row 1, columns A-AAAA", false},
        {"row 1, columns A-c", false},
        {"row 1, columns B-C", false},
        {"row 1, columns A-C ", false},
        {"sheet 'Vastaukset'!A3:F3", true, true, "Vastaukset", 3, 3, 6},
        {"sheet 'O''Brien''s'!A1:B1", true, true, "O'Brien's", 1, 1, 2},
        {"sheet 'S'!A3:D4", true, true, "S", 3, 4, 4},
        {"sheet 'O'Brien'!A1:B1", false},
        {"sheet ''!A1:B1", false},
        {"sheet 'S'!A01:B1", false},
        {"sheet 'S'!B1:C1", false},
        {"sheet 'S'!A1:B", false},
        {"table 1, row 2", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator);
        const auto parsed = parse_row_locator(c.locator);
        ASSERT_EQ(parsed.has_value(), c.ok);
        // Rejected locators have no fields to compare, so only acceptance is checked.
        if (!c.ok) continue;
        EXPECT_EQ(parsed->worksheet, c.worksheet);
        EXPECT_EQ(parsed->sheet, c.sheet);
        EXPECT_EQ(parsed->row, c.row);
        EXPECT_EQ(parsed->end_row, c.end_row);
        EXPECT_EQ(parsed->last_column, c.last_column);
    }
}

// The range numbers allow up to eight digits with no leading zero and no spaces, and the suffix
// must end the locator. The split uses the final suffix, so a sheet name containing the same text
// stays in the base.
TEST(RowLocators, ChunkSuffixIsSplitOnlyWhenWholeAndWellFormed) {
    const struct {
        const char* locator;
        const char* base;  // nullptr: no suffix
        std::size_t start, end;
    } cases[] = {
        {"row 12, columns A-F; chars 2341-4100", "row 12, columns A-F", 2341, 4100},
        {"row 1, columns A-B; chars 1-99999999", "row 1, columns A-B", 1, 99999999},
        {"row 1, columns A-B; chars 01-5", nullptr},
        {"row 1, columns A-B; chars 1-123456789", nullptr},
        {"row 1, columns A-B; chars 1-5 ", nullptr},
        {"row 1, columns A-B; chars 1 - 5", nullptr},
        {"sheet 'a; chars 1-2'!A1:B1; chars 3-4", "sheet 'a; chars 1-2'!A1:B1", 3, 4},
        {"row 1, columns A-B", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator);
        const auto chunk = split_chunk_locator(c.locator);
        ASSERT_EQ(chunk.has_value(), c.base != nullptr);
        if (!chunk) continue;
        EXPECT_EQ(chunk->base, c.base);
        EXPECT_EQ(chunk->start, c.start);
        EXPECT_EQ(chunk->end, c.end);
    }
}

// Quoted fields may hold tabs, CR LF and doubled quotes. A quote inside an unquoted field is
// literal, and one trailing LF is allowed. Empty text, an unquoted line break, an unterminated
// quote or text after a closing quote all give nullopt.
TEST(StrictTsv, ExactlyOneRecordWithQuotedFields) {
    using Fields = std::vector<std::string>;
    const struct {
        const char* text;
        std::optional<Fields> fields;
    } cases[] = {
        {"a\tb\tc", Fields{"a", "b", "c"}},
        {"\t\t", Fields{"", "", ""}},
        {"\"\"", Fields{""}},
        {"\"Kyllä, ei\"\t\"sanoi \"\"ei\"\"\"", Fields{"Kyllä, ei", "sanoi \"ei\""}},
        {"\"rivi 1\r\nrivi 2\"\tx", Fields{"rivi 1\r\nrivi 2", "x"}},
        {"\"a\tb\"\tc", Fields{"a\tb", "c"}},
        {"a\"b\tc", Fields{"a\"b", "c"}},
        {"a\tb\n", Fields{"a", "b"}},
        {"", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\r\nb", std::nullopt},
        {"a\rb", std::nullopt},
        {"\"open\tb", std::nullopt},
        {"\"a\"b\tc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_tsv_record(c.text), c.fields);
    }
}

// There is no zero digit, so 26 is Z and 27 carries to AA; 702 = 26 + 26 × 26 is the last
// two-letter name, ZZ.
TEST(ColumnNames, BijectiveBase26) {
    EXPECT_EQ(column_name(1), "A");
    EXPECT_EQ(column_name(26), "Z");
    EXPECT_EQ(column_name(27), "AA");
    EXPECT_EQ(column_name(256), "IV");
    EXPECT_EQ(column_name(702), "ZZ");
    EXPECT_EQ(column_name(703), "AAA");
}

// Two chunks whose 160 shared characters agree (two-byte letters included)
// join into one row of 4100 characters with both locators kept.
TEST(Reconstruction, OverlappingChunksJoinByCodePoints) {
    // The chunks cover characters 1-2500 and 2341-4100, so 2341 to 2500 is the 160-character
    // overlap that must match.
    const std::string whole = sample_text(4100);
    const std::vector<SourceBlock> blocks{
        block("row 1, columns A-C", "a\tb\tc", 0),
        block("row 2, columns A-C; chars 1-2500", cps(whole, 1, 2500), 1),
        block("row 2, columns A-C; chars 2341-4100", cps(whole, 2341, 4100), 2),
        block("row 3, columns A-C", "x\ty\tz", 3),
    };
    auto rows = reconstruct_table_rows(blocks, entry_for(4));
    // The streamed message is only evaluated when the assertion fails, so `refusal()` is not read
    // from a success.
    ASSERT_TRUE(rows.ok()) << rows.refusal().message;
    ASSERT_EQ(rows->size(), 3u);
    const LogicalRow& row = (*rows)[1];
    // The rebuilt row takes the base locator without its chars suffix and keeps the first chunk's
    // id and ordinal.
    EXPECT_EQ(row.block.locator, "row 2, columns A-C");
    EXPECT_EQ(row.block.text, whole);
    EXPECT_EQ(common::code_point_count(row.block.text), 4100u);
    EXPECT_TRUE(row.chunked);
    EXPECT_EQ(row.source_locators,
              (std::vector<std::string>{"row 2, columns A-C; chars 1-2500",
                                        "row 2, columns A-C; chars 2341-4100"}));
    EXPECT_EQ(row.block.id, "block-1");
    EXPECT_EQ(row.block.ordinal, 1);
    EXPECT_FALSE((*rows)[0].chunked);
    EXPECT_EQ((*rows)[2].source_locators, std::vector<std::string>{"row 3, columns A-C"});

    const ordered_json json = to_json(row);
    EXPECT_EQ(json["locator"], "row 2, columns A-C");
    EXPECT_EQ(json["chunked"], true);
    // Twelve members means the JSON form carries the block's fields together with
    // `source_locators` and `chunked`.
    EXPECT_EQ(json.size(), 12u);
}

TEST(Reconstruction, ChunkFaultsAreRefusedWithTheirReason) {
    const std::string whole = sample_text(4100);
    std::string changed = cps(whole, 2341, 4100);
    // Byte 10 is the chunk's eighth code point, an ASCII letter after three two-byte "ä", and
    // swapping b and c always changes it.
    changed[10] = changed[10] == 'b' ? 'c' : 'b';  // inside the shared 160 characters
    const auto first = block("row 5, columns A-C; chars 1-2500", cps(whole, 1, 2500), 0);
    // Gap: 2502 leaves 2501 uncovered. Non-advancing: 2001-2500 ends where the row already ends. A
    // repeat of the same row locator after a different row gets the contiguity message, not the
    // range one. A reversed range 3-1 fails the length check before any ordering check.
    const struct {
        const char* name;
        std::vector<SourceBlock> blocks;
        const char* reason;
        const char* message;
    } cases[] = {
        {"shared character differs",
         {first, block("row 5, columns A-C; chars 2341-4100", changed, 1)},
         "chunk_overlap_mismatch",
         "Overlapping source characters disagree."},
        {"gap after the first chunk",
         {first, block("row 5, columns A-C; chars 2502-4100", cps(whole, 2502, 4100), 1)},
         "invalid_chunk_ranges",
         "Chunk ranges contain a gap, duplicate, or non-advancing range."},
        {"the same chunk twice",
         {first, block("row 5, columns A-C; chars 1-2500", cps(whole, 1, 2500), 1)},
         "invalid_chunk_ranges",
         "Chunk ranges contain a gap, duplicate, or non-advancing range."},
        {"chunk inside the row so far",
         {first, block("row 5, columns A-C; chars 2001-2500", cps(whole, 2001, 2500), 1)},
         "invalid_chunk_ranges",
         "Chunk ranges contain a gap, duplicate, or non-advancing range."},
        {"chunked row continued by a whole block",
         {first, block("row 5, columns A-C", "x", 1)},
         "invalid_chunk_ranges",
         "Chunk ranges contain a gap, duplicate, or non-advancing range."},
        {"whole row repeated",
         {block("row 5, columns A-C", "x", 0), block("row 5, columns A-C", "x", 1)},
         "invalid_chunk_ranges",
         "Chunk ranges contain a gap, duplicate, or non-advancing range."},
        {"row locator reappears",
         {block("row 1, columns A-C", "x", 0), block("row 2, columns A-C", "y", 1),
          block("row 1, columns A-C", "z", 2)},
         "invalid_chunk_ranges",
         "Rows must be contiguous and chunks must start at character 1."},
        {"row starts with a later chunk",
         {block("row 5, columns A-C; chars 2-3", "ab", 0)},
         "invalid_chunk_ranges",
         "Rows must be contiguous and chunks must start at character 1."},
        {"chunk length disagrees with its range",
         {block("row 5, columns A-C; chars 1-3", "ab", 0)},
         "unsupported_locator",
         "Chunk text length disagrees with its character range."},
        {"range ends before it starts",
         {block("row 5, columns A-C; chars 3-1", "", 0)},
         "unsupported_locator",
         "Chunk text length disagrees with its character range."},
        {"leading zero in the row number",
         {block("row 012, columns A-C", "x", 0)},
         "unsupported_locator",
         "Unrecognized table row locator."},
        {"four column letters",
         {block("row 1, columns A-AAAA", "x", 0)},
         "unsupported_locator",
         "Unrecognized table row locator."},
        {"lone quote in a sheet name",
         {block("sheet 'O'Brien'!A1:B1", "x", 0)},
         "unsupported_locator",
         "Unrecognized table row locator."},
        {"paragraph locator",
         {block("paragraph 3", "x", 0)},
         "unsupported_locator",
         "Unrecognized table row locator."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutError error = refusal_of(c.blocks, entry_for(c.blocks.size()));
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.message, c.message);
    }
}

// Cases cover a missing count or hash, block counts that disagree, ordinals outside 0 to count-1
// or repeated, a block whose hash or source id differs, and a block that is not a table row.
TEST(Reconstruction, CompletenessIsProvedBeforeAnythingIsJoined) {
    const std::vector<SourceBlock> good{block("row 1, columns A-A", "a", 0),
                                        block("row 2, columns A-A", "b", 1),
                                        block("row 3, columns A-A", "c", 2)};
    // Each case gets its own copy of `good` with one change, so the cases do not affect each
    // other.
    auto with = [&](auto change) {
        auto blocks = good;
        change(blocks);
        return blocks;
    };
    InventoryEntry no_hash = entry_for(3);
    // Both an absent hash and an empty one count as unknown completeness.
    no_hash.content_hash.reset();
    InventoryEntry empty_hash = entry_for(3);
    empty_hash.content_hash = "";
    InventoryEntry other_id = entry_for(3);
    other_id.id = "source-2";
    const struct {
        const char* name;
        std::vector<SourceBlock> blocks;
        InventoryEntry entry;
        const char* reason;
        const char* message;
    } cases[] = {
        {"no block count", good, entry_for(0), "unknown_completeness",
         "Full inventory block_count and content_hash are required."},
        {"no content hash", good, no_hash, "unknown_completeness",
         "Full inventory block_count and content_hash are required."},
        {"empty content hash", good, empty_hash, "unknown_completeness",
         "Full inventory block_count and content_hash are required."},
        {"one block missing", with([](auto& b) { b.pop_back(); }), entry_for(3),
         "incomplete_blocks", "Source blocks do not cover the complete inventory."},
        {"more blocks than counted", good, entry_for(2), "incomplete_blocks",
         "Source blocks do not cover the complete inventory."},
        {"duplicate ordinal", with([](auto& b) { b[2].ordinal = 1; }), entry_for(3),
         "incomplete_blocks", "Source block ordinals are incomplete or duplicated."},
        {"ordinal out of range", with([](auto& b) { b[2].ordinal = 3; }), entry_for(3),
         "incomplete_blocks", "Source block ordinals are incomplete or duplicated."},
        {"negative ordinal", with([](auto& b) { b[0].ordinal = -1; }), entry_for(3),
         "incomplete_blocks", "Source block ordinals are incomplete or duplicated."},
        {"other content", with([](auto& b) { b[1].content_hash = "x.csv"; }), entry_for(3),
         "source_version_mismatch", "Source identities or hashes disagree with the inventory."},
        {"other source", good, other_id, "source_version_mismatch",
         "Source identities or hashes disagree with the inventory."},
        {"not a table row", with([](auto& b) { b[1].kind = "text"; }), entry_for(3),
         "unsupported_layout", "Every source block must describe a table row."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutError error = refusal_of(c.blocks, c.entry);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.message, c.message);
    }
}

// Each limit holds at its value and refuses one past it.
TEST(Reconstruction, LimitsAreInclusive) {
    const std::vector<SourceBlock> blocks{block("row 1, columns A-A", sample_text(40), 0),
                                          block("row 2, columns A-A", sample_text(60), 1)};
    const auto entry = entry_for(2);
    // By the messages below, the three limits are the row character limit, the block limit and the
    // total character limit. Rows of 40 and 60 characters fit {60, 2, 100} exactly.
    EXPECT_TRUE(reconstruct_table_rows(blocks, entry, {60, 2, 100}).ok());
    const struct {
        ReconstructionLimits limits;
        const char* message;
    } cases[] = {
        {{60, 1, 100}, "Source exceeds the block reconstruction limit."},
        {{60, 2, 99}, "Source exceeds the character reconstruction limit."},
        {{59, 2, 100}, "Reconstructed row exceeds its character limit."},
    };
    for (const auto& c : cases) {
        const LayoutError error = refusal_of(blocks, entry, c.limits);
        EXPECT_EQ(error.reason, "row_limit_exceeded");
        EXPECT_EQ(error.message, c.message);
    }
    // A chunk whose end passes the row limit is refused before it is joined.
    const std::vector<SourceBlock> chunked{
        block("row 1, columns A-A; chars 1-50", sample_text(50), 0),
        block("row 1, columns A-A; chars 41-61", sample_text(21), 1)};
    // The second chunk's text would not match the overlap either, so this message shows the end is
    // checked against the limit before characters are compared.
    EXPECT_EQ(refusal_of(chunked, entry, {60, 2, 100}).message,
              "Reconstructed row exceeds its character limit.");
}

// Property: rows of random width and content, chunked exactly as the
// extractor chunks long texts and handed over in any order, come back whole.
TEST(Reconstruction, ExtractorChunksInAnyOrderGiveBackTheRows) {
    // A fixed seed keeps the random rows the same on every run.
    std::mt19937 rng(12);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> texts;
        std::vector<SourceBlock> blocks;
        // One to six rows; roughly a third run 2500 to 7499 characters, so they are chunked, and
        // the rest stay under 300.
        const int row_count = 1 + static_cast<int>(rng() % 6);
        for (int r = 1; r <= row_count; ++r) {
            const std::size_t length = rng() % 3 == 0 ? 2500 + rng() % 5000 : rng() % 300;
            std::string text = sample_text(length, U'a' + static_cast<char32_t>(rng() % 10));
            if (length > 10 && rng() % 2)
                text[text.size() / 2] = '\n';  // line ends move chunk ends
            texts.push_back(text);
            const std::string base =
                "sheet 'Data'!A" + std::to_string(r) + ":C" + std::to_string(r);
            const auto spans = sources::chunk_spans(text);
            for (const auto& span : spans) {
                const std::string locator =
                    spans.size() == 1 ? base : base + sources::chunk_suffix(span);
                blocks.push_back(
                    block(locator, text.substr(span.byte_start, span.byte_end - span.byte_start),
                          static_cast<std::int64_t>(blocks.size())));
            }
        }
        std::shuffle(blocks.begin(), blocks.end(), rng);
        auto rows = reconstruct_table_rows(blocks, entry_for(blocks.size()));
        ASSERT_TRUE(rows.ok()) << rows.refusal().message;
        ASSERT_EQ(rows->size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ((*rows)[i].block.text, texts[i]);
            // Rows come back in worksheet row order whatever order the blocks arrived in.
            EXPECT_EQ((*rows)[i].block.locator,
                      "sheet 'Data'!A" + std::to_string(i + 1) + ":C" + std::to_string(i + 1));
            EXPECT_EQ((*rows)[i].chunked, (*rows)[i].source_locators.size() > 1);
        }
    }
}

// A 65536-character row built from two-character chunks that each overlap
// the row by one character: linear work per chunk keeps this instant; a scan
// from the row start per chunk would take billions of steps.
TEST(Reconstruction, ManyTinyOverlappingChunksStayLinear) {
    const std::string whole = sample_text(65536);
    const std::u32string u = common::utf8_to_u32_dropping_invalid(whole);
    std::vector<SourceBlock> blocks;
    blocks.push_back(
        block("row 1, columns A-A; chars 1-2", common::u32_to_utf8(u.substr(0, 2)), 0));
    // Chunks 1-2, 2-3, …, 65535-65536 give 65535 blocks, each adding one new character after one
    // shared one. A scan from the row start per chunk would sum to about two billion steps.
    for (std::size_t end = 3; end <= u.size(); ++end) {
        blocks.push_back(block(
            "row 1, columns A-A; chars " + std::to_string(end - 1) + "-" + std::to_string(end),
            common::u32_to_utf8(u.substr(end - 2, 2)), static_cast<std::int64_t>(blocks.size())));
    }
    auto rows = reconstruct_table_rows(blocks, entry_for(blocks.size()));
    ASSERT_TRUE(rows.ok()) << rows.refusal().message;
    EXPECT_EQ((*rows)[0].block.text, whole);
    EXPECT_EQ((*rows)[0].source_locators.size(), blocks.size());
}

TEST(ReconstructionJson, HostileShapesGetTheirReasons) {
    // Blocks here carry only six members, which the next test shows is enough to succeed, so each
    // failure comes from the one changed value.
    const ordered_json entry = {{"id", "s"}, {"block_count", 2}, {"content_hash", "h"}};
    auto two = [](ordered_json second) {
        ordered_json first = {{"locator", "row 1, columns A-A"},
                              {"text", "a"},
                              {"kind", "table"},
                              {"source_id", "s"},
                              {"content_hash", "h"},
                              {"ordinal", 0}};
        return ordered_json::array({first, std::move(second)});
    };
    ordered_json second = {{"locator", "row 2, columns A-A"},
                           {"text", "b"},
                           {"kind", "table"},
                           {"source_id", "s"},
                           {"content_hash", "h"},
                           {"ordinal", 1}};
    auto changed = [&](const char* key, ordered_json value) {
        ordered_json b = second;
        b[key] = std::move(value);
        return two(b);
    };
    const struct {
        const char* name;
        ordered_json blocks;
        ordered_json entry;
        const char* reason;
    } cases[] = {
        {"blocks not a list", ordered_json::object(), entry, "incomplete_blocks"},
        {"entry not an object", two(second), ordered_json::array(), "unknown_completeness"},
        {"block count a float",
         two(second),
         {{"id", "s"}, {"block_count", 2.0}, {"content_hash", "h"}},
         "unknown_completeness"},
        {"block count a boolean",
         two(second),
         {{"id", "s"}, {"block_count", true}, {"content_hash", "h"}},
         "unknown_completeness"},
        {"content hash not a text",
         two(second),
         {{"id", "s"}, {"block_count", 2}, {"content_hash", 5}},
         "unknown_completeness"},
        {"block not an object", two("text"), entry, "incomplete_blocks"},
        {"ordinal a float", changed("ordinal", 1.0), entry, "incomplete_blocks"},
        {"ordinal a boolean", changed("ordinal", true), entry, "incomplete_blocks"},
        {"ordinal a text", changed("ordinal", "1"), entry, "incomplete_blocks"},
        {"ordinal huge", changed("ordinal", 18446744073709551615ull), entry, "incomplete_blocks"},
        {"source id a number", changed("source_id", 7), entry, "source_version_mismatch"},
        {"text a number", changed("text", 7), entry, "invalid_input"},
        {"locator null", changed("locator", nullptr), entry, "invalid_input"},
        {"kind missing", changed("kind", nullptr), entry, "unsupported_layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = reconstruct_table_rows(c.blocks, c.entry);
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.refusal().reason, c.reason);
    }
}

TEST(ReconstructionJson, RowsCopyTheFirstBlockWithEveryMember) {
    // The chunks arrive in reverse ordinal order and share the character "d" at position 4, so the
    // joined text is "abcdef".
    const ordered_json blocks = ordered_json::parse(R"([
      {"locator": "row 1, columns A-B; chars 4-6", "text": "def", "kind": "table", "source_id": "s",
       "content_hash": "h", "ordinal": 1, "source_role": "data"},
      {"locator": "row 1, columns A-B; chars 1-4", "text": "abcd", "kind": "table", "source_id": "s",
       "content_hash": "h", "ordinal": 0, "source_role": "data"}])");
    const ordered_json entry = {{"id", "s"}, {"block_count", 2}, {"content_hash", "h"}};
    auto rows = reconstruct_table_rows(blocks, entry);
    ASSERT_TRUE(rows.ok()) << rows.refusal().message;
    // The row copies the ordinal-0 block's members in their input order, passing through
    // "source_role". It replaces the locator and text, and appends the locators in range order and
    // the `chunked` flag.
    EXPECT_EQ(
        common::compact_dump(*rows),
        R"([{"locator":"row 1, columns A-B","text":"abcdef","kind":"table","source_id":"s",)"
        R"("content_hash":"h","ordinal":0,"source_role":"data","source_locators":)"
        R"(["row 1, columns A-B; chars 1-4","row 1, columns A-B; chars 4-6"],"chunked":true}])");
}

}  // namespace
}  // namespace veltrani::calculations
