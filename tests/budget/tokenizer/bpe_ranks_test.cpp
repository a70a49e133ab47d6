/*
 * Tests BpeRanks on rank files built in memory, where each line is a base64 token, a space and its
 * rank. All 256 single bytes take ranks 0 to 255, and the test merges follow from 256. Small
 * tables pin merge order and tie-breaking. Malformed files must be refused, each with the same
 * code. The shipped table checks count_piece against a plain reference loop and checks that
 * min_tokens never exceeds count_piece. The helpers stack: base64 feeds rank_file, which feeds
 * table.
 */
#include "budget/tokenizer/bpe_ranks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"

namespace veltrani::budget {
namespace {

// Packs each group of three bytes into a 24-bit value and emits four 6-bit alphabet characters,
// padding with '=' when the last group is short; e.g. "ab" gives 0x616200, which splits into 24,
// 22 and 8, so "YWI=".
std::string base64(std::string_view bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Every single byte at rank = its value, then the given merges from rank 256.
std::string rank_file(const std::vector<std::string>& merges) {
    std::string file;
    for (int b = 0; b < 256; ++b)
        file += base64(std::string(1, static_cast<char>(b))) + " " + std::to_string(b) + "\n";
    int rank = 256;
    for (const auto& m : merges) file += base64(m) + " " + std::to_string(rank++) + "\n";
    return file;
}

// A refused file fails the current test with the parser's message, so a broken helper table shows
// up directly rather than as a wrong count.
BpeRanks table(const std::vector<std::string>& merges) {
    auto parsed = BpeRanks::parse(rank_file(merges));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.refusal().message);
    return std::move(parsed).value();
}

// The textbook merge loop: scan all pairs for the lowest rank every time.
std::size_t naive_count(const BpeRanks& ranks, std::string_view piece) {
    // An empty piece has no parts and so no tokens, which matches count_piece("") in the tests
    // below.
    if (piece.empty()) return 0;
    std::vector<std::string> parts;
    for (char c : piece) parts.emplace_back(1, c);
    // Each round merges the adjacent pair with the lowest rank; the strict < keeps the leftmost
    // pair when ranks tie; the loop ends when no adjacent pair is a token, and the count is the
    // parts left.
    for (;;) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto r = ranks.rank(parts[i] + parts[i + 1]);
            if (r && *r < best) {
                best = *r;
                at = i;
            }
        }
        // best still at its maximum means no adjacent pair joined into a known token.
        if (best == std::numeric_limits<std::uint32_t>::max()) return parts.size();
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<long>(at) + 1);
    }
}

TEST(BpeRanks, LowestRankMergesFirst) {
    // "ab" before "bc": a|b|c|d -> ab|c|d, and neither "abc" nor "cd" is a token.
    EXPECT_EQ(table({"ab", "bc", "bcd"}).count_piece("abcd"), 3u);
    // "bc" before "ab": a|bc|d -> a|bcd.
    EXPECT_EQ(table({"bc", "ab", "bcd"}).count_piece("abcd"), 2u);
}

TEST(BpeRanks, LeftmostPairWinsOnEqualRanks) {
    // Leftmost first gives aa|aa -> aaaa; the middle first would leave a|aa|a.
    EXPECT_EQ(table({"aa", "aaaa"}).count_piece("aaaa"), 1u);
    // Five a's: aa|a|a|a, then the leftmost remaining "aa" gives aa|aa|a, then "aaaa" (rank 257)
    // gives aaaa|a, so two tokens.
    EXPECT_EQ(table({"aa", "aaaa"}).count_piece("aaaaa"), 2u);
}

TEST(BpeRanks, WholePieceAndTinyPieces) {
    // "abc" is reached through "ab" (rank 256) and gets rank 257 as the second merge; it is the
    // longest token here, so longest_token is 3.
    const BpeRanks ranks = table({"ab", "abc"});
    EXPECT_EQ(ranks.count_piece(""), 0u);
    EXPECT_EQ(ranks.count_piece("x"), 1u);
    EXPECT_EQ(ranks.count_piece("abc"), 1u);
    EXPECT_EQ(ranks.rank("abc"), std::optional<std::uint32_t>(257));
    EXPECT_EQ(ranks.rank("abcd"), std::nullopt);
    EXPECT_EQ(ranks.longest_token(), 3u);
}

