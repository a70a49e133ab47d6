/*
 * Exercises the code-point text helpers: case-insensitive comparison of two code points, word
 * boundaries, the end-of-pattern test and the whole-word phrase search built on them. Every text
 * is turned into UTF-32 through u32 first, so each position and each match span in these tests
 * counts code points, not bytes.
 */
#include "calculations/text_patterns.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/text.h"

namespace veltrani::calculations {
namespace {

std::u32string u32(std::string_view s) { return common::utf8_to_u32_dropping_invalid(s); }

TEST(TextPatterns, CaseInsensitiveCodePointPairs) {
    const struct {
        char32_t a, b;
        bool same;
    } cases[] = {
        {U'A', U'a', true},      {U'Ä', U'ä', true},  {U'Ö', U'ö', true},
        {U'K', U'\u212A', true},  // Kelvin sign
        {U's', U'\u017F', true},  // long s
        {U'I', U'\u0131', true},  // dotless i
        {U'a', U'ä', false},     {U'1', U'!', false}, {U'_', U'-', false},
    };
    for (const auto& c : cases) {
        // Both argument orders are checked, so the comparison must be symmetric. The code point is
        // printed as a number because C++20 deletes streaming a char32_t.
        EXPECT_EQ(same_ignoring_case(c.a, c.b), c.same) << static_cast<unsigned>(c.a);
        EXPECT_EQ(same_ignoring_case(c.b, c.a), c.same) << static_cast<unsigned>(c.a);
    }
}

TEST(TextPatterns, WordBoundariesUseUnicodeWordCharacters) {
    const std::u32string text = u32("ä_b 3-x");
    //                                0123456
    EXPECT_TRUE(word_boundary(text, 0));
    EXPECT_FALSE(word_boundary(text, 1));  // "ä" and "_" are both word characters
    // Index 3 lies between "b" and the blank, 4 between the blank and "3", 5 between "3" and "-",
    // and 7 is the end after "x". Each one separates a word character from a non-word character or
    // from a text edge.
    EXPECT_TRUE(word_boundary(text, 3));
    EXPECT_TRUE(word_boundary(text, 4));
    EXPECT_TRUE(word_boundary(text, 5));
    EXPECT_TRUE(word_boundary(text, 7));
    // An empty text has no word character on either side, so its only position is no boundary.
    EXPECT_FALSE(word_boundary(u32(""), 0));
}

TEST(TextPatterns, EndMatchesBeforeOneFinalLineFeedOnly) {
    // A position is the end only at the very end or just before one final "\n". A second line
    // feed, or a carriage return, in that place stops the match.
    EXPECT_TRUE(at_pattern_end(u32("ab"), 2));
    EXPECT_TRUE(at_pattern_end(u32("ab\n"), 2));
    EXPECT_FALSE(at_pattern_end(u32("ab\n\n"), 2));
    EXPECT_FALSE(at_pattern_end(u32("ab\r"), 2));
    EXPECT_FALSE(at_pattern_end(u32("ab"), 1));
}

TEST(TextPatterns, PhrasesMatchWholeWordsAcrossAnyWhiteSpace) {
    constexpr std::array<std::u32string_view, 2> phrases{U"voit valita useita",
                                                         U"valitse 3 tekijää"};
    // Each case gives the exact stretch matched. White space inside a phrase may be any run of
    // blanks, tabs, line feeds or no-break spaces in the text, and case is ignored. A phrase glued
    // to other word characters on either side, or "33" in place of "3", gives no match.
    const struct {
        const char* text;
        const char* match;  // nullptr: no match
    } cases[] = {
        {"Voit valita useita.", "Voit valita useita"},
        {"Mitä? Voit  valita\nuseita vaihtoehtoja", "Voit  valita\nuseita"},
        {"VOIT\u00A0VALITA\tUSEITA", "VOIT\u00A0VALITA\tUSEITA"},
        {"voit valitakaan useita", nullptr},
        {"voit valita useitakin", nullptr},
        {"evoit valita useita", nullptr},
        {"_voit valita useita", nullptr},
        {"voitvalita useita", nullptr},
        {"Valitse 3 TEKIJÄÄ", "Valitse 3 TEKIJÄÄ"},
        {"valitse 33 tekijää", nullptr},
        {"a valitse 3 tekijää; voit valita useita", "valitse 3 tekijää"},  // leftmost wins
    };
    for (const auto& c : cases) {
        const std::u32string text = u32(c.text);
        const auto match = search_phrases(text, phrases);
        if (c.match == nullptr) {
            EXPECT_FALSE(match) << c.text;
        } else {
            ASSERT_TRUE(match) << c.text;
            // begin and end index the UTF-32 text, so the span is cut there and turned back into
            // UTF-8 before comparing.
            EXPECT_EQ(common::u32_to_utf8(std::u32string_view(text).substr(
                          match->begin, match->end - match->begin)),
                      c.match);
        }
    }
}

// A long hostile text is scanned in linear time: many near-misses per word.
TEST(TextPatterns, NearMissesOverALongTextStayLinear) {
    std::u32string text;
    // Each repetition starts a match of the first two words that fails at the third, 20,000 times
    // across 240,000 code points.
    for (int i = 0; i < 20000; ++i) text += U"voit valita ";
    constexpr std::array<std::u32string_view, 1> phrases{U"voit valita useita"};
    EXPECT_FALSE(search_phrases(text, phrases));
    text += U"useita";
    const auto match = search_phrases(text, phrases);
    ASSERT_TRUE(match);
    // The only match is the last, completed repetition, so it ends exactly at the end of the text.
    EXPECT_EQ(match->end, text.size());
}

}  // namespace
}  // namespace veltrani::calculations
