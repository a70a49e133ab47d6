/*
 * Checks the two respondent-identifier detectors on folded, lower-case text.
 * contains_respondent_id_label finds a whole label made of whole words, with any run of separators
 * between its parts. contains_respondent_id_prefix accepts further letters after the label's
 * start. It therefore also fires on some texts that are no label, such as plurals and inflected
 * forms.
 */
#include "common/respondent_labels.h"

#include <gtest/gtest.h>

namespace veltrani::common {
namespace {

TEST(RespondentLabels, FindsIdentifierLabelsAsWholeWordsAndTheOpenEndedForm) {
    struct Case {
        const char* text;  // lower-case, as folded text is
        bool label;        // whole-word form
        bool prefix;       // open-ended form
    };
    const Case cases[] = {
        {"vastaajan id", true, false},
        {"vastaajan tunnus: 4", true, false},
        {"vastaajan numero 12", true, false},
        {"vastaaja nro 3", true, false},
        {"vastaajanro", true, false},
        {"vastaaja_id;q1;q2", true, true},
        {"vastaaja-id", true, true},
        {"vastaajatunnus", true, true},
        {"vastaajanumero", true, true},
        {"vastaaja  __ id", true, false},  // any run of separators
        {"vastaajatunnukset", false, true},
        {"vastaajatunnuksen mukaan", false, true},
        {"vastaajanumerot ja vastaukset", false, true},
        {"respondent id", true, true},
        {"response_id", true, true},
        {"respondent no. 4", true, false},
        {"response number", true, false},
        {"respondent nro", true, false},
        {"respondentid", true, true},
        {"vastaaja identifioitiin", false, true},  // the open form errs on the safe side
        {"vastaajat olivat tyytyväisiä", false, false},
        {"vastaajien määrä oli 40", false, false},
        {"kyselyvastaaja id", false, false},  // no word start
        {"responses were positive", false, false},
        {"respondents noted", false, false},
        {"corresponding id", false, false},
        {"vastaajan idea", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contains_respondent_id_label(c.text), c.label) << c.text;
        EXPECT_EQ(contains_respondent_id_prefix(c.text), c.prefix) << c.text;
    }
}

TEST(RespondentLabels, WordBoundariesSeeLettersBeyondAscii) {
    // Letters beyond ASCII count as word characters, so "ä" before or after the label blocks a
    // match. Dashes, quotes and tabs around it do not.
    EXPECT_FALSE(contains_respondent_id_label("äänivastaajan id"));
    EXPECT_FALSE(contains_respondent_id_label("vastaajan idä"));
    EXPECT_TRUE(contains_respondent_id_label("– vastaajan id –"));
    EXPECT_TRUE(contains_respondent_id_label("\"vastaajan id\"\t\"q1\""));
}

}  // namespace
}  // namespace veltrani::common
