// End to end: veltrani_inspect repair FUNCTION, run as a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "support/inspect_run.h"

namespace veltrani {
namespace {

// One repair case: the function name goes after "repair", the input is a JSON document on stdin,
// and the output is the exact stdout, including its trailing newline.
struct CliCase {
    const char* function;
    std::string input;
    std::string output;  // exact stdout
};

TEST(InspectRepair, EachFunctionPrintsItsResult) {
    // Among the expected outputs: parse removes the code fence and the trailing commas; strip
    // removes bracketed and parenthesised evidence references; sentences splits "kasvoiKeskiarvo"
    // at the case change; collect drops repeated ids in first-seen order; evidence follows the
    // order of "allowed" and keeps one item because limit is 1; sanitize turns "noin 45,5 %" into
    // "45.5"; counts ignores the empty cell.
    const std::vector<CliCase> cases = {
        {"parse", R"("```json\n{\"a\": [1, 2,],}\n```")",
         "{\"value\": {\"a\": [1, 2]}, \"error\": null}\n"},
        {"parse", R"("ei objektia")",
         "{\"value\": null, \"error\": \"JSONDecodeError: ei löydetty JSON-objektia\"}\n"},
        {"parse", R"("")", "{\"value\": null, \"error\": \"Tyhjä JSON-teksti\"}\n"},
        {"strip", R"("Tulokset paranivat [E-abc12; CALC-x1] selvästi (E3, E4).")",
         "\"Tulokset paranivat selvästi.\"\n"},
        {"sentences", R"("kasvoiKeskiarvo 5 kWh")", "\"kasvoi. Keskiarvo 5 kWh\"\n"},
        {"corrupted", R"("a\u0000b")", "true\n"},
        {"corrupted", R"("tavallinen")", "false\n"},
        {"qc-table", R"({"table": {"title": "Arviointikysymykset ja kriteerit"}})", "true\n"},
        {"collect", R"({"points": [{"evidence_ids": ["E2", "E1", "E2"]}]})", "[\"E2\", \"E1\"]\n"},
        {"evidence",
         R"({"evidence": [{"id": "E1"}, {"id": "E2"}], "allowed": ["E2", "E1"], "limit": 1})",
         "[{\"id\": \"E2\"}]\n"},
        {"sanitize",
         R"({"tables": [{"title": "Graafi", "rows": [["a", "noin 45,5 %"]]}], "method_text": "Kysely"})",
         "[{\"title\": \"Graafi\", \"rows\": [[\"a\", \"45.5\"]]}]\n"},
        {"counts", R"({"tables": [{"title": "Graafi", "rows": [["a", "12", ""]]}]})",
         "{\"tables\": [{\"table_data_content_count\": 1, \"table_numeric_value_count\": 1, "
         "\"table_is_graph_like\": true}], \"count_usable_quant_tables\": 1}\n"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the function and its input, since all cases share one test.
        SCOPED_TRACE(std::string(c.function) + " " + c.input);
        const testing::InspectRun run = testing::run_inspect({"repair", c.function}, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.output);
    }
}

// Each case is a usage error: no function, an unknown function, stdin that is not JSON, a field of
// the wrong type, or a document nested 100000 levels deep. Each must exit 2 with nothing on stdout
// and something on stderr.
TEST(InspectRepair, UsageErrorsExitTwoWithNothingOnStdout) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"repair"}, "\"x\""},
        {{"repair", "nosuch"}, "\"x\""},
        {{"repair", "strip"}, "not json"},
        {{"repair", "strip"}, "{\"text\": 1}"},
        {{"repair", "sanitize"}, "\"x\""},
        {{"repair", "evidence"}, "{\"limit\": \"many\"}"},
        {{"repair", "parse"}, std::string(100000, '[')},
    };
    for (const auto& [args, input] : cases) {
        // Only the first 40 characters of the input go into the trace, so the 100000-character
        // input does not flood the failure message.
        SCOPED_TRACE(args.back() + " " + input.substr(0, 40));
        const testing::InspectRun run = testing::run_inspect(args, input);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(run.err.empty());
    }
}

// A deeply nested answer inside a JSON string is the function's input, not
// the document's nesting: it is parsed by the repair and refused as too deep.
TEST(InspectRepair, DeepAnswerIsARefusalInsideTheRecord) {
    std::string answer;
    // The quotes are escaped, so all of this stays inside one JSON string; the document itself is
    // nested only one level.
    for (int i = 0; i < 100000; ++i) answer += "{\\\"a\\\":";
    const testing::InspectRun run = testing::run_inspect({"repair", "parse"}, "\"" + answer + "\"");
    // The refusal is a normal result with status 0, a null value and a parse error message.
    EXPECT_EQ(run.status, 0) << run.err;
    auto out = common::parse_ordered_json(run.out);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE((*out)["value"].is_null());
    EXPECT_EQ((*out)["error"], "JSONDecodeError: ei löydetty JSON-objektia");
}

// There are two sources, each with one digest and one block. Only the digest whose selection_basis
// is "topic" is routed. Its block path, with the leading slash dropped, becomes the routing
// provenance, and "interviews" is its folder method.
TEST(InspectStructure, ClassifiesEachSourceAndListsProfiles) {
    const std::string input = R"({"digests": [
        {"source_id": "i1", "name": "h1.docx", "ordinal": 0, "locator": "paragraph 1",
         "excerpt": "H: Miten meni?\nV: Hyvin.", "selection_basis": "topic"},
        {"source_id": "f1", "name": "x.docx", "ordinal": 0, "locator": "paragraph 1",
         "excerpt": "jotain", "selection_basis": "fallback"}],
      "blocks": [
        {"locator": "paragraph 1", "text": "H: Miten meni?\nV: Hyvin.", "kind": "paragraph", "source_id": "i1",
         "name": "h1.docx", "path": "/p/Haastattelut/h1.docx", "ordinal": 0},
        {"locator": "paragraph 1", "text": "jotain", "kind": "paragraph", "source_id": "f1",
         "name": "x.docx", "path": "/p/x.docx", "ordinal": 0}]})";
    const testing::InspectRun run = testing::run_inspect({"structure"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    auto out = common::parse_ordered_json(run.out);
    ASSERT_TRUE(out.ok());
    const auto& value = *out;
    ASSERT_EQ(value["routing_digests"].size(), 1u);  // the fallback excerpt is left out
    EXPECT_EQ(value["routing_digests"][0]["routing_folder_method"], "interviews");
    EXPECT_EQ(value["routing_digests"][0]["routing_provenance"], "p/Haastattelut/h1.docx");
    EXPECT_EQ(value["sources"]["i1"]["types"], common::ordered_json::array({"interview"}));
    EXPECT_EQ(value["profiles"], common::ordered_json::parse(R"({"i1": ["interviews"]})"));

    // A missing "blocks" key, or a block that is not an object, is a usage error.
    EXPECT_EQ(testing::run_inspect({"structure"}, R"({"digests": []})").status, 2);
    EXPECT_EQ(testing::run_inspect({"structure"}, R"({"digests": [], "blocks": [1]})").status, 2);
}

}  // namespace
}  // namespace veltrani
