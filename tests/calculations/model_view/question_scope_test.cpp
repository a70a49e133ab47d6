/*
 * Tests how question codes, ranges, negation and content words are read from text, and how
 * build_scope picks the computed results each planned question may use. Envelopes and plan items
 * come from shared fixtures; build_scope returns per-question entries with a mode, matches,
 * selected and prioritized ids, and an overall selection. Table tests pin each mode and the order
 * of entry keys. A generated property checks over random envelopes and plans that selections
 * contain only computed results, stay within matches plus registry results in restricted modes,
 * and keep result order in the overall union.
 */
#include "calculations/model_view/question_scope.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "calculations/model_view/scope_fixtures.h"
#include "calculations/model_view/scope_words.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using namespace fixtures;

// Builds a JSON array of id strings to compare against scope fields.
ordered_json ids(std::initializer_list<const char*> list) {
    ordered_json out = ordered_json::array();
    for (const char* id : list) out.push_back(id);
    return out;
}

TEST(ScopeWords, CodesRangesAndNegationAreWholeWordsAsWritten) {
    struct Case {
        const char* text;
        std::vector<std::string> codes;
        bool range;
    };
    // A code is Q (either case) followed by digits with no leading zero and not joined to a
    // letter, digit or underscore; it comes back upper-cased. A range is two codes, or a code and
    // a bare number, joined by a hyphen, en or em dash, colon or ellipsis.
    const Case cases[] = {
        {"Miten Q3 ja q5 toteutuivat?", {"Q3", "Q5"}, false},
        {"Q1–Q4", {"Q1", "Q4"}, true},
        {"Q1-5", {"Q1"}, true},
        {"(Q2:Q4)", {"Q2", "Q4"}, true},
        {"Q2 … Q4", {"Q2", "Q4"}, true},
        {"Q2 — q10.", {"Q2", "Q10"}, true},
        {"Q1-05", {"Q1"}, false},  // a leading zero is no number
        {"Q1-5x", {"Q1"}, false},  // joined to a word character
        {"Q1 ja Q2", {"Q1", "Q2"}, false},
        {"XQ2, Q2a, Q02, Q_3", {}, false},
        {"Q12345678901234567890", {"Q12345678901234567890"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(question_codes_in(c.text), c.codes);
        EXPECT_EQ(has_code_range(c.text), c.range);
    }
    // Only a complete code matches, upper-cased: a leading zero or any extra character gives no
    // code.
    EXPECT_EQ(whole_question_code("q7"), "Q7");
    EXPECT_FALSE(whole_question_code("Q07"));
    EXPECT_FALSE(whole_question_code("Q7 "));

    Vocabulary vocabulary;
    struct Negation {
        const char* text;
        bool negative;
    };
    // "ei" forms in any case, "lukuun ottamatta" written together or apart, "without" and "pois"
    // as a word before a hyphen read as negation. "Eikö", a comma between the two words, and "not"
    // inside "Notation" do not.
    const Negation negations[] = {
        {"Miksi tavoite ei toteutunut?", true}, {"EI", true},
        {"Kaikki lukuun ottamatta Q2", true},   {"Kaikki lukuunottamatta Q2", true},
        {"Kaikki lukuun, ottamatta", false},    {"Eikö tavoite toteutunut?", false},
        {"Results without support", true},      {"Eivätkä ne", true},
        {"Notes on pois-tuloksista", true},     {"Notation", false},
    };
    for (const Negation& n : negations) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(word_forms(n.text, vocabulary).negative, n.negative);
    }
}

TEST(ScopeWords, ContentWordsAreLongLetterRunsStemmedToFiveLetters) {
    Vocabulary vocabulary;
    const WordForms forms =
        word_forms("Kuinka TYYTYVÄINEN olet koulutuksen sisältöön 2024? työ_elämä abc", vocabulary);
    std::set<std::string> words;
    // Content words are stored as ids in the vocabulary, so they are turned back into text for the
    // check.
    for (auto id : forms.content) words.insert(vocabulary.word(id));
    // "kuinka" and "olet" are stop words, "abc" and "työ" too short; digits
    // and "_" split runs.
    EXPECT_EQ(words, (std::set<std::string>{"tyyty", "koulu", "sisäl", "elämä"}));
    ASSERT_EQ(forms.digits.size(), 1u);
    // The digit run is kept separately and whole, not cut to five characters.
    EXPECT_EQ(vocabulary.word(forms.digits[0]), "2024");
}

TEST(BuildScope, NamedCodesSelectOnlyTheirComputedResultsFromEverySource) {
    // Two sources share Q3, Q5 is only suppressed, and the registry result has no code, so one
    // question hits ambiguous, unavailable and unknown codes together.
    const ordered_json envelope = envelope_of(ordered_json::array({
        table_result("A", "Q3", "Kuinka tyytyväinen olet?"),
        table_result("B", "Q3", "Kuinka tyytyväinen olit?"),
        table_result("A", "Q5", "Suosittelisitko?", "suppressed"),
        table_result("A", "Q7", "Muu kysymys?"),
        registry_result(),
    }));
    const ordered_json scope = build_scope(
        envelope, ordered_json::array({question("Q-1", "Miten Q3 ja Q5 toteutuivat? Entä Q9?")}));
    EXPECT_EQ(scope["version"], 5);
    EXPECT_EQ(scope["basis"], "literal_q_codes_or_verified_source_wording");
    EXPECT_EQ(scope["registry_results"], 1);
    // Four results are computed: A-Q3, B-Q3, A-Q7 and the registry one; the suppressed A-Q5 is not
    // counted.
    EXPECT_EQ(scope["total_results"], 4);
    const ordered_json& q = scope["questions"][0];
    EXPECT_EQ(q["question_id"], "Q-1");
    EXPECT_EQ(q["mode"], "explicit_q_codes");
    EXPECT_EQ(q["requested_codes"], ids({"Q3", "Q5", "Q9"}));
    // Matches include the suppressed A-Q5, while selection below drops it, since only computed
    // results are selected.
    EXPECT_EQ(q["matched_result_ids"], ids({"CALC-A-Q3", "CALC-B-Q3", "CALC-A-Q5"}));
    // The registry result carries no code and stays in reach.
    EXPECT_EQ(q["selected_calculation_ids"], ids({"CALC-A-Q3", "CALC-B-Q3", "CALC-registry"}));
    EXPECT_EQ(q["selected_results"], 3);
    EXPECT_EQ(q["unknown_codes"], ids({"Q9"}));
    EXPECT_EQ(q["unavailable_codes"], ids({"Q5"}));
    EXPECT_EQ(q["unavailable_results"],
              ordered_json::array({{{"source_id", "A"}, {"question", "Q5"}}}));
    EXPECT_EQ(q["ambiguous_codes"], ids({"Q3"}));
    // With a single question, the overall selection equals that question's selection.
    EXPECT_EQ(scope["selected_calculation_ids"], q["selected_calculation_ids"]);

    std::vector<std::string> keys;
    for (auto it = q.begin(); it != q.end(); ++it) keys.push_back(it.key());
    // The entry's keys are expected in this exact order.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "question_id", "mode", "requested_codes", "matches", "matched_result_ids",
                        "unmatched_targets", "prioritized_calculation_ids", "unknown_codes",
                        "unavailable_codes", "unavailable_results", "ambiguous_codes",
                        "selected_calculation_ids", "selected_results", "total_results"}));
}

