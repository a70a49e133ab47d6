// The stored-result scanner: what it keeps, what it skips, what it refuses,
// and that it reads back exactly what the catalog writes.
#include "sources/catalog/stored_result.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace veltrani::sources {
namespace {

// The text mixes what the reader must skip with what it keeps. The skipped parts are an unknown
// nested member holding every value kind, a second status2 member, non-object entries in blocks
// and a non-string warning. It also includes a repeated locator key.
TEST(StoredResult, KeepsSummaryAndBlocksAndSkipsTheRest) {
    const std::string text =
        R"({"extra": {"deep": [1, -2.5e+3, true, false, null, {"a": []}]}, "status": "partial",)"
        R"( "blocks": [{"locator": "p\u00e4", "text": "a\"b\\c\/\n\t\u20ac\ud83d\ude00", "kind": "text", "x": 0},)"
        R"( {"text": 5, "locator": "L"}, 7, [], {"locator": "first", "locator": "last"}],)"
        R"( "warnings": ["w1", 3, "w2"], "status2": "x"})";
    ExtractionSummary summary;
    std::vector<ExtractedBlock> blocks;
    ASSERT_TRUE(read_stored_result(text, summary, &blocks));
    EXPECT_EQ(summary.status, "partial");
    EXPECT_EQ(summary.warnings, (std::vector<std::string>{"w1", "w2"}));
    // 7 and [] are not objects, so three of the five entries count.
    EXPECT_EQ(summary.block_count, 3);  // objects only
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].locator, "p\xc3\xa4");
    EXPECT_EQ(blocks[0].text, "a\"b\\c/\n\t\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(blocks[0].kind, "text");
    EXPECT_EQ(blocks[1].text, "");  // not a text: left empty
    EXPECT_EQ(blocks[1].locator, "L");
    // With a repeated key, the last value wins.
    EXPECT_EQ(blocks[2].locator, "last");

    ExtractionSummary only;
    // A null blocks pointer still counts blocks and fills the summary.
    ASSERT_TRUE(read_stored_result(text, only, nullptr));
    EXPECT_EQ(only.block_count, 3);
    EXPECT_EQ(only.status, "partial");
}

// The list covers trailing content, trailing commas, a missing colon, mismatched brackets,
// malformed numbers and literals, bad or short escapes, lone or unpaired surrogates, a raw control
// character in a string, invalid UTF-8 and unterminated input. Empty and blank text count as no
// value.
TEST(StoredResult, RefusesWhatIsNotOneWellFormedValue) {
    const std::vector<std::string> malformed = {
        "",
        "   ",
        "{",
        R"({"status": "read"} {})",
        R"({"status": "read",})",
        R"({"status" "read"})",
        R"({"blocks": [{"text": "x"},]})",
        R"({"blocks": [{"text": "x"}})",
        R"({"a": [1, 2}})",
        R"({"a": {"b": 1]})",
        R"({"a": 01})",
        R"({"a": 1.})",
        R"({"a": -})",
        R"({"a": 1e})",
        R"({"a": tru})",
        R"({"a": nul})",
        R"({"a": "\x"})",
        R"({"a": "\u12"})",
        R"({"a": "\ud800"})",
        R"({"a": "\udc00"})",
        R"({"a": "\ud800\u0041"})",
        "{\"a\": \"tab\there\"}",
        "{\"a\": \"\xff\"}",
        "{\"a\": \"\xc3\"}",
        R"({"a": "unterminated})",
        "[1, 2",
    };
    for (const std::string& text : malformed) {
        ExtractionSummary summary;
        std::vector<ExtractedBlock> blocks;
        EXPECT_FALSE(read_stored_result(text, summary, &blocks)) << text;
        // It agrees with the general parser on every one of them.
        EXPECT_FALSE(common::parse_json(text).ok()) << text;
    }
    ExtractionSummary summary;
    // A top-level array with trailing whitespace is well formed, so it is accepted even though it
    // yields no summary.
    EXPECT_TRUE(read_stored_result("[1, {\"status\": \"read\"}] ", summary, nullptr));
    EXPECT_EQ(summary.status, "");  // only a top-level object has members that count
}

TEST(StoredResult, ReadsBackEveryGeneratedResultExactly) {
    // The fixed seed makes all 300 rounds identical on every run, so a failure reproduces.
    std::mt19937 random(42);
    // The pieces hit every escape the writer needs: quote, backslash, control characters, newline
    // and tab, multi-byte and four-byte UTF-8, U+2028, and JSON punctuation inside strings.
    const std::vector<std::string> pieces = {"a",      "ä",   "€",  "😀",    "\"",   "\\",
                                             "/",      "\n",  "\t", "\x01", "\x1f", " ",
                                             "\u2028", "x y", "{",  "]",    ",",    ":"};
    auto text = [&] {
        std::string out;
        // Each string has 0 to 11 pieces, so empty strings are covered.
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) out += pieces[random() % pieces.size()];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        ExtractionResult result;
        result.status = round % 3 == 0 ? "read" : round % 3 == 1 ? "partial" : "error";
        const int count = static_cast<int>(random() % 8);
        for (int b = 0; b < count; ++b) result.blocks.push_back({text(), text(), text()});
        for (int w = static_cast<int>(random() % 3); w > 0; --w) result.warnings.push_back(text());
        // spaced_dump gives the form the catalog writes; every field must come back byte for byte.
        const std::string stored = common::spaced_dump(to_json(result));
        ExtractionSummary summary;
        std::vector<ExtractedBlock> blocks;
        ASSERT_TRUE(read_stored_result(stored, summary, &blocks)) << stored;
        EXPECT_EQ(summary.status, result.status);
        EXPECT_EQ(summary.warnings, result.warnings);
        EXPECT_EQ(summary.block_count, count);
        ASSERT_EQ(blocks.size(), result.blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].locator, result.blocks[i].locator);
            EXPECT_EQ(blocks[i].text, result.blocks[i].text);
            EXPECT_EQ(blocks[i].kind, result.blocks[i].kind);
        }
        // Escaped non-ASCII (as another writer may store it) reads the same.
        const std::string escaped = common::compact_dump(to_json(result), true);
        std::vector<ExtractedBlock> again;
        ExtractionSummary summary_again;
        ASSERT_TRUE(read_stored_result(escaped, summary_again, &again)) << escaped;
        ASSERT_EQ(again.size(), blocks.size());
        for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].text, blocks[i].text);
    }
}

}  // namespace
}  // namespace veltrani::sources
