// The diagnostic command's roles, chart-view and literature subcommands,
// run as the built program with JSON on stdin.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json.h"
#include "support/temp_dir.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

struct InspectRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode, so captured output is compared byte for byte. A file that
// cannot be opened yields an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs the built program through the shell. The input is written to a temporary file and
// redirected to stdin, while stdout and stderr go to files in the same directory. Each path is
// single-quoted so that spaces in it survive the shell. Both output files are read back while
// `dir` is still in scope.
InspectRun inspect(const std::string& subcommand, const std::string& input) {
    testing::TempDir dir;
    const auto in = testing::write_file(dir.path() / "in.json", input);
    const std::string command = std::string("'") + VELTRANI_BINARY_DIR "/bin/veltrani_inspect' " +
                                subcommand + " < '" + in.string() + "' > '" +
                                (dir.path() / "out").string() + "' 2> '" +
                                (dir.path() / "err").string() + "'";
    InspectRun run;
    const int raw = std::system(command.c_str());
    // `std::system` returns a wait status, not the exit code. A run ended by a signal is mapped to
    // -1, so checks that expect 0 or 2 fail instead of reading a meaningless code.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(dir.path() / "out");
    run.err = slurp(dir.path() / "err");
    return run;
}

// Builds one extracted-block record. The locator is 1-based, while `id` uses the 0-based ordinal:
// `block("r", 1, "/p/katsaus.pdf", ...)` gives "paragraph 2", id "r#1" and name "katsaus.pdf".
// With no slash in the path, `rfind` gives npos, npos + 1 wraps to 0, and the name is the whole
// path.
ordered_json block(const std::string& source, int ordinal, const std::string& path,
                   const std::string& text) {
    return {{"locator", "paragraph " + std::to_string(ordinal + 1)},
            {"text", text},
            {"kind", "paragraph"},
            {"source_id", source},
            {"name", path.substr(path.rfind('/') + 1)},
            {"path", path},
            {"content_hash", "h"},
            {"extraction_version", "2"},
            {"id", source + "#" + std::to_string(ordinal)},
            {"ordinal", ordinal}};
}

// The block under the interview-guide directory is excluded as method context. The report block
// and the lenient record are both eligible, which is why `evidence_candidate` counts two while
// `eligible` holds them.
TEST(RolesInspect, RolesPrintsEligibleBlocksAndTheReport) {
    ordered_json lenient = ordered_json::object();  // a record with missing and non-text members
    lenient["text"] = 5;
    lenient["ordinal"] = "x";
    const ordered_json input = {
        {"blocks",
         {block("g", 0, "/p/B. Haastattelurungot/runko.docx", "Miten hanke alkoi?"),
          block("r", 0, "/p/raportti.docx", "Kunnat osallistuivat."), lenient}}};
    const InspectRun run = inspect("roles", common::spaced_dump(input));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = common::parse_ordered_json(run.out);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["eligible"].size(), 2u);
    EXPECT_EQ((*out)["eligible"][0]["source_role"]["reason"], "no_context_only_marker");
    // The lenient record survives: its numeric text is printed as "5" and its non-numeric ordinal
    // comes out as 0.
    EXPECT_EQ((*out)["eligible"][1]["text"], "5");
    EXPECT_EQ((*out)["eligible"][1]["ordinal"], 0);
    // The counts are compared as dumped text, so key order matters as well as the values.
    EXPECT_EQ(common::spaced_dump((*out)["report"]["counts"]),
              "{\"method_context\": 1, \"evidence_candidate\": 2}");
    EXPECT_EQ((*out)["report"]["excluded_blocks"][0]["reason"], "interview_guide_directory");
    EXPECT_EQ(run.out.back(), '\n');
}

