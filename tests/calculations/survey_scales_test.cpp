/*
 * Checks how lists of survey answers are recognised as a numbered five-level scale and recoded.
 * `normalize_scale_text` gives the comparison form of an answer. `numbered_likert` uses that form
 * to match answers against accepted wordings per level and either returns the recoded values with
 * the chosen scale or nothing. `numbered_likert_json` does the same from a JSON array and also
 * refuses elements that are not strings. The tests pin down which inputs pick a scale, how
 * wordings and unknown answers are relabelled, and that blanks come back empty.
 */
#include "calculations/survey_scales.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using Values = std::vector<std::string>;

// Each case isolates one step: trimming, composing decomposed letters, turning the curly
// apostrophe straight, lowercasing, collapsing tabs, no-break spaces and line breaks into one
// space, and dropping trailing punctuation, so that a text of only dots becomes empty.
TEST(ScaleText, NormalisationSteps) {
    const struct {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"  1. Täysin eri mieltä. ", "1. täysin eri mieltä"},
        {"1 Ta\u0308ysin", "1 täysin"},  // decomposed "ä" composes first
        {"Don\u2019t know!", "don't know"},
        {"EOS", "eos"},
        {"5\t\u00A0Strongly\n\nagree!!. .", "5 strongly agree"},
        {"...", ""},
    };
    // Streaming the input text names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(normalize_scale_text(c.text), c.normalized) << c.text;
}

TEST(NumberedScales, AgreementWithBareCodesUnknownsAndBlanks) {
    // Both endpoints carry agreement wordings, so the scale is found; bare digits pass through,
    // "EOS" is an unknown answer, and whitespace-only answers become empty while keeping their
    // position.
    const Values values{"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "3", "EOS", "", "  ", "3",
                        "1 Täysin eri mieltä"};
    const auto recoded = numbered_likert(values);
    ASSERT_TRUE(recoded);
    EXPECT_EQ(recoded->values, (Values{"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "3",
                                       "En osaa sanoa", "", "", "3", "1 Täysin eri mieltä"}));
    // Unlabelled middle levels appear as bare digits and the unknown label comes last, after level
    // 5.
    EXPECT_EQ(common::compact_dump(to_json(recoded->scale)),
              R"({"kind":"likert","id":"agreement","version":1,"ordered_categories":)"
              R"(["1 Täysin eri mieltä","2","3","4","5 Täysin samaa mieltä","En osaa sanoa"],)"
              R"("basis":"matching_numbered_source_endpoints"})");
}

// Labels are the table's spelling of the first accepted wording that occurs,
// never the data's spelling.
TEST(NumberedScales, VariantsPoolIntoTheTableSpelling) {
    // Separators ".", ")" and ":" after the digit, case, and trailing punctuation all vary here,
    // and four different phrasings of an unknown answer appear.
    const Values values{"1 strongly disagree",  "1. täysin eri mieltä.", "5) STRONGLY AGREE",
                        "2: somewhat disagree", "don\u2019t know",       "I don't know",
                        "ei osaa sanoa",        "En osaa sanoa"};
    const auto recoded = numbered_likert(values);
    ASSERT_TRUE(recoded);
    EXPECT_EQ(recoded->scale.id, "agreement");
    // Both spellings of level 1 come out as "1 Täysin eri mieltä", levels 2 and 5 take "2 somewhat
    // disagree" and "5 strongly agree", and every unknown phrasing becomes "En osaa sanoa".
    EXPECT_EQ(recoded->values, (Values{"1 Täysin eri mieltä", "1 Täysin eri mieltä",
                                       "5 strongly agree", "2 somewhat disagree", "En osaa sanoa",
                                       "En osaa sanoa", "En osaa sanoa", "En osaa sanoa"}));
    EXPECT_EQ(recoded->scale.ordered_categories,
              (Values{"1 Täysin eri mieltä", "2 somewhat disagree", "3", "4", "5 strongly agree",
                      "En osaa sanoa"}));
}

// Refusals cover a missing named endpoint, a middle wording not accepted for that scale, a wording
// at the wrong level, endpoints from two scales, levels outside 1 to 5, "=" or a lone ")" or "-"
// after the digit, free text, and lists that are empty, blank or only unknown.
TEST(NumberedScales, WhichScaleIfAny) {
    const struct {
        const char* name;
        Values values;
        const char* scale;  // nullptr: plain literals
    } cases[] = {
        {"agreement", {"1 Täysin eri mieltä", "5 Täysin samaa mieltä"}, "agreement"},
        {"no named level 5", {"1 Täysin eri mieltä", "5", "3"}, nullptr},
        {"no named level 1", {"1", "5 strongly agree"}, nullptr},
        {"expectations", {"1 Ei lainkaan", "5 Vastasi täysin odotuksia", "3"}, "expectations"},
        {"expectations with an unknown middle wording",
         {"1 Ei lainkaan", "5 Vastasi täysin odotuksia", "2 Jotain"},
         nullptr},
        {"significance",
         {"1 Erittäin vähäinen", "2 Jokseenkin vähäinen", "5 very significant"},
         "significance"},
        {"significance has no English middle",
         {"1 Erittäin vähäinen", "2 somewhat small", "5 Erittäin suuri"},
         nullptr},
        {"wording at the wrong level", {"1 Täysin samaa mieltä", "5 Täysin eri mieltä"}, nullptr},
        {"endpoints from two scales", {"1 Ei lainkaan", "5 Täysin samaa mieltä"}, nullptr},
        {"ten", {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "10"}, nullptr},
        {"zero", {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "0"}, nullptr},
        {"six", {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "6"}, nullptr},
        {"equals sign", {"1 = täysin eri mieltä", "5 Täysin samaa mieltä"}, nullptr},
        {"digit and a lone parenthesis",
         {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "1)"},
         nullptr},
        {"digit and a lone hyphen",
         {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "1 -"},
         nullptr},
        {"free text", {"Kyllä", "Ei"}, nullptr},
        {"only blanks", {"", " "}, nullptr},
        {"nothing", {}, nullptr},
        {"only unknowns", {"EOS"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recoded = numbered_likert(c.values);
        // ASSERT ends the whole test on the first mismatch, so later cases do not run after one
        // fails.
        ASSERT_EQ(recoded.has_value(), c.scale != nullptr);
        if (recoded) {
            EXPECT_EQ(recoded->scale.id, c.scale);
        }
    }
}

TEST(NumberedScales, JsonInputAndTheInputStaysUnchanged) {
    const ordered_json values =
        ordered_json::parse(R"(["1 strongly disagree", "5 strongly agree", "", "eos"])");
    // The copy lets the test prove the input JSON is not modified by the call.
    const ordered_json copy = values;
    const auto recoded = numbered_likert_json(values);
    ASSERT_TRUE(recoded);
    EXPECT_EQ(values, copy);
    // Lowercase "eos" is still recognised as an unknown answer, and the empty string stays empty.
    EXPECT_EQ(common::compact_dump(to_json(*recoded)["values"]),
              R"(["1 strongly disagree","5 strongly agree","","En osaa sanoa"])");
    // One number or null element refuses the whole list, as does an object in place of an array.
    EXPECT_FALSE(numbered_likert_json(
        ordered_json::parse(R"(["1 strongly disagree", "5 strongly agree", 3])")));
    EXPECT_FALSE(numbered_likert_json(
        ordered_json::parse(R"(["1 strongly disagree", "5 strongly agree", null])")));
    EXPECT_FALSE(numbered_likert_json(ordered_json::parse(R"({"values": []})")));
}

}  // namespace
}  // namespace veltrani::calculations
