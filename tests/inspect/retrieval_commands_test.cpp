// End to end: `veltrani_inspect queries`, `chapter-context` and `retrieve`.
#include <gtest/gtest.h>

#include <random>

#include "common/json.h"
#include "sources/retrieval/retrieval.h"
#include "sources/roles/block_records.h"
#include "support/inspect_run.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Builds one block record in which only id, source, text, kind and locator vary; name, path, hash,
// version and ordinal are fixed, so each test sets only what it is about.
ordered_json record(const std::string& id, const std::string& source, const std::string& text,
                    const std::string& kind = "paragraph", const std::string& locator = "p") {
    // ordered_json keeps keys in the order written, so spaced_dump of a record always gives the
    // same bytes; the byte count check in the retrieve test sums exactly these dumps.
    return ordered_json{{"locator", locator},
                        {"text", text},
                        {"kind", kind},
                        {"source_id", source},
                        {"name", source + ".docx"},
                        {"path", "/data/" + source + ".docx"},
                        {"content_hash", "h"},
                        {"extraction_version", "1"},
                        {"id", id},
                        {"ordinal", 0}};
}

// `queries` turns a chapter request into retrieval queries; a structural mismatch is a refusal
// (exit 1), while malformed input is a usage error (exit 2).
TEST(RetrievalCommandsTest, QueriesOfAChapterRequest) {
    // Subsection 2.1 sits under section 2, and its chapter_context (position detail, parent 2,
    // child 2.1) agrees with that id, so the request is accepted.
    const std::string input = R"({"section": {"title": "Tulokset"},
        "subsection": {"id": "2.1", "title": "Yhteistyö", "questions": ["Miten yhteistyö toimi?"],
                       "chapter_context": {"position": "detail", "parent": {"id": "2", "title": "Tulokset"},
                                           "children": [{"id": "2.1", "title": "Yhteistyö"}]}}})";
    const auto run = testing::run_inspect({"queries"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    // Two queries are expected. The first text joins the question with the section and subsection
    // titles, and its topic joins the question with the subsection title. The second uses the
    // titles alone; its double spaces are part of the exact bytes.
    EXPECT_EQ(
        run.out,
        R"([{"text": "Miten yhteistyö toimi? Tulokset Yhteistyö", "topic": "Miten yhteistyö toimi? Yhteistyö", )"
        R"("excluded_terms": [], "heading_terms": null}, {"text": "Tulokset Yhteistyö  Tulokset Yhteistyö", )"
        R"("topic": "Yhteistyö  Yhteistyö", "excluded_terms": [], "heading_terms": null}])"
        "\n");

    // Subsection id 9 is neither the parent 2 nor the child 2.1, so the context does not fit the
    // structure: exit 1 with a JSON error on stdout.
    const auto bad = testing::run_inspect(
        {"queries"}, R"({"subsection": {"id": "9", "chapter_context": {"position": "detail",
            "parent": {"id": "2", "title": "T"}, "children": [{"id": "2.1", "title": "A"}]}}})");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out,
              "{\"error\": \"Virheellinen chapter_context: kohdeluku ei vastaa rakennetta.\"}\n");
    // A top-level array or text that is not JSON is a usage error, status 2, unlike the refusal
    // above.
    EXPECT_EQ(testing::run_inspect({"queries"}, "[]").status, 2);
    EXPECT_EQ(testing::run_inspect({"queries"}, "nope").status, 2);
}

// `chapter-context` validates a context value against a target id and returns it normalized,
// together with guidance text.
TEST(RetrievalCommandsTest, ChapterContextAndItsGuidance) {
    const auto run = testing::run_inspect(
        {"chapter-context"},
        R"({"value": {"position": "overview", "parent": {"id": "2", "title": " T "},
            "children": [{"id": "2.1", "title": "A"}]}, "target": "2"})");
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json out = ordered_json::parse(run.out);
    // The parent title " T " comes back trimmed to "T".
    EXPECT_EQ(out["context"]["parent"]["title"], "T");
    EXPECT_FALSE(out["guidance"].get<std::string>().empty());
    // A null value is not an error: the context comes back null and the guidance empty.
    const auto none =
        testing::run_inspect({"chapter-context"}, R"({"value": null, "target": "2"})");
    EXPECT_EQ(none.out, "{\"context\": null, \"guidance\": \"\"}\n");
    // An unknown position "x" is refused with status 1, and the message names the position field.
    const auto bad = testing::run_inspect({"chapter-context"}, R"({"value": {"position": "x"}})");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "{\"error\": \"Virheellinen chapter_context: position.\"}\n");
}

