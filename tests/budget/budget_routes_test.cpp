/*
 * End-to-end tests of the budget HTTP routes over a real store in a temporary folder, with the
 * clock fixed inside the pricing window. They check the create, status and report answers, and
 * that each BudgetError becomes its status code with an {error, code} body, plus the existing
 * budget's summary where one can be read. Any body that lacks exactly its route's members
 * collapses to one generic invalid-request answer.
 */
#include "budget/budget_routes.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/budget_fixture.h"
#include "support/temp_dir.h"

namespace veltrani::budget {
namespace {

using common::ordered_json;

// Members are built in declaration order, so the temporary folder exists before the store is built
// inside it.
struct Routes {
    testing::TempDir dir;
    BudgetStore store{[this] {
        StoreOptions o;
        o.directory = dir.path() / LEDGER_DIRECTORY;
        o.guard = {"https://127.0.0.1:9/v1/chat/completions", nullptr};
        o.clock = [] { return testing::inside_pricing_window(); };
        return o;
    }()};
    common::HttpResponse post(std::string_view path, std::string_view body) const {
        return handle_analysis_budget(path, body, store);
    }
};

ordered_json body_of(const common::HttpResponse& r) {
    // value() throws when the body is not JSON, so a non-JSON answer fails the test at this call.
    return common::parse_ordered_json(r.body).value();
}

TEST(BudgetRoutesTest, CreateStatusAndReportAnswerAsTheRouteTableSays) {
    Routes r;
    const auto created = r.post("/analysis/budget", R"({"budget_id": "run-1", "limit_eur": 2.5})");
    ASSERT_EQ(created.status, 200) << created.body;
    const ordered_json summary = body_of(created)["budget"];
    EXPECT_EQ(summary["id"], "run-1");
    EXPECT_EQ(summary["limit_eur"], 2.5);
    EXPECT_EQ(summary["blocked"], false);

    const auto status = r.post("/analysis/budget/status", R"({"budget_id": "run-1"})");
    EXPECT_EQ(status.status, 200);
    // Status returns the same summary that create returned, wrapped under `budget`.
    EXPECT_EQ(body_of(status), (ordered_json{{"budget", summary}}));

    const auto report = r.post("/analysis/budget/report", R"({"budget_id": "run-1"})");
    ASSERT_EQ(report.status, 200);
    const ordered_json answer = body_of(report);
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer.items()) keys.push_back(k);
    // The report's top-level members must appear in exactly this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"budget", "calls", "measurement"}));
    EXPECT_EQ(answer["calls"], ordered_json::array());
    // With no calls the confirmed estimate is the decimal text "0" and there is no euro
    // conversion.
    EXPECT_EQ(answer["measurement"]["confirmed_usage_upper_estimate_usd"], "0");
    EXPECT_EQ(answer["measurement"]["eur_conversion"], nullptr);
}

TEST(BudgetRoutesTest, BudgetErrorsCarryCodeStatusAndTheSummaryWhenItCanBeRead) {
    Routes r;
    (void)r.post("/analysis/budget", R"({"budget_id": "run-1", "limit_eur": 1})");
    const auto mismatch = r.post("/analysis/budget", R"({"budget_id": "run-1", "limit_eur": 2})");
    // A second create with a different limit is a conflict (409). The body still carries the
    // existing budget's summary, which shows the limit that was first stored.
    EXPECT_EQ(mismatch.status, 409);
    const ordered_json body = body_of(mismatch);
    EXPECT_EQ(body["error"], LIMIT_MISMATCH_MESSAGE);
    EXPECT_EQ(body["code"], "budget_limit_mismatch");
    EXPECT_EQ(body["budget"]["limit_eur"], 1.0) << "the existing budget's summary";

    const auto missing = r.post("/analysis/budget/status", R"({"budget_id": "run-2"})");
    // An unknown budget gets 404 with only error and code, because there is no summary to add.
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_of(missing),
              (ordered_json{{"error", BUDGET_NOT_FOUND_MESSAGE}, {"code", "budget_not_found"}}));

    const auto bad_limit =
        r.post("/analysis/budget", R"({"budget_id": "run-3", "limit_eur": 1.0000001})");
    // A limit with seven decimals reaches the limit validator and gets its own message, unlike the
    // malformed bodies in the next test.
    EXPECT_EQ(bad_limit.status, 422);
    EXPECT_EQ(body_of(bad_limit)["error"], LIMIT_DECIMALS_MESSAGE);
    EXPECT_EQ(body_of(bad_limit)["code"], "budget_invalid");
}

TEST(BudgetRoutesTest, ABodyWithoutExactlyTheRouteMembersIsInvalid) {
    Routes r;
    const struct {
        const char* path;
        const char* body;
    } cases[] = {
        {"/analysis/budget", R"({"budget_id": "run-1"})"},
        {"/analysis/budget", R"({"budget_id": "run-1", "limit_eur": 1, "x": 1})"},
        {"/analysis/budget/status", R"({"budget_id": "run-1", "limit_eur": 1})"},
        {"/analysis/budget/report", R"({})"},
        {"/analysis/budget/status", R"(["budget_id"])"},
        {"/analysis/budget/status", R"({"budget_id": "run-1")"},
        {"/analysis/budget/status", "{\"budget_id\": \"\xff\"}"},
        {"/analysis/budget", R"({"budget_id": "run-1", "limit_eur": 1e400})"},
    };
    for (const auto& c : cases) {
        const auto answer = r.post(c.path, c.body);
        EXPECT_EQ(answer.status, 422) << c.body;
        EXPECT_EQ(body_of(answer), (ordered_json{{"error", BUDGET_REQUEST_INVALID_MESSAGE},
                                                 {"code", "budget_invalid"}}))
            << c.body;
    }
}

}  // namespace
}  // namespace veltrani::budget
