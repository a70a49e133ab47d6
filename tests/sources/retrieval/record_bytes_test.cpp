// The byte counter must agree with the JSON writer on every input, including
// text the writer repairs (invalid UTF-8) and escapes (controls, quotes).
#include "sources/retrieval/record_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace veltrani::sources {
namespace {

using common::ordered_json;

// Random bytes drawn from pieces that exercise every branch of the writer.
std::string random_text(std::mt19937& rng) {
    // The pieces include every JSON short escape, raw control bytes, DEL, valid UTF-8 of two to
    // four bytes, U+2028 and several invalid byte sequences. Adjacent pieces can also form or
    // break sequences that neither holds alone.
    static const std::vector<std::string> PIECES = {"a",
                                                    "Z",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\b",
                                                    "\f",
                                                    "\n",
                                                    "\r",
                                                    "\t",
                                                    std::string(1, '\0'),
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "ä",
                                                    "ö",
                                                    "€",
                                                    "😀",
                                                    "\u2028",
                                                    "\xC3",
                                                    "\xA4",
                                                    "\xFF",
                                                    "\xC0\x80",
                                                    "\xE0\x80\x80",
                                                    "\xED\xA0\x80",
                                                    "\xF4\x90\x80\x80",
                                                    "\xF0\x9F",
                                                    "\xE2\x82",
                                                    "\x80\x80",
                                                    "row 5",
                                                    "ﬁ"};
    // Up to 40 pieces. "\xC3" followed by "\xA4" joins into a valid ä, while either one alone is a
    // broken byte.
    std::uniform_int_distribution<std::size_t> length(0, 40);
    std::uniform_int_distribution<std::size_t> piece(0, PIECES.size() - 1);
    std::string out;
    const std::size_t n = length(rng);
    for (std::size_t i = 0; i < n; ++i) out += PIECES[piece(rng)];
    return out;
}

// Below depth 4 all eight kinds can be drawn. From depth 4 only kinds 0 to 5, which are scalars
// and text, can be drawn, so arrays and objects stop nesting and the recursion ends.
ordered_json random_value(std::mt19937& rng, int depth) {
    std::uniform_int_distribution<int> type(0, depth > 3 ? 5 : 7);
    switch (type(rng)) {
        case 0:
            return nullptr;
        case 1:
            return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        case 2:
            // The full signed and unsigned 64-bit ranges make the writer print its widest
            // integers, including INT64_MIN and values above INT64_MAX.
            return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng);
        case 3:
            return std::uniform_int_distribution<std::uint64_t>(0, UINT64_MAX)(rng);
        case 4:
            // Dividing by 10 to a power from 0 to 30 spreads magnitudes from about 1e20 down to
            // tiny fractions, which exercises the writer's number formatting.
            return std::uniform_real_distribution<double>(-1e20, 1e20)(rng) /
                   std::pow(10.0, std::uniform_int_distribution<int>(0, 30)(rng));
        case 5:
            return random_text(rng);
        case 6: {
            ordered_json list = ordered_json::array();
            const int n = std::uniform_int_distribution<int>(0, 4)(rng);
            for (int i = 0; i < n; ++i) list.push_back(random_value(rng, depth + 1));
            return list;
        }
        default: {
            ordered_json object = ordered_json::object();
            const int n = std::uniform_int_distribution<int>(0, 4)(rng);
            // Keys are random text too, so key escaping is counted. A repeated key overwrites its
            // earlier value, so an object can end up with fewer than n members.
            for (int i = 0; i < n; ++i) object[random_text(rng)] = random_value(rng, depth + 1);
            return object;
        }
    }
}

// Every string field gets random text, including fields such as id and content_hash, and the
// ordinal spans the full int64 range.
SourceBlock random_block(std::mt19937& rng) {
    SourceBlock block;
    block.locator = random_text(rng);
    block.text = random_text(rng);
    block.kind = random_text(rng);
    block.source_id = random_text(rng);
    block.name = random_text(rng);
    block.path = random_text(rng);
    block.content_hash = random_text(rng);
    block.extraction_version = random_text(rng);
    block.id = random_text(rng);
    block.ordinal = std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng);
    return block;
}

TEST(RecordBytes, StringLiteralMatchesTheWriterOnGeneratedText) {
    // A fixed seed keeps runs reproducible. ASSERT stops at the first mismatch and prints the text
    // that caused it.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_text(rng);
        ASSERT_EQ(string_literal_bytes(text), common::spaced_dump(ordered_json(text)).size())
            << ::testing::PrintToString(text);
    }
}

