/*
 * Checks how a chapter_context value is validated and normalized, and how a chapter request
 * becomes retrieval queries. The heading and context helpers build a context with parent "2" and
 * children "2.1" to "2.n". The refusal helper runs normalize_chapter_context and returns the
 * SourceError message, or an empty string when the value is accepted, so one table can list every
 * refusal beside the accepted cases. The query tests feed a request object through chapter_queries
 * and chapter_retrieval_queries and compare the text, topic, excluded terms and heading terms of
 * each RetrievalQuery. The last test writes a query to JSON and reads it back.
 */
#include "sources/retrieval/retrieval_queries.h"

#include <gtest/gtest.h>

#include "sources/retrieval/retrieval_terms.h"
#include "sources/source_error.h"

namespace veltrani::sources {
namespace {

using common::json;

json heading(const std::string& id, const std::string& title) {
    return json{{"id", id}, {"title", title}};
}

// With the default of two children the result is parent 2 "Tulokset" with children 2.1 "Alaluku 1"
// and 2.2 "Alaluku 2"; children = 0 gives an empty list, which the checks refuse.
json context(const std::string& position, int children = 2) {
    json list = json::array();
    for (int i = 1; i <= children; ++i) {
        list.push_back(heading("2." + std::to_string(i), "Alaluku " + std::to_string(i)));
    }
    return json{{"parent", heading("2", "Tulokset")}, {"children", list}, {"position", position}};
}

// Only SourceError is caught, so any other exception escapes and fails the test; an accepted value
// returns "", which matches the empty expected message.
std::string refusal(const json& value, const json& target) {
    try {
        normalize_chapter_context(value, target);
    } catch (const SourceError& error) {
        return error.what();
    }
    return "";
}

TEST(ChapterContext, RefusalsInCheckingOrder) {
    const std::string POSITION = "Virheellinen chapter_context: position.";
    const std::string HEADING = "Virheellinen chapter_context: otsikko.";
    const std::string ID = "Virheellinen chapter_context: id.";
    const std::string TITLE = "Virheellinen chapter_context: title.";
    const std::string COUNT =
        "Chapter_context saa sisältää yhteensä enintään 100 otsikkoa ja tarvitsee alaluvun.";
    const std::string DUPLICATE = "Virheellinen chapter_context: päällekkäiset lukutunnisteet.";
    const std::string TARGET = "Virheellinen chapter_context: kohdeluku ei vastaa rakennetta.";

    // The value is taken by copy, so each case changes one member of a fresh context and keeps the
    // valid defaults elsewhere.
    auto with = [](json value, const std::string& key, json member) {
        value[key] = std::move(member);
        return value;
    };
    json duplicate = context("detail");
    // " 2.1 " differs from child "2.1" only by blanks, so the duplicate case shows that ids are
    // compared after trimming.
    duplicate["children"][1]["id"] = " 2.1 ";
    json bad_child = context("detail");
    bad_child["children"][1] = "2.2";
    json long_id = context("detail");
    long_id["parent"]["id"] = std::string(101, 'x');
    json long_title = context("detail");
    long_title["parent"]["title"] = std::string(301, 'x');
    json padded_ok = context("detail");
    padded_ok["parent"]["title"] = " " + std::string(298, 'x') + " ";  // 300 before trimming

    struct Case {
        const char* name;
        json value;
        json target;
        std::string message;
    };
    // Each case breaks one rule of an otherwise valid context, in the order the checks run. A
    // value that is not an object is reported as a position error. 99 children plus the parent
    // make 100 headings and are accepted, while 100 children make 101 and get the count message.
    // The target is compared untrimmed, so " 2.1" fails.
    const Case cases[] = {
        {"not an object", json::array(), "2.1", POSITION},
        {"unknown position", context("Detail"), "2.1", POSITION},
        {"padded position", context(" detail"), "2.1", POSITION},
        {"parent missing", with(context("detail"), "parent", nullptr), "2.1", HEADING},
        {"parent id blank", with(context("detail"), "parent", heading(" ", "T")), "2.1", ID},
        {"parent id a number", with(context("detail"), "parent", json{{"id", 2}, {"title", "T"}}),
         "2.1", ID},
        {"parent title blank", with(context("detail"), "parent", heading("2", "")), "2.1", TITLE},
        {"id of 101 characters", long_id, "2.1", ID},
        {"title of 301 characters", long_title, "2.1", TITLE},
        {"title of 300 before trimming", padded_ok, "2.1", ""},
        {"children not a list", with(context("detail"), "children", "2.1"), "2.1", COUNT},
        {"no children", context("detail", 0), "2.1", COUNT},
        {"99 children", context("detail", 99), "2.99", ""},
        {"100 children", context("detail", 100), "2.1", COUNT},
        {"child not an object", bad_child, "2.1", HEADING},
        {"ids repeat after trimming", duplicate, "2.1", DUPLICATE},
        {"child id as parent id", with(context("detail"), "parent", heading("2.1", "T")), "2.1",
         DUPLICATE},
        {"detail target not a child", context("detail"), "2", TARGET},
        {"overview target not the parent", context("overview"), "2.1", TARGET},
        {"target untrimmed", context("detail"), " 2.1", TARGET},
        {"target not a text", context("overview"), 2, TARGET},
        {"overview", context("overview"), "2", ""},
        {"detail", context("detail"), "2.2", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.value, c.target), c.message) << c.name;
}

TEST(ChapterContext, KeepsOnlyTrimmedHeadingsAndPosition) {
    json value = context("detail");
    // The parent's extra member and the top-level notes must vanish, and " 2 " and " Tulokset\n"
    // must come out trimmed in the dump.
    value["parent"] = json{{"id", " 2 "}, {"title", " Tulokset\n"}, {"extra", 1}};
    value["notes"] = "dropped";
    // A null value means there is no context, so the result is empty rather than a refusal.
    EXPECT_FALSE(normalize_chapter_context(nullptr, "2").has_value());
    const auto normalized = normalize_chapter_context(value, "2.1");
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(
        common::spaced_dump(to_json(*normalized)),
        R"({"parent": {"id": "2", "title": "Tulokset"}, "children": [{"id": "2.1", )"
        R"("title": "Alaluku 1"}, {"id": "2.2", "title": "Alaluku 2"}], "position": "detail"})");
}

TEST(ChapterContext, GuidanceHasACommonPartAndOnePerPosition) {
    EXPECT_EQ(chapter_context_guidance(std::nullopt), "");
    const std::string overview =
        chapter_context_guidance(normalize_chapter_context(context("overview"), "2"));
    const std::string detail =
        chapter_context_guidance(normalize_chapter_context(context("detail"), "2.1"));
    EXPECT_NE(overview, detail);
    for (const std::string& text : {overview, detail}) {
        EXPECT_NE(text.find("subsection.chapter_context"), std::string::npos);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), ' ');
        // Every sentence ends with a blank: no full stop outside the field
        // name is directly followed by text.
        std::string prose = text;
        // 26 is the length of "subsection.chapter_context". Replacing its first occurrence removes
        // the dot inside the field name, so only sentence stops are checked.
        prose.replace(prose.find("subsection.chapter_context"), 26, "field");
        for (std::size_t i = 0; i + 1 < prose.size(); ++i) {
            if (prose[i] == '.') {
                EXPECT_EQ(prose[i + 1], ' ') << prose.substr(0, i + 1);
            }
        }
    }
    // If "Tämä luku" is missing, find returns npos and substr takes both whole texts, which
    // differ, so the check fails. The overview must therefore contain the phrase, and everything
    // before it is the common part.
    const std::size_t common_end = overview.find("Tämä luku");
    EXPECT_EQ(overview.substr(0, common_end), detail.substr(0, common_end));
}

