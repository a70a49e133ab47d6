/*
 * Tests cover `plan_methods`, `apply_plan` and `plan_guidance`. The `plan` helper wraps a request,
 * source digests, source context and registry results into one `plan_methods` call. That call
 * classifies digests through a fake `SourceClassifier`, which returns whatever types, reasons and
 * numeric flag the test wrote into the digests under "t", "r" and "n". Plans are `ordered_json`,
 * and several tests compare whole dumps, so member order and array order are part of what is
 * checked. Later tests apply a plan to a request, check that the input stays untouched, and check
 * that the guidance text does not depend on the plan's contents.
 */
#include "planning/method_planner.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "planning/classification.h"

namespace veltrani::planning {
namespace {

using common::json;
using common::ordered_json;

// The classifier stand-in reads what a test wrote into the digests: the
// types, reasons and numeric flag of the first digest that has them. It also
// records which groups it saw.
struct FakeClassifier {
    // One entry per classifier call, holding that call's digest group in call order. The grouping
    // test counts calls through its size.
    std::vector<std::vector<json>> seen;
    // The lambda captures `this`, so the `FakeClassifier` must outlive every call. The `plan`
    // helper keeps it on the stack for exactly one `plan_methods` call.
    SourceClassifier function() {
        return [this](const std::vector<json>& digests) {
            seen.push_back(digests);
            SourceClassification c;
            // Only the first digest carrying "t" supplies the result. If no digest in the group
            // has it, a default-constructed classification is returned. A missing "n" reads as
            // false.
            for (const json& d : digests) {
                if (!d.contains("t")) continue;
                for (const auto& t : d["t"]) c.types.push_back(t.get<std::string>());
                if (d.contains("r")) {
                    for (const auto& r : d["r"]) c.reasons.push_back(r.get<std::string>());
                }
                c.numeric_evidence = d.value("n", false);
                break;
            }
            return c;
        };
    }
};

// Builds a digest with a fixed name and excerpt. When no reasons are given, it makes one reason
// "syy <first type>", which relies on `types` having at least one entry.
json digest(const json& source_id, std::vector<std::string> types, bool numeric = false,
            std::vector<std::string> reasons = {}) {
    json d = {{"source_id", source_id},
              {"name", "file.docx"},
              {"excerpt", "x"},
              {"t", types},
              {"n", numeric}};
    if (reasons.empty()) reasons.push_back("syy " + types.front());
    d["r"] = reasons;
    return d;
}

// The default parent section "Tulokset" is not an introduction heading, so subsection titles
// decide the role.
json chapter(const json& subsection, const json& section = json{{"title", "Tulokset"}}) {
    return {{"section", section}, {"subsection", subsection}};
}

// Null context and registry are the defaults, so most tests pass only a request and digests.
ordered_json plan(const json& request, const json& digests, const json& context = nullptr,
                  const json& registry = nullptr) {
    FakeClassifier fake;
    return plan_methods(request, digests, context, registry, fake.function());
}

// Planner messages in the exact wording the plans must contain. They are kept here so expected
// plans can append them instead of repeating them.
const char* MANUAL_WARNING =
    "Omat menetelmävalinnat säilytetään, vaikka aineistosta ei löytynyt kaikille vahvistusta.";
const char* STATISTICS_WARNING =
    "Tarkista yksiköt, ajanjaksot ja prosenttien nimittäjät. Laskenta tehdään vain luettavaksi "
    "varmennetusta, "
    "rakenteeltaan soveltuvasta kokonaisesta lähdetaulukosta.";
const char* DIGEST_REASON =
    "Ehdotus perustuu tähän lukuun haettuihin otteisiin, ei koko aineiston laadun arviointiin.";
const char* REGISTRY_REASON =
    "Erikseen valitun rekisterin hanketunnus-, rahoituslaji- ja hakijarakenne tarkistettiin "
    "paikallisesti. "
    "Havaintoyksikkö on eri hanke, ei päätösrivi.";

TEST(MethodPlannerTest, AFindingChapterPlanHasEveryMemberInOrder) {
    // Source s1 appears twice and forms one group. Its first digest carries n=true and "Kyselyn
    // luvut.", and s3 repeats that reason. The expected plan lists "Kyselyn luvut." once. The
    // methods come in vocabulary order (document_analysis, survey, statistics), not digest order.
    const json digests = json::array({
        digest("s1", {"survey_aggregate"}, true, {"Kyselyn luvut."}),
        digest("s2", {"document"}),
        digest("s1", {"survey_aggregate"}),
        digest("s3", {"survey_aggregate", "numeric_table"}, false, {"Kyselyn luvut.", "Taulukko."}),
    });
    // Only string warnings from the context survive, and they come before the planner's own
    // warnings. The 5 and the null are dropped.
    const json context = {{"warnings", {"Lähdekontekstin varoitus.", 5, nullptr}}};
    // A "suppressed" distribution still counts. It adds the registry_distribution source type and
    // the registry reason.
    const json registry = json::array({
        {{"source_id", "reg"},
         {"calculation", "distinct_project_distribution"},
         {"status", "suppressed"}},
    });
    // "Vaikutukset" under "Tulokset" with no manual fields gives an auto-mode finding plan.
    const ordered_json result =
        plan(chapter({{"title", "Vaikutukset"}}), digests, context, registry);
    ordered_json expected = ordered_json::parse(R"({
        "version": 1,
        "selection_mode": "auto",
        "section_kind": "finding",
        "method_types": ["document_analysis", "survey", "statistics"],
        "methods": ["Dokumenttianalyysi", "Kysely", "Tilastoanalyysi"],
        "recommended_method_types": ["document_analysis", "survey", "statistics"],
        "summary": "Dokumenttianalyysi + Kysely + Tilastoanalyysi",
        "reasons": ["Kyselyn luvut.", "syy document", "Taulukko."],
        "warnings": ["Lähdekontekstin varoitus.",
                     "Kaikkien lähteiden tyyppi ei ole varma. Tarkista ehdotus ja muuta menetelmiä tarvittaessa.",
                     "Valmiista kyselytuloksista tulkitaan raportoidut luvut; vastaajatason testejä ei tehdä."],
        "source_types": [
            {"kind": "survey_aggregate", "label": "Kyselyn valmiit tulokset", "source_ids": ["s1", "s3"]},
            {"kind": "document", "label": "Dokumentin sisältö", "source_ids": ["s2"]},
            {"kind": "numeric_table", "label": "Määrällinen taulukko tai aikasarja", "source_ids": ["s3"]},
            {"kind": "registry_distribution", "label": "Rekisterin paikallisesti tarkistettu hankejakauma",
             "source_ids": ["reg"]}],
        "constraints": {"reported_values_only": true, "inferential_statistics": false,
                        "numeric_evidence_detected": true, "respondent_rows_detected": false,
                        "required_checks": ["Yksiköt", "Ajanjaksot", "Nimittäjät", "Puuttuvat havainnot",
                                            "Pienet ryhmät"]}
    })");
    // The long texts are appended after parsing. The registry reason and then the digest reason
    // close the reasons, and the statistics warning closes the warnings.
    expected["reasons"].push_back(REGISTRY_REASON);
    expected["reasons"].push_back(DIGEST_REASON);
    expected["warnings"].push_back(STATISTICS_WARNING);
    // Comparing dumps checks member order as well as values.
    EXPECT_EQ(result.dump(), expected.dump());
}

// The manual label "Haastattelut" is kept even though the digests show survey rows, and the manual
// warning is the only warning. The recommendation still follows the material: survey plus
// statistics when the digest has numbers, and survey alone otherwise. Required checks stay empty
// when only interviews are chosen.
TEST(MethodPlannerTest, ManualChoicesWinAndWarnWhenTheMaterialDoesNotConfirmThem) {
    const json manual = {{"title", "Kokemukset"}, {"methods", {"Haastattelut"}}};
    for (const bool numbers : {true, false}) {
        const ordered_json p =
            plan(chapter(manual), json::array({digest("rows", {"survey_rows"}, numbers)}));
        EXPECT_EQ(p["selection_mode"], "manual");
        EXPECT_EQ(p["method_types"], ordered_json({"interviews"}));
        EXPECT_EQ(p["methods"], ordered_json({"Haastattelut"}));
        EXPECT_EQ(p["recommended_method_types"],
                  numbers ? ordered_json({"survey", "statistics"}) : ordered_json({"survey"}));
        EXPECT_EQ(p["summary"], "Omat valinnat: Haastattelut");
        EXPECT_EQ(p["warnings"], ordered_json({MANUAL_WARNING}));
        EXPECT_EQ(p["constraints"]["respondent_rows_detected"], true);
        EXPECT_EQ(p["constraints"]["required_checks"], ordered_json::array());
    }
    // A manual choice the material confirms gives no warning.
    const json confirmed = {{"title", "Kysely"}, {"method_types", {"survey"}}};
    const ordered_json p = plan(chapter(confirmed), json::array({digest("rows", {"survey_rows"})}));
    EXPECT_EQ(p["method_types"], ordered_json({"survey"}));
    EXPECT_EQ(p["warnings"], ordered_json::array());
    EXPECT_EQ(p["constraints"]["required_checks"].size(), 5u);
}

TEST(MethodPlannerTest, RolesDecideProposalSummaryAndSynthesisWarning) {
    const json digests = json::array({digest("a", {"interview"})});
    const char* synthesis =
        "Valitse ensisijaiseksi aineistoksi valmiit havaintoluvut tai johtopäätökset.";
    // Each row gives the title, extra subsection members, the expected kind, the chosen and
    // proposed methods, the summary, and whether the synthesis warning appears.
    const struct {
        const char* title;
        json extra;
        const char* kind;
        ordered_json chosen;
        ordered_json proposal;
        const char* summary;
        bool synthesis_warning;
    } cases[] = {
        {"Johtopäätökset", json::object(), "conclusion", ordered_json::array(),
         ordered_json::array(), "Havaintojen synteesi johtopäätöksiksi", true},
        {"Johtopäätökset",
         {{"derived_sources", {{{"id", "d1"}}}}},
         "conclusion",
         ordered_json::array(),
         ordered_json::array(),
         "Havaintojen synteesi johtopäätöksiksi",
         false},
        {"Suositukset", json::object(), "recommendation", ordered_json::array(),
         ordered_json::array(), "Johtopäätöksiin perustuvat suositukset", true},
        {"Kirjallisuuskatsaus",
         json::object(),
         "literature_review",
         {"literature_review"},
         {"literature_review"},
         "Kirjallisuuskatsaus",
         false},
        {"Liitteet",
         {{"is_appendix", true}},
         "appendix",
         {"interviews"},
         {"interviews"},
         "Liite \u2014 ei automaattista analyysiä",
         false},
        {"Liitteet",
         {{"is_appendix", true}, {"methods", {"Kysely"}}},
         "appendix",
         {"survey"},
         {"interviews"},
         "Omat valinnat: Liite \u2014 ei automaattista analyysiä",
         false},
        {"Havainnot",
         json::object(),
         "finding",
         {"interviews"},
         {"interviews"},
         "Haastattelut",
         false},
    };
    // The title is set after copying the extra members, so it overrides any title in them.
    for (const auto& c : cases) {
        json subsection = c.extra;
        subsection["title"] = c.title;
        const ordered_json p = plan(chapter(subsection), digests);
        EXPECT_EQ(p["section_kind"], c.kind) << c.title;
        EXPECT_EQ(p["method_types"], c.chosen) << c.title;
        EXPECT_EQ(p["recommended_method_types"], c.proposal) << c.title;
        EXPECT_EQ(p["summary"], c.summary) << c.title;
        const auto& w = p["warnings"];
        EXPECT_EQ(std::find(w.begin(), w.end(), synthesis) != w.end(), c.synthesis_warning)
            << c.title;
    }
}

TEST(MethodPlannerTest, WithoutAnyMaterialTheAutoPlanAsksForMaterial) {
    const char* no_material =
        "Analysoitavaa aineistoa ei ole vielä valittuna. Lisää aineisto tai aiempien lukujen "
        "analyysit.";
    const json context = {{"warnings", {"Ensin tämä."}}};
    // For a finding, a conclusion and an appendix alike, the context warning comes first and the
    // no-material warning second. Without digests no digest reason is added.
    for (const char* title : {"Havainnot", "Johtopäätökset", "Liitteet"}) {
        const ordered_json p = plan(chapter({{"title", title}}), json::array(), context);
        EXPECT_EQ(p["summary"], "Lisää aineisto menetelmien tunnistamista varten") << title;
        ASSERT_GE(p["warnings"].size(), 2u);
        EXPECT_EQ(p["warnings"][0], "Ensin tämä.");
        EXPECT_EQ(p["warnings"][1], no_material);
        EXPECT_EQ(p["reasons"], ordered_json::array()) << "no digest reason without digests";
    }
    // Derived sources are material; manual mode keeps its own summary.
    const ordered_json derived =
        plan(chapter({{"title", "Havainnot"}, {"derived_sources", {"x"}}}), json::array());
    EXPECT_EQ(derived["summary"], "Yleinen aineiston tulkinta");
    EXPECT_EQ(derived["warnings"], ordered_json::array());
    const ordered_json manual =
        plan(chapter({{"title", "Havainnot"}, {"methods", {"Työpajat"}}}), json::array());
    EXPECT_EQ(manual["summary"], "Omat valinnat: Työpajat");
    EXPECT_EQ(manual["warnings"][0], no_material);
}

TEST(MethodPlannerTest, OnlyComputedOrSuppressedRegistryDistributionsCount) {
    const struct {
        json results;
        ordered_json ids;  // empty: no registry type
    } cases[] = {
        {json::array({{{"source_id", "r1"},
                       {"calculation", "distinct_project_distribution"},
                       {"status", "computed"}}}),
         {"r1"}},
        {json::array({{{"source_id", "r1"},
                       {"calculation", "distinct_project_distribution"},
                       {"status", "suppressed"}},
                      {{"source_id", "r2"},
                       {"calculation", "distinct_project_distribution"},
                       {"status", "computed"}},
                      {{"source_id", "r1"},
                       {"calculation", "distinct_project_distribution"},
                       {"status", "computed"}}}),
         {"r1", "r2"}},
        {json::array({{{"source_id", "r1"},
                       {"calculation", "distinct_project_distribution"},
                       {"status", "rejected"}}}),
         ordered_json::array()},
        {json::array({{{"source_id", "r1"}, {"calculation", "other"}, {"status", "computed"}}}),
         ordered_json::array()},
        {json::array(
             {{{"calculation", "distinct_project_distribution"}, {"status", "computed"}}, "x", 5}),
         ordered_json::array()},
        {json::object(), ordered_json::array()},
        {nullptr, ordered_json::array()},
    };
    // There are no digests, so any numeric evidence and any statistics method must come from the
    // registry alone.
    for (const auto& c : cases) {
        const ordered_json p =
            plan(chapter({{"title", "Rahoitus"}}), json::array(), nullptr, c.results);
        // An empty expected id list means no registry source type is expected at all.
        const bool registry = !c.ids.empty();
        EXPECT_EQ(p["constraints"]["numeric_evidence_detected"], registry) << c.results;
        if (registry) {
            EXPECT_EQ(p["source_types"],
                      ordered_json::array(
                          {{{"kind", "registry_distribution"},
                            {"label", std::string(source_type_label("registry_distribution"))},
                            {"source_ids", c.ids}}}));
            EXPECT_EQ(p["method_types"], ordered_json({"statistics"}));
            EXPECT_EQ(p["reasons"], ordered_json({REGISTRY_REASON}));
        } else {
            EXPECT_EQ(p["source_types"], ordered_json::array()) << c.results;
        }
    }
}

TEST(MethodPlannerTest, DigestsAreGroupedBySourceIdElseNameElseSource) {
    // Group keys are the text form of a truthy `source_id`, else a truthy name, else "source". So
    // 7 and "7" share a group, "" and null ids fall back to "b.docx", and both the 0/"" entry and
    // the entry with no keys fall into "source". The string entry is skipped. Groups are
    // classified in order of first appearance.
    const json digests = json::array({
        {{"source_id", 7}, {"name", "a.csv"}},
        {{"source_id", ""}, {"name", "b.docx"}},
        {{"source_id", nullptr}, {"name", "b.docx"}},
        {{"source_id", 0}, {"name", ""}},
        {{"excerpt", "x"}},
        {{"source_id", "7"}},
        "not a digest",
    });
    FakeClassifier fake;
    (void)plan_methods(chapter({{"title", "T"}}), digests, nullptr, nullptr, fake.function());
    // Three groups give three classifier calls, each seeing both digests of its group.
    ASSERT_EQ(fake.seen.size(), 3u);
    EXPECT_EQ(fake.seen[0].size(), 2u);  // 7 and "7" share the text form
    EXPECT_EQ(fake.seen[1].size(), 2u);  // b.docx
    EXPECT_EQ(fake.seen[2].size(), 2u);  // no truthy id or name: "source"
}

TEST(MethodPlannerTest, DocumentsFiledAsDocumentsAreNotUnknown) {
    const char* unknown =
        "Kaikkien lähteiden tyyppi ei ole varma. Tarkista ehdotus ja muuta menetelmiä "
        "tarvittaessa.";
    // Only one digest of the group is filed as document_analysis, and it comes second after a
    // digest whose filing is null. That filing is still enough to clear the "unknown type"
    // warning.
    json filed = digest("d", {"document"});
    filed["routing_folder_method"] = "document_analysis";
    json second = {{"source_id", "d"}, {"routing_folder_method", nullptr}};
    // The unfiled case uses a plain document digest, which must raise the warning.
    for (const bool is_filed : {true, false}) {
        const json digests =
            is_filed ? json::array({second, filed}) : json::array({digest("d", {"document"})});
        const ordered_json p = plan(chapter({{"title", "T"}}), digests);
        const auto& w = p["warnings"];
        EXPECT_EQ(std::find(w.begin(), w.end(), unknown) != w.end(), !is_filed);
    }
}

// An introduction plan ignores manual labels and numeric survey rows. It stays in manual mode with
// no methods, reasons or source types and only two constraints, and the non-string context warning
// is dropped.
TEST(MethodPlannerTest, IntroductionPlansAreFixed) {
    const json context = {{"warnings", {"Varoitus.", json::object()}}};
    const ordered_json p = plan(
        chapter({{"title", "Arvioinnin tausta"}, {"methods", {"Kysely"}}}, {{"title", "Johdanto"}}),
        json::array({digest("a", {"survey_rows"}, true)}), context);
    EXPECT_EQ(p.dump(), ordered_json::parse(R"({"version": 1, "selection_mode": "manual",
        "section_kind": "introduction", "method_types": [], "methods": [], "recommended_method_types": [],
        "summary": "Johdannon yhteensovitus raportin lukuihin ja toimeksiantoon", "reasons": [],
        "warnings": ["Varoitus."], "source_types": [],
        "constraints": {"inferential_statistics": false, "reported_values_only": true}})")
                            .dump());
}

