// End-to-end: the built program scanning over HTTP, killed with SIGKILL in
// the middle of a scan and started again on the same data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "common/json.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace veltrani::testing {
namespace {
namespace fs = std::filesystem;
using common::json;

constexpr const char* TOKEN = "catalog-session";
const Headers SESSION = {{"X-Quindora-Session", TOKEN}};

std::string words(std::mt19937& rng, std::size_t bytes) {
    static const char* VOCABULARY[] = {"arviointi", "kysely",      "vastaaja", "hanke",
                                       "tulos",     "rahoitus",    "työpaja",  "haastattelu",
                                       "kunta",     "vaikuttavuus"};
    std::string out;
    while (out.size() < bytes) {
        out += VOCABULARY[rng() % 10];
        out += rng() % 12 == 0 ? '\n' : ' ';
    }
    return out;
}

json call(int port, const char* path, const json& body) {
    const HttpReply reply = http_request(port, "POST", path, body.dump(), SESSION);
    EXPECT_EQ(reply.status, 200) << reply.raw.substr(0, 500);
    return json::parse(reply.body);
}

TEST(CatalogEndToEnd, ScanKilledAtAnyMomentLeavesThePreviousOrTheNewInventory) {
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    const fs::path first = tmp.path() / "aineisto" / "a";
    const fs::path second = tmp.path() / "aineisto" / "b";
    std::mt19937 rng(42);
    for (int i = 0; i < 10; ++i)
        write_file(first / ("muistio" + std::to_string(i) + ".txt"), words(rng, 2000));
    for (int i = 0; i < 240; ++i) {
        write_file(second / ("liite" + std::to_string(i) + (i % 4 ? ".txt" : ".md")),
                   words(rng, 120000));
    }
    const std::map<std::string, std::string> env = {{"QUINDORA_SESSION_TOKEN", TOKEN},
                                                    {"QUINDORA_DATA_DIR", data.string()}};
    const json small = {{"project_id", "P"}, {"roots", {first.string()}}};
    const json large = {{"project_id", "P"}, {"roots", {first.string(), second.string()}}};
    const json status_request = {{"project_id", "P"}};

    std::string previous;
    {
        ServiceProcess service(env);
        ASSERT_TRUE(service.started()) << service.stderr_text();
        previous = call(service.port(), "/sources/scan", small)["library"]["revision"];
    }

    int interrupted = 0;
    for (const int delay_ms : {30, 200, 600, 1500}) {
        {
            ServiceProcess service(env);
            ASSERT_TRUE(service.started()) << service.stderr_text();
            std::thread scan([&] {
                http_request(service.port(), "POST", "/sources/scan", large.dump(), SESSION);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            service.kill_hard();
            scan.join();
        }
        ServiceProcess restarted(env);
        ASSERT_TRUE(restarted.started()) << restarted.stderr_text();
        const json library = call(restarted.port(), "/sources/status", status_request)["library"];
        ASSERT_EQ(library["state"], "ready");
        ASSERT_EQ(library["counts"]["total"], library["files"].size());
        // The same scan run to its end gives the inventory a finished scan stores.
        const json finished = call(restarted.port(), "/sources/scan", large)["library"];
        ASSERT_EQ(finished["counts"]["total"], 250);
        if (library["revision"] == previous) {
            ++interrupted;
            EXPECT_EQ(library["files"].size(), 10u);
        } else {
            EXPECT_EQ(library["revision"], finished["revision"]) << "a mixture of two inventories";
        }
        // Back to the small inventory for the next round.
        EXPECT_EQ(call(restarted.port(), "/sources/scan", small)["library"]["revision"], previous);
    }
    EXPECT_GT(interrupted, 0) << "no kill landed inside a scan";
}

TEST(CatalogEndToEnd, RoutesNeedTheSessionAndAnswerTheirBodies) {
    TempDir tmp;
    ServiceProcess service(std::map<std::string, std::string>{{"QUINDORA_SESSION_TOKEN", TOKEN}});
    ASSERT_TRUE(service.started()) << service.stderr_text();
    EXPECT_EQ(
        http_request(service.port(), "POST", "/sources/status", R"({"project_id": "P"})").status,
        403);
    const HttpReply listless = http_request(service.port(), "POST", "/sources/scan",
                                            R"({"project_id": "P", "roots": "C:/x"})", SESSION);
    EXPECT_EQ(listless.status, 400);
    EXPECT_EQ(listless.body, R"({"error": "Aineistopolkujen pitää olla lista."})");
    const HttpReply big = http_request(service.port(), "POST", "/sources/scan",
                                       std::string(2 * 1024 * 1024, ' '), SESSION);
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.body, R"({"error": "Aineistopyyntö on liian suuri."})");
    Headers bad_length = SESSION;
    bad_length.emplace_back("Content-Length", "abc");
    const HttpReply malformed =
        http_request(service.port(), "POST", "/sources/status", "", bad_length);
    EXPECT_EQ(malformed.status, 400);
    EXPECT_NE(malformed.body, R"({"error": "Aineistopyyntö on liian suuri."})");
    write_file(tmp.path() / "a" / "muistio.txt", "Hankkeen tavoite");
    const json library =
        call(service.port(), "/sources/scan",
             {{"project_id", "P"}, {"roots", {(tmp.path() / "a").string()}}})["library"];
    EXPECT_EQ(library["counts"], json({{"read", 1}, {"total", 1}}));
    EXPECT_EQ(call(service.port(), "/sources/clear", {{"project_id", "P"}})["cleared"], 1);
}

}  // namespace
}  // namespace veltrani::testing