TEST(RetrievalCommandsTest, RetrieveSelectsWithBundlesAndReportsTheBasis) {
    ordered_json input;
    // Four rows of one sheet plus one memo paragraph. Only r4 contains the query words; the pinned
    // memo block matches nothing.
    input["blocks"] = ordered_json::array({
        record("h1", "xls", "Kunta\tEuroa", "table", "sheet 'Data'!A1:B1"),
        record("h2", "xls", "Yksikkö\tEUR", "table", "sheet 'Data'!A2:B2"),
        record("r3", "xls", "Muu\t5", "table", "sheet 'Data'!A3:B3"),
        record("r4", "xls", "Rahoitus kunnille\t120", "table", "sheet 'Data'!A4:B4"),
        record("pin", "memo", "ei osumia"),
    });
    // A query may be a plain string or an object with a text field; "tyhjä" finds nothing.
    input["queries"] = ordered_json::array({"Rahoitus kunnille", ordered_json{{"text", "tyhjä"}}});
    // Pinning source "memo" selects its block even without a match, and it is reported with the
    // basis "explicit".
    input["pinned"] = ordered_json::array({"memo"});
    // A block cap of 4 is exactly filled by pin, h1, h2 and r4, and the report marks the selection
    // as budget limited.
    input["max_blocks"] = 4;
    const auto run = testing::run_inspect({"retrieve"}, common::spaced_dump(input));
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json out = ordered_json::parse(run.out);
    // The pinned block comes first; h1 and h2, the first two sheet rows, come with the matching
    // row r4 and are also reported as "topic", while r3 between them is left out.
    EXPECT_EQ(out["selected"], ordered_json({"pin", "h1", "h2", "r4"}));
    const ordered_json& report = out["report"];
    EXPECT_EQ(
        report["selection_basis"],
        ordered_json({{"pin", "explicit"}, {"h1", "topic"}, {"h2", "topic"}, {"r4", "topic"}}));
    // context_bytes is the sum of the spaced dumps of the selected records as sent; indices 4, 0,
    // 1 and 3 are pin, h1, h2 and r4.
    std::uint64_t bytes = 0;
    for (const std::size_t i : {4, 0, 1, 3})
        bytes += common::spaced_dump(input["blocks"][i]).size();
    EXPECT_EQ(report["context_bytes"], bytes);
    EXPECT_EQ(report["budget_limited"], true);
    // Only the object-form query appears here, by its text.
    EXPECT_EQ(report["queries_without_matches"], ordered_json({"tyhjä"}));

    // No blocks, blocks as an object, fractional max_bytes, a non-string pin, profiles as an array
    // and queries as a string are each a usage error: status 2 with nothing on stdout.
    for (const std::string bad :
         {"{}", R"({"blocks": {}})", R"({"blocks": [], "max_bytes": 1.5})",
          R"({"blocks": [], "pinned": [1]})", R"({"blocks": [], "profiles": []})",
          R"({"blocks": [], "queries": "x"})"}) {
        const auto refused = testing::run_inspect({"retrieve"}, bad);
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_EQ(refused.out, "") << bad;
    }
}

// The command and the library agree on generated catalogs, costs counted
// from the records exactly as sent.
TEST(RetrievalCommandsTest, RetrieveAgreesWithTheLibraryOnGeneratedCatalogs) {
    // The fixed seed 5 makes the five generated catalogs the same on every run.
    std::mt19937 rng(5);
    // The last word carries a quote and a backslash, so JSON escaping changes record sizes and
    // therefore byte costs.
    const std::vector<std::string> words = {"yhteistyö", "rahoitus", "kunta",
                                            "ja",        "2024",     "ö\"\\"};
    // Returns a uniform index from 0 to n-1, so n must be at least 1.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 5; ++round) {
        ordered_json blocks = ordered_json::array();
        // Each catalog holds between 1 and 40 blocks.
        const std::size_t count = pick(40) + 1;
        for (std::size_t i = 0; i < count; ++i) {
            std::string text;
            // The bound is drawn anew at each check, so a block has 1 to 6 lines, not evenly
            // spread; every line ends with a newline.
            for (std::size_t k = 0; k <= pick(6); ++k) text += words[pick(words.size())] + "\n";
            // About a third of the blocks are tables with row locators, and the rest are
            // paragraphs.
            const bool table = pick(3) == 0;
            // Sources run s0 to s3, and only s1 and s2 get profiles below.
            blocks.push_back(record("b" + std::to_string(i), "s" + std::to_string(pick(4)), text,
                                    table ? "table" : "paragraph",
                                    table ? "table 1, row " + std::to_string(pick(5)) : "p"));
        }
        ordered_json input;
        input["blocks"] = blocks;
        input["queries"] = ordered_json::array({"rahoitus kunta", "yhteistyö"});
        // max_bytes from 0 to 2999 and max_blocks from 0 to 9 include zero and very tight budgets.
        input["max_bytes"] = static_cast<int>(pick(3000));
        input["max_blocks"] = static_cast<int>(pick(10));
        input["profiles"] = ordered_json{{"s1", {"survey"}}, {"s2", {"interviews", "survey"}}};
        const auto run = testing::run_inspect({"retrieve"}, common::spaced_dump(input));
        ASSERT_EQ(run.status, 0) << run.err;

        // The expected answer comes from the library in-process: the same block JSON is parsed and
        // retrieve runs with the same options and plain queries.
        const std::vector<sources::SourceBlock> parsed = sources::source_blocks_from_json(blocks);
        sources::RetrievalOptions options;
        options.max_bytes = input["max_bytes"].get<std::int64_t>();
        options.max_blocks = input["max_blocks"].get<std::int64_t>();
        options.profiles = std::map<std::string, std::vector<std::string>>{
            {"s1", {"survey"}}, {"s2", {"interviews", "survey"}}};
        const sources::Retrieval expected =
            sources::retrieve(parsed,
                              {sources::RetrievalQuery::plain("rahoitus kunta"),
                               sources::RetrievalQuery::plain("yhteistyö")},
                              options);
        // `selected` holds indices into the parsed blocks; they are mapped back to block ids the
        // way the command prints them.
        ordered_json ids = ordered_json::array();
        for (std::size_t i : expected.selected) ids.push_back(parsed[i].id);
        ordered_json want;
        want["selected"] = ids;
        want["report"] = sources::to_json(expected.report);
        // The whole stdout must equal the library result in the spaced layout, byte for byte,
        // followed by one newline.
        EXPECT_EQ(run.out, common::spaced_dump(want) + "\n");
    }
}

}  // namespace
}  // namespace veltrani::inspect