// The questions mix a padded text, a null, a blank and the number 42, and the project title is
// null, so each kind of value gets skipped or converted.
json request() {
    return json{{"project",
                 {{"name", "Kasvu-hanke"}, {"title", nullptr}, {"report_name", "Loppuarviointi"}}},
                {"section", {{"title", "Tulokset"}}},
                {"subsection",
                 {{"id", "2.1"},
                  {"title", "Yhteistyö"},
                  {"notes", "verkostot"},
                  {"questions", {" Miten yhteistyö toimi? ", nullptr, "  ", 42}},
                  {"evaluation_criteria", {"Kumppanit sitoutuivat"}}}}};
}

TEST(ChapterQueries, QuestionsThenCriteriaThenTheTitleQuery) {
    // Expected order: first the trimmed questions, with null and blank dropped and 42 turned into
    // "42", then the criteria, then one title query. The title query's text is the section title,
    // subsection title and notes, and its topic leaves out the section title. With questions
    // present it has no excluded or heading terms.
    const std::vector<RetrievalQuery> queries = chapter_queries(request());
    ASSERT_EQ(queries.size(), 4u);
    EXPECT_EQ(queries[0], RetrievalQuery::plain("Miten yhteistyö toimi?"));
    EXPECT_EQ(queries[1], RetrievalQuery::plain("42"));
    EXPECT_EQ(queries[2], RetrievalQuery::plain("Kumppanit sitoutuivat"));
    EXPECT_EQ(queries[3].text, "Tulokset Yhteistyö verkostot");
    EXPECT_EQ(queries[3].topic, "Yhteistyö verkostot");
    EXPECT_TRUE(queries[3].excluded_terms.empty());
    EXPECT_FALSE(queries[3].heading_terms.has_value());
}