TEST(RolesInspect, ChartViewGivesTheExcerptAndValue) {
    const ordered_json record = {
        {"chart_title", "Osuus"},
        {"axes", ordered_json::array()},
        {"category", "Kyllä"},
        {"cached_value", "0.4567"},
        {"value_format_code", "0.0%"},
        {"data_labels",
         {{"chart", {{"defaults", ordered_json::object()}, {"point", ordered_json::object()}}},
          {"series", {{"defaults", ordered_json::object()}, {"point", ordered_json::object()}}}}}};
    InspectRun run = inspect(
        "chart-view", common::spaced_dump(ordered_json{{"text", common::spaced_dump(record)}}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"excerpt\": \"{\\\"question_context\\\": \\\"Osuus\\\", \\\"result_subject\\\": "
              "\\\"Kyllä\\\", "
              "\\\"reported_value\\\": \\\"45,7 %\\\"}\", \"reported_value\": \"45,7 %\"}\n");

    // Inner text that is not JSON is not a usage error. The run still exits 0 and prints an empty
    // excerpt with a null value.
    run = inspect("chart-view", "{\"text\": \"not json\"}");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"excerpt\": \"\", \"reported_value\": null}\n");

    // Nesting 100000 levels deep must also degrade to the empty result, not crash or fail the run.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    run = inspect("chart-view", common::spaced_dump(ordered_json{{"text", deep}}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"excerpt\": \"\", \"reported_value\": null}\n");
}

// Sources "a" and "b" carry the same paragraph. Only the pinned "b#0" is selected, and the pair
// shows up as one duplicate excerpt. The two blocks from the "Lähteet" heading onward count as
// bibliography.
TEST(RolesInspect, LiteraturePrintsSelectionReportWarningPromptViewAndAnchors) {
    std::string body;
    for (int i = 0; i < 250; ++i) body += "etätyö ";
    const std::string paragraph = "Sama kappale toistuu " + std::string(120, 'x') + ".";
    const ordered_json input = {
        {"blocks",
         {block("r", 0, "/p/katsaus.pdf", "Kirjallisuuskatsaus: etätyö\nVuodet 2018, 2019 ja 2020"),
          block("r", 1, "/p/katsaus.pdf", "Tulokset\n" + body),
          block("r", 2, "/p/katsaus.pdf", "Johtopäätökset\nVaikutukset vaihtelevat."),
          block("r", 3, "/p/katsaus.pdf", "Lähteet"),
          block("r", 4, "/p/katsaus.pdf", "Virtanen, A. (2019). Etätyö."),
          block("a", 0, "/p/a.pdf", paragraph), block("b", 0, "/p/b.pdf", paragraph)}},
        {"pinned", {"b"}}};
    const InspectRun run = inspect("literature", common::spaced_dump(input));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = common::parse_ordered_json(run.out);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["selected"], ordered_json::array({"b#0", "r#1", "r#2"}));
    EXPECT_EQ((*out)["report"]["mode"], "publication_priority");
    EXPECT_EQ((*out)["report"]["bibliography_blocks"], 2);
    EXPECT_EQ((*out)["report"]["duplicate_excerpts"].size(), 1u);
    // The prompt view carries only the duplicate count, not the list that the report holds.
    EXPECT_EQ((*out)["prompt_view"]["literature_selection"]["duplicate_excerpt_count"], 1);
    EXPECT_FALSE((*out)["prompt_view"]["literature_selection"].contains("duplicate_excerpts"));
    EXPECT_EQ(
        (*out)["warning"].get<std::string>().rfind("Kirjallisuuskatsauksen haku painottaa 1 ", 0),
        0u);
    // Anchors for source "r" list "r#2" before "r#1".
    EXPECT_EQ((*out)["anchors"], (ordered_json{{"r", {"r#2", "r#1"}}}));
    std::vector<std::string> keys;
    // Top-level key order is part of the output contract, so the keys are collected by iterating
    // the ordered object.
    for (auto it = out->begin(); it != out->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"selected", "report", "warning", "prompt_view",
                                              "anchors"}));
}

// Each case must exit with status 2, print nothing on stdout and explain itself on stderr. The
// cases are unparsable input, a non-array `blocks`, a missing `blocks`, a non-text `text`, a
// non-array `pinned`, and a run of unclosed brackets.
TEST(RolesInspect, UnreadableInputIsAUsageError) {
    const std::pair<const char*, const char*> cases[] = {
        {"roles", "not json"},
        {"roles", "{\"blocks\": 5}"},
        {"roles", "{}"},
        {"chart-view", "{\"text\": 5}"},
        {"literature", "{\"blocks\": [], \"pinned\": \"a\"}"},
        {"literature",
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[["},
    };
    for (const auto& [subcommand, input] : cases) {
        const InspectRun run = inspect(subcommand, input);
        EXPECT_EQ(run.status, 2) << subcommand << " " << input;
        EXPECT_TRUE(run.out.empty()) << subcommand;
        EXPECT_FALSE(run.err.empty()) << subcommand;
    }
}

}  // namespace
}  // namespace veltrani::sources
