/*
 * Tests the model-facing statistics view, the Likert category groups it attaches, and the scope
 * guidance text. Each view test builds an envelope from the fixtures, runs build_scope with a
 * plan, and passes the scope's questions to model_statistics, so the view depends on the scope's
 * selected and prioritised ids. The checks cover which results appear and in what order, the exact
 * fields and key order of full and short forms, and the sharing of identical policy texts under
 * one reference. They also check that no locator, file name or privacy text reaches the dumped
 * view. likert_category_groups is tested directly on small hand-built results.
 */
#include "calculations/model_view/statistics_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "calculations/model_view/question_scope.h"
#include "calculations/model_view/scope_fixtures.h"
#include "calculations/model_view/scope_guidance.h"
#include "calculations/percentages.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using namespace fixtures;

// Builds the smallest computed Likert result the grouping reads. Every percentage is 0.0, so a
// group percentage has to come from the counts and the denominator rather than be copied.
ordered_json likert(std::initializer_list<std::pair<const char*, int>> counts, int denominator,
                    ordered_json scale = agreement_scale()) {
    ordered_json r = {{"id", "CALC-x"},
                      {"status", "computed"},
                      {"category_scheme", "source_numbered_likert_v1"},
                      {"response_scale", std::move(scale)},
                      {"denominator", denominator},
                      {"distribution", ordered_json::array()}};
    // Distribution entries keep argument order, which may skip scale levels.
    for (const auto& [category, count] : counts)
        r["distribution"].push_back(
            {{"category", category}, {"count", count}, {"percentage", 0.0}});
    return r;
}

TEST(LikertCategoryGroups, TwoEndsOfAWordedScaleOverTheWholeDenominator) {
    // Counts sum to 4 + 6 + 10 + 9 + 8 + 3 = 40, the denominator.
    const auto full = likert({{"1 Täysin eri mieltä", 4},
                              {"2 Jokseenkin eri mieltä", 6},
                              {"3 Ei samaa eikä eri mieltä", 10},
                              {"4 Jokseenkin samaa mieltä", 9},
                              {"5 Täysin samaa mieltä", 8},
                              {"En osaa sanoa", 3}},
                             40);
    // Levels 1 and 2 give 4 + 6 = 10 of 40, which is 25.0. Levels 4 and 5 give 9 + 8 = 17 of 40,
    // which is 42.5. Level 3 and the unnumbered entry join no group, yet their counts stay in the
    // denominator.
    const ordered_json groups = likert_category_groups(full);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(
        common::compact_dump(groups[0]),
        R"({"categories":["1 Täysin eri mieltä","2 Jokseenkin eri mieltä"],"count":10,"denominator":40,"percentage":25.0})");
    EXPECT_EQ(
        common::compact_dump(groups[1]),
        R"({"categories":["4 Jokseenkin samaa mieltä","5 Täysin samaa mieltä"],"count":17,"denominator":40,"percentage":42.5})");

    // With the second scale entry reduced to a bare "2", only the upper group remains. Level 3 is
    // absent here, so the counts sum to 4 + 6 + 9 + 8 = 27, the denominator.
    ordered_json bare_two = agreement_scale();
    bare_two["ordered_categories"][1] = "2";
    const auto partial = likert({{"1 Täysin eri mieltä", 4},
                                 {"2", 6},
                                 {"4 Jokseenkin samaa mieltä", 9},
                                 {"5 Täysin samaa mieltä", 8}},
                                27, bare_two);
    const ordered_json only_top = likert_category_groups(partial);
    ASSERT_EQ(only_top.size(), 1u);
    EXPECT_EQ(only_top[0]["count"], 17);
    // The expected value comes from the shared percentage helper, so this check follows its
    // rounding rather than a literal.
    EXPECT_EQ(only_top[0]["percentage"], percentage(17, 27));
}

