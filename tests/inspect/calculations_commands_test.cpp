// End to end: the survey readers' subcommands of the built veltrani_inspect,
// with their output shapes and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json.h"
#include "support/temp_dir.h"

namespace veltrani {
namespace {

using common::ordered_json;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `veltrani_inspect ARGS < input` and collects stdout, stderr and the exit status.
Outcome inspect(const std::string& args, const std::string& input) {
    // Paths are wrapped in bare single quotes with no escaping, so none may contain a quote.
    // `args` goes in raw, and callers quote paths inside it themselves.
    testing::TempDir dir;
    const auto in = testing::write_file(dir.path() / "in.json", input);
    const std::string binary = std::string(VELTRANI_BINARY_DIR) + "/bin/veltrani_inspect";
    const std::string command = "'" + binary + "' " + args + " < '" + in.string() + "' > '" +
                                (dir.path() / "out").string() + "' 2> '" +
                                (dir.path() / "err").string() + "'";
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(dir.path() / "out");
    run.err = slurp(dir.path() / "err");
    return run;
}

// Question row, a "Response" row and an answer row form survey_two_header_v1. Keys come out in
// fixed order with ": " and ", " spacing. A respondent-ID header or a non-text cell is not an
// export: exit 0 with null.
TEST(CalculationsCommands, LayoutPrintsTheSchemaOrNull) {
    const Outcome run = inspect("layout", R"([["Oletko tyytyväinen?"], ["Response"], ["Kyllä"]])");
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json schema = ordered_json::parse(run.out);
    EXPECT_EQ(schema["layout"], "survey_two_header_v1");
    EXPECT_EQ(schema["groups"][0]["kind"], "single_select");
    EXPECT_EQ(run.out.substr(0, 42),
              "{\"layout\": \"survey_two_header_v1\", \"header");  // spaced, ordered
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_NE(run.out.find("tyytyväinen"), std::string::npos);  // non-ASCII unescaped

    const Outcome not_export = inspect("layout", R"([["Vastaaja ID"], ["Response"], ["1"]])");
    EXPECT_EQ(not_export.status, 0);
    EXPECT_EQ(not_export.out, "null\n");
    const Outcome non_text = inspect("layout", R"([["Q"], ["Response"], [1]])");
    EXPECT_EQ(non_text.status, 0);
    EXPECT_EQ(non_text.out, "null\n");
}

// The extract subcommand reads the fixture first, and its "blocks" array is fed to preview. The
// schema keeps header structure only, so answer labels such as "Täysin" must not appear. An empty
// block list gives null.
TEST(CalculationsCommands, PreviewReadsBlocksFromTheExtractor) {
    const std::string fixture =
        std::string(VELTRANI_FIXTURES_DIR) + "/calculations/survey_export_libreoffice.xlsx";
    const Outcome extracted = inspect("extract '" + fixture + "'", "");
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const ordered_json blocks = ordered_json::parse(extracted.out)["blocks"];
    const Outcome run = inspect("preview", blocks.dump());
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json schema = ordered_json::parse(run.out);
    EXPECT_EQ(schema["groups"].size(), 5u);
    EXPECT_EQ(schema["groups"][2]["kind"], "explicit_multiselect");
    EXPECT_EQ(run.out.find("Täysin"), std::string::npos);  // header structure only

    EXPECT_EQ(inspect("preview", "[]").out, "null\n");
}

// header splits "Q1: text" and upper-cases a bare code, so q7 becomes Q7 with null text. Text
// naming another code (see Q2) gives null. likert keeps "", rewrites "eos" and fills 2–4 between
// numbered endpoints 1 and 5. A non-string value gives null.
TEST(CalculationsCommands, HeaderTrustedTextAndLikert) {
    const struct {
        const char* command;
        const char* input;
        const char* output;
    } cases[] = {
        {"header", R"({"text": "Q1: Kuinka tyytyväinen olet?"})",
         "[\"Q1\", \"Kuinka tyytyväinen olet?\"]\n"},
        {"header", R"({"text": "q7"})", "[\"Q7\", null]\n"},
        {"header", R"({"text": "Q1: see Q2"})", "null\n"},
        {"trusted-text", R"({"question_text": "Arvio"})", "null\n"},
        {"likert", R"({"values": ["1 strongly disagree", "5 Täysin samaa mieltä", "", "eos"]})",
         "{\"values\": [\"1 strongly disagree\", \"5 Täysin samaa mieltä\", \"\", \"En osaa "
         "sanoa\"], "
         "\"scale\": {\"kind\": \"likert\", \"id\": \"agreement\", \"version\": 1, "
         "\"ordered_categories\": "
         "[\"1 strongly disagree\", \"2\", \"3\", \"4\", \"5 Täysin samaa mieltä\", \"En osaa "
         "sanoa\"], "
         "\"basis\": \"matching_numbered_source_endpoints\"}}\n"},
        {"likert", R"({"values": ["1", "5", 3]})", "null\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = inspect(c.command, c.input);
        EXPECT_EQ(run.status, 0) << c.command << " " << run.err;
        EXPECT_EQ(run.out, c.output) << c.command << " " << c.input;
    }
}

// The chunks arrive out of order and are joined by ordinal. Their character ranges 1-3 and 3-5
// share character 3, so "abc" + "cäe" becomes "abcäe", not "abccäe".
TEST(CalculationsCommands, ReconstructRowsAndRefusals) {
    const std::string blocks = R"([
      {"locator": "row 1, columns A-A; chars 3-5", "text": "cäe", "kind": "table", "source_id": "s",
       "content_hash": "h", "ordinal": 1},
      {"locator": "row 1, columns A-A; chars 1-3", "text": "abc", "kind": "table", "source_id": "s",
       "content_hash": "h", "ordinal": 0}])";
    const std::string entry = R"({"id": "s", "block_count": 2, "content_hash": "h"})";
    const Outcome run =
        inspect("reconstruct", R"({"blocks": )" + blocks + R"(, "entry": )" + entry + "}");
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json rows = ordered_json::parse(run.out)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["text"], "abcäe");
    EXPECT_EQ(rows[0]["chunked"], true);

