// End to end: the introduction subcommands of veltrani_inspect, run as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "support/temp_dir.h"

namespace veltrani {
namespace {

using common::ordered_json;

// Result of one child run: the exit code (-1 when the child did not exit normally, e.g. it was
// killed by a signal), plus all of stdout and stderr.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built tool through the shell with stdin from a temporary file and stdout and stderr
// sent to files in the same temporary directory. Both outputs are read before that directory goes
// out of scope. The arguments are pasted unquoted, so the shell splits them on spaces:
// "intro-guidance --dump" becomes two arguments.
Outcome inspect(const std::string& arguments, const std::string& input) {
    testing::TempDir dir;
    testing::write_file(dir.path() / "in.json", input);
    const std::string command = std::string(VELTRANI_BINARY_DIR "/bin/veltrani_inspect ") +
                                arguments + " < " + (dir.path() / "in.json").string() + " > " +
                                (dir.path() / "out").string() + " 2> " +
                                (dir.path() / "err").string();
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS are needed to get the real
    // exit code.
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path() / "out"),
            slurp(dir.path() / "err")};
}

// A parse failure records a non-fatal failure showing the text, and returns a null value so the
// test keeps running and later comparisons fail.
ordered_json parsed(const std::string& text) {
    auto value = common::parse_ordered_json(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : ordered_json();
}

// The chapter id " 1 " must come back trimmed to "1", and a revision of 64 characters is added.
// The output must end in a newline and use ", " and ": " separators.
TEST(IntroductionCommands, OutlineNormalisesOrFailsWithTheMessage) {
    const Outcome ok =
        inspect("outline", R"({"value": {"version": 1, "chapters": [{"id": " 1 ", "title": "Tausta",
        "level": 2, "role": "finding", "questions": [], "criteria": [], "selected_methods": [], "selection_mode": "auto",
        "has_text": false, "analysis": null, "x": 1}]}})");
    EXPECT_EQ(ok.status, 0) << ok.err;
    const ordered_json outline = parsed(ok.out)["outline"];
    EXPECT_EQ(outline["chapters"][0]["id"], "1");
    EXPECT_EQ(outline["revision"].get<std::string>().size(), 64u);
    EXPECT_EQ(ok.out.back(), '\n');
    EXPECT_NE(ok.out.find("\"version\": 1, \"chapters\""),
              std::string::npos);  // ", " and ": " separators

    // A null outline passes through as null rather than as an error.
    EXPECT_EQ(parsed(inspect("outline", R"({"value": null})").out), parsed(R"({"outline": null})"));
    const Outcome bad = inspect("outline", R"({"value": {"version": true}})");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out,
              "{\"error\": \"Virheellinen report_outline.version: tuettu versio on 1.\"}\n");
    // Input that is not JSON, or that lacks the "value" key, is a usage error (exit 2). An outline
    // with bad content is instead exit 1 with an error object on stdout.
    EXPECT_EQ(inspect("outline", "not json").status, 2);
    EXPECT_EQ(inspect("outline", R"({"other": 1})").status, 2);
}

// There are two sources, a PDF page and a CSV row. With a null selection the tool picks source "t"
// itself and lists one candidate; an explicit selection naming "v" is refused with exit 1.
TEST(IntroductionCommands, PlanningChoosesAndRefuses) {
    const std::string blocks =
        R"([{"source_id": "t", "name": "Tarjous.pdf", "content_hash": "h1", "kind": "page", "locator": "page 1",
             "id": "b1", "text": "Tarjous: arvioinnin tavoitteena on selvittää vaikutukset haastatteluin."},
            {"source_id": "v", "name": "vastaukset.csv", "content_hash": "h2", "kind": "text",
             "locator": "row 1, columns A-B", "id": "b2", "text": "Vastaaja;Q1"}])";
    const Outcome automatic =
        inspect("planning", R"({"blocks": )" + blocks + R"(, "selection": null})");
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    const ordered_json selection = parsed(automatic.out);
    EXPECT_EQ(selection["mode"], "auto");
    EXPECT_EQ(selection["documents"][0]["id"], "t");
    EXPECT_EQ(selection["candidates"].size(), 1u);

    const Outcome refused =
        inspect("planning", R"({"blocks": )" + blocks + R"(, "selection": ["v"]})");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(parsed(refused.out)["error"],
              "Tuntematon, poissuljettu tai soveltumaton suunnitelmalähde.");
}

// intro-context returns a "methods" view and a "writer" view, identical for this input, and the
// excerpt texts are grouped per document into planning_texts.
TEST(IntroductionCommands, ContextsDateRangesAndGuidance) {
    const Outcome context =
        inspect("intro-context", R"({"context": {"purpose": "methods", "outline": null,
        "planning_documents": {"documents": [{"excerpts": [{"text": "Ote."}]}], "candidates": []}}})");
    EXPECT_EQ(context.status, 0) << context.err;
    EXPECT_EQ(
        parsed(context.out),
        parsed(
            R"({"methods": {"purpose": "methods", "material_groups": [], "planning_texts": [["Ote."]]},
                         "writer": {"purpose": "methods", "material_groups": [], "planning_texts": [["Ote."]]}})"));

    // The first range ends before it starts. It is replaced in place by the placeholder text and
    // also listed under "removed", while the well-ordered range is kept as it is.
    const Outcome dates =
        inspect("date-ranges", R"({"value": {"a": ["1.3.2024–31.1.2024", "1.3.2024–31.3.2024"]}})");
    EXPECT_EQ(dates.status, 0) << dates.err;
    EXPECT_EQ(
        parsed(dates.out),
        parsed(
            R"({"value": {"a": ["[ristiriitainen ajanjakso poistettu; päivämääriä ei saa päätellä]",
                         "1.3.2024–31.3.2024"]}, "removed": ["1.3.2024–31.1.2024"]})"));

    // For purpose "assignment" the second guidance piece is intro.assignment; a null context gives
    // empty text and no pieces.
    const Outcome guidance = inspect("intro-guidance", R"({"context": {"purpose": "assignment"}})");
    EXPECT_EQ(guidance.status, 0) << guidance.err;
    const ordered_json g = parsed(guidance.out);
    EXPECT_EQ(g["pieces"][1], "intro.assignment");
    EXPECT_NE(g["text"].get<std::string>().find("user_report_state"), std::string::npos);
    EXPECT_EQ(parsed(inspect("intro-guidance", R"({"context": null})").out),
              parsed(R"({"text": "", "pieces": []})"));
    // A purpose that guidance does not support is exit 1 with the message on stdout, not a usage
    // error.
    const Outcome bad = inspect("intro-guidance", R"({"context": {"purpose": "conclusion"}})");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(parsed(bad.out)["error"], "Virheellinen purpose.");
    // --dump reads nothing from stdin and prints an object with 17 top-level entries.
    const Outcome dump = inspect("intro-guidance --dump", "");
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(parsed(dump.out).size(), 17u);
}

}  // namespace
}  // namespace veltrani
