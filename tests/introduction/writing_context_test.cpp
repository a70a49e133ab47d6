/*
 * Tests that the writing context builder cuts a stored introduction context down to what a text
 * writer may see for a given purpose. The fixtures build an outline with three chapters: one with
 * an analysis and a table update, one with an analysis only, and one without an analysis. The
 * outline goes through normalize_report_outline and is wrapped with planning documents and library
 * revisions. The methods purpose gets a summary grouped by material. Background gets questions,
 * criteria and planning texts. Overview and assignment get the whole context without sources,
 * computed entries and candidates.
 */
#include "introduction/writing_context.h"

#include <gtest/gtest.h>

#include "introduction/report_outline.h"

namespace veltrani::introduction {
namespace {

using common::ordered_json;

// Every chapter shares fixed current questions, criteria and selected methods. The analysis is
// attached as given, so passing null leaves it null. table_update is added only when it is
// non-null, so chapters without one have no such key at all.
ordered_json chapter(const char* id, const char* title, ordered_json analysis,
                     ordered_json table_update = nullptr) {
    ordered_json c =
        ordered_json::parse(R"({"level": 2, "role": "finding", "questions": ["Nykyinen kysymys?"],
        "criteria": ["Nykyinen kriteeri"], "selected_methods": ["survey"], "selection_mode": "auto", "has_text": true})");
    c["id"] = id;
    c["title"] = title;
    c["analysis"] = std::move(analysis);
    if (!table_update.is_null()) c["table_update"] = std::move(table_update);
    return c;
}

// The saved questions and criteria deliberately differ from the chapter's current ones, so a test
// can tell which set reached the writer. The single source entry carries an id and file name that
// must never appear in the methods output.
ordered_json analysis(std::vector<std::string> methods, ordered_json computed,
                      std::vector<std::string> questions) {
    ordered_json a = ordered_json::object();
    a["methods"] = methods;
    a["sources"] = ordered_json::parse(R"([{"id": "src-1", "name": "Haastattelut.docx"}])");
    a["computed"] = std::move(computed);
    a["id"] = "run-1";
    a["questions"] = questions;
    a["criteria"] = ordered_json::array({"Tallennettu kriteeri"});
    return a;
}

// Varying status and calculation lets tests check that suppressed entries and unknown calculation
// names are filtered out.
ordered_json computed(const char* source, const char* scope, const char* calculation,
                      const char* status) {
    return {
        {"source_id", source}, {"scope", scope}, {"calculation", calculation}, {"status", status}};
}

// Chapter 2.1 has five computed entries: two identical s1 response distributions, one multiselect
// distribution, one suppressed entry and one registry entry with an unknown calculation. Its table
// update adds a statistics method with one registry computation. Chapter 2.2 uses interviews with
// no computations, and 2.3 has no analysis.
ordered_json context(const char* purpose) {
    ordered_json outline = ordered_json::object();
    outline["version"] = 1;
    outline["chapters"] = ordered_json::array({
        chapter("2.1", "Yhteistyö",
                analysis({"interviews", "survey"},
                         ordered_json::array(
                             {computed("s1", "question", "response_distribution", "computed"),
                              computed("s1", "question", "response_distribution", "computed"),
                              computed("s2", "question", "multiselect_selection_distribution",
                                       "computed"),
                              computed("s3", "question", "response_distribution", "suppressed"),
                              computed("s4", "registry", "unknown", "computed")}),
                         {"Miten yhteistyö toimi?"}),
                ordered_json::parse(
                    R"({"methods": ["statistics"], "sources": [{"id": "t1", "name": "taulu.xlsx"}],
                    "computed": [{"source_id": "r1", "scope": "registry", "calculation": "distinct_project_distribution",
                                  "status": "computed"}]})")),
        chapter("2.2", "Vaikutukset",
                analysis({"interviews"}, ordered_json::array(), {"Mitä vaikutuksia oli?"})),
        chapter("2.3", "Kirjoittamaton", nullptr),
    });
    ordered_json c = ordered_json::object();
    c["version"] = 1;
    c["purpose"] = purpose;
    // The outline is stored in normalized form, as a stored context would hold it, so the writer
    // reads the same shape.
    c["outline"] = normalize_report_outline(outline);
    c["planning_documents"] = ordered_json::parse(R"({"mode": "auto", "documents": [
        {"id": "p1", "name": "Tarjous.pdf", "role": "proposal", "basis": "content_match",
         "excerpts": [{"block_id": "b1", "locator": "page 1", "text": "Ensimmäinen ote."},
                      {"block_id": "b2", "locator": "page 2", "text": "Toinen ote."}]},
        {"id": "p2", "name": "Työsuunnitelma.docx", "role": "workplan", "basis": "content_match",
         "excerpts": [{"block_id": "b3", "locator": "paragraph 1", "text": "Kolmas ote."}]}],
        "warnings": [], "candidates": [{"id": "p1", "name": "Tarjous.pdf", "role": "proposal"}]})");
    c["library_revisions"] = ordered_json::parse(R"({"project": "abc"})");
    return c;
}

