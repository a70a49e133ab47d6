// End to end: the calculation view subcommands of the built
// veltrani_inspect, with their output shapes and exit codes.
#include <gtest/gtest.h>

#include <string>

#include "calculations/model_view/prompt_packing.h"
#include "calculations/model_view/scope_fixtures.h"
#include "common/json.h"
#include "support/inspect_run.h"

namespace veltrani {
namespace {

using calculations::fixtures::envelope_of;
using calculations::fixtures::question;
using calculations::fixtures::table_result;
using common::ordered_json;
using testing::run_inspect;

// Three results for source A, with Q2 suppressed, and one plan question naming Q1 and Q2 but not
// Q3.
ordered_json input_of() {
    return {
        {"envelope",
         envelope_of(ordered_json::array({table_result("A", "Q1", "Kuinka tyytyväinen olet?"),
                                          table_result("A", "Q2", "Suosittelisitko?", "suppressed"),
                                          table_result("A", "Q3", "Muu?")}))},
        {"plan", ordered_json::array({question("Q-1", "Miten Q1 ja Q2 toteutuivat?")})}};
}

// Scope output begins with version 5 then basis, and ends in a newline. The question names Q1 and
// Q2, yet only CALC-A-Q1 is selected; Q2 is the suppressed one.
TEST(CalcViewCommands, ScopeAndViewPrintTheirRecords) {
    const auto scope = run_inspect({"scope"}, common::compact_dump(input_of()));
    ASSERT_EQ(scope.status, 0) << scope.err;
    EXPECT_EQ(scope.out.rfind("{\"version\": 5, \"basis\": ", 0), 0u) << scope.out;
    EXPECT_EQ(scope.out.back(), '\n');
    const ordered_json parsed = ordered_json::parse(scope.out);
    EXPECT_EQ(parsed["questions"][0]["mode"], "explicit_q_codes");
    EXPECT_EQ(parsed["selected_calculation_ids"], ordered_json::array({"CALC-A-Q1"}));

    // The view holds two of the three results, keeping the suppressed Q2 as the second. Locator
    // text such as "row 1" never reaches it.
    const auto view = run_inspect({"view"}, common::compact_dump(input_of()));
    ASSERT_EQ(view.status, 0) << view.err;
    const ordered_json model = ordered_json::parse(view.out);
    ASSERT_EQ(model["results"].size(), 2u);
    EXPECT_EQ(model["results"][1]["status"], "suppressed");
    EXPECT_NE(view.out.find("tyytyväinen"), std::string::npos);  // non-ASCII as is
    EXPECT_EQ(view.out.find("row 1"), std::string::npos);        // no locators

    // Given explicit scopes, the view follows them instead of the plan, so only Q3 appears.
    ordered_json with_scopes = input_of();
    with_scopes["scopes"] = ordered_json::array(
        {{{"mode", "explicit_q_codes"}, {"selected_calculation_ids", {"CALC-A-Q3"}}}});
    const auto narrow = run_inspect({"view"}, common::compact_dump(with_scopes));
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    EXPECT_EQ(ordered_json::parse(narrow.out)["results"][0]["id"], "CALC-A-Q3");
}

// With 150 results, pack must print exactly what serialize_model_prompt produces, plus one
// newline. The output carries a calculation_transport section and is shorter than the plain
// compact dump. Unpack restores a prompt canonically equal to the input.
TEST(CalcViewCommands, PackPrintsTheExactTextAndUnpackRestoresIt) {
    ordered_json results = ordered_json::array();
    for (int i = 1; i <= 150; ++i)
        results.push_back(table_result("A", "Q" + std::to_string(i), "Kuinka tyytyväinen olet?"));
    const ordered_json prompt = {{"task", "Kirjoita."},
                                 {"computed_statistics", {{"results", results}}}};
    const auto packed = run_inspect({"pack"}, common::pretty_dump(prompt));
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(packed.out.back(), '\n');
    const std::string text = packed.out.substr(0, packed.out.size() - 1);
    EXPECT_EQ(text, calculations::serialize_model_prompt(prompt));  // exactly the sent text
    EXPECT_NE(text.find("\"calculation_transport\""), std::string::npos);
    EXPECT_LT(text.size(), common::compact_dump(prompt).size());

    const auto unpacked = run_inspect({"unpack"}, text);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const ordered_json back = ordered_json::parse(unpacked.out);
    EXPECT_EQ(back["computed_statistics"]["results"].size(), 150u);
    EXPECT_EQ(common::canonical_dump(back), common::canonical_dump(prompt));

    // A prompt without statistics is packed as bare compact JSON: no spaces, non-ASCII left as is,
    // no transport section.
    const auto small = run_inspect({"pack"}, R"({"a": "ä"})");
    EXPECT_EQ(small.out, "{\"a\":\"ä\"}\n");
}

// Status 2 requires empty stdout. An empty expected `out` means stdout is not compared. Unpack
// failures exit 1 with an error object on stdout. Non-object items in results are tolerated (exit
// 0), while 600 levels of nesting are refused.
TEST(CalcViewCommands, BadInputIsAUsageErrorAndMalformedPacksAreErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"scope"}, "not json", 2, ""},
        {{"scope"}, "[]", 2, ""},
        {{"scope"}, R"({"plan": []})", 2, ""},
        {{"scope"}, R"({"envelope": {}, "plan": {}})", 2, ""},
        {{"view"}, R"({"envelope": [], "plan": []})", 2, ""},
        {{"scope", "extra"}, R"({"envelope": {}})", 2, ""},
        {{"pack"}, std::string(600, '[') + std::string(600, ']'), 2, ""},
        {{"unpack"},
         R"({"computed_scope": {"$ref": "T9"}, "calculation_transport": {"version": 1, "strings": {}}})",
         1,
         "{\"error\": \"Unknown calculation reference\"}\n"},
        {{"unpack"},
         R"({"computed_scope": 1, "calculation_transport": {"version": 3}})",
         1,
         "{\"error\": \"Unknown calculation transport\"}\n"},
        {{"scope"}, R"({"envelope": {"results": [1, "x", null, {}]}})", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input.substr(0, 60));
        const auto run = run_inspect(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 2) EXPECT_TRUE(run.out.empty());
        if (!c.out.empty()) EXPECT_EQ(run.out, c.out);
    }
    // The guidance text must mention policy_ref.
    const auto guidance = run_inspect({"scope-guidance"});
    ASSERT_EQ(guidance.status, 0);
    EXPECT_NE(ordered_json::parse(guidance.out)["text"].get<std::string>().find("policy_ref"),
              std::string::npos);
}

}  // namespace
}  // namespace veltrani
