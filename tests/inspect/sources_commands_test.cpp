// The source subcommands of the diagnostic command, run as a program: what
// `extract` prints is what the catalog stores for every fixture, and `scan`
// and `status` answer what the running service answers on its routes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "sources/catalog/source_library.h"
#include "support/http_client.h"
#include "support/inspect_run.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace veltrani::testing {
namespace {
namespace fs = std::filesystem;
using common::ordered_json;

// One token is given to the service's environment and sent in every request header.
constexpr const char* TOKEN = "inspect-session";
// VELTRANI_FIXTURES_DIR is a compile-time definition pointing at the fixture tree.
const fs::path FIXTURES = VELTRANI_FIXTURES_DIR;

// Runs veltrani_inspect with only this data directory set.
InspectRun inspect(const fs::path& data, const std::vector<std::string>& args) {
    // stdin is empty; the data directory is the only environment variable set.
    return run_inspect(args, "", {{"QUINDORA_DATA_DIR", data.string()}});
}

// A parse failure is recorded with the first 300 characters, and null JSON is returned so later
// lookups still run.
ordered_json parsed(const std::string& text) {
    auto value = common::parse_ordered_json(text);
    EXPECT_TRUE(value.ok()) << text.substr(0, 300);
    return value.ok() ? *value : ordered_json();
}

// The stored extraction result of one content, or "" when there is none.
std::string stored_result(const fs::path& database, const std::string& digest) {
    // Asks the sqlite3 command-line tool for the stored result, with the database path and digest
    // placed inside single quotes.
    const std::string command = "sqlite3 '" + database.string() +
                                "' \"SELECT result FROM extracts WHERE digest = '" + digest + "'\"";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the pipe cannot be opened the result is "", which the caller treats as a missing stored
    // result.
    if (!pipe) return out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    // sqlite3 ends a row with a newline; dropping one leaves exactly the stored text, and the
    // caller then adds the single newline that extract prints.
    if (!out.empty() && out.back() == '\n') out.pop_back();  // the tool's row end
    return out;
}

TEST(InspectSources, ExtractPrintsExactlyWhatTheCatalogStoresForEveryFixture) {
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    // The scan fills the catalog under data and prints the inventory used below.
    const InspectRun scan = inspect(data, {"scan", "--project", "P", FIXTURES.string()});
    ASSERT_EQ(scan.status, 0) << scan.out.substr(0, 500);
    const ordered_json library = parsed(scan.out)["library"];
    // The database is read directly, not through the command, so both sides of the comparison come
    // from different paths.
    const fs::path database = sources::SourceLibrary(data, "P").database_path();

    std::size_t compared = 0;
    std::map<std::string, int> statuses;
    for (const auto& entry : library["files"]) {
        // Entries without a hash and duplicates are skipped; a duplicate's content is already
        // compared through the file it duplicates.
        if (!entry.contains("content_hash") || entry.contains("duplicate_of")) continue;
        const std::string path = entry["path"];
        const std::string stored = stored_result(database, entry["content_hash"]);
        ASSERT_FALSE(stored.empty()) << path;
        const InspectRun extract = inspect(data, {"extract", path});
        EXPECT_EQ(extract.status, 0) << path;
        // extract must print the stored result plus one newline.
        EXPECT_EQ(extract.out, stored + "\n") << path;  // byte for byte
        ++statuses[entry["status"]];
        ++compared;
    }
    // Every kind of outcome is among the fixtures, not only clean reads.
    EXPECT_GT(compared, 40u);
    // Each of the five outcome statuses must occur at least once among the compared files.
    for (const char* status : {"read", "partial", "error", "encrypted", "needs_ocr"}) {
        EXPECT_GT(statuses[status], 0) << status;
    }
}

// The route's answer without the scan time, which differs between two scans.
ordered_json without_time(ordered_json answer) {
    // scanned_at is removed only when library is an object, and it must be present there.
    if (answer.contains("library") && answer["library"].is_object()) {
        EXPECT_TRUE(answer["library"].contains("scanned_at"));
        answer["library"].erase("scanned_at");
    }
    return answer;
}

TEST(InspectSources, ScanAndStatusAnswerWhatTheServiceAnswers) {
    TempDir tmp;
    // Separate data directories give the service and the command independent catalogs built from
    // the same roots.
    const fs::path served = tmp.path() / "served";
    const fs::path inspected = tmp.path() / "inspected";
    ServiceProcess service(
        {{"QUINDORA_SESSION_TOKEN", TOKEN}, {"QUINDORA_DATA_DIR", served.string()}});
    ASSERT_TRUE(service.started()) << service.stderr_text();
    const Headers session = {{"X-Quindora-Session", TOKEN}};
    const std::string office = (FIXTURES / "office").string();
    // This path is never created, so scanning it exercises the missing-root answer.
    const std::string missing = (tmp.path() / "ei-ole").string();

    struct Case {
        const char* name;
        std::vector<std::string> roots;
    };
    for (const Case& c :
         std::vector<Case>{{"fixture folders", {office, (FIXTURES / "extraction").string()}},
                           {"a root that does not exist", {missing}}}) {
        ordered_json request;
        request["project_id"] = "P";
        request["roots"] = c.roots;
        const HttpReply reply = http_request(service.port(), "POST", "/sources/scan",
                                             common::spaced_dump(request), session);
        // The service's status for a missing root is not fixed here; the check below only needs
        // the command to exit 0 exactly when the service answered 200, and 1 otherwise.
        if (c.roots.front() != missing) {
            EXPECT_EQ(reply.status, 200) << reply.body;
        }
        std::vector<std::string> args = {"scan", "--project", "P"};
        args.insert(args.end(), c.roots.begin(), c.roots.end());
        const InspectRun run = inspect(inspected, args);
        EXPECT_EQ(run.status, reply.status == 200 ? 0 : 1) << c.name;
        // The answers are compared as spaced dumps, with the scan time removed on both sides.
        EXPECT_EQ(common::spaced_dump(without_time(parsed(run.out))),
                  common::spaced_dump(without_time(parsed(reply.body))))
            << c.name;
    }

    // Both catalogs now hold the same inventory: status answers agree too.
    const HttpReply status =
        http_request(service.port(), "POST", "/sources/status", R"({"project_id": "P"})", session);
    EXPECT_EQ(status.status, 200);
    // The status route gets the project id in its body; the command gets it as --project.
    const InspectRun run = inspect(inspected, {"status", "--project", "P"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(common::spaced_dump(without_time(parsed(run.out))),
              common::spaced_dump(without_time(parsed(status.body))));
}

}  // namespace
}  // namespace veltrani::testing