TEST(LikertCategoryGroups, AnythingDoubtfulGivesNoGroup) {
    struct Case {
        const char* name;
        std::function<void(ordered_json&)> change;
        std::size_t groups;
    };
    // Each case makes one change to a base whose counts, 5 + 5 + 10 + 10 = 30, equal the
    // denominator. The base gives two groups, the missing-level case gives one, and every other
    // case gives none.
    const Case cases[] = {
        {"as built", [](ordered_json&) {}, 2},
        {"level 4 not observed",
         [](ordered_json& r) {
             // erase(2) removes the level 4 entry (count 10), and the denominator drops to 20 so
             // the counts still match.
             r["distribution"].erase(2);
             r["denominator"] = 20;
         },
         1},
        {"counts short of the denominator", [](ordered_json& r) { r["denominator"] = 41; }, 0},
        {"suppressed", [](ordered_json& r) { r["status"] = "suppressed"; }, 0},
        {"other scheme", [](ordered_json& r) { r["category_scheme"] = "exact_observed_literals"; },
         0},
        {"not a likert scale", [](ordered_json& r) { r["response_scale"]["kind"] = "other"; }, 0},
        {"denominator a float", [](ordered_json& r) { r["denominator"] = 30.0; }, 0},
        {"denominator true", [](ordered_json& r) { r["denominator"] = true; }, 0},
        {"denominator zero",
         [](ordered_json& r) {
             // The counts are zeroed as well, so their sum still equals the zero denominator and
             // only the zero itself is at issue.
             r["denominator"] = 0;
             for (auto& item : r["distribution"]) item["count"] = 0;
         },
         0},
        {"a negative count",
         [](ordered_json& r) {
             // -1 + 11 + 10 + 10 still sums to 30, so only the negative count is at issue.
             r["distribution"][0]["count"] = -1;
             r["distribution"][1]["count"] = 11;
         },
         0},
        {"a category outside the scale",
         [](ordered_json& r) { r["distribution"][0]["category"] = "1 Eri mieltä"; }, 0},
        {"a category twice",
         [](ordered_json& r) { r["distribution"][1]["category"] = "1 Täysin eri mieltä"; }, 0},
        {"levels out of order",
         [](ordered_json& r) {
             // Swapping the first two scale entries puts level 2 before level 1.
             std::swap(r["response_scale"]["ordered_categories"][0],
                       r["response_scale"]["ordered_categories"][1]);
         },
         0},
        {"a level 10",
         [](ordered_json& r) { r["response_scale"]["ordered_categories"][0] = "10 x"; }, 0},
        {"four levels",
         [](ordered_json& r) {
             // The scale now has only four numbered levels.
             r["response_scale"]["ordered_categories"] = {"1 a", "2 b", "3 c", "4 d"};
         },
         0},
    };
    // Each case starts from a fresh base result, and SCOPED_TRACE names the case in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ordered_json result = likert({{"1 Täysin eri mieltä", 5},
                                      {"2 Jokseenkin eri mieltä", 5},
                                      {"4 Jokseenkin samaa mieltä", 10},
                                      {"5 Täysin samaa mieltä", 10}},
                                     30);
        c.change(result);
        EXPECT_EQ(likert_category_groups(result).size(), c.groups);
    }
}

// Collects the top-level keys into a set, discarding their order, for membership and equality
// checks.
std::set<std::string> keys_of(const ordered_json& record) {
    std::set<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.insert(it.key());
    return keys;
}

