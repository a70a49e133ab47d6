// compute_statistics over a corpus scanned by the real catalog, against the
// counts the fixture generator took from the written tables by plain
// integer counting (tests/fixtures/statistics/make_statistics.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "calculations/quantitative_analysis.h"
#include "support/temp_dir.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;

// Fixture root; VELTRANI_FIXTURES_DIR is a macro, so the build must define it or this file does
// not compile.
const std::filesystem::path FIXTURES = std::filesystem::path(VELTRANI_FIXTURES_DIR) / "statistics";

// Reads the whole expected.json into a string and parses it keeping key order. A parse failure is
// recorded as a non-fatal failure and an empty value is returned, so the test goes on and reports
// its own mismatches.
ordered_json read_expected() {
    std::ifstream in(FIXTURES / "expected.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = common::parse_ordered_json(text.str());
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : ordered_json();
}

TEST(StatisticsFixtures, ScannedCorpusGivesTheGeneratorsCounts) {
    veltrani::testing::TempDir data;
    // The library keeps its state under a fresh temporary directory, so each run starts from an
    // empty catalog.
    sources::SourceLibrary library(data.path(), "tilastot");
    library.scan(common::json::array({(FIXTURES / "corpus").string()}));
    const sources::SourceInventory inventory = library.status();
    const std::vector<sources::SourceBlock> blocks = library.blocks();
    const ordered_json expected = read_expected();

    // Inventory paths are absolute. They are keyed here by their path relative to the canonical
    // corpus root, the form expected.json uses. The root carries a trailing slash, so
    // ".../corpus/a.csv" becomes "a.csv". Entries outside the root are skipped.
    std::map<std::string, std::string> ids;  // relative path -> entry id
    const std::string root = std::filesystem::canonical(FIXTURES / "corpus").string() + "/";
    for (const auto& entry : inventory.files) {
        if (entry.path.starts_with(root)) ids[entry.path.substr(root.size())] = entry.id;
    }
    std::vector<std::string> selected;
    // ids.at throws for a path that the scan did not catalog, which fails the test instead of
    // selecting nothing.
    for (const auto& path : expected["selected"])
        selected.push_back(ids.at(path.get<std::string>()));
    const std::vector<sources::SourceInventory> inventories{inventory};
    const ordered_json envelope = compute_statistics(blocks, inventories, selected);
    // Stops here if the scan was judged unsafe, since every later check would then see no results.
    // The warnings are printed to show why.
    ASSERT_EQ(envelope["raw_context_safe"], true) << common::spaced_dump(envelope["warnings"]);
    EXPECT_EQ(envelope["status"], "partial");

    for (const auto& [path, questions] : expected["tables"].items()) {
        const std::string& id = ids.at(path);
        for (const auto& [code, want] : questions.items()) {
            // Linear search for the result of this source and question code; if several match, the
            // last one wins. Results without a "question" key compare as null and never match a
            // code.
            const ordered_json* got = nullptr;
            for (const auto& result : envelope["results"]) {
                if (result["source_id"] == id && result.value("question", ordered_json()) == code)
                    got = &result;
            }
            ASSERT_NE(got, nullptr) << path << " " << code;
            EXPECT_EQ((*got)["status"], want["status"])
                << path << " " << code << common::spaced_dump(*got);
            if (want.contains("reason")) {
                EXPECT_EQ((*got)["reason"], want["reason"]) << path << " " << code;
            }
            // Only computed results carry numbers, so the remaining checks apply to them alone.
            if (want["status"] != "computed") continue;
            // The counts object is turned into [category, count] pairs in its stored order, so the
            // comparison also checks that order, not just the values.
            ordered_json counts = ordered_json::array();
            for (const auto& [category, count] : (*got)["counts"].items())
                counts.push_back(ordered_json::array({category, count}));
            EXPECT_EQ(counts, want["counts"]) << path << " " << code;
            ordered_json shares = ordered_json::array();
            for (const auto& item : (*got)["distribution"])
                shares.push_back(ordered_json::array({item["category"], item["percentage"]}));
            EXPECT_EQ(shares, want["percentages"]) << path << " " << code;
            EXPECT_EQ((*got)["valid"], want["valid"]) << path << " " << code;
            EXPECT_EQ((*got)["missing"], want["missing"]) << path << " " << code;
            if (want.contains("scale")) {
                EXPECT_EQ((*got)["response_scale"]["id"], want["scale"]);
            }
        }
    }
    // Every result of a rejected source must carry the expected reason; `found` makes a source
    // with no result at all fail too.
    for (const auto& [path, reason] : expected["rejected"].items()) {
        bool found = false;
        for (const auto& result : envelope["results"]) {
            if (result["source_id"] == ids.at(path)) {
                EXPECT_EQ(result["reason"], reason) << path;
                found = true;
            }
        }
        EXPECT_TRUE(found) << path;
    }
    const auto candidates = envelope["candidate_source_ids"].get<std::vector<std::string>>();
    auto listed = [&](const std::string& path) {
        return std::find(candidates.begin(), candidates.end(), ids.at(path)) != candidates.end();
    };
    for (const auto& path : expected["candidates"])
        EXPECT_TRUE(listed(path.get<std::string>())) << path;
    for (const auto& path : expected["not_candidates"])
        EXPECT_FALSE(listed(path.get<std::string>())) << path;
    // Serialises the whole envelope once, so a respondent id fails the check wherever it appears,
    // including inside warnings or tables.
    const std::string text = common::spaced_dump(envelope);
    for (const auto& respondent : expected["respondent_ids"])
        EXPECT_EQ(text.find(respondent.get<std::string>()), std::string::npos) << respondent;
    // The corpus is expected to yield exactly two survey schemas.
    EXPECT_EQ(envelope["survey_schemas"].size(), 2u);
}

}  // namespace
}  // namespace veltrani::calculations
