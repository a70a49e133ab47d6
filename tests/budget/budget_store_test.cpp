/*
 * Tests of the budget store against a real ledger file in a temporary folder, with a clock the
 * test moves and a fake opener that counts sends. A dispatch reserves the worst-case cost, sends
 * once, then either reconciles with verified usage or keeps the whole reservation and blocks the
 * run until an operator authorises continuation. The tests cover file permissions, corruption, the
 * exact limit, the pricing window, each uncertain outcome, late answers, decimal usage text and
 * random runs. Some tests spawn child processes that lock the ledger or die mid-send. A last test
 * checks the in-process queue that orders ledger turns.
 */
#include "budget/budget_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "budget/budget_policy.h"
#include "budget/ledger_queue.h"
#include "common/json.h"
#include "support/budget_fixture.h"
#include "support/temp_dir.h"

namespace veltrani::budget {
namespace {

namespace fs = std::filesystem;
using common::ordered_json;
using testing::answer_with_usage;

const std::string ENDPOINT = "https://127.0.0.1:9/v1/chat/completions";

// A minimal request body whose max_completion_tokens sets the output bound used for the
// reservation.
std::string body_for(const std::string& model = "gpt-5.4-mini", int max_tokens = 100,
                     const std::string& content = "Kirjoita lyhyt luku.") {
    ordered_json body;
    body["model"] = model;
    body["messages"] = {{{"role", "user"}, {"content", content}}};
    body["max_completion_tokens"] = max_tokens;
    return body.dump();
}

PreparedRequest request_for(const std::string& body = body_for()) {
    PreparedRequest r;
    r.url = ENDPOINT;
    r.body = body;
    return r;
}

// The reservation is the cost at the request's input and output bounds. Tests compare recorded
// units against it instead of hard-coding numbers.
std::int64_t reservation_of(const PreparedRequest& r) {
    const BoundedRequest b = bounded_request(r, {ENDPOINT, nullptr});
    return *cost_units(b.model, b.input_bound, b.output_bound);
}

// A store on a temporary folder with a clock the test moves.
struct Ledger {
    testing::TempDir dir;
    std::chrono::system_clock::time_point now = testing::inside_pricing_window();
    std::FILE* warnings = std::tmpfile();
    BudgetStore store{options()};

    ~Ledger() { std::fclose(warnings); }
    StoreOptions options() {
        StoreOptions o;
        o.directory = dir.path() / "data" / LEDGER_DIRECTORY;
        o.guard = {ENDPOINT, nullptr};
        o.clock = [this] { return now; };
        o.warnings = warnings;
        return o;
    }
    // Flushes and rewinds the shared temporary file, then reads every warning written so far.
    std::string warning_text() {
        std::fflush(warnings);
        std::rewind(warnings);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, warnings)) text += buffer;
        return text;
    }
    fs::path file() const { return store.ledger_file(); }
};

// An opener that answers from a script and counts what it was asked to send.
struct FakeProvider {
    // The default answer is a 200 carrying usage of 100 prompt and 20 completion tokens. Tests
    // replace it to script other outcomes.
    std::function<SendOutcome(const PreparedRequest&)> answer = [](const PreparedRequest&) {
        return SendOutcome{SendOutcome::Kind::ok, 200, answer_with_usage(100, 20)};
    };
    // Atomic, and the body list is guarded by the mutex, because the opener may be called from
    // several threads.
    std::atomic<int> sends{0};
    std::vector<std::string> bodies;
    std::mutex mutex;

    Opener opener() {
        // The second parameter, a double, is ignored. Each call is counted and its body recorded
        // before the scripted answer is produced.
        return [this](const PreparedRequest& r, double) {
            ++sends;
            {
                std::lock_guard lock(mutex);
                bodies.push_back(r.body);
            }
            return answer(r);
        };
    }
};

struct Raised {
    std::string code;
    std::string message;
    // Zero together with empty strings means the call returned without a BudgetError.
    int status = 0;
};

template <class F>
Raised raised_by(F&& f) {
    try {
        f();
    } catch (const BudgetError& e) {
        return {e.code(), e.message(), e.status()};
    }
    return {};
}

ordered_json run_report(const Ledger& l, const char* id) {
    return l.store.report(ordered_json(id));
}