const char* const SATISFACTION = "Kuinka tyytyväinen olet koulutuksen sisältöön?";
const char* const TEACHERS = "Miten arvioit opettajien ammattitaitoa?";

ordered_json wording_envelope() {
    return envelope_of(ordered_json::array(
        {table_result("A", "Q1", SATISFACTION), table_result("A", "Q2", TEACHERS)}));
}

TEST(BuildScope, ModesFollowTheTextAndTheEnvelope) {
    struct Case {
        const char* name;
        ordered_json envelope;
        ordered_json item;
        const char* mode;
        std::size_t selected;
    };
    // An unlabelled result puts the question in all_unlabelled even though it names Q1, so that
    // mode takes precedence over an explicit code. Only the complete wording match narrows the
    // selection, here to 1 of 2.
    const Case cases[] = {
        {"a code range in a criterion", wording_envelope(),
         question("q", "Koulutus", {"Katso Q1–Q4"}), "all_code_range", 2},
        {"an unlabelled result",
         envelope_of(ordered_json::array({table_result("A", "Q1", SATISFACTION),
                                          [] {
                                              auto r = table_result("A", "Q2", TEACHERS);
                                              r["question"] = nullptr;
                                              return r;
                                          }()})),
         question("q", "Q1"), "all_unlabelled", 2},
        {"negation in the text", wording_envelope(),
         question("q", "Miksi osallistujat eivät olleet tyytyväisiä koulutuksen sisältöön?"),
         "all_text_exclusion", 2},
        {"a registry result beside worded results",
         envelope_of(
             ordered_json::array({table_result("A", "Q1", SATISFACTION), registry_result()})),
         question("q", "Olivatko osallistujat tyytyväisiä koulutuksen sisältöön?"),
         "all_missing_question_text", 2},
        {"a registry result alone", envelope_of(ordered_json::array({registry_result()})),
         question("q", "Rahoituksen jakautuminen"), "all_unmapped", 1},
        {"complete wording match", wording_envelope(),
         question("q", "Olivatko osallistujat tyytyväisiä koulutuksen sisältöön?"),
         "source_question_text", 1},
        {"one target matched, one not", wording_envelope(),
         question("q", "Olivatko osallistujat tyytyväisiä koulutuksen sisältöön?",
                  {"Verkkoalustan käytettävyys"}),
         "all_partial_question_text", 2},
        {"no wording match", wording_envelope(), question("q", "Verkkoalustan käytettävyys"),
         "all_unmapped", 2},
        {"a NUL in the only target keeps it unmatched", wording_envelope(),
         question("q", std::string("Kuinka tyytyväinen olet koulutuksen sisältöön?") + '\0'),
         "all_partial_question_text", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ordered_json scope = build_scope(c.envelope, ordered_json::array({c.item}));
        EXPECT_EQ(scope["questions"][0]["mode"], c.mode);
        EXPECT_EQ(scope["questions"][0]["selected_results"], c.selected);
    }
}

TEST(BuildScope, CompleteWordingNarrowsAndRecordsItsBasis) {
    const ordered_json scope = build_scope(
        wording_envelope(),
        ordered_json::array({question("q", "Kuinka tyytyväinen olet koulutuksen sisältöön")}));
    const ordered_json& q = scope["questions"][0];
    EXPECT_EQ(q["mode"], "source_question_text");
    EXPECT_EQ(q["selected_calculation_ids"], ids({"CALC-A-Q1"}));
    EXPECT_EQ(q["matched_result_ids"], ids({"CALC-A-Q1"}));
    ASSERT_EQ(q["matches"].size(), 1u);
    EXPECT_EQ(q["matches"][0], (ordered_json{{"result_id", "CALC-A-Q1"},
                                             {"source_id", "A"},
                                             {"question", "Q1"},
                                             {"question_text", SATISFACTION},
                                             {"basis", "source_phrase"}}));
    EXPECT_EQ(q["unmatched_targets"], ordered_json::array());
}

TEST(BuildScope, WordingThatCannotDecideKeepsEverything) {
    struct Case {
        const char* name;
        ordered_json results;
        const char* text;
        const char* mode;
    };
    // In each case the wording cannot pick one result, so both of the two stay selected.
    const Case cases[] = {
        // Same content words, different wordings, matched by overlap only.
        {"ambiguous",
         ordered_json::array({table_result("A", "Q1", "Koulutuksen sisältö oli hyödyllinen"),
                              table_result("A", "Q2", "Hyödyllinen oli koulutuksen sisältö")}),
         "Oliko koulutuksen sisältö hyödyllinen?", "all_ambiguous_question_text"},
        // A negated wording matches the target when negation is allowed.
        {"negated label",
         ordered_json::array({table_result("A", "Q1", "Koulutuksen sisältö oli hyödyllinen"),
                              table_result("A", "Q2", "Koulutuksen sisältö ei ollut hyödyllinen")}),
         "Koulutuksen sisältö oli hyödyllinen", "all_text_exclusion"},
        // Digit runs that differ keep a label from a target.
        {"different years",
         ordered_json::array({table_result("A", "Q1", "Koulutuksen sisältö vuonna 2023"),
                              table_result("A", "Q2", TEACHERS)}),
         "Koulutuksen sisältö vuonna 2024", "all_unmapped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ordered_json scope =
            build_scope(envelope_of(c.results), ordered_json::array({question("q", c.text)}));
        EXPECT_EQ(scope["questions"][0]["mode"], c.mode);
        EXPECT_EQ(scope["questions"][0]["selected_results"], 2);
    }
}

const char* const FACTORS = "Mitkä tekijät edistivät työllistymistäsi?";

ordered_json multiselect_envelope(const char* stem = FACTORS) {
    ordered_json results = ordered_json::array();
    // Three options, Q3 to Q5 from source S, share one stem, and A-Q1 sits beside them as an
    // unrelated result.
    const char* labels[] = {"Harjoittelu", "Verkostot ja suhteet", "Opintojen sisältö"};
    int code = 3;
    for (const char* label : labels) {
        results.push_back(export_result(
            {"S", "Q" + std::to_string(code++), "column_C", stem, label, "multiselect_option"}));
    }
    results.push_back(table_result("A", "Q1", SATISFACTION));
    return envelope_of(results);
}

TEST(BuildScope, AMatchingGroupQuestionBringsEveryOptionOfTheGroup) {
    // The plan text is the stem itself, so the group matches and every option comes with it.
    const ordered_json scope = build_scope(
        multiselect_envelope(),
        ordered_json::array({question("q", "Mitkä tekijät edistivät työllistymistäsi?")}));
    const ordered_json& q = scope["questions"][0];
    EXPECT_EQ(q["mode"], "source_question_text");
    ASSERT_EQ(q["matches"].size(), 3u);
    for (const auto& match : q["matches"]) {
        EXPECT_EQ(match["basis"], "source_group_question");
        EXPECT_EQ(match["group_question_text"], FACTORS);
        EXPECT_EQ(match["explanation"],
                  "Alkuperäisen kysymysotsikon sanastovastaavuus; mukana koko kysymysryhmä.");
    }
    EXPECT_EQ(q["matches"][1]["option_label"], "Verkostot ja suhteet");
    EXPECT_EQ(q["selected_calculation_ids"], ids({"CALC-S-Q3", "CALC-S-Q4", "CALC-S-Q5"}));
    // With the group matched, the prioritized ids are the same as the selected ones.
    EXPECT_EQ(q["prioritized_calculation_ids"], q["selected_calculation_ids"]);
}

TEST(BuildScope, AOneWordOptionNeedsTheExactWordAndAStemWord) {
    struct Case {
        const char* text;
        bool supports;
    };
    // The option word must appear exactly, and the text must also share a word with the stem.
    const Case cases[] = {
        {"Miten harjoittelu edisti työllistymistä?", true},
        {"Miten harjoittelujakso edisti työllistymistä?", false},  // same stem, other word
        {"Miten harjoittelu sujui?", false},                       // no word of the question
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ordered_json scope =
            build_scope(multiselect_envelope(), ordered_json::array({question("q", c.text)}));
        const ordered_json& q = scope["questions"][0];
        if (!c.supports) {
            EXPECT_TRUE(q["matches"].empty());
            EXPECT_TRUE(q["prioritized_calculation_ids"].empty());
            continue;
        }
        // Matched for the group, not covered by any wording: all stay
        // selected and the group comes first.
        EXPECT_EQ(q["mode"], "all_partial_question_text");
        // Four results stay selected: the three options and A-Q1.
        EXPECT_EQ(q["selected_results"], 4);
        ASSERT_EQ(q["matches"].size(), 3u);
        EXPECT_EQ(q["matches"][0]["basis"], "source_group_and_option");
        // The third match is Q5, yet its matched labels name Harjoittelu, the option that was
        // found in the text.
        EXPECT_EQ(q["matches"][2]["matched_option_labels"], ids({"Harjoittelu"}));
        EXPECT_EQ(q["prioritized_calculation_ids"], ids({"CALC-S-Q3", "CALC-S-Q4", "CALC-S-Q5"}));
        EXPECT_EQ(q["matched_result_ids"], q["prioritized_calculation_ids"]);
    }
}

TEST(BuildScope, AStatementOfTheTopicIsPrioritisedAloneWithItsAnchors) {
    const char* stem = "Arvioi seuraavia väittämiä";
    // Two statements share a stem that the question does not repeat; only the first shares topic
    // words with it.
    const ordered_json envelope = envelope_of(ordered_json::array(
        {export_result({"S", "Q3", "column_C", stem, "Koulutus paransi työelämävalmiuksiani",
                        "matrix_statement"}),
         export_result({"S", "Q4", "column_C", stem, "Opettajat antoivat riittävästi palautetta",
                        "matrix_statement"})}));
    const ordered_json scope = build_scope(
        envelope, ordered_json::array(
                      {question("q", "Miten koulutus paransi osallistujien työelämävalmiuksia?")}));
    const ordered_json& q = scope["questions"][0];
    // The statement hint only prioritizes: the mode stays all_unmapped and both results stay
    // selected.
    EXPECT_EQ(q["mode"], "all_unmapped");
    EXPECT_EQ(q["selected_results"], 2);
    EXPECT_EQ(q["prioritized_calculation_ids"], ids({"CALC-S-Q3"}));
    ASSERT_EQ(q["matches"].size(), 1u);
    const ordered_json& match = q["matches"][0];
    EXPECT_EQ(match["basis"], "source_statement_topics");
    EXPECT_EQ(match["option_label"], "Koulutus paransi työelämävalmiuksiani");
    EXPECT_EQ(match["matched_target"], "Miten koulutus paransi osallistujien työelämävalmiuksia?");
    // The anchors are the shared content words as five-letter stems: "koulu", "paran" and "työel".
    EXPECT_EQ(match["topic_anchors"], ids({"koulu", "paran", "työel"}));
    std::vector<std::string> keys;
    for (auto it = match.begin(); it != match.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"result_id", "source_id", "question", "question_text",
                                              "basis", "group_question_text", "option_label",
                                              "matched_target", "topic_anchors", "explanation"}));

    // A negated question gets no statement hints.
    const ordered_json negated = build_scope(
        envelope,
        ordered_json::array({question("q", "Miksi koulutus ei parantanut työelämävalmiuksia?")}));
    // The negated question leaves no statement hints.
    EXPECT_TRUE(negated["questions"][0]["matches"].empty());
}

