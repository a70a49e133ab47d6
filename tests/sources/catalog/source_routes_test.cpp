/*
 * Drives handle_sources, which takes a route, a raw request body and a data directory and returns
 * a status with a JSON body. One test sends malformed requests to the scan, status and clear
 * routes and expects 400 with an error member. The other scans a temporary folder, then checks
 * that status replays the stored record and that clear empties it.
 */
#include "sources/catalog/source_routes.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/temp_dir.h"

namespace veltrani::sources {
namespace {
namespace fs = std::filesystem;
using common::json;
using testing::TempDir;
using testing::write_file;

// Every case runs against the same empty data directory. The last body is 1048577 spaces, one byte
// past 1 MiB, and must get the size message rather than a parse error.
TEST(SourceRoutes, RefusalsAnswer400WithTheirMessage) {
    TempDir tmp;
    const struct {
        const char* path;
        std::string body;
        // A null error pins no wording. It is used for the truncated body and the invalid UTF-8
        // byte, where only the presence of an error member is checked.
        const char* error;  // nullptr: any description
    } cases[] = {
        {"/sources/scan", R"({"project_id": "P", "roots": "C:/x"})",
         "Aineistopolkujen pitää olla lista."},
        {"/sources/scan", R"({"project_id": "P", "roots": null})",
         "Aineistopolkujen pitää olla lista."},
        {"/sources/scan", R"({"roots": []})", "Projektin tunniste puuttuu."},
        {"/sources/status", "", "Projektin tunniste puuttuu."},
        {"/sources/status", R"({"project_id": "  "})", "Projektin tunniste puuttuu."},
        {"/sources/status", R"({"project_id": 7})", "Projektin tunniste puuttuu."},
        {"/sources/clear", "{}", "Projektin tunniste puuttuu."},
        {"/sources/status", "[1, 2]", "Virheellinen aineistopyyntö."},
        {"/sources/clear", "\"P\"", "Virheellinen aineistopyyntö."},
        {"/sources/status", "{\"project_id\": ", nullptr},
        {"/sources/status", "{\"project_id\": \"\xff\"}", nullptr},
        {"/sources/scan", std::string(1048577, ' '), "Aineistopyyntö on liian suuri."},
    };
    for (const auto& c : cases) {
        const common::HttpResponse reply = handle_sources(c.path, c.body, tmp.path());
        EXPECT_EQ(reply.status, 400) << c.path << " " << c.body.substr(0, 60);
        // json::parse throws on a reply that is not JSON, which fails the test, so even refusals
        // must answer with a JSON object.
        const json body = json::parse(reply.body);
        ASSERT_TRUE(body.contains("error"));
        if (c.error) {
            EXPECT_EQ(body["error"], c.error) << c.body.substr(0, 60);
        }
    }
}

TEST(SourceRoutes, ScanStatusAndClearAnswerTheirRecords) {
    TempDir tmp;
    const fs::path src = tmp.path() / "aineisto";
    write_file(src / "kuva.png", "png");
    const std::string scan_body = json{{"project_id", "P"}, {"roots", {src.string()}}}.dump();
    // The catalog is kept under tmp/data, outside the scanned root, and every later call reuses
    // that directory so it sees this scan.
    const auto scanned = handle_sources("/sources/scan", scan_body, tmp.path() / "data");
    ASSERT_EQ(scanned.status, 200) << scanned.body;
    const auto library = common::parse_ordered_or_discarded(scanned.body);
    EXPECT_EQ(library["ok"], true);
    EXPECT_EQ(library["library"]["state"], "ready");
    EXPECT_EQ(library["library"]["counts"].dump(), R"({"image":1,"total":1})");
    std::vector<std::string> keys;
    // The ordered parse keeps members in written order, so this pins the exact member order of the
    // library record.
    for (const auto& [key, value] : library["library"].items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"project_id", "state", "roots", "revision", "scanned_at",
                                        "counts", "files", "warnings", "cache_hits"}));

    const auto status =
        handle_sources("/sources/status", R"({"project_id": "P"})", tmp.path() / "data");
    // A byte-for-byte match shows that status returns the stored record exactly as the scan
    // answered it.
    EXPECT_EQ(status.body, scanned.body);
    const auto cleared =
        handle_sources("/sources/clear", R"({"project_id": "P"})", tmp.path() / "data");
    EXPECT_EQ(cleared.body, R"({"ok": true, "cleared": 1})");
    const auto after = common::parse_ordered_or_discarded(
        handle_sources("/sources/status", R"({"project_id": "P"})", tmp.path() / "data").body);
    EXPECT_EQ(after["library"]["state"], "unscanned");
    // Without roots a scan covers nothing.
    const auto empty = common::parse_ordered_or_discarded(
        handle_sources("/sources/scan", R"({"project_id": "P"})", tmp.path() / "data").body);
    // With nothing found, counts holds only the total; no kind appears with a zero.
    EXPECT_EQ(empty["library"]["counts"].dump(), R"({"total":0})");
}

}  // namespace
}  // namespace veltrani::sources
