/*
 * Tests the citation scanner. for_each_citation reports each token in a text, and citation_ids and
 * find_unknown_citation collect tokens from JSON values. A token is CALC- or E- followed by
 * letters, digits, underscores and hyphens that do not end in a hyphen, or E followed by digits. A
 * token must not touch a letter, digit or underscore on either side. The last test compares the
 * scanner with an ICU regular expression for that rule on random text.
 */
#include "writing/citations.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <random>

namespace veltrani::writing {
namespace {

using common::ordered_json;

// Collects the tokens for_each_citation reports, in the order they are reported.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    for_each_citation(text, [&](std::string_view t) { out.emplace_back(t); });
    return out;
}

TEST(Citations, WholeWordTokensTakeTheLongestEnd) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // "E-ab-cä" gives "E-ab": the end moves back to the longest candidate not followed by a word
    // character. "E-abä" gives nothing, because no such end exists.
    const Case cases[] = {
        {"… [E12; E-3f9a_c] (CALC-x1)", {"E12", "E-3f9a_c", "CALC-x1"}},
        {"XE1 and a lone CALC- here", {}},
        {"E-ab- then", {"E-ab"}},
        {"E-ab-cä", {"E-ab"}},
        {"E-abä", {}},
        {"E-12.5", {"E-12"}},
        {"CALC-E-1", {"CALC-E-1"}},
        {"E-E12", {"E-E12"}},
        {"E12a E1_ E1", {"E1"}},
        {"äE1 _E2 -E3", {"E3"}},
        {"E-1\xCC\x81", {"E-1"}},  // a combining mark is no word character
        {"Tie E18-tie ja E-vitamiini", {"E18", "E-vitamiini"}},
        {"E-abc", {"E-abc"}},
        {"E", {}},
        {"E-", {}},
        {"E--1", {"E--1"}},
        {"\xFF"
         "E1\xFE",
         {"E1"}},  // invalid bytes are no word characters
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(Citations, ValuesAreSearchedInDecodedStringsAndKeys) {
    const ordered_json answer =
        common::parse_ordered_json(
            R"({"a":"line\nE-fake","E-key":1,"n":[1e16,true,null,"x\tE7"],"t":"E-x\u00e4"})")
            .value();
    const CitationSet ids = citation_ids(answer);
    EXPECT_EQ(ids, (CitationSet{"E-fake", "E-key", "E7"}));
    // The escaped text would have hidden the first two and invented E-x.
    std::string unknown;
    // The one id missing from the known set is written through the pointer and the call returns
    // true. With the full set it returns false, and the pointer argument may be left out.
    EXPECT_TRUE(find_unknown_citation(answer, CitationSet{"E-key", "E7"}, &unknown));
    EXPECT_EQ(unknown, "E-fake");
    EXPECT_FALSE(find_unknown_citation(answer, ids));

    // Nesting far deeper than any parser allows is walked without recursion.
    ordered_json deep = "E-bottom";
    // Each pass wraps the value in a one-element array, giving 20000 levels.
    for (int i = 0; i < 20000; ++i) deep = ordered_json::array({std::move(deep)});
    EXPECT_EQ(citation_ids(deep), CitationSet{"E-bottom"});
}

TEST(Citations, LongRunsStayLinear) {
    EXPECT_EQ(citation_ids("E-" + std::string(1 << 20, 'a')).size(), 1u);
    // "E-1-" repeated, then "ä", yields one token reaching the last "E-1", since the final dash
    // cannot end it and "ä" blocks nothing before it.
    std::string dashes;
    for (int i = 0; i < 250000; ++i) dashes += "E-1-";
    EXPECT_EQ(tokens(dashes + "ä").size(), 1u);
    std::string many;
    // The ids E0 to E349999 are all distinct, so the set keeps every one.
    for (int i = 0; i < 350000; ++i) many += "E" + std::to_string(i) + " ";
    EXPECT_EQ(citation_ids(many).size(), 350000u);
}

// The scanner against a regular expression of the same rule, on random text.
TEST(Citations, AgreesWithTheReferenceExpressionOnRandomText) {
    UErrorCode status = U_ZERO_ERROR;
    // The same rule as a regex: the lookbehind and lookahead forbid a letter, digit or underscore
    // on either side. ICU's find returns leftmost, non-overlapping matches, and backtracking gives
    // the longest valid end.
    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(
        "(?<![\\p{L}\\p{N}_])(?:(?:CALC-|E-)[A-Za-z0-9_-]*[A-Za-z0-9_]|E[0-9]+)(?![\\p{L}\\p{N}_]"
        ")");
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Token pieces are mixed with a non-ASCII letter, a combining mark, separators and brackets,
    // so word boundaries are hit often.
    const std::vector<std::string> alphabet{"E",        "C", "A",  "L", "-", "_", "a",     "1", "ä",
                                            "\xCC\x81", " ", "\n", "[", "]", ":", "CALC-", "E-"};
    // A fixed seed gives the same 100000 texts on every run, so a failing text can be reproduced.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 100000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        std::vector<std::string> expected;
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(u, status));
        while (m->find()) {
            std::string s;
            m->group(status).toUTF8String(s);
            expected.push_back(s);
        }
        ASSERT_EQ(tokens(text), expected) << text;
    }
}

}  // namespace
}  // namespace veltrani::writing