TEST(ChapterQueries, WithoutQuestionsTheTitleQueryExcludesTheReportsAndParentsNames) {
    json value = request();
    value["subsection"].erase("questions");
    value["subsection"]["evaluation_criteria"] = nullptr;
    value["subsection"]["notes"] = nullptr;
    value["subsection"]["chapter_context"] = context("detail");
    value["subsection"]["chapter_context"]["children"][0]["title"] = "Yhteistyö";
    // Id 2.1 matches the first child, whose title was just set to "Yhteistyö", so the scope
    // appends "Tulokset" and that title to the text and only the title to the topic. The null
    // notes and null project title leave the double blanks in the expected strings.
    const std::vector<RetrievalQuery> queries = chapter_queries(value);
    ASSERT_EQ(queries.size(), 1u);
    // The blank title query still stands, and the detail scope is added.
    EXPECT_EQ(queries[0].text, "Tulokset Yhteistyö  Tulokset Yhteistyö");
    EXPECT_EQ(queries[0].topic, "Yhteistyö  Yhteistyö");
    EXPECT_EQ(queries[0].excluded_terms,
              retrieval_terms("Kasvu-hanke  Loppuarviointi Tulokset Tulokset"));
    ASSERT_TRUE(queries[0].heading_terms.has_value());
    EXPECT_EQ(*queries[0].heading_terms,
              retrieval_terms("Tulokset Yhteistyö Tulokset Kasvu-hanke  Loppuarviointi"));
}

TEST(ChapterQueries, DetailScopeNamesParentAndChapter) {
    json subsection = {{"id", "2.2"}, {"chapter_context", context("detail")}};
    const std::vector<RetrievalQuery> scoped =
        chapter_retrieval_queries(subsection, {RetrievalQuery::plain("Miten yhteistyö toimi?")});
    ASSERT_EQ(scoped.size(), 1u);
    // Id 2.2 picks child "Alaluku 2": the text gains the parent and child titles, the topic only
    // the child's.
    EXPECT_EQ(scoped[0].text, "Miten yhteistyö toimi? Tulokset Alaluku 2");
    EXPECT_EQ(scoped[0].topic, "Miten yhteistyö toimi? Alaluku 2");

    subsection["chapter_context"] = context("overview");
    subsection["id"] = "2";
    const std::vector<RetrievalQuery> same =
        chapter_retrieval_queries(subsection, {RetrievalQuery::plain("Q")});
    // An overview context whose target is the parent leaves the query unchanged.
    EXPECT_EQ(same[0], RetrievalQuery::plain("Q"));

    subsection["id"] = "9";
    // Id 9 names neither the parent nor a child, so the context is refused even with no queries to
    // scope.
    EXPECT_THROW(chapter_retrieval_queries(subsection, {}), SourceError);
}

TEST(ChapterQueries, QueryRecordsReadBackAsWritten) {
    RetrievalQuery query;
    query.text = "t";
    query.topic = "u";
    query.excluded_terms = {"abc"};
    query.heading_terms = std::vector<std::string>{"def"};
    EXPECT_EQ(retrieval_query_from_json(to_json(query)), query);
    // A bare string, an object holding only text, and a number all read back as plain queries, the
    // number as its decimal text.
    EXPECT_EQ(retrieval_query_from_json(common::ordered_json("plain")),
              RetrievalQuery::plain("plain"));
    EXPECT_EQ(retrieval_query_from_json(common::ordered_json{{"text", "x"}}),
              RetrievalQuery::plain("x"));
    EXPECT_EQ(retrieval_query_from_json(common::ordered_json(5)), RetrievalQuery::plain("5"));
}

}  // namespace
}  // namespace veltrani::sources
