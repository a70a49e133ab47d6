// End to end: the statistics subcommand of the built veltrani_inspect over a
// scanned catalog and over requests on stdin, with its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/json.h"
#include "support/inspect_run.h"
#include "support/temp_dir.h"

namespace veltrani {
namespace {

using common::ordered_json;
using testing::run_inspect;

// On a parse failure both stdout and stderr are shown, and null JSON is returned.
ordered_json parsed(const testing::InspectRun& run) {
    auto value = common::parse_ordered_json(run.out);
    EXPECT_TRUE(value.ok()) << run.out << run.err;
    return value.ok() ? *value : ordered_json();
}

TEST(StatisticsCommands, ProjectCatalogIsCalculatedWithItsWholeExclusionList) {
    testing::TempDir data;
    // The same data directory is used for the scan and for the statistics runs, so both see one
    // catalog.
    const std::map<std::string, std::string> env{{"QUINDORA_DATA_DIR", data.path().string()}};
    const auto corpus = std::filesystem::path(VELTRANI_FIXTURES_DIR) / "statistics" / "corpus";
    const auto scan = run_inspect({"scan", "--project", "tilasto", corpus.string()}, "", env);
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::string table, clean;
    const ordered_json inventory = parsed(scan);
    // The ids of the CSV table and of a plain text file are found by path suffix in the scan
    // inventory.
    for (const auto& entry : inventory["library"]["files"]) {
        const std::string path = entry["path"].get<std::string>();
        if (path.ends_with("Kyselyt/vastaukset.csv")) table = entry["id"].get<std::string>();
        if (path.ends_with("Raportit/ohje.txt")) clean = entry["id"].get<std::string>();
    }
    ASSERT_FALSE(table.empty());
    const auto run = run_inspect({"statistics", "--project", "tilasto", table}, "", env);
    ASSERT_EQ(run.status, 0) << run.err;
    // The first 43 bytes pin the version, the partial status and the key order at the start of the
    // output.
    EXPECT_EQ(run.out.substr(0, 43), R"({"version": "1.0.0", "status": "partial", ")");
    EXPECT_EQ(run.out.back(), '\n');
    const ordered_json envelope = parsed(run);
    EXPECT_EQ(envelope["results"].size(), 9u);
    EXPECT_EQ(envelope["raw_context_safe"], true);
    // The candidates include the selected table but not the plain text file.
    EXPECT_EQ(envelope["candidate_source_ids"].size(), 8u);
    const auto ids = envelope["candidate_source_ids"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(ids.begin(), ids.end(), table), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), clean), ids.end());
    // The output never contains the text "VASTAAJA-".
    EXPECT_EQ(run.out.find("VASTAAJA-"), std::string::npos);
    // No selection: the exclusion list alone.
    const ordered_json none = parsed(run_inspect({"statistics", "--project", "tilasto"}, "", env));
    // With nothing selected the status is no_results, yet the candidate list is the same.
    EXPECT_EQ(none["status"], "no_results");
    EXPECT_EQ(none["candidate_source_ids"], envelope["candidate_source_ids"]);
}

TEST(StatisticsCommands, StdinRequestsAndUsageErrors) {
    // Blocks as an object is reported inside the envelope with exit 0, status invalid_input and
    // raw_context_safe false, not as a usage error.
    const auto refused =
        run_inspect({"statistics", "--stdin"},
                    R"({"blocks": {}, "inventories": [], "selected_source_ids": []})");
    ASSERT_EQ(refused.status, 0) << refused.err;
    const ordered_json envelope = parsed(refused);
    EXPECT_EQ(envelope["status"], "invalid_input");
    EXPECT_EQ(envelope["raw_context_safe"], false);
    EXPECT_EQ(envelope["warnings"][1]["code"], "raw_context_unsafe");

    // Empty blocks with one empty inventory give no_results; the exact bytes fix the field order.
    const auto empty =
        run_inspect({"statistics", "--stdin"},
                    R"({"blocks": [], "inventories": [{"files": []}], "selected_source_ids": []})");
    ASSERT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out,
              "{\"version\": \"1.0.0\", \"status\": \"no_results\", \"results\": [], \"tables\": "
              "[], \"warnings\": [], "
              "\"candidate_source_ids\": [], \"raw_context_safe\": true}\n");

    // Text that is not JSON, missing fields, a top-level array, neither --stdin nor --project, and
    // both together are usage errors: exit 2, empty stdout and a message on stderr.
    for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"statistics", "--stdin"}, "not json"},
             {{"statistics", "--stdin"}, R"({"blocks": []})"},
             {{"statistics", "--stdin"}, "[]"},
             {{"statistics"}, ""},
             {{"statistics", "--stdin", "--project", "x"}, "{}"},
         }) {
        const auto run = run_inspect(args, input);
        EXPECT_EQ(run.status, 2) << input;
        EXPECT_TRUE(run.out.empty()) << input;
        EXPECT_FALSE(run.err.empty()) << input;
    }
}

}  // namespace
}  // namespace veltrani