    // The rebuilt row has 5 characters, over a row_limit of 4. This refusal exits 1 and reports
    // its reason on stdout.
    const Outcome mismatch = inspect("reconstruct", R"({"blocks": )" + blocks + R"(, "entry": )" +
                                                        entry + R"(, "row_limit": 4})");
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.out,
              "{\"error\": \"Reconstructed row exceeds its character limit.\", \"reason\": "
              "\"row_limit_exceeded\"}\n");

    // The entry promises block_count 2, so an empty block list is incomplete.
    const Outcome incomplete = inspect("reconstruct", R"({"blocks": [], "entry": )" + entry + "}");
    EXPECT_EQ(incomplete.status, 1);
    EXPECT_EQ(ordered_json::parse(incomplete.out)["reason"], "incomplete_blocks");
}

// Wrong types, a missing entry, a negative row_limit and nesting several hundred levels deep are
// all usage errors: exit 2, empty stdout, a message on stderr.
TEST(CalculationsCommands, UsageErrorsExitTwoWithNothingOnStdout) {
    const struct {
        const char* command;
        const char* input;
    } cases[] = {
        {"layout", "not json"},
        {"layout extra", "[]"},
        {"header", R"({"text": 5})"},
        {"header", R"(["Q1"])"},
        {"likert", R"({"values": "1"})"},
        {"reconstruct", R"({"blocks": []})"},
        {"reconstruct", R"({"blocks": [], "entry": {}, "row_limit": -1})"},
        {"preview",
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[["},
    };
    for (const auto& c : cases) {
        const Outcome run = inspect(c.command, c.input);
        EXPECT_EQ(run.status, 2) << c.command << " " << c.input;
        EXPECT_EQ(run.out, "") << c.command;
        EXPECT_FALSE(run.err.empty()) << c.command;
    }
}

}  // namespace
}  // namespace veltrani
