// The extraction frame: chunking, the accumulator's limits and warnings,
// TSV rows and column letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "sources/extraction/chunking.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/result_accumulator.h"
#include "sources/extraction/tsv_row.h"

using namespace veltrani::sources;

namespace {

// Collects only the locators, the one field the chunking tests compare.
std::vector<std::string> locators(const ExtractionResult& r) {
    std::vector<std::string> out;
    for (const auto& b : r.blocks) out.push_back(b.locator);
    return out;
}

}  // namespace

// As the cases show, text of up to 2500 characters, even empty text, is one block with the plain
// locator. Longer text is cut into chunks of at most 2500 characters, and each chunk starts 160
// characters before the previous one ends (2500 − 2341 + 1 = 160).
TEST(Chunking, LocatorsFollowTheChunkRule) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    std::string with_lf(6000, 'x');
    // Character 2001 is a line feed in the second half of the first 2500-character window. The
    // first chunk therefore ends just after it, at 2001, and the next chunk starts at 2001 − 160 +
    // 1 = 1842.
    with_lf[2000] = '\n';
    std::string early_lf(6000, 'x');
    early_lf[1000] = '\n';  // before the second half: ignored
    const std::vector<Case> cases = {
        {"empty", "", {"text"}},
        {"exactly chunk", std::string(2500, 'a'), {"text"}},
        {"one over", std::string(2501, 'a'), {"text; chars 1-2500", "text; chars 2341-2501"}},
        {"6000 plain",
         std::string(6000, 'a'),
         {"text; chars 1-2500", "text; chars 2341-4840", "text; chars 4681-6000"}},
        {"line feed at 2000",
         with_lf,
         {"text; chars 1-2001", "text; chars 1842-4341", "text; chars 4182-6000"}},
        {"line feed too early",
         early_lf,
         {"text; chars 1-2500", "text; chars 2341-4840", "text; chars 4681-6000"}},
    };
    // Each case gets a fresh accumulator; the first argument of add is the base locator that chunk
    // ranges are appended to.
    for (const auto& c : cases) {
        ResultAccumulator acc;
        acc.add("text", c.text, "text");
        EXPECT_EQ(locators(acc.finish()), c.expected) << c.name;
    }
}

TEST(Chunking, CountsCodePointsAndKeepsEveryCharacter) {
    // Two-, three- and four-byte characters: positions are characters, and the
    // chunks joined without their shared characters give the text back.
    std::string text;
    // 2000 characters of two, three and four bytes plus the line feed make 2001 characters, then
    // 1000 more follow. The line feed ends chunk one at 2001, and chunk two covers 1842 to 3001,
    // which is 1160 characters; counting bytes would cut elsewhere.
    for (int i = 0; i < 2000; ++i) text += (i % 3 == 0) ? "ä" : (i % 3 == 1) ? "€" : "😀";
    text += "\n";
    for (int i = 0; i < 1000; ++i) text += "ö";
    ResultAccumulator acc;
    acc.add("text", text, "text");
    const auto r = acc.finish();
    ASSERT_EQ(locators(r),
              (std::vector<std::string>{"text; chars 1-2001", "text; chars 1842-3001"}));
    std::u32string first = veltrani::common::utf8_to_u32_dropping_invalid(r.blocks[0].text);
    std::u32string second = veltrani::common::utf8_to_u32_dropping_invalid(r.blocks[1].text);
    EXPECT_EQ(first.size(), 2001u);
    EXPECT_EQ(second.size(), 1160u);
    // The 160 shared characters close the first chunk and open the second.
    EXPECT_EQ(first.substr(first.size() - 160), second.substr(0, 160));
    EXPECT_EQ(r.blocks[0].text + veltrani::common::u32_to_utf8(second.substr(160)), text);
}

// warn(message, false) records a warning without changing the status, while the default second
// argument marks the result "partial". The same text is listed once, however often it is given.
TEST(ResultAccumulator, WarningsAreDistinctAndSetIncompleteOnlyWhenAsked) {
    ResultAccumulator acc;
    acc.warn("informational", false);
    acc.warn("informational", false);
    EXPECT_EQ(acc.finish().status, "read");

    acc.warn("informational", false);
    acc.warn("informational");  // a repeat can still mark the result incomplete
    const auto r = acc.finish();
    EXPECT_EQ(r.status, "partial");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"informational"});
}

// big leaves room for exactly 10 more characters. Adding 11 throws and adds no block, while adding
// 10 fills the output to MAX_OUTPUT_CHARS, so the limit is inclusive.
TEST(ResultAccumulator, OutputLimitIsCheckedBeforeAnythingIsAdded) {
    ResultAccumulator acc;
    const std::string big(MAX_OUTPUT_CHARS - 10, 'a');
    acc.add("text", big, "text");
    const std::size_t blocks = acc.block_count();
    EXPECT_THROW(acc.add("more", std::string(11, 'b'), "text"), ExtractionFailure);
    EXPECT_EQ(acc.block_count(), blocks);
    acc.add("fits", std::string(10, 'b'), "text");
    EXPECT_EQ(acc.size(), MAX_OUTPUT_CHARS);
}

// MAX_BLOCKS − 1 empty rows leave room for one block, and the 3000-character text needs two
// chunks. Its first chunk is added before the limit throws: unlike the output limit, this limit is
// checked per chunk and keeps what was already added.
TEST(ResultAccumulator, BlockLimitCountsEveryChunk) {
    ResultAccumulator acc;
    for (std::size_t i = 0; i + 1 < MAX_BLOCKS; ++i) acc.add("row", "", "table");
    try {
        acc.add("text", std::string(3000, 'a'), "text");  // two chunks, room for one
        FAIL() << "no failure";
    } catch (const ExtractionFailure& e) {
        EXPECT_EQ(std::string(e.what()), BLOCK_LIMIT_MESSAGE);
    }
    EXPECT_EQ(acc.block_count(), MAX_BLOCKS);
    EXPECT_EQ(acc.blocks().back().locator, "text; chars 1-2500");
}

// Fields are joined by tabs. A field is quoted only when it holds a tab, quote, line feed or
// carriage return, and inner quotes are doubled. A lone empty field is written as a quoted empty
// string so the row differs from one with no fields; empty fields among others stay bare.
TEST(TsvRow, EncodesFieldsAsTheReadersExpect) {
    struct Case {
        std::vector<std::string> fields;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", "", ""}, "\t\t"},
        {{"a", " b ", "c"}, "a\t b \tc"},
        {{"tab\there", "say \"hi\"", "two\nlines", "cr\r"},
         "\"tab\there\"\t\"say \"\"hi\"\"\"\t\"two\nlines\"\t\"cr\r\""},
        {{"ä", ""}, "ä\t"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_tsv_row(c.fields), c.expected);
}

// 1 to 26 map to A to Z, and there is no zero digit. For 703: (703 − 1) % 26 = 0 gives A with 27
// left, (27 − 1) % 26 = 0 gives A with 1 left, and 1 gives A, so the result is "AAA". Zero yields
// the empty string.
TEST(TsvRow, ColumnLettersAreBijectiveBase26) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, ""},    {1, "A"},    {26, "Z"},    {27, "AA"},
        {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& [n, letters] : cases) EXPECT_EQ(column_letters(n), letters) << n;
}