// Generated chapters: the plan is the same on every run, free of duplicates
// where it lists, and consistent between codes and labels.
TEST(MethodPlannerTest, PlansOfGeneratedInputsAreDeterministicAndDuplicateFree) {
    // Classifier types the fake may return; each generated digest draws from them.
    const std::vector<std::string> types = {
        "interview",   "workshop",      "survey_rows",     "survey_aggregate",
        "survey_open", "numeric_table", "survey_material", "statistical_material",
        "document"};
    const std::vector<std::string> titles = {"Havainnot", "Johtopäätökset",      "Suositukset",
                                             "Liitteet",  "Kirjallisuuskatsaus", "Vaikuttavuus"};
    // With fixed seed 4, each of the 300 rounds has 0 to 7 digests, each with 1 to 3 types (k
    // counts down from 0–2). Source ids s0 to s3 make groups repeat. Half the rounds add a manual
    // list with a duplicated "Kysely", and about a third add a computed registry entry.
    std::mt19937 random(4);
    for (int round = 0; round < 300; ++round) {
        json digests = json::array();
        const int n = static_cast<int>(random() % 8);
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> t;
            for (int k = static_cast<int>(random() % 3); k >= 0; --k)
                t.push_back(types[random() % types.size()]);
            digests.push_back(digest("s" + std::to_string(random() % 4), t, random() % 2 == 0,
                                     {"syy " + std::to_string(random() % 3)}));
        }
        json subsection = {{"title", titles[random() % titles.size()]}};
        if (random() % 2) subsection["methods"] = {"Kysely", "Haastattelut", "Kysely"};
        json registry = json::array();
        if (random() % 3 == 0) {
            registry.push_back({{"source_id", "r"},
                                {"calculation", "distinct_project_distribution"},
                                {"status", "computed"}});
        }
        const ordered_json first = plan(chapter(subsection), digests, nullptr, registry);
        // The second run gets a reparsed copy of the digests, so equal plans cannot come from
        // sharing the same objects.
        const ordered_json again =
            plan(chapter(subsection), json::parse(digests.dump()), nullptr, registry);
        ASSERT_EQ(first.dump(), again.dump());
        // These three lists must not repeat an entry.
        for (const char* list : {"method_types", "recommended_method_types", "reasons"}) {
            std::set<std::string> seen;
            for (const auto& v : first[list])
                EXPECT_TRUE(seen.insert(v.get<std::string>()).second) << list;
        }
        // `methods` must be the label of `method_types`, position by position.
        ASSERT_EQ(first["methods"].size(), first["method_types"].size());
        for (std::size_t i = 0; i < first["methods"].size(); ++i) {
            EXPECT_EQ(first["methods"][i],
                      std::string(method_label(first["method_types"][i].get<std::string>())));
        }
        // Each source kind appears once, and each id at most once within its kind.
        std::set<std::string> kinds;
        for (const auto& st : first["source_types"]) {
            EXPECT_TRUE(kinds.insert(st["kind"].get<std::string>()).second);
            std::set<std::string> ids;
            for (const auto& id : st["source_ids"])
                EXPECT_TRUE(ids.insert(id.get<std::string>()).second);
        }
    }
}

