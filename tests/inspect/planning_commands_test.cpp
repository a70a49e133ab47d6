// End to end: `veltrani_inspect plan`.
#include <gtest/gtest.h>

#include "common/json.h"
#include "support/inspect_run.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Digest "s1" is classified under its source_id, while the digest with no source_id is classified
// under its name. The registry result adds a third source type. The applied request has its
// questions emptied, has analysis_qc_table turned off, carries the plan as method_plan, and keeps
// its key order.
TEST(PlanCommandTest, PrintsThePlanTheAppliedRequestAndTheGuidance) {
    const std::string input = R"({
        "request": {"project": "P", "section": {"title": "Tulokset"},
                    "subsection": {"title": "Johtopäätökset", "questions": ["K1"], "analysis_qc_table": true}},
        "routing_digests": [{"source_id": "s1", "name": "a.csv", "excerpt": "x"},
                            {"name": "muistio.docx", "excerpt": "y"}],
        "source_context": {"warnings": ["Lähteitä rajattiin."]},
        "registry_results": [{"source_id": "r", "calculation": "distinct_project_distribution", "status": "computed"}],
        "classifications": {"s1": {"types": ["survey_rows"], "reasons": ["Vastaajarivit."], "numeric_evidence": true},
                            "muistio.docx": {"types": ["interview"], "reasons": ["Puhetta."]}}
    })";
    const auto run = testing::run_inspect({"plan"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json out = ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items()) keys.push_back(k);
    // The key order of the output is checked as well, which is why the keys are collected into a
    // vector instead of looked up.
    EXPECT_EQ(keys, (std::vector<std::string>{"plan", "request", "guidance"}));
    const ordered_json& plan = out["plan"];
    EXPECT_EQ(plan["section_kind"], "conclusion");
    EXPECT_EQ(plan["method_types"], ordered_json::array());
    EXPECT_EQ(plan["source_types"][0]["kind"], "survey_rows");
    EXPECT_EQ(plan["source_types"][1]["source_ids"], ordered_json({"muistio.docx"}));
    EXPECT_EQ(plan["source_types"][2]["kind"], "registry_distribution");
    EXPECT_EQ(plan["warnings"][0], "Lähteitä rajattiin.");
    EXPECT_EQ(out["request"]["subsection"]["questions"], ordered_json::array());
    EXPECT_EQ(out["request"]["subsection"]["analysis_qc_table"], false);
    EXPECT_EQ(out["request"]["method_plan"], plan);
    EXPECT_EQ(out["request"].begin().key(), "project");
    EXPECT_NE(out["guidance"].get<std::string>().find("computed_statistics"), std::string::npos);
    EXPECT_EQ(run.out.find("\\u00e4"), std::string::npos) << "non-ASCII is written as it is";

    // The same input gives the same bytes.
    EXPECT_EQ(testing::run_inspect({"plan"}, input).out, run.out);
}

TEST(PlanCommandTest, UnusableInputIsAUsageError) {
    // The inputs are not an object, lack request or routing_digests, have digests that are not an
    // array, have classifications that are not an object, have types that are not an array, have
    // numeric_evidence that is not a bool, or are not JSON at all.
    for (
        const std::string input :
        {"[]", "{}", R"({"request": {}})", R"({"request": {}, "routing_digests": {}})",
         R"({"request": {}, "routing_digests": [], "classifications": []})",
         R"({"request": {}, "routing_digests": [], "classifications": {"a": {"types": "survey_rows"}}})",
         R"({"request": {}, "routing_digests": [], "classifications": {"a": {"numeric_evidence": 1}}})",
         "nope"}) {
        const auto run = testing::run_inspect({"plan"}, input);
        EXPECT_EQ(run.status, 2) << input;
        EXPECT_EQ(run.out, "") << input;
    }
}

}  // namespace
}  // namespace veltrani::inspect
