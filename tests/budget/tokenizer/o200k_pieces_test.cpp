/*
 * Tests o200k_pieces and O200kPieces, which split text into the pieces that are later merged and
 * counted. A table pins single split outcomes. Invalid UTF-8 must give a splitter that reports
 * itself invalid and yields nothing. Random texts must be covered exactly by in-order, non-empty
 * views into the text. Megabyte runs must split into the expected few pieces. Pieces are
 * string_views into the input, so the text must outlive them.
 */
#include "budget/tokenizer/o200k_pieces.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veltrani::budget {
namespace {

using Pieces = std::vector<std::string_view>;

// why is printed on failure, text is the input, and pieces holds the expected split as owning
// strings.
struct SplitCase {
    const char* why;
    std::string text;
    std::vector<std::string> pieces;
};

// Each row pins one alternative of the split pattern or one of its
// backtracking outcomes (counted against the reference in o200k_counter_test).
TEST(O200kPieces, SplitsAsThePatternWithBacktracking) {
    const std::vector<SplitCase> cases{
        {"words take the blank before them", "Hello world", {"Hello", " world"}},
        {"capitals then lower case stay one word", "ABCdef", {"ABCdef"}},
        {"lower case then capitals split", "AbcDEF", {"Abc", "DEF"}},
        {"contractions in any case", "don't DON'T we'LL", {"don't", " DON'T", " we'LL"}},
        {"the long s folds to s in a contraction", "it'\u017F", {"it'\u017F"}},
        {"only the first contraction is taken", "x'sy", {"x's", "y"}},
        {"an apostrophe without a contraction leads the next word", "o'clock", {"o", "'clock"}},
        {"three digits at most", "1234567", {"123", "456", "7"}},
        {"digits of other scripts are numbers",
         "\u0661\u0662\u0663\u0664",
         {"\u0661\u0662\u0663", "\u0664"}},
        {"punctuation runs take trailing line breaks and slashes",
         "foo!?\n/x",
         {"foo", "!?\n/", "x"}},
        {"a blank leads punctuation", "a !!b", {"a", " !!", "b"}},
        {"punctuation leads a word only as its one leading character", "!!!abc", {"!!!", "abc"}},
        {"one punctuation character leads a word", "(abc", {"(abc"}},
        {"white space up to the last line break", "  \n\n  x", {"  \n\n", " ", " x"}},
        {"trailing white space stays whole", "x   ", {"x", "   "}},
        {"one blank before a word leads it", "a  b", {"a", " ", " b"}},
        {"carriage return and line feed", "a\r\nb", {"a", "\r\n", "b"}},
        {"NBSP leads a word like a blank", "\u00A0hei", {"\u00A0hei"}},
        {"ideographic space, VT, NEL and U+2028 are white space",
         "a\u3000\u000B\u0085\u2028b",
         {"a", "\u3000\u000B\u0085", "\u2028b"}},
        {"a leading mark is taken alone when capitals follow", "\u0301A", {"\u0301", "A"}},
        {"other letters end the first alternative when no lower case follows",
         "\u4E2DA",
         {"\u4E2D", "A"}},
        {"marks join a word", "e\u0301t\u00E9", {"e\u0301t\u00E9"}},
        {"special-token texts are ordinary text", "<|endoftext|>", {"<|", "endoftext", "|>"}},
        {"emoji are symbols", "a \U0001F600\U0001F600", {"a", " \U0001F600\U0001F600"}},
        {"a lone blank at the end", "ab ", {"ab", " "}},
    };
    for (const auto& c : cases) {
        const Pieces got = o200k_pieces(c.text);
        // The views are copied into strings so the result compares directly with the expected
        // vector.
        std::vector<std::string> texts(got.begin(), got.end());
        EXPECT_EQ(texts, c.pieces) << c.why;
    }
}

TEST(O200kPieces, InvalidUtf8GivesNoPieces) {
    // Besides a truncated sequence, the first input is valid up to its last byte, so validity must
    // cover the whole text and not just the first piece.
    for (const std::string bad :
         {std::string("abc\xFF"), std::string("\xC3"), std::string("\xED\xA0\x80")}) {
        O200kPieces splitter(bad);
        EXPECT_FALSE(splitter.valid());
        // An empty next() on invalid input means a loop over pieces stops at once instead of
        // returning a partial split.
        EXPECT_TRUE(splitter.next().empty());
    }
}

// Pieces are non-empty, in order, and rebuild the text exactly, whatever it holds.
TEST(O200kPieces, PiecesCoverGeneratedTextsExactly) {
    const std::vector<std::string> atoms{
        "a",      "Ä",      "ä",          "Z",      "1",      "\u0663", " ",     "  ", "\n",
        "\r",     "\t",     "\u00A0",     "\u3000", "\u2028", "'",      "'s",    "!",  "/",
        "\u0301", "\u4E2D", "\U0001F600", "\u200D", "<|",     "\u01C5", "\u02B0"};
    // A fixed seed repeats the texts; lengths run from 0 to 39 atoms, so empty texts are included.
    std::mt19937 rng(2026);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) text += atoms[rng() % atoms.size()];
        std::string rebuilt;
        for (std::string_view piece : o200k_pieces(text)) {
            ASSERT_FALSE(piece.empty());
            // The pointer check proves each piece is a view into the text starting right where the
            // previous one ended, with no copy, gap or overlap.
            ASSERT_EQ(piece.data(), text.data() + rebuilt.size());
            rebuilt += piece;
        }
        EXPECT_EQ(rebuilt, text);
    }
}

// Long runs without a break are one scan each, never a quadratic search.
TEST(O200kPieces, LongRunsSplitInLinearTime) {
    // 1 << 20 is 1048576 bytes; each run must come out as a single piece.
    EXPECT_EQ(o200k_pieces(std::string(1 << 20, 'a')).size(), 1u);
    EXPECT_EQ(o200k_pieces(std::string(1 << 20, ' ')).size(), 1u);
    EXPECT_EQ(o200k_pieces(std::string(1 << 20, '\n')).size(), 1u);
    // 999999 digits in groups of at most three give exactly 333333 pieces.
    EXPECT_EQ(o200k_pieces(std::string(999999, '1')).size(), 333333u);
    std::string spaces_then_word(1 << 20, ' ');
    spaces_then_word += "x";
    // As in the "one blank before a word" case, the last blank joins "x", so all the earlier
    // blanks form one piece and " x" is the second.
    EXPECT_EQ(o200k_pieces(spaces_then_word).size(), 2u);
}

}  // namespace
}  // namespace veltrani::budget
