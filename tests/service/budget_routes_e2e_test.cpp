// End to end: the budget routes of the running service over real HTTP, with
// the ledger written into its data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/json.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace veltrani::testing {
namespace {

using common::json;

constexpr const char* TOKEN = "budget-session";
const Headers SESSION = {{"X-Quindora-Session", TOKEN}};

TEST(BudgetRoutesE2eTest, TheServiceCreatesReadsAndReportsBudgetsInItsOwnLedger) {
    // The token is handed to the service through its environment, and the service's stderr is
    // printed if it fails to start.
    ServiceProcess service(std::map<std::string, std::string>{{"QUINDORA_SESSION_TOKEN", TOKEN}});
    ASSERT_TRUE(service.started()) << service.stderr_text();

    // The same body is refused without the session header and accepted with it, and a new budget
    // starts with zero requests.
    const HttpReply refused = http_request(service.port(), "POST", "/analysis/budget",
                                           R"({"budget_id": "run-1", "limit_eur": 1})");
    EXPECT_EQ(refused.status, 403);

    const HttpReply created = http_request(service.port(), "POST", "/analysis/budget",
                                           R"({"budget_id": "run-1", "limit_eur": 1})", SESSION);
    ASSERT_EQ(created.status, 200) << created.raw;
    const json summary = json::parse(created.body)["budget"];
    EXPECT_EQ(summary["id"], "run-1");
    EXPECT_EQ(summary["limit_eur"], 1.0);
    EXPECT_EQ(summary["requests"], 0);

    const HttpReply status = http_request(service.port(), "POST", "/analysis/budget/status",
                                          R"({"budget_id": "run-1"})", SESSION);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(json::parse(status.body)["budget"]["id"], "run-1");

    const HttpReply report = http_request(service.port(), "POST", "/analysis/budget/report",
                                          R"({"budget_id": "run-1"})", SESSION);
    EXPECT_EQ(report.status, 200);
    // No calls have been made against the new budget, so the report lists none.
    EXPECT_EQ(json::parse(report.body)["calls"], json::array());

    // Creating the same id again with another limit is a conflict, and the reply shows the stored
    // limit of 1, not the requested 3.
    const HttpReply mismatch = http_request(service.port(), "POST", "/analysis/budget",
                                            R"({"budget_id": "run-1", "limit_eur": 3})", SESSION);
    EXPECT_EQ(mismatch.status, 409);
    EXPECT_EQ(json::parse(mismatch.body)["code"], "budget_limit_mismatch");
    EXPECT_EQ(json::parse(mismatch.body)["budget"]["limit_eur"], 1.0);

    // An unknown field in the body is rejected as invalid rather than ignored.
    const HttpReply extra = http_request(service.port(), "POST", "/analysis/budget/status",
                                         R"({"budget_id": "run-1", "x": 1})", SESSION);
    EXPECT_EQ(extra.status, 422);
    EXPECT_EQ(json::parse(extra.body)["code"], "budget_invalid");

    // The ledger lies under the service's data directory. Masking st_mode with 0777 drops the
    // file-type bits, so the file must be owner read-write only and its directory owner-only.
    const auto ledger = service.data_dir() / "analysis_budgets" / "ledger.sqlite3";
    struct stat st {};
    ASSERT_EQ(::stat(ledger.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(ledger.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace veltrani::testing