// Long text that is mostly words with marks and a few escapes or broken
// bytes, read from every starting offset, so that each byte class meets
// every place in an eight-byte word, sequences cut by a word's end included.
TEST(RecordBytes, StringLiteralMatchesTheWriterOnLongMostlyValidText) {
    static const std::vector<std::string> PIECES = {
        "yhteistyö", "Päätös", " ",    " ",    " ",    "ja",       "TYÖPAJA", "ä",
        "ö",         "Å",      "é",    "€",    "😀",    "\n",       "\t",      ".",
        "\"",        "\\",     "\x01", "\xC3", "\xA4", "\xC1\xBF", "\xE2\x82"};
    std::mt19937 rng(17);
    std::uniform_int_distribution<std::size_t> length(0, 120);
    // The last eight pieces (escapes and broken bytes) come a tenth as often.
    std::uniform_int_distribution<std::size_t> common_piece(0, PIECES.size() - 9);
    std::uniform_int_distribution<std::size_t> rare_piece(PIECES.size() - 8, PIECES.size() - 1);
    std::uniform_int_distribution<int> rare(0, 9);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const std::size_t n = length(rng);
        for (std::size_t k = 0; k < n; ++k) {
            text += PIECES[rare(rng) == 0 ? rare_piece(rng) : common_piece(rng)];
        }
        // Offsets 0 to 8 shift the text through every position modulo 8, with offset 8 repeating
        // offset 0's alignment on shorter text. Offset can equal size, which checks the empty
        // part.
        for (std::size_t offset = 0; offset < 9 && offset <= text.size(); ++offset) {
            const std::string part = text.substr(offset);
            ASSERT_EQ(string_literal_bytes(part), common::spaced_dump(ordered_json(part)).size())
                << ::testing::PrintToString(part);
        }
    }
}

// Generated values first, then values the generator rarely or never yields: negative zero, NaN,
// infinity and numbers near format switch points. Whatever the writer prints for them, the counter
// must match its length.
TEST(RecordBytes, AnyValueMatchesTheWriter) {
    std::mt19937 rng(11);
    for (int i = 0; i < 5000; ++i) {
        const ordered_json value = random_value(rng, 0);
        ASSERT_EQ(spaced_json_bytes(value), common::spaced_dump(value).size())
            << common::spaced_dump(value, true);
    }
    for (const double special : {0.0, -0.0, 1e16, 1e-5, 2.0, 0.1, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(spaced_json_bytes(ordered_json(special)),
                  common::spaced_dump(ordered_json(special)).size());
    }
}

TEST(RecordBytes, BlockRecordsWithAndWithoutRoleMatchTheirDump) {
    std::mt19937 rng(13);
    // A default role and a filled one, so record_bytes with a role is checked against to_json of
    // an EligibleBlock in both shapes.
    const SourceRole roles[] = {SourceRole{},
                                SourceRole{ROLE_METHOD_CONTEXT, "interview_guide", true}};
    for (int i = 0; i < 3000; ++i) {
        const SourceBlock block = random_block(rng);
        ASSERT_EQ(record_bytes(block), common::spaced_dump(to_json(block)).size());
        for (const SourceRole& role : roles) {
            // EligibleBlock holds a pointer to block, which stays valid for the whole inner loop.
            const EligibleBlock eligible{&block, role};
            ASSERT_EQ(record_bytes(block, role), common::spaced_dump(to_json(eligible)).size());
        }
    }
}

TEST(RecordBytes, EscapesAndRepairsCountAsWritten) {
    struct Case {
        std::string text;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"", 2},
        {"\"\\", 6},
        {std::string("\0\x1f", 2), 14},  // \u0000 \u001f
        {"\x7f\u2028", 2 + 1 + 3},       // DEL and U+2028 stay as they are
        {"ä", 4},
        {"\xFF", 5},                  // one U+FFFD
        {"\xE2\x82", 5},              // a cut sequence is one U+FFFD
        {"\xC3\xA4\xA4", 2 + 2 + 3},  // a stray continuation byte
        {"\xED\xA0\x80", 5},          // a surrogate is replaced once
    };
    // Each case is checked against both the fixed count and the writer, so a wrong table entry
    // shows up as a disagreement rather than passing silently.
    for (const Case& c : cases) {
        EXPECT_EQ(string_literal_bytes(c.text), c.bytes) << ::testing::PrintToString(c.text);
        EXPECT_EQ(string_literal_bytes(c.text), common::spaced_dump(ordered_json(c.text)).size());
    }
}

}  // namespace
}  // namespace veltrani::sources