TEST(BuildScope, WithoutAPlanOneEmptyQuestionStandsIn) {
    for (const ordered_json& plan : {ordered_json::array(), ordered_json()}) {
        const ordered_json scope = build_scope(wording_envelope(), plan);
        ASSERT_EQ(scope["questions"].size(), 1u);
        EXPECT_TRUE(scope["questions"][0]["question_id"].is_null());
        EXPECT_EQ(scope["questions"][0]["mode"], "all_unmapped");
        EXPECT_EQ(scope["selected_results"], 2);
    }
}

// ---- Properties over generated envelopes and plans ----

ordered_json generated_envelope(std::mt19937& rng) {
    // The empty wording lets some results carry no question text.
    const char* wordings[] = {SATISFACTION, TEACHERS, "Koulutuksen sisältö oli hyödyllinen",
                              "Verkkoalustan käytettävyys", ""};
    const char* statuses[] = {"computed", "computed", "suppressed", "unsupported"};
    ordered_json results = ordered_json::array();
    // 1 to 12 results. Kind 0 (one in ten) gives a registry result, 1 to 3 give group options, 4
    // gives something that is not a result, and the rest give table results.
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
        const int kind = static_cast<int>(rng() % 10);
        const std::string source = std::string(1, static_cast<char>('A' + rng() % 3));
        const std::string code = "Q" + std::to_string(1 + rng() % 6);
        if (kind == 0) {
            results.push_back(registry_result(statuses[rng() % 3]));
        } else if (kind <= 3) {
            results.push_back(export_result({source, code, "column_" + std::to_string(rng() % 2),
                                             FACTORS, rng() % 2 ? "Harjoittelu" : "Verkostot",
                                             rng() % 2 ? "multiselect_option" : "matrix_statement",
                                             statuses[rng() % 4]}));
        } else if (kind == 4) {
            // A bare string or an empty object, both of which build_scope must pass over.
            results.push_back(rng() % 2 ? ordered_json("not a record") : ordered_json::object());
        } else {
            results.push_back(table_result(source, code, wordings[rng() % 5], statuses[rng() % 4]));
        }
    }
    // Ids name one result each, as the calculations make them.
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The empty object has no id and the string is no object, so both are skipped; each other
        // id gets its index appended.
        if (results[i].is_object() && results[i].contains("id"))
            results[i]["id"] = results[i]["id"].get<std::string>() + "-" + std::to_string(i);
    }
    return envelope_of(results);
}