TEST(MethodPlannerTest, ApplyingAPlanSetsTheRoleAndClearsQuestionsOnlyForSynthesisRoles) {
    const ordered_json request =
        ordered_json::parse(R"({"project": "p", "subsection": {"title": "X",
        "questions": ["K1"], "evaluation_criteria": ["C1"], "survey_questions": ["S1"], "analysis_qc_table": true,
        "section_kind_override": "finding"}, "section": {"title": "Y"}})");
    // The dump taken before applying plans is compared at the end to show that `apply_plan` leaves
    // its input untouched.
    const std::string before = request.dump();
    for (const char* role : {"finding", "appendix", "conclusion", "recommendation",
                             "literature_review", "introduction"}) {
        // A minimal plan. `apply_plan` copies its kind and method types into the subsection and
        // the whole plan into `method_plan`.
        ordered_json p = {{"version", 1},
                          {"section_kind", role},
                          {"method_types", {"survey"}},
                          {"methods", {"Kysely"}}};
        const ordered_json applied = apply_plan(request, p);
        const auto& sub = applied["subsection"];
        const std::string r = role;
        // Roles that clear the questions, criteria and survey questions and turn off the QC table.
        // Finding and appendix keep them.
        const bool cleared = r == "conclusion" || r == "recommendation" ||
                             r == "literature_review" || r == "introduction";
        EXPECT_EQ(sub["questions"], cleared ? ordered_json::array() : ordered_json({"K1"})) << role;
        EXPECT_EQ(sub["evaluation_criteria"],
                  cleared ? ordered_json::array() : ordered_json({"C1"}))
            << role;
        EXPECT_EQ(sub["survey_questions"], cleared ? ordered_json::array() : ordered_json({"S1"}))
            << role;
        EXPECT_EQ(sub["analysis_qc_table"], !cleared) << role;
        EXPECT_EQ(sub["analysis_conclusion_mode"], r == "conclusion");
        EXPECT_EQ(sub["analysis_recommendation_mode"], r == "recommendation");
        // The override is blanked, so the kind written by the plan decides. The round trip through
        // `infer_section_kind` shows the applied subsection reads back as the plan's role.
        EXPECT_EQ(sub["section_kind_override"], "");
        EXPECT_EQ(sub["method_types"], ordered_json({"survey"}));
        EXPECT_EQ(applied["method_plan"], p);
        // The applied request keeps the member order of the input, so "project" stays first.
        EXPECT_EQ(applied.begin().key(), "project") << "member order kept";
        EXPECT_EQ(infer_section_kind(json::parse(sub.dump())), role);
    }
    EXPECT_EQ(request.dump(), before) << "the input changed";
}

TEST(MethodPlannerTest, GuidanceIsOneFixedParagraphForAnyPlan) {
    // A null plan or an empty object gives no guidance.
    EXPECT_EQ(plan_guidance(nullptr), "");
    EXPECT_EQ(plan_guidance(ordered_json::object()), "");
    const std::string text = plan_guidance(plan(chapter({{"title", "T"}}), json::array()));
    // A full plan and a plan with only a version give the same text, so the guidance does not vary
    // with the plan's contents.
    EXPECT_EQ(text, plan_guidance({{"version", 1}}));
    ASSERT_GT(text.size(), 2u);
    // The text is padded with a blank at both ends and names `method_plan` before
    // `computed_statistics`.
    EXPECT_EQ(text.front(), ' ');
    EXPECT_EQ(text.back(), ' ');
    EXPECT_NE(text.find("method_plan"), std::string::npos);
    EXPECT_NE(text.find("computed_statistics"), std::string::npos);
    EXPECT_LT(text.find("method_plan"), text.find("computed_statistics"));
}

}  // namespace
}  // namespace veltrani::planning