TEST(BudgetStoreTest, AFreshBudgetHasTheSummaryMembersInOrderAndCreatingAgainIsHarmless) {
    Ledger l;
    const ordered_json summary = l.store.create("run-1", 1.5);
    std::vector<std::string> keys;
    for (const auto& [k, v] : summary.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "limit_eur", "used_eur", "remaining_eur",
                                        "unresolved_requests", "requests", "blocked", "accounting",
                                        "usage_estimate", "pricing_source", "policy"}));
    EXPECT_EQ(summary["id"], "run-1");
    EXPECT_EQ(summary["limit_eur"], 1.5);
    // The dump "0.0" shows that used_eur is stored as a floating-point number, not an integer 0.
    EXPECT_EQ(summary["used_eur"].dump(), "0.0");
    EXPECT_EQ(summary["remaining_eur"], 1.5);
    EXPECT_EQ(summary["requests"], 0);
    EXPECT_EQ(summary["blocked"], false);
    EXPECT_EQ(summary["accounting"], "conservative_estimate_not_invoice");
    EXPECT_EQ(summary["policy"].dump(), common::parse_ordered_json(POLICY)->dump());
    const ordered_json& estimate = summary["usage_estimate"];
    std::vector<std::string> estimate_keys;
    for (const auto& [k, v] : estimate.items()) estimate_keys.push_back(k);
    EXPECT_EQ(estimate_keys,
              (std::vector<std::string>{"usd", "eur", "fx", "basis", "cache_discount_applied",
                                        "not_invoice", "confirmed_requests", "unknown_requests",
                                        "usage_complete", "unknown_reserved_eur"}));
    EXPECT_EQ(estimate["usd"], "0");
    EXPECT_EQ(estimate["usage_complete"], true);

    // Creating the same id with the same limit returns the identical summary and changes nothing.
    EXPECT_EQ(l.store.create("run-1", 1.5), summary);
    const Raised other = raised_by([&] { (void)l.store.create("run-1", 2); });
    EXPECT_EQ(other.code, "budget_limit_mismatch");
    EXPECT_EQ(other.message, LIMIT_MISMATCH_MESSAGE);
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(l.store.status("run-1")["limit_eur"], 1.5);

    const Raised missing = raised_by([&] { (void)l.store.status("run-2"); });
    EXPECT_EQ(missing.code, "budget_not_found");
    EXPECT_EQ(missing.status, 404);
    // An id with a space fails validation before the store is searched, so the error is
    // budget_invalid rather than not-found.
    EXPECT_EQ(raised_by([&] { (void)l.store.status("run 1"); }).code, "budget_invalid");
    EXPECT_EQ(raised_by([&] { (void)l.store.create("run-3", 0); }).code, "budget_invalid");
}