ordered_json generated_plan(std::mt19937& rng) {
    const char* texts[] = {"Miten Q1 ja Q3 toteutuivat?",
                           "Q2–Q5",
                           SATISFACTION,
                           "Miten harjoittelu edisti työllistymistä?",
                           "Ei Q1",
                           "Verkkoalustan käytettävyys",
                           ""};
    ordered_json plan = ordered_json::array();
    // 0 to 3 items with ids counting down; about half of them get one extra criterion text.
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
        ordered_json item = question("Q-" + std::to_string(i), texts[rng() % 7]);
        if (rng() % 2) item["criteria"].push_back({{"text", texts[rng() % 7]}});
        plan.push_back(item);
    }
    return plan;
}

// Selection invariants: only computed results; every computed result in
// an unrestricted mode; a restricted mode within its matches plus the
// registry; the overall selection is the union in result order.
TEST(BuildScope, SelectionsStayWithinComputedResultsForAnyInput) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 400; ++round) {
        const ordered_json envelope = generated_envelope(rng);
        const ordered_json plan = generated_plan(rng);
        const ordered_json scope = build_scope(envelope, plan);
        std::vector<std::string> computed;
        std::set<std::string> registry;
        // Computed ids are kept in envelope order, with registry ones also kept in a set.
        for (const auto& r : envelope["results"]) {
            if (r.is_object() && r.value("status", "") == "computed") {
                computed.push_back(r["id"]);
                if (r.value("scope", "") == "registry") registry.insert(r["id"]);
            }
        }
        std::set<std::string> union_ids;
        for (const auto& q : scope["questions"]) {
            SCOPED_TRACE(q.dump());
            std::set<std::string> matched;
            for (const auto& id : q["matched_result_ids"])
                if (id.is_string()) matched.insert(id);
            std::vector<std::string> selected;
            for (const auto& id : q["selected_calculation_ids"]) selected.push_back(id);
            EXPECT_EQ(q["selected_results"], selected.size());
            EXPECT_EQ(q["total_results"], computed.size());
            const std::string mode = q["mode"];
            // A restricted mode may select only matched or registry ids and must select every
            // computed registry result; any other mode selects every computed result in envelope
            // order.
            if (is_restricted_mode(mode)) {
                for (const std::string& id : selected)
                    EXPECT_TRUE(matched.count(id) || registry.count(id)) << id;
                for (const std::string& id : registry)
                    EXPECT_NE(std::find(selected.begin(), selected.end(), id), selected.end());
            } else {
                EXPECT_EQ(selected, computed);
            }
            union_ids.insert(selected.begin(), selected.end());
        }
        std::vector<std::string> expected;
        // The expected overall selection is the union of the per-question selections, taken in
        // envelope order.
        for (const std::string& id : computed) {
            if (union_ids.count(id)) expected.push_back(id);
        }
        std::vector<std::string> overall;
        for (const auto& id : scope["selected_calculation_ids"]) overall.push_back(id);
        EXPECT_EQ(overall, expected);
    }
}

}  // namespace
}  // namespace veltrani::calculations