// Interviews list both chapters in outline order, while the survey lists only 2.1. The table
// update's statistics method makes no group. The two duplicate s1 entries yield one label, and the
// labels come out alphabetical rather than in input order. The table update gives a second entry
// under the same topic. Planning texts keep one array of excerpt texts per document.
TEST(WritingContext, MethodsContextGroupsUsesByMaterialAndListsCompletedCalculations) {
    const ordered_json methods = methods_writing_context(context("methods"));
    EXPECT_EQ(
        common::compact_dump(methods),
        R"({"purpose":"methods","material_groups":[)"
        R"({"material":"Haastatteluaineisto","uses":[{"topic":"Yhteistyö","questions":["Miten yhteistyö toimi?"]},)"
        R"({"topic":"Vaikutukset","questions":["Mitä vaikutuksia oli?"]}]},)"
        R"({"material":"Kyselyaineisto","uses":[{"topic":"Yhteistyö","questions":["Miten yhteistyö toimi?"]}]}],)"
        R"("completed_calculations":[{"topic":"Yhteistyö","methods":["monivalintavastausten jakaumat","vastausjakaumat"]},)"
        R"({"topic":"Yhteistyö","methods":["erillisten hankkeiden jakaumat rahoitusluokittain"]}],)"
        R"("planning_texts":[["Ensimmäinen ote.","Toinen ote."],["Kolmas ote."]]})");
    // No source identities, paths or failure states.
    const std::string dumped = common::compact_dump(methods);
    // Source ids, file names, the suppressed status and the planning document name must all be
    // absent.
    for (const char* hidden :
         {"src-1", "Haastattelut.docx", "suppressed", "s1", "t1", "r1", "Tarjous.pdf"}) {
        EXPECT_EQ(dumped.find(hidden), std::string::npos) << hidden;
    }
    // The general entry point with purpose "methods" must return exactly the methods context.
    EXPECT_EQ(introduction_writing_context(context("methods")), methods);
}

// Only the English codes are known; the Finnish code "kysely" maps to an empty label.
TEST(WritingContext, EveryMaterialLabelAndCalculationLabel) {
    const std::pair<const char*, const char*> materials[] = {
        {"document_analysis", "Dokumenttiaineisto"},
        {"interviews", "Haastatteluaineisto"},
        {"survey", "Kyselyaineisto"},
        {"statistics", "Määrällisen aineiston tarkastelu"},
        {"workshop", "Työpaja-aineisto"},
        {"literature_review", "Tutkimus- ja selvityskirjallisuus"},
        {"kysely", ""}};
    for (const auto& [code, label] : materials) EXPECT_EQ(material_label(code), label) << code;
    EXPECT_EQ(calculation_label("question", "response_distribution"), "vastausjakaumat");
    EXPECT_EQ(calculation_label("question", "multiselect_selection_distribution"),
              "monivalintavastausten jakaumat");
    EXPECT_EQ(calculation_label("registry", "distinct_project_distribution"),
              "erillisten hankkeiden jakaumat rahoitusluokittain");
    // The label depends on the scope as well as the calculation: a response distribution under
    // registry scope has no label.
    EXPECT_EQ(calculation_label("registry", "response_distribution"), "");
}