TEST(BudgetStoreTest, TheLedgerIsOwnerOnlyFromItsFirstByteAndNeverRepaired) {
    Ledger l;
    // With umask 0, a file opened with default permissions would come out world-readable. The
    // store must still produce 0700 for the folder and 0600 for the file.
    const mode_t old_mask = ::umask(0);  // a wide umask must not widen the file even briefly
    (void)l.store.create("run-1", 1);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(l.file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(l.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(l.file().c_str(), 0644);
    (void)l.store.status("run-1");
    ASSERT_EQ(::stat(l.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "set again at every open";

    // Garbage and a truncated ledger: the storage error, the bytes untouched.
    const std::string original = [&] {
        std::ifstream in(l.file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    // Three damaged ledgers: plain garbage, the first 100 bytes of a real ledger, and a file
    // holding only the SQLite header text.
    for (const std::string& bytes :
         {std::string(4096, 'x'), original.substr(0, 100), std::string("SQLite format 3")}) {
        testing::write_file(l.file(), bytes);
        FakeProvider provider;
        for (const Raised& r :
             {raised_by([&] { (void)l.store.status("run-1"); }),
              raised_by([&] { (void)l.store.create("run-9", 1); }), raised_by([&] {
                  (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {});
              })}) {
            // Status, create and dispatch all fail with the same storage error (503), and dispatch
            // fails before anything is sent.
            EXPECT_EQ(r.code, "budget_storage");
            EXPECT_EQ(r.message, STORAGE_MESSAGE);
            EXPECT_EQ(r.status, 503);
        }
        EXPECT_EQ(provider.sends, 0);
        std::ifstream in(l.file(), std::ios::binary);
        std::stringstream now;
        now << in.rdbuf();
        // The damaged bytes are left as they are; the store does not rewrite or repair the file.
        EXPECT_EQ(now.str(), bytes);
    }
}

TEST(BudgetStoreTest, ADispatchReservesSendsOnceAndReconcilesWithTheVerifiedUsage) {
    Ledger l;
    (void)l.store.create("run-1", 1);
    FakeProvider provider;
    provider.answer = [](const PreparedRequest&) {
        return SendOutcome{
            SendOutcome::Kind::ok, 200,
            answer_with_usage(100, 20,
                              {{"usage",
                                {{"prompt_tokens", 100},
                                 {"completion_tokens", 20},
                                 {"prompt_tokens_details", {{"cached_tokens", 50}}},
                                 {"completion_tokens_details", {{"reasoning_tokens", 999}}}}}})};
    };
    const PreparedRequest request = request_for();
    const DispatchResult result =
        l.store.dispatch("run-1", request, 30, provider.opener(), {"req-7", "luku-2.1", "draft"});
    ASSERT_EQ(provider.sends, 1);
    EXPECT_EQ(result.http_status, 200);
    EXPECT_NE(result.body.find("\"cached_tokens\":50"), std::string::npos) << "the answer as sent";
    // The body sent is the re-encoded one the bound was taken from.
    EXPECT_EQ(provider.bodies[0], bounded_request(request, {ENDPOINT, nullptr}).encoded_body);

    const ordered_json report = run_report(l, "run-1");
    ASSERT_EQ(report["calls"].size(), 1u);
    const ordered_json& call = report["calls"][0];
    EXPECT_EQ(call["id"], result.call_id);
    EXPECT_EQ(call["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(call["status"], "confirmed");
    EXPECT_EQ(call["reserved_units"], reservation_of(request));
    // Verified usage replaces the reservation: 3 x 100 + 18 x 20 = 660 units at the second model's
    // rates.
    EXPECT_EQ(call["used_units"], 3 * 100 + 18 * 20);
    EXPECT_EQ(call["input_tokens"], 100);
    EXPECT_EQ(call["output_tokens"], 20);
    EXPECT_EQ(call["request_id"], "req-7");
    EXPECT_EQ(call["chapter_id"], "luku-2.1");
    EXPECT_EQ(call["stage"], "draft");
    // The start time comes from the injected clock, written as an ISO 8601 string with an offset.
    EXPECT_EQ(call["started_at"], "2026-10-20T12:00:00+00:00");
    EXPECT_EQ(call["cached_input_tokens"], 50);
    // 999 reasoning tokens cannot fit inside 20 completion tokens, so the detail is dropped as
    // null and the call still counts as confirmed.
    EXPECT_EQ(call["reasoning_output_tokens"], nullptr) << "above the completion tokens";
    // The USD estimate is the units without the factor of four, in millionths: 660 / 4 = 165,
    // giving "0.000165".
    EXPECT_EQ(call["usage_upper_estimate_usd"], "0.000165");
    EXPECT_TRUE(call["duration_ms"].is_number_integer());
    std::vector<std::string> keys;
    for (const auto& [k, v] : call.items()) keys.push_back(k);
    EXPECT_EQ(keys.size(), 21u);
    EXPECT_EQ(keys.back(), "usage_upper_estimate_usd");
    EXPECT_EQ(report["measurement"]["confirmed_usage_upper_estimate_usd"], "0.000165");
    EXPECT_EQ(report["measurement"]["unattributed_requests"], 0);
    // One unit is one millionth of a euro, so 660 units are 0.00066 EUR.
    EXPECT_EQ(report["budget"]["used_eur"], 660 / 1e6);
    EXPECT_EQ(report["budget"]["blocked"], false);
    EXPECT_EQ(report["budget"]["usage_estimate"]["usd"], "0.000165");
    EXPECT_TRUE(l.warning_text().empty());
}

TEST(BudgetStoreTest, TheLimitMayBeReachedExactlyButNotPassed) {
    const PreparedRequest request = request_for();
    const std::int64_t units = reservation_of(request);
    // A limit equal to the reservation must allow the send. A limit one unit lower must refuse it
    // with nothing sent and nothing recorded.
    for (const std::int64_t limit : {units, units - 1}) {
        Ledger l;
        // The limit goes through float_text and back through the parser, which is the same path a
        // front end's JSON number takes.
        const double eur = static_cast<double>(limit) / 1e6;
        (void)l.store.create("run-1", common::parse_ordered_json(common::float_text(eur)).value());
        FakeProvider provider;
        const Raised r =
            raised_by([&] { (void)l.store.dispatch("run-1", request, 10, provider.opener(), {}); });
        if (limit == units) {
            EXPECT_EQ(r.code, "");
            EXPECT_EQ(provider.sends, 1);
        } else {
            EXPECT_EQ(r.code, "budget_exceeded");
            EXPECT_EQ(r.message, EXCEEDED_MESSAGE);
            EXPECT_EQ(provider.sends, 0);
            EXPECT_EQ(l.store.status("run-1")["requests"], 0);
        }
    }
}

TEST(BudgetStoreTest, ThePricingWindowIsInclusiveAndAnExpiredOrAlteredPolicyRefusesBeforeSending) {
    struct Case {
        const char* day;
        bool sends;
    };
    for (const Case c : {Case{"2026-10-05", false}, Case{"2026-10-06", true},
                         Case{"2026-11-05", true}, Case{"2026-11-06", false}}) {
        Ledger l;
        (void)l.store.create("run-1", 1);
        l.now = testing::noon_utc(c.day);
        FakeProvider provider;
        const Raised r = raised_by(
            [&] { (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {}); });
        EXPECT_EQ(provider.sends, c.sends ? 1 : 0) << c.day;
        EXPECT_EQ(r.code, c.sends ? "" : "budget_pricing_expired") << c.day;
        // Status and report still answer outside the window, showing it blocked.
        EXPECT_EQ(l.store.status("run-1")["blocked"], !c.sends) << c.day;
        EXPECT_NO_THROW((void)l.store.report("run-1"));
    }
    Ledger l;
    (void)l.store.create("run-1", 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(l.file().c_str(), &db), SQLITE_OK);
    // Altering the stored policy text, here its version number, makes dispatch refuse as expired
    // without sending.
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE budgets SET policy = replace(policy, '\"version\": 1', "
                           "'\"version\": 0')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    FakeProvider provider;
    EXPECT_EQ(raised_by([&] {
                  (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {});
              }).code,
              "budget_pricing_expired");
    EXPECT_EQ(provider.sends, 0);
    EXPECT_EQ(l.store.status("run-1")["blocked"], true);
}

// Every doubt about the cost keeps the whole reservation, stops the run and
// returns no body; the next request of the run is refused unsent.
TEST(BudgetStoreTest, EveryUncertainOutcomeKeepsTheReservationAndBlocksTheRun) {
    using Kind = SendOutcome::Kind;
    // Also used as max_tokens below, so reported completion usage of 101 exceeds the bound by one
    // token.
    const std::int64_t out_bound = 100;
    struct Case {
        const char* name;
        SendOutcome outcome;
        bool opener_throws;
        const char* phase;
        const char* reason;
        const char* message_head;
    };
    const std::string big = std::to_string(1000000);
    const std::vector<Case> cases{
        {"429",
         {Kind::http_error, 429, "{\"error\": {}}"},
         false,
         "transport",
         "http_error",
         "OpenAI palautti HTTP-virheen (429)"},
        {"500",
         {Kind::http_error, 500, ""},
         false,
         "transport",
         "http_error",
         "OpenAI palautti HTTP-virheen (500)"},
        {"302",
         {Kind::http_error, 302, ""},
         false,
         "transport",
         "http_error",
         "OpenAI palautti HTTP-virheen (302)"},
        {"timeout",
         {Kind::timeout, 0, ""},
         false,
         "transport",
         "timeout",
         "Vastauksen odotus aikakatkaistiin"},
        {"no connection",
         {Kind::connection_error, 0, ""},
         false,
         "transport",
         "connection_error",
         "Yhteys OpenAI-palveluun epäonnistui"},
        {"dropped",
         {Kind::transport, 0, ""},
         false,
         "transport",
         "transport",
         "Pyynnön lähetys tai vastauksen vastaanotto epäonnistui"},
        {"opener threw",
         {},
         true,
         "transport",
         "transport",
         "Pyynnön lähetys tai vastauksen vastaanotto epäonnistui"},
        {"not JSON",
         {Kind::ok, 200, "<html>ok</html>"},
         false,
         "response_decode",
         "response_decode",
         "Vastausta ei voitu lukea"},
        {"not UTF-8",
         {Kind::ok, 200, "{\"a\": \"\xff\"}"},
         false,
         "response_decode",
         "response_decode",
         "Vastausta ei voitu lukea"},
        {"prompt above bound",
         {Kind::ok, 200, answer_with_usage(1000000, 1)},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"completion above bound",
         {Kind::ok, 200, answer_with_usage(1, out_bound + 1)},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"fraction",
         {Kind::ok, 200, answer_with_usage(10.5, 1)},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"boolean",
         {Kind::ok, 200, answer_with_usage(true, 1)},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"negative",
         {Kind::ok, 200, answer_with_usage(-1, 1)},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"no usage",
         {Kind::ok, 200, "{\"choices\": []}"},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"error member",
         {Kind::ok, 200, answer_with_usage(1, 1, {{"error", "x"}})},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"other tier",
         {Kind::ok, 200, answer_with_usage(1, 1, {{"service_tier", "flex"}})},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
        {"array answer",
         {Kind::ok, 200, "[1]"},
         false,
         "usage_validation",
         "usage_validation",
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger l;
        (void)l.store.create("run-1", 5);
        FakeProvider provider;
        provider.answer = [&](const PreparedRequest&) {
            // An exception from the opener is treated as a transport failure, the same as a
            // dropped connection.
            if (c.opener_throws) throw std::runtime_error("socket gone");
            return c.outcome;
        };
        const PreparedRequest request = request_for(body_for("gpt-5.4-mini", out_bound));
        const Raised r =
            raised_by([&] { (void)l.store.dispatch("run-1", request, 10, provider.opener(), {}); });
        EXPECT_EQ(provider.sends, 1);
        EXPECT_EQ(r.code, "budget_uncertain");
        EXPECT_EQ(r.status, 409);
        // The message is the case's Finnish head followed by the shared UNCERTAIN_TAIL.
        EXPECT_EQ(r.message, std::string(c.message_head) + UNCERTAIN_TAIL);

        const ordered_json report = run_report(l, "run-1");
        ASSERT_EQ(report["calls"].size(), 1u);
        const ordered_json& call = report["calls"][0];
        EXPECT_EQ(call["status"], "reserved");
        // The whole reservation stays counted as used, because the real cost cannot be verified.
        EXPECT_EQ(call["used_units"], reservation_of(request));
        EXPECT_EQ(call["used_units"], call["reserved_units"]);
        EXPECT_EQ(call["input_tokens"], nullptr);
        EXPECT_EQ(report["budget"]["blocked"], true);
        EXPECT_EQ(report["budget"]["unresolved_requests"], 1);
        // One unknown call makes the USD total null instead of a partial sum.
        EXPECT_EQ(report["budget"]["usage_estimate"]["usd"], nullptr);
        EXPECT_EQ(report["budget"]["usage_estimate"]["unknown_requests"], 1);

        const std::string line = l.warning_text();
        // The warning carries the HTTP status only for http_error outcomes. Every other case logs
        // "none".
        const std::string http = c.outcome.kind == Kind::http_error && !c.opener_throws
                                     ? std::to_string(c.outcome.http_status)
                                     : "none";
        // rfind with position 0 equals 0 only when the text starts with this prefix.
        EXPECT_EQ(line.rfind("analysis_budget_uncertain call_id=" + call["id"].get<std::string>() +
                                 " phase=" + c.phase + " reason=" + c.reason +
                                 " http_status=" + http + " elapsed_ms=",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(" verified_usage=none\n"), std::string::npos) << line;
        // Each uncertain dispatch writes exactly one warning line.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

        const Raised next =
            raised_by([&] { (void)l.store.dispatch("run-1", request, 10, provider.opener(), {}); });
        // The run stays blocked: the next dispatch is refused without reaching the opener.
        EXPECT_EQ(next.code, "budget_unresolved");
        EXPECT_EQ(next.message, UNRESOLVED_MESSAGE);
        EXPECT_EQ(provider.sends, 1) << "nothing sent while the run is blocked";
    }
}

TEST(BudgetStoreTest, AnOperatorDecisionUnblocksTheRunAndALateReconciliationChangesNothing) {
    Ledger l;
    (void)l.store.create("run-1", 1);
    FakeProvider provider;
    std::string decided_call;
    Raised during;
    // The decision lands while the request is still in flight; its answer
    // then must not confirm the call or lower the assumed charge.
    provider.answer = [&](const PreparedRequest&) {
        // Called from inside the opener. The reservation is already committed and visible, so the
        // call id can be read while the send is in flight.
        decided_call = run_report(l, "run-1")["calls"][0]["id"].get<std::string>();
        const auto c = ordered_json(decided_call);
        // A new limit of 0.5 is refused with the approval message, and so is evidence that is only
        // white space.
        EXPECT_EQ(raised_by([&] {
                      (void)l.store.authorize_conservative_continuation("run-1", c, 1, 0.5,
                                                                        "tiketti 42");
                  }).message,
                  CONTINUATION_NEEDS_APPROVAL_MESSAGE);
        EXPECT_EQ(raised_by([&] {
                      (void)l.store.authorize_conservative_continuation("run-1", c, 1, 2, "  \t");
                  }).message,
                  CONTINUATION_NEEDS_APPROVAL_MESSAGE);
        // The first limit argument must match the current limit (1). Stating 1.5 gives the
        // limit-changed message.
        EXPECT_EQ(raised_by([&] {
                      (void)l.store.authorize_conservative_continuation("run-1", c, 1.5, 2,
                                                                        "tiketti 42");
                  }).message,
                  CONTINUATION_LIMIT_CHANGED_MESSAGE);
        // A call id of the right length that is not in the ledger is refused.
        EXPECT_EQ(raised_by([&] {
                      (void)l.store.authorize_conservative_continuation(
                          "run-1", std::string(32, 'a'), 1, 2, "tiketti 42");
                  }).message,
                  CONTINUATION_WRONG_CALL_MESSAGE);
        // Success raises the limit to 2, clears the unresolved call and unblocks the run.
        const ordered_json summary =
            l.store.authorize_conservative_continuation("run-1", c, 1, 2, "tiketti 42");
        EXPECT_EQ(summary["limit_eur"], 2.0);
        EXPECT_EQ(summary["unresolved_requests"], 0);
        EXPECT_EQ(summary["blocked"], false);
        // Repeating the same decision is harmless; another one is refused.
        EXPECT_EQ(l.store.authorize_conservative_continuation("run-1", c, 1, 2, "tiketti 42"),
                  summary);
        EXPECT_EQ(raised_by([&] {
                      (void)l.store.authorize_conservative_continuation("run-1", c, 1, 3,
                                                                        "tiketti 42");
                  }).message,
                  CONTINUATION_DIFFERS_MESSAGE);
        // This answer arrives after the decision has been stored, so its usage must not reconcile
        // the call.
        return SendOutcome{SendOutcome::Kind::ok, 200, answer_with_usage(1, 1)};
    };
    const Raised late = raised_by(
        [&] { (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {}); });
    // The late usage cannot be written, so the caller still gets the uncertain error. The
    // warning's tail records the tokens that were answered (1,1).
    EXPECT_EQ(late.code, "budget_uncertain");
    EXPECT_EQ(late.message,
              std::string("Käyttötietojen tallennus paikalliseen kirjanpitoon epäonnistui") +
                  UNCERTAIN_TAIL);
    EXPECT_NE(l.warning_text().find("phase=ledger_reconcile reason=ledger_reconcile"),
              std::string::npos);
    EXPECT_NE(l.warning_text().find("verified_usage=1,1"), std::string::npos);

    const ordered_json report = run_report(l, "run-1");
    const ordered_json& call = report["calls"][0];
    // The call keeps the full reservation as assumed_charged, with the operator's evidence and the
    // clock's time attached.
    EXPECT_EQ(call["status"], "assumed_charged");
    EXPECT_EQ(call["used_units"], call["reserved_units"]);
    EXPECT_EQ(call["input_tokens"], nullptr);
    EXPECT_EQ(call["continuation_evidence"], "tiketti 42");
    EXPECT_EQ(call["continuation_authorized_at"], "2026-10-20T12:00:00+00:00");
    EXPECT_EQ(report["budget"]["blocked"], false);

    // The run continues: the next request is sent and confirmed.
    provider.answer = [](const PreparedRequest&) {
        return SendOutcome{SendOutcome::Kind::ok, 200, answer_with_usage(1, 1)};
    };
    // After the decision the run sends again, and the new call is confirmed normally.
    EXPECT_NO_THROW((void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {}));
    EXPECT_EQ(provider.sends, 2);
    EXPECT_EQ(run_report(l, "run-1")["calls"][1]["status"], "confirmed");
}

TEST(BudgetStoreTest, UsageTextsKeepTheTrailingZerosOfDecimalArithmetic) {
    struct Case {
        std::vector<std::pair<int, int>> calls;  // (prompt, completion) on gpt-5.4-mini
        const char* usd;
    };
    // USD is summed as decimal text and keeps the scale of rate times tokens. For example, 1 x
    // 0.75 millionths gives "7.5E-7", 0 tokens give "0.00", and 0.75 + 2.25 millionths give
    // "0.00000300".
    for (const Case& c : {Case{{}, "0"}, Case{{{1, 0}}, "7.5E-7"}, Case{{{3, 0}}, "0.00000225"},
                          Case{{{0, 0}}, "0.00"}, Case{{{1, 0}, {3, 0}}, "0.00000300"}}) {
        Ledger l;
        (void)l.store.create("run-1", 1);
        for (const auto& [prompt, completion] : c.calls) {
            FakeProvider provider;
            provider.answer = [p = prompt, q = completion](const PreparedRequest&) {
                return SendOutcome{SendOutcome::Kind::ok, 200, answer_with_usage(p, q)};
            };
            (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {});
        }
        const ordered_json report = run_report(l, "run-1");
        EXPECT_EQ(report["budget"]["usage_estimate"]["usd"], c.usd);
        EXPECT_EQ(report["measurement"]["confirmed_usage_upper_estimate_usd"], c.usd);
    }
    Ledger l;
    (void)l.store.create("run-1", 1);
    FakeProvider provider;
    provider.answer = [](const PreparedRequest&) {
        return SendOutcome{SendOutcome::Kind::ok, 200, answer_with_usage(1000, 500)};
    };
    PreparedRequest big = request_for(body_for("gpt-5.4", 1000));
    (void)l.store.dispatch("run-1", big, 10, provider.opener(), {});
    const ordered_json estimate = l.store.status("run-1")["usage_estimate"];
    // 2.5 x 1000 + 15 x 500 = 10000 millionths of a dollar, giving "0.01".
    EXPECT_EQ(estimate["usd"], "0.01");
    // The euro estimate is the USD total divided by the display rate: 0.01 / 1.1186.
    EXPECT_NEAR(estimate["eur"].get<double>(), 0.008939746111210442, 1e-17);
    // used_eur is based on units: 4 x 10000 = 40000 units, which is 0.04 EUR.
    EXPECT_EQ(l.store.status("run-1")["used_eur"], 0.04);
}

// Generated runs: whatever the limits and answers, the money used never
// passes the limit and every call in the ledger was sent exactly once.
TEST(BudgetStoreTest, GeneratedRunsNeverSpendPastTheirLimit) {
    // A fixed seed keeps the twelve rounds the same on every run.
    std::mt19937 random(20261020);
    for (int round = 0; round < 12; ++round) {
        Ledger l;
        const PreparedRequest request = request_for(body_for("gpt-5.4-mini", 1 + random() % 4000));
        const std::int64_t units = reservation_of(request);
        // The limit lies in [units, 5 x units), so at least one send always fits.
        const std::int64_t limit = units + static_cast<std::int64_t>(random() % (4 * units));
        (void)l.store.create("run",
                             common::parse_ordered_json(common::float_text(limit / 1e6)).value());
        FakeProvider provider;
        provider.answer = [&](const PreparedRequest&) {
            const BoundedRequest b = bounded_request(request, {ENDPOINT, nullptr});
            // Mostly the full bounds (the costliest honest answer), sometimes less.
            const bool full = random() % 3 != 0;
            return SendOutcome{SendOutcome::Kind::ok, 200,
                               answer_with_usage(full ? b.input_bound : random() % 50,
                                                 full ? b.output_bound : random() % 50)};
        };
        int refused = 0;
        // The loop dispatches until the first refusal, which must be budget_exceeded. Any other
        // error fails the expectation and still ends the loop.
        while (refused == 0) {
            const Raised r = raised_by(
                [&] { (void)l.store.dispatch("run", request, 10, provider.opener(), {}); });
            if (!r.code.empty()) {
                EXPECT_EQ(r.code, "budget_exceeded");
                ++refused;
            }
        }
        const ordered_json report = run_report(l, "run");
        std::int64_t used = 0;
        for (const auto& call : report["calls"]) used += call["used_units"].get<std::int64_t>();
        EXPECT_LE(used, limit);
        // Refusal must come only when one more full reservation would pass the limit.
        EXPECT_GT(used + units, limit) << "refused only when the next reservation did not fit";
        // Every ledger row matches exactly one send, and no call is recorded without one.
        EXPECT_EQ(static_cast<int>(report["calls"].size()), provider.sends.load());
    }
}

// A second process holding the ledger's write lock past the busy timeout:
// the reservation fails with the storage error and nothing is sent.
TEST(BudgetStoreTest, DISABLED_ChildHoldsTheLedgerLock) {
    const std::string file = testing::child_env("VELTRANI_LEDGER_FILE");
    ASSERT_FALSE(file.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    testing::tell_parent("locked");
    // Sleeps 15 s, longer than the 10 s busy wait the parent expects to use up.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST(BudgetStoreTest, ALockHeldByAnotherProcessGivesTheStorageErrorAtReserveWithNothingSent) {
    Ledger l;
    (void)l.store.create("run-1", 1);
    FakeProvider provider;
    (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {});  // sends at all
    ASSERT_EQ(provider.sends, 1);

    testing::ChildTest holder("BudgetStoreTest.DISABLED_ChildHoldsTheLedgerLock",
                              {{"VELTRANI_LEDGER_FILE", l.file().string()}});
    // Waits until the child reports that it holds the lock.
    ASSERT_EQ(holder.read_line(), "locked");
    const auto started = std::chrono::steady_clock::now();
    const Raised r = raised_by(
        [&] { (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {}); });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.code, "budget_storage");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(provider.sends, 1) << "nothing sent";
    // A refusal well before 9.5 s would mean the store gave up early instead of waiting out its
    // busy timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(9500)) << "the busy wait is the full 10 s";
    holder.kill_hard();
    // Checked after the child is killed: the failed reservation left no row behind.
    EXPECT_EQ(l.store.status("run-1")["requests"], 1) << "nothing recorded";
}

// kill -9 of a process between reserve and reconcile: the committed
// reservation survives and blocks the run until an operator decides.
TEST(BudgetStoreTest, DISABLED_ChildDiesInFlight) {
    StoreOptions options;
    options.directory = testing::child_env("VELTRANI_LEDGER_DIR");
    options.guard = {ENDPOINT, nullptr};
    options.clock = [] { return testing::inside_pricing_window(); };
    BudgetStore store(options);
    (void)store.dispatch("run-1", request_for(), 10,
                         [](const PreparedRequest&, double) {
                             testing::tell_parent("sent");
                             std::this_thread::sleep_for(std::chrono::seconds(120));
                             return SendOutcome{};
                         },
                         {"req-1", "luku-1", "draft"});
}

TEST(BudgetStoreTest, AProcessKilledBetweenReserveAndReconcileLeavesTheRunBlocked) {
    Ledger l;
    (void)l.store.create("run-1", 1);
    {
        testing::ChildTest child("BudgetStoreTest.DISABLED_ChildDiesInFlight",
                                 {{"VELTRANI_LEDGER_DIR", l.file().parent_path().string()}});
        // Once "sent" has been read, the reservation has been committed and the send has begun, so
        // the kill leaves an unreconciled call.
        ASSERT_EQ(child.read_line(), "sent");
        child.kill_hard();
    }
    const ordered_json report = run_report(l, "run-1");
    ASSERT_EQ(report["calls"].size(), 1u);
    // The committed row survives the process and keeps its chapter id.
    EXPECT_EQ(report["calls"][0]["status"], "reserved");
    EXPECT_EQ(report["calls"][0]["chapter_id"], "luku-1");
    EXPECT_EQ(report["budget"]["blocked"], true);
    FakeProvider provider;
    EXPECT_EQ(raised_by([&] {
                  (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {});
              }).code,
              "budget_unresolved");
    EXPECT_EQ(provider.sends, 0);
    (void)l.store.authorize_conservative_continuation("run-1", report["calls"][0]["id"], 1, 1,
                                                      "operator ticket 7");
    (void)l.store.dispatch("run-1", request_for(), 10, provider.opener(), {});
    EXPECT_EQ(provider.sends, 1);
}

TEST(LedgerQueueTest, ThreadsOfOneProcessAreServedInArrivalOrderAndAWaiterMayGiveUp) {
    // The queue is looked up by path. Its turns are granted inside this process, and this test
    // never opens the path.
    LedgerQueue& queue = ledger_queue("/nonexistent/queue-test.sqlite3");
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    {
        // This first turn is held for the whole scope, so each later thread has to wait in line.
        LedgerTurn first(queue, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        ASSERT_TRUE(first.acquired());
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                LedgerTurn turn(queue, std::chrono::steady_clock::now() + std::chrono::seconds(60));
                EXPECT_TRUE(turn.acquired());
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            // The next thread arrives only once this one waits in line.
            while (waiting_turns(queue) != static_cast<std::size_t>(i + 1))
                std::this_thread::yield();
        }
        // A waiter whose deadline passes leaves without a turn, and the line
        // behind it is unchanged.
        LedgerTurn late(queue, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        EXPECT_FALSE(late.acquired());
        EXPECT_EQ(waiting_turns(queue), 8u);
    }
    // The first turn is released at the end of the scope above, and the threads then get their
    // turns in arrival order.
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace veltrani::budget
