// The writing subcommands of the diagnostic command, run as a user would.
#include <gtest/gtest.h>

#include "support/inspect_run.h"

namespace veltrani::testing {
namespace {

TEST(InspectWriting, SubcommandsFollowTheExitConventions) {
    // Exit code 0 means success, 1 a refusal with a JSON error on stdout, and 2 a usage error.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string out;  // exact stdout, or "" to skip
    };
    // citations collects id-like strings from values and keys, sorted. 100000 open brackets, text
    // that is not JSON and a top-level array are usage errors. question-plan needs 1 to 12
    // questions and derives fixed ids from the text. citation-schema caps evidence_ids at the
    // allowed count. check-answer rejects a citation outside the allowed list. prose-edits applies
    // an exact before/after replacement, and without edits it refuses.
    const Case cases[] = {
        {{"citations"},
         R"({"value": {"a": "x\nE-1", "E7": [1, "CALC-z"]}})",
         0,
         "{\"citations\": [\"CALC-z\", \"E-1\", \"E7\"]}\n"},
        {{"citations"}, "not json", 2, ""},
        {{"citations"}, std::string(100000, '['), 2, ""},
        {{"citations"}, "[]", 2, ""},
        {{"report-context"}, R"({"value": null})", 0, "{\"record\": null, \"guidance\": \"\"}\n"},
        {{"report-context"},
         R"({"value": {"chapter": "x"}})",
         1,
         "{\"error\": \"Virheellinen yhteinen aineistokuvaus.\"}\n"},
        {{"question-plan"},
         R"({"questions": [], "criteria": []})",
         1,
         "{\"error\": \"Syventävä analyysi tarvitsee 1–12 arviointikysymystä. Jaa laajempi "
         "kokonaisuus lukuihin.\"}\n"},
        {{"question-plan"},
         R"({"questions": ["Mitä opittiin?"], "criteria": ["Kysymys 1: Tavoitteiden saavutus"]})",
         0,
         "{\"plan\": [{\"id\": \"Q-e9472a4c07f4357f\", \"text\": \"Mitä opittiin?\", \"criteria\": "
         "[{\"id\": "
         "\"C-1f1608d32742ee97\", \"text\": \"Tavoitteiden saavutus\", \"scope\": "
         "\"question\"}]}]}\n"},
        {{"citation-schema"},
         R"({"schema": {"type": "object", "properties": {"evidence_ids": {"type": "array"}}}, "allowed": []})",
         0,
         "{\"schema\": {\"type\": \"object\", \"properties\": {\"evidence_ids\": {\"type\": "
         "\"array\", \"items\": "
         "{\"type\": \"string\"}, \"maxItems\": 0}}}}\n"},
        {{"check-answer"},
         R"({"stage": "deep_report_structure", "answer": {"summary": "x [E-9]"}, "context": {"allowed": ["E-1"]}})",
         0,
         "{\"accepted\": false, \"message\": \"Unknown summary citation\"}\n"},
        {{"check-answer"}, R"({"stage": "nope", "answer": {}, "context": {"allowed": []}})", 2, ""},
        {{"prose-edits"},
         R"({"draft": "Alku. Hyöty ei toteudu tasaisesti alueilla. Loppu.", "prose_edits": [{"before": "Hyöty ei toteudu tasaisesti alueilla.", "after": "Hyöty riippuu alueiden valmiuksista.", "source_id": "L2", "reason": "conditional_scope"}], "derived_sources": [{"id": "L2"}]})",
         0,
         "{\"text\": \"Alku. Hyöty riippuu alueiden valmiuksista. Loppu.\"}\n"},
        {{"prose-edits"},
         R"({"draft": "Alku.", "derived_sources": []})",
         1,
         "{\"error\": \"Synteesitekstin täsmäkorjausta ei voitu kohdistaa luotettavasti. Aiempi "
         "analyysi säilyy; uutta analyysiä ei tallennettu.\"}\n"},
        {{"prose-edits"}, R"({"draft": 5, "derived_sources": []})", 2, ""},
        {{"no-such-subcommand"}, "", 2, ""},
    };
    // Each case runs as a separate process with the given stdin.
    for (const Case& c : cases) {
        const InspectRun run = run_inspect(c.args, c.input);
        EXPECT_EQ(run.status, c.exit_code) << c.args[0] << " " << c.input.substr(0, 80) << "\n"
                                           << run.err;
        // An empty expected output skips the stdout comparison.
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out) << c.input.substr(0, 80);
        }
        // Every usage error must leave stdout empty and explain itself on stderr.
        if (c.exit_code == 2) {
            EXPECT_TRUE(run.out.empty());
            EXPECT_FALSE(run.err.empty());
        }
    }
}

}  // namespace
}  // namespace veltrani::testing