// The chapter keeps id, title, level, role, current questions and criteria, and has_text. It drops
// selected_methods and selection_mode, and its analysis shrinks to the saved questions and
// criteria.
TEST(WritingContext, BackgroundGetsQuestionsCriteriaAndPlanningTextsOnly) {
    const ordered_json writer = introduction_writing_context(context("background"));
    EXPECT_EQ(
        common::compact_dump(writer["outline"]["chapters"][0]),
        R"({"id":"2.1","title":"Yhteistyö","level":2,"role":"finding","questions":["Nykyinen kysymys?"],)"
        R"("criteria":["Nykyinen kriteeri"],"has_text":true,"analysis":{"questions":["Miten yhteistyö toimi?"],)"
        R"("criteria":["Tallennettu kriteeri"]}})");
    // A chapter without an analysis keeps a null analysis rather than losing the key.
    EXPECT_TRUE(writer["outline"]["chapters"][2]["analysis"].is_null());
    EXPECT_EQ(writer["planning_texts"].size(), 2u);
    // A null outline reads as an empty chapter list, not as null.
    ordered_json no_outline = context("background");
    no_outline["outline"] = nullptr;
    EXPECT_EQ(common::compact_dump(introduction_writing_context(no_outline)["outline"]),
              R"({"chapters":[]})");
}

TEST(WritingContext, OverviewAndAssignmentGetTheContextWithoutSourcesComputedAndCandidates) {
    for (const char* purpose : {"overview", "assignment"}) {
        const ordered_json stored = context(purpose);
        // Kept as a copy to prove the call leaves its input unchanged.
        const ordered_json before = stored;
        const ordered_json writer = introduction_writing_context(stored);
        EXPECT_EQ(stored, before);
        std::vector<std::string> keys;
        for (const auto& item : writer.items()) keys.push_back(item.key());
        // The input keys keep their order, and completed_calculations is appended last.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"version", "purpose", "outline", "planning_documents",
                                            "library_revisions", "completed_calculations"}));
        const std::string dumped = common::compact_dump(writer);
        for (const char* hidden :
             {"\"sources\"", "\"computed\"", "\"candidates\"", "Haastattelut.docx", "taulu.xlsx"}) {
            EXPECT_EQ(dumped.find(hidden), std::string::npos) << purpose << " " << hidden;
        }
        // The table update keeps only its methods; its sources and computed entries are removed.
        EXPECT_EQ(common::compact_dump(writer["outline"]["chapters"][0]["table_update"]),
                  R"({"methods":["statistics"]})");
        // Planning excerpts pass through whole, but the candidate list is removed.
        EXPECT_EQ(writer["planning_documents"]["documents"][0]["excerpts"].size(), 2u);
        EXPECT_EQ(writer["outline"]["revision"], stored["outline"]["revision"]);
    }
    // With no outline there are no calculations, and the key is left out rather than written as an
    // empty list.
    ordered_json bare = context("overview");
    bare["outline"] = nullptr;
    const ordered_json writer = introduction_writing_context(bare);
    EXPECT_EQ(common::compact_dump(writer["outline"]), R"({"chapters":[]})");
    EXPECT_FALSE(writer.contains("completed_calculations"));
}

// The chapter has no analysis, so the survey method in its table update creates no material group,
// yet its calculation still counts.
TEST(WritingContext, TableUpdatesAddCalculationsButNoUses) {
    ordered_json outline = ordered_json::object();
    outline["version"] = 1;
    outline["chapters"] = ordered_json::array({chapter(
        "3", "Taulukot", nullptr,
        ordered_json{
            {"methods", {"survey"}},
            {"sources", ordered_json::array()},
            {"computed", {computed("s1", "question", "response_distribution", "computed")}}})});
    // The context has no planning documents, so planning_texts comes out as an empty array.
    ordered_json c =
        ordered_json{{"purpose", "methods"}, {"outline", normalize_report_outline(outline)}};
    EXPECT_EQ(
        common::compact_dump(methods_writing_context(c)),
        R"({"purpose":"methods","material_groups":[],"completed_calculations":[{"topic":"Taulukot",)"
        R"("methods":["vastausjakaumat"]}],"planning_texts":[]})");
    // An entry without a source is no completed calculation (the outline
    // refuses one, but the context is read defensively).
    c["outline"]["chapters"][0]["table_update"]["computed"][0]["source_id"] = "";
    // When no calculation remains, the key is omitted.
    EXPECT_FALSE(methods_writing_context(c).contains("completed_calculations"));
    // Mistyped members read as empty rather than failing.
    EXPECT_EQ(common::compact_dump(methods_writing_context(
                  ordered_json{{"outline", 5}, {"planning_documents", "x"}})),
              R"({"purpose":"methods","material_groups":[],"planning_texts":[]})");
}

}  // namespace
}  // namespace veltrani::introduction