TEST(ModelStatistics, ViewsHoldOnlyAllowedFieldsAndSuppressedResultsInShortForm) {
    const ordered_json envelope = envelope_of(ordered_json::array(
        {export_result({"S", "Q3", "column_C", "Arvioi väittämiä", "Koulutus oli hyödyllinen",
                        "matrix_statement"}),
         table_result("A", "Q1", "Kuinka tyytyväinen olet?", "suppressed"), registry_result()}));
    // With an empty plan the view keeps all three results, the suppressed one in short form.
    const ordered_json scope = build_scope(envelope, ordered_json::array());
    const ordered_json view = model_statistics(envelope, scope["questions"]);

    EXPECT_EQ(view["version"], "1.0.0");
    EXPECT_EQ(view["tables"], ordered_json::array());
    ASSERT_EQ(view["results"].size(), 3u);
    const ordered_json& survey = view["results"][0];
    std::vector<std::string> order;
    for (auto it = survey.begin(); it != survey.end(); ++it) order.push_back(it.key());
    // The view fixes the key order of a full result: identity, figures and policy texts come
    // first, and the added question_text and category_groups come last. Export fields such as
    // layout, group_id, column, the locators, name and content_hash are gone.
    EXPECT_EQ(order, (std::vector<std::string>{"id",
                                               "calculation_id",
                                               "source_id",
                                               "question",
                                               "scope",
                                               "status",
                                               "calculation",
                                               "counts",
                                               "distribution",
                                               "valid",
                                               "missing",
                                               "observation_count",
                                               "denominator",
                                               "formula",
                                               "unit",
                                               "category_scheme",
                                               "population",
                                               "missing_policy",
                                               "deduplication_policy",
                                               "question_code_origin",
                                               "response_scale",
                                               "category_mapping_policy",
                                               "question_text",
                                               "category_groups"}));
    // The view joins the stem and the statement label with " — " into one question_text.
    EXPECT_EQ(survey["question_text"], "Arvioi väittämiä — Koulutus oli hyödyllinen");
    // A suppressed result shrinks to exactly these five fields.
    EXPECT_EQ(view["results"][1], (ordered_json{{"id", "CALC-A-Q1"},
                                                {"source_id", "A"},
                                                {"question", "Q1"},
                                                {"status", "suppressed"},
                                                {"reason", "small_group"}}));
    const std::string text = common::compact_dump(view);
    // None of these strings may appear anywhere in the dumped view. ".csv" also catches a
    // content_hash, because the fixtures append "-hash.csv" to it.
    for (const char* secret :
         {"secret.csv", ".csv", "row 1, columns", "rows 3-42", "worksheet index", "privacy",
          "question_text_origin", "column_label", "table_locator", "title", "name"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST(ModelStatistics, ShortFormsFollowTheScopeAndPrioritisedResultsComeFirst) {
    const ordered_json envelope = envelope_of(ordered_json::array(
        {table_result("A", "Q1", "Kuinka tyytyväinen olet koulutuksen sisältöön?"),
         table_result("A", "Q2", "Suosittelisitko koulutusta?", "suppressed"),
         table_result("A", "Q3", "Muu kysymys?", "suppressed"),
         table_result("A", "Q4", "Neljäs kysymys?")}));
    // Restricted to Q1 and Q2: the suppressed Q2 shows because it was named,
    // Q3 does not.
    const ordered_json codes =
        build_scope(envelope, ordered_json::array({question("q", "Miten Q1 ja Q2 toteutuivat?")}));
    const ordered_json view = model_statistics(envelope, codes["questions"]);
    std::vector<std::string> shown;
    for (const auto& r : view["results"]) shown.push_back(r["id"]);
    // Q4 is computed but not named, and Q3 is suppressed and not named, so neither appears.
    EXPECT_EQ(shown, (std::vector<std::string>{"CALC-A-Q1", "CALC-A-Q2"}));
    // The focus entry ties plan question "q" to its candidates. For a plain table result found by
    // code, scale_kind and matched_target are null.
    ASSERT_TRUE(view.contains("analysis_focus"));
    EXPECT_EQ(view["analysis_focus"][0]["question_id"], "q");
    EXPECT_EQ(view["analysis_focus"][0]["candidates"][0],
              (ordered_json{{"id", "CALC-A-Q1"},
                            {"question_text", "Kuinka tyytyväinen olet koulutuksen sisältöön?"},
                            {"calculation", "response_distribution"},
                            {"scale_kind", nullptr},
                            {"matched_target", nullptr},
                            {"basis", "explicit_q_codes"}}));

    // A synthetic scope with only a mode and ids, prioritising Q4.
    const ordered_json synthetic =
        ordered_json::array({{{"mode", "explicit_q_codes"},
                              {"selected_calculation_ids", {"CALC-A-Q1", "CALC-A-Q4"}},
                              {"prioritized_calculation_ids", {"CALC-A-Q4"}}}});
    // Only a mode and id lists are given. Q4 is listed after Q1 among the selected ids but comes
    // first because it is prioritised, and Q2 and Q3 are left out.
    const ordered_json narrow = model_statistics(envelope, synthetic);
    shown.clear();
    for (const auto& r : narrow["results"]) shown.push_back(r["id"]);
    EXPECT_EQ(shown, (std::vector<std::string>{"CALC-A-Q4", "CALC-A-Q1"}));
}

TEST(ModelStatistics, IdenticalPolicyTextsAreSharedOnce) {
    const ordered_json envelope =
        envelope_of(ordered_json::array({table_result("A", "Q1", "Ensimmäinen?"),
                                         table_result("B", "Q2", "Toinen?"), registry_result()}));
    const ordered_json scope = build_scope(envelope, ordered_json::array());
    const ordered_json view = model_statistics(envelope, scope["questions"]);
    ASSERT_TRUE(view.contains("policies"));
    // There is a single policy entry because the two table results share identical texts. The
    // registry's texts are used only once and stay inline on its result.
    ASSERT_EQ(view["policies"].size(), 1u);
    const ordered_json& p1 = view["policies"]["P1"];
    // The shared entry holds exactly the four texts common to both table results; unit is not
    // among them.
    EXPECT_EQ(keys_of(p1), (std::set<std::string>{"formula", "category_scheme", "population",
                                                  "missing_policy"}));
    for (int i = 0; i < 2; ++i) {
        const ordered_json& r = view["results"][i];
        EXPECT_EQ(r["policy_ref"], "P1");
        EXPECT_FALSE(r.contains("formula"));
        EXPECT_TRUE(r.contains("unit"));  // the unit stays on the result
        EXPECT_EQ(r.back(), "P1");        // policy_ref comes last
    }
    const ordered_json& registry = view["results"][2];
    EXPECT_FALSE(registry.contains("policy_ref"));
    EXPECT_EQ(registry["formula"],
              "percentage = 100 * distinct_category_projects / all_distinct_projects");

    // A view fed back with its policies fills the texts in again.
    ordered_json factored = envelope;
    // The first result is fed back already referencing P1, without its formula. The expected
    // outcome is the same single P1 entry that the unfactored envelope produced.
    factored["policies"] = view["policies"];
    factored["results"][0].erase("formula");
    factored["results"][0]["policy_ref"] = "P1";
    const ordered_json again = model_statistics(factored, scope["questions"]);
    EXPECT_EQ(again["policies"], view["policies"]);
}

// Privacy and selection over generated envelopes: every computed view is
// selected and holds only allowed fields; everything else is a short form.
TEST(ModelStatistics, GeneratedEnvelopesNeverLeakFieldsOutsideTheAllowList) {
    // Computed results may hold VIEW_FIELDS plus the three fields the view adds; non-computed
    // results may hold only SHORT_FIELDS.
    std::set<std::string> allowed(VIEW_FIELDS.begin(), VIEW_FIELDS.end());
    allowed.insert({"question_text", "category_groups", "policy_ref"});
    const std::set<std::string> short_fields(SHORT_FIELDS.begin(), SHORT_FIELDS.end());
    // A fixed seed makes the 300 rounds repeat identically from run to run.
    std::mt19937 rng(7);
    // Plan texts include codes within a sentence, no code at all, a range and the empty string.
    const char* texts[] = {"Miten Q1 ja Q3 toteutuivat?", "Kuinka tyytyväinen olet?", "Q1-Q3", ""};
    for (int round = 0; round < 300; ++round) {
        ordered_json results = ordered_json::array();
        // Each round builds one to eight results.
        for (int i = static_cast<int>(1 + rng() % 8); i > 0; --i) {
            const std::string source(1, static_cast<char>('A' + rng() % 2));
            // Two sources and four codes make repeated ids likely, and all registry results share
            // one id, so views are also exercised with duplicate ids.
            const std::string code = "Q" + std::to_string(1 + rng() % 4);
            // About one result in three is suppressed.
            const char* status = rng() % 3 == 0 ? "suppressed" : "computed";
            switch (rng() % 3) {
                case 0:
                    results.push_back(
                        table_result(source, code, "Kuinka tyytyväinen olet?", status));
                    break;
                case 1:
                    results.push_back(
                        export_result({source, code, "column_C", "Arvioi",
                                       "Koulutus oli hyödyllinen", "matrix_statement", status}));
                    break;
                default:
                    results.push_back(registry_result(status));
            }
        }
        const ordered_json envelope = envelope_of(results);
        // The plan has one question whose text and single criterion are each drawn from texts.
        const ordered_json plan =
            ordered_json::array({question("q", texts[rng() % 4], {texts[rng() % 4]})});
        const ordered_json scope = build_scope(envelope, plan);
        const ordered_json view = model_statistics(envelope, scope["questions"]);
        std::set<std::string> selected;
        for (const auto& id : scope["selected_calculation_ids"]) selected.insert(id);
        EXPECT_EQ(view["tables"], ordered_json::array());
        for (const auto& r : view["results"]) {
            // Every computed result in the view must be among the scope's selected ids and carry
            // only allowed keys. A result with any other status must be a short form.
            if (r["status"] == "computed") {
                EXPECT_TRUE(selected.count(r["id"]));
                for (const std::string& key : keys_of(r)) EXPECT_TRUE(allowed.count(key)) << key;
            } else {
                for (const std::string& key : keys_of(r))
                    EXPECT_TRUE(short_fields.count(key)) << key;
            }
        }
        // In every round, the dumped view must hold no .csv name or hash suffix, no locator and no
        // privacy text.
        const std::string text = common::compact_dump(view);
        EXPECT_EQ(text.find(".csv"), std::string::npos);
        EXPECT_EQ(text.find("locator"), std::string::npos);
        EXPECT_EQ(text.find("privacy"), std::string::npos);
    }
}

TEST(ScopeGuidance, NamesTheFieldsAndPhrasesInOrderAndEndsInASpace) {
    const std::string_view parts[] = {
        "computed_statistics",
        "policy_ref",
        "computed_statistics.policies[policy_ref]",
        "question_code_origin",
        "\"generated-from-column\"",
        "response_records",
        "\"Vastaajista\"",
        "\"Tähän kysymykseen vastanneista\"",
        "\"kyselyn vastausriveistä\"",
        "\"vastauksista\"",
        "limitations",
        "multiselect_selection_distribution",
        "\"Tähän kysymykseen vastanneista (n=...)\"",
        "source_id",
        "distinct_project_distribution",
        "question_text",
        "prioritized_calculation_ids",
        "unmatched_targets",
        "analysis_focus",
        "results",
        "\"En osaa sanoa\"",
        "category_groups",
    };
    // Each part is searched from the end of the previous match, so the parts must appear in this
    // order, and a repeated part needs its own later occurrence.
    std::size_t at = 0;
    for (std::string_view part : parts) {
        const std::size_t found = SCOPE_GUIDANCE.find(part, at);
        ASSERT_NE(found, std::string_view::npos) << part;
        at = found + part.size();
    }
    EXPECT_EQ(SCOPE_GUIDANCE.back(), ' ');
}

}  // namespace
}  // namespace veltrani::calculations