// The missing-byte case drops the first line, byte 0; the repeated rank reuses 256, which "ab"
// already holds.
TEST(BpeRanks, MalformedFilesAreRefused) {
    const std::string good = rank_file({"ab"});
    const std::vector<std::pair<const char*, std::string>> cases{
        {"a line without a rank", good + base64("xy") + "\n"},
        {"a rank that is not a number", good + base64("xy") + " 2x\n"},
        {"a negative rank", good + base64("xy") + " -3\n"},
        {"broken base64", good + "Y* 300\n"},
        {"base64 without padding", good + "YWJ 300\n"},
        {"a repeated rank", good + base64("xy") + " 256\n"},
        {"a repeated token", good + base64("ab") + " 300\n"},
        {"a token longer than 256 bytes", good + base64(std::string(257, 'q')) + " 300\n"},
        {"a missing single byte", rank_file({}).substr(rank_file({}).find('\n') + 1)},
        {"an empty file", ""},
    };
    // Every malformed case must refuse with the same code, so callers need not tell the reasons
    // apart.
    for (const auto& [why, file] : cases) {
        const auto parsed = BpeRanks::parse(file);
        ASSERT_FALSE(parsed.ok()) << why;
        EXPECT_EQ(parsed.refusal().code, "rank_file_invalid") << why;
    }
}

// Both merge paths (the scan of short pieces, the heap of long ones) give
// the same count as the textbook loop, on the real o200k_base table, for
// pieces built to collide on equal ranks, and at lengths around the switch.
TEST(BpeRanks, HeapMergeAgreesWithTheTextbookLoop) {
    // The real table is read from resources relative to the fixture directory, so the test needs
    // the source tree present.
    const auto bytes =
        common::read_file(VELTRANI_FIXTURES_DIR "/../../resources/o200k_base.tiktoken");
    ASSERT_TRUE(bytes.has_value());
    auto parsed = BpeRanks::parse(*bytes);
    ASSERT_TRUE(parsed.ok());
    const BpeRanks& ranks = *parsed;
    // The loaded table must hold exactly this many entries.
    EXPECT_EQ(ranks.size(), 199998u);
    const std::vector<std::string> atoms{"a", "b",    "e",    "n",    "t",  "in",  "er",
                                         "ä", "ö",    "1",    "0",    " ",  "\n",  "=",
                                         "-", "\xE2", "\x80", "\xFF", "aa", "ing", "ssa"};
    // A fixed seed makes the 3000 random pieces the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string piece;
        // Each piece is 1 to 24 atoms; atoms such as "\xFF" or a lone "\x80" mean pieces need not
        // be valid UTF-8, since ranks work on bytes.
        const int length = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) piece += atoms[rng() % atoms.size()];
        ASSERT_EQ(ranks.count_piece(piece), naive_count(ranks, piece)) << piece;
        EXPECT_LE(ranks.min_tokens(piece), ranks.count_piece(piece)) << piece;
    }
    // Runs of about 300 bytes of one byte value exercise the long-piece path on repeated
    // equal-rank pairs.
    for (const std::string run :
         {std::string(300, 'a'), std::string(301, ' '), std::string(299, '='),
          std::string(150, '\xC3') + std::string(150, '\xA4')}) {
        EXPECT_EQ(ranks.count_piece(run), naive_count(ranks, run));
    }
    // The lower bound of a run never passes its count.
    for (const char byte : {'a', ' ', '=', '\n', '\xC3', '0'}) {
        for (std::size_t length : {1u, 7u, 8u, 9u, 127u, 128u, 129u, 1000u}) {
            const std::string run(length, byte);
            EXPECT_LE(ranks.min_tokens(run), ranks.count_piece(run)) << length;
        }
    }
    // Each length from 40 to 56 is tried for each unit; resize cuts the last unit, so multi-byte
    // units like "ä" and "kissa" may end mid-unit.
    for (std::size_t length = 40; length <= 56; ++length) {
        for (const char* unit : {"a", "ab", " ", "ä", "kissa"}) {
            std::string run;
            while (run.size() < length) run += unit;
            run.resize(length);
            EXPECT_EQ(ranks.count_piece(run), naive_count(ranks, run)) << run;
        }
    }
}

}  // namespace
}  // namespace veltrani::budget
