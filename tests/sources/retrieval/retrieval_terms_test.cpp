/*
 * Checks that retrieval_terms and TermScanner cut text into the same terms as reference_terms.
 * That slow rule folds the whole text with planning::folded and then keeps runs of lowercase ASCII
 * letters and digits. A table covers stop words, length limits, non-ASCII folding, combining marks
 * and invalid bytes. Two seeded random tests join fixed pieces into texts and require both paths
 * to agree, the second also on the line number reported with each term. The last tests check that
 * packed terms order like their texts and how line breaks are counted.
 */
#include "sources/retrieval/retrieval_terms.h"

#include <gtest/gtest.h>

#include <random>

#include "planning/classification.h"

namespace veltrani::sources {
namespace {

// The rule written the slow way: fold the whole text, then cut ASCII runs.
std::vector<std::string> reference_terms(std::string_view text) {
    const std::string folded = planning::folded(text);
    std::vector<std::string> terms;
    std::string run;
    auto flush = [&] {
        // A run is kept only with three or more characters and only if the whole run is not a stop
        // word, then cut to seven characters: "ab" is dropped and "abcdefgh" gives "abcdefg".
        if (run.size() > 2 && !is_stopword(run)) terms.push_back(run.substr(0, 7));
        run.clear();
    };
    for (char c : folded) {
        // Only lowercase ASCII letters and digits build a run; any other byte ends it, including
        // upper case left by folding and the bytes of non-ASCII letters.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            run.push_back(c);
        } else {
            flush();
        }
    }
    flush();
    return terms;
}

TEST(RetrievalTerms, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    const Case cases[] = {
        {"Miten yhteistyö toimi hankkeessa?", {"yhteist", "toimi", "hankkee"}},
        {"ja on se ei a an of to in is", {}},
        {"Arvioinnin arvioinnissa ARVIOINTI", {"arvioin"}},  // stop words judged whole
        {"The and for tai oli kun sen", {}},
        {"ab abc abcdefgh 12 123 2024", {"abc", "abcdefg", "123", "2024"}},
        {"Straße", {"stra"}},  // lower-casing keeps ß, which is not ASCII
        {"ﬁnal ½ x²y", {"final", "x2y"}},
        {"Ääni öljy Åbo", {"aani", "oljy", "abo"}},
        {"a\u0301bc", {"abc"}},  // a combining mark joins its neighbours
        {"ab\xFF"
         "cd",
         {"abcd"}},           // so does an invalid byte (folding drops it)
        {"ℍello", {"ello"}},  // no lower case: stays upper case, a separator
        {"yhteis-työ", {"yhteis", "tyo"}},
        {"mitä millä mikä", {}},  // folded stop words
        {"line1\nline2\r\nline3", {"line1", "line2", "line3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retrieval_terms(c.text), c.terms) << c.text;
        EXPECT_EQ(reference_terms(c.text), c.terms) << c.text;
    }
}

// Seed 3 makes the 3000 texts repeatable. ASSERT stops at the first disagreement and prints the
// text with escapes, since some pieces are not valid UTF-8.
TEST(RetrievalTerms, ScannerAgreesWithFoldingTheWholeText) {
    static const std::vector<std::string> PIECES = {
        "a", "B", "z",       "0",    "9",    " ", "-", "\n", "ä",       "Ö",
        "ß", "é", "e\u0301", "ﬁ",    "½",    "İ", "Σ", "ς",  "ǅ",       "ℍ",
        "Ⅻ", "①", "ｆ",      "\xFF", "\xC3", "х", "ا", "日", "kysymys", "abc"};
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> piece(0, PIECES.size() - 1);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int n = std::uniform_int_distribution<int>(0, 30)(rng);
        for (int k = 0; k < n; ++k) text += PIECES[piece(rng)];
        ASSERT_EQ(retrieval_terms(text), reference_terms(text)) << ::testing::PrintToString(text);
    }
}

// Long runs of ASCII letters in both cases (read eight at a time), broken
// by marks, digits and separators at every offset of a word.
TEST(RetrievalTerms, ScannerAgreesOnLongMixedCaseRunsAtEveryOffset) {
    static const std::vector<std::string> PIECES = {"Yhteistyö",
                                                    "ARVIOINNISSA",
                                                    "arviointi",
                                                    "kysymys",
                                                    "abcdefghijklmnop",
                                                    "Q",
                                                    "z9",
                                                    "2024",
                                                    "ä",
                                                    "Ö",
                                                    "ß",
                                                    " ",
                                                    "\n",
                                                    "\r\n",
                                                    ".",
                                                    "-",
                                                    "e\u0301",
                                                    "\xFF",
                                                    "ﬁ",
                                                    "日"};
    std::mt19937 rng(29);
    std::uniform_int_distribution<std::size_t> piece(0, PIECES.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) text += PIECES[piece(rng)];
        // Starting at offsets 0 to 8 shifts every word across the positions of an eight-byte read;
        // the bound on text.size() keeps substr from throwing on short texts.
        for (std::size_t offset = 0; offset < 9 && offset <= text.size(); ++offset) {
            const std::string part = text.substr(offset);
            ASSERT_EQ(retrieval_terms(part), reference_terms(part))
                << ::testing::PrintToString(part);
            // Lines: one more for every LF and every CR before the term.
            std::vector<std::uint32_t> lines;
            TermScanner scanner;
            scanner.scan(part, [&](PackedTerm, std::uint32_t line) { lines.push_back(line); });
            std::vector<std::uint32_t> expected;
            // Expected numbers come from splitting at each CR and each LF separately, so "\r\n"
            // advances two lines. Every term reference_terms finds in a segment gets that
            // segment's number, which holds because a line break also ends every run.
            std::uint32_t line = 0;
            std::string run;
            auto flush = [&] {
                expected.insert(expected.end(), reference_terms(run).size(), line);
                run.clear();
            };
            for (char c : part) {
                if (c == '\n' || c == '\r') {
                    flush();
                    ++line;
                } else {
                    run.push_back(c);
                }
            }
            flush();
            ASSERT_EQ(lines, expected) << ::testing::PrintToString(part);
        }
    }
}

TEST(RetrievalTerms, PackedTermsCompareAsTheirTexts) {
    // The list is in text order, with "abc" before "abca" and digits before letters, and each
    // packed value must unpack to its own text.
    const std::vector<std::string> sorted = {"123", "abc", "abca", "abcdefg", "abd", "b00", "zzz"};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_LT(pack_term(sorted[i]), pack_term(sorted[i + 1]));
        EXPECT_EQ(unpack_term(pack_term(sorted[i])), sorted[i]);
    }
    // Upper case, eight or more characters, and the empty text are not valid terms and pack to
    // zero.
    EXPECT_EQ(pack_term("ABC"), 0u);
    EXPECT_EQ(pack_term("abcdefgh"), 0u);
    EXPECT_EQ(pack_term(""), 0u);
    EXPECT_TRUE(digits_only(pack_term("2024")));
    EXPECT_FALSE(digits_only(pack_term("2024a")));
}

TEST(RetrievalTerms, LinesCountLineBreaks) {
    TermScanner scanner;
    std::vector<std::uint32_t> lines;
    scanner.scan("abc\ndef\r\nghi\rjkl",
                 [&](PackedTerm, std::uint32_t line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{0, 1, 3, 4}));
}

}  // namespace
}  // namespace veltrani::sources
