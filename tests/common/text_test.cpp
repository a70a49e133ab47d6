/*
 * Exercises the Unicode text helpers: case folding and NFC composition, whole-word search in which
 * letters with marks, digits and the underscore count as word characters, and trimming of Unicode
 * whitespace either as a view or as a copy.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace veltrani::common {
namespace {

// casefold expands the sharp s into two letters and lowercases, yet keeps diacritics, so a letter
// with a diaeresis folds differently from its bare letter.
TEST(Text, CasefoldKeepsMarksAndNfcComposes) {
    EXPECT_EQ(casefold("Straße ÄÖ Å"), "strasse äö å");
    EXPECT_NE(casefold("Ä"), casefold("A"));
    EXPECT_EQ(casefold("KYSELY"), "kysely");
    EXPECT_EQ(nfc("A\xCC\x88"), "\xC3\x84");  // A + combining diaeresis -> Ä
    EXPECT_EQ(nfc("ok"), "ok");
}

// A word counts only when neither neighbour is a word character, so a hit inside a compound,
// before an underscore or before a digit is refused while spaces and parentheses bound it; an
// empty text or an empty word never matches.
TEST(Text, WholeWordsUseUnicodeWordCharacters) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
    };
    const Case cases[] = {
        {"Ryhmäkeskustelu", "keskustelu", false},
        {"ryhmä keskustelu", "keskustelu", true},
        {"keskustelu_1", "keskustelu", false},
        {"(keskustelu)", "keskustelu", true},
        {"keskustelu2", "keskustelu", false},
        {"", "a", false},
        {"abc", "", false},
        {"äiti", "iti", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contains_whole_word(c.text, c.word), c.found) << c.text << "/" << c.word;
    EXPECT_TRUE(is_word_char(U'ä'));
    EXPECT_TRUE(is_word_char(U'_'));
    EXPECT_FALSE(is_word_char(0x0301));  // combining acute
    EXPECT_FALSE(is_word_char(U'-'));
}

// Each input mixes ASCII whitespace, multibyte sequences and control bytes; trim_view must give
// the same bytes as trim, and is_blank must agree with trimming to nothing.
TEST(Text, TrimViewMatchesTrimWithoutCopying) {
    const char* cases[] = {"",
                           "   ",
                           " a ",
                           "\t\nab c\r\n",
                           "\xC2\xA0x\xC2\xA0",
                           "\xE3\x80\x80y\xE2\x80\xA8",
                           "\x1C"
                           "z"
                           "\x1F",
                           "\xC3\xA4",
                           "a\xC2\x85"};
    for (const char* c : cases) {
        EXPECT_EQ(std::string(trim_view(c)), trim(c)) << c;
        EXPECT_EQ(is_blank(c), trim(c).empty()) << c;
    }
}

}  // namespace
}  // namespace veltrani::common
