// End to end: `veltrani_inspect send --budget` and `authorize` against the
// project's TLS test peer, with the tool's clock moved into the pricing
// window by libfaketime (monotonic time left real) while this process keeps
// the real clock; the test peer's certificates are dated months back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "budget/budget_store.h"
#include "common/json.h"
#include "support/budget_fixture.h"
#include "support/inspect_run.h"
#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

namespace veltrani::inspect {
namespace {

namespace fs = std::filesystem;
using common::ordered_json;
using testing::PeerReply;
using testing::TlsTestPeer;

// This is a fixed install path; SetUp skips every test when the library is not there.
constexpr const char* FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// One temporary directory and one test PKI serve the whole suite: they are built in SetUpTestSuite
// and freed in TearDownTestSuite. Each test gets its own data directory, so every ledger starts
// empty.
class LedgerCommandsTest : public ::testing::Test {
  protected:
    // The PKI files are written under dir, so TearDownTestSuite deletes pki before dir.
    static void SetUpTestSuite() {
        dir = new testing::TempDir();
        pki = new testing::TestPki(testing::make_test_pki(dir->path() / "pki"));
    }
    static void TearDownTestSuite() {
        delete pki;
        delete dir;
    }
    // GTEST_SKIP inside SetUp skips the test body, so no run starts without the preload library.
    void SetUp() override {
        if (!fs::exists(FAKETIME_LIBRARY)) GTEST_SKIP() << "libfaketime is not installed";
    }
    // The tool's wall clock reads `when` ("2026-10-20 12:00:00").
    std::map<std::string, std::string> env_for(const TlsTestPeer& peer,
                                               const std::string& when = "2026-10-20 12:00:00") {
        // Preloading libfaketime puts it ahead of the ASan runtime, which ASan's link-order check
        // would reject; any existing ASAN_OPTIONS are kept, joined with ':'.
        std::string asan = "verify_asan_link_order=0";
        if (const char* v = std::getenv("ASAN_OPTIONS"); v && *v)
            asan = std::string(v) + ":" + asan;
        return {{"OPENAI_BASE_URL", peer.url("/v1")},
                {"SSL_CERT_FILE", pki->ca_pem.string()},
                {"OPENAI_API_KEY", "sk-ledger-inspect"},
                {"QUINDORA_OPENAI_RAW_DEBUG_LOGS", "off"},
                {"QUINDORA_DATA_DIR", data.path().string()},
                {"LD_PRELOAD", FAKETIME_LIBRARY},
                {"FAKETIME", "@" + when},
                {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                {"TZ", "UTC"},
                {"ASAN_OPTIONS", asan}};
    }
    // Opens the child's ledger directory from inside this process. This process keeps the real
    // clock, so it injects a clock inside the pricing window to read and create budgets the way
    // the tool does.
    budget::BudgetStore store(const TlsTestPeer& peer) {
        budget::StoreOptions o;
        o.directory = data.path() / budget::LEDGER_DIRECTORY;
        o.guard = {peer.url(), nullptr};
        o.clock = [] { return testing::inside_pricing_window(); };
        return budget::BudgetStore(o);
    }
    static inline testing::TempDir* dir = nullptr;
    static inline testing::TestPki* pki = nullptr;
    testing::TempDir data;
    // This is a fixed chat request body reused by every send below.
    const std::string body =
        R"({"model": "gpt-5.4-mini", "messages": [{"role": "user", "content": "Hei"}], )"
        R"("max_completion_tokens": 50})";
};

// The budget is created with limit 1 before any send; the later authorize calls pass
// --expected-limit 1 to match it.
TEST_F(LedgerCommandsTest, SendWithABudgetReconcilesAndAnUncertainCallWaitsForTheOperator) {
    TlsTestPeer peer(*pki);
    (void)store(peer).create("run-1", 1);
    PeerReply good;
    // The usage is 7 and 3, so the expected cost is (3·7 + 18·3)/1e6 = 75/1e6 = 0.000075 EUR.
    good.body = testing::answer_with_usage(7, 3);
    peer.set_default(good);

    // Sends at all under the faked date.
    const auto sent = testing::run_inspect({"send", "--budget", "run-1", "--request-id", "r1",
                                            "--chapter-id", "c1", "--phase", "draft"},
                                           body, env_for(peer));
    // This run only works if the tool reads the faked time, since the real time lies outside the
    // pricing window.
    ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
    const ordered_json answer = ordered_json::parse(sent.out);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["content"], ordered_json({{"ok", true}}));
    EXPECT_EQ(answer["budget"]["requests"], 1);
    EXPECT_EQ(answer["budget"]["used_eur"], (3 * 7 + 18 * 3) / 1e6);
    EXPECT_EQ(peer.request_count(), 1u);
    const ordered_json first = store(peer).report("run-1")["calls"][0];
    EXPECT_EQ(first["stage"], "draft");
    EXPECT_EQ(first["chapter_id"], "c1");
    // rfind(prefix, 0) == 0 is a prefix test: the call's start time is stamped with the tool's
    // faked clock.
    EXPECT_EQ(first["started_at"].get<std::string>().rfind("2026-10-20T12:00:", 0), 0u)
        << first["started_at"];

    // The real date lies outside the window: refused unsent.
    auto today = env_for(peer, "2026-12-15 12:00:00");
    const auto expired = testing::run_inspect({"send", "--budget", "run-1"}, body, today);
    EXPECT_EQ(expired.status, 1);
    EXPECT_EQ(ordered_json::parse(expired.out)["code"], "budget_pricing_expired");
    EXPECT_EQ(ordered_json::parse(expired.out)["status"], 409);
    EXPECT_EQ(peer.request_count(), 1u);

    // A 429 leaves it unknown whether the call was charged. The budget becomes blocked, and stderr
    // gets a log line with the call id and the HTTP status.
    PeerReply busy;
    busy.status = 429;
    busy.reason = "Too Many Requests";
    busy.body = "{\"error\": {}}";
    peer.set_default(busy);
    const auto uncertain = testing::run_inspect({"send", "--budget", "run-1"}, body, env_for(peer));
    EXPECT_EQ(uncertain.status, 1);
    const ordered_json failure = ordered_json::parse(uncertain.out);
    EXPECT_EQ(failure["code"], "budget_uncertain");
    EXPECT_EQ(failure["status"], 409);
    EXPECT_EQ(failure["error"].get<std::string>().rfind("OpenAI palautti HTTP-virheen (429). ", 0),
              0u);
    EXPECT_EQ(failure["budget"]["blocked"], true);
    EXPECT_NE(uncertain.err.find("analysis_budget_uncertain call_id="), std::string::npos);
    EXPECT_NE(uncertain.err.find(" http_status=429 "), std::string::npos);
    // The second call is the uncertain one, and its id is what authorize must name.
    const std::string call = store(peer).report("run-1")["calls"][1]["id"].get<std::string>();

    // Even with a good reply ready, the blocked budget refuses the send. The count of 2 shows that
    // the 429 request did reach the peer.
    peer.set_default(good);
    const auto blocked = testing::run_inspect({"send", "--budget", "run-1"}, body, env_for(peer));
    EXPECT_EQ(ordered_json::parse(blocked.out)["code"], "budget_unresolved");
    EXPECT_EQ(peer.request_count(), 2u);

    // The call started "now" for the tool: a warning, and no decision without --force.
    const std::vector<std::string> decide{
        "authorize", "--budget",    "run-1", "--call",     call,       "--expected-limit",
        "1",         "--new-limit", "1.5",   "--evidence", "tiketti 9"};
    // The faked time is only minutes after the call started. The tool warns that the call may
    // still be in flight, exits 2 with an empty stdout, and records no decision.
    const auto unforced = testing::run_inspect(decide, "", env_for(peer, "2026-10-20 12:05:00"));
    EXPECT_EQ(unforced.status, 2);
    EXPECT_EQ(unforced.out, "");
    EXPECT_NE(unforced.err.find("may still be in flight"), std::string::npos) << unforced.err;
    EXPECT_EQ(store(peer).status("run-1")["blocked"], true);

    // With --force the same decision is applied: the limit becomes 1.5 and the budget is
    // unblocked.
    auto forced_args = decide;
    forced_args.push_back("--force");
    const auto forced = testing::run_inspect(forced_args, "", env_for(peer, "2026-10-20 12:05:00"));
    ASSERT_EQ(forced.status, 0) << forced.out << forced.err;
    EXPECT_EQ(ordered_json::parse(forced.out)["limit_eur"], 1.5);
    EXPECT_EQ(ordered_json::parse(forced.out)["blocked"], false);

    // Once the call is old, no warning is needed; repeating the decision is harmless.
    const auto later = testing::run_inspect(decide, "", env_for(peer, "2026-10-20 13:00:00"));
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.err, "");
    // A different new limit for an already decided call is refused with exit 1 as
    // invalid_continuation.
    const auto other =
        testing::run_inspect({"authorize", "--budget", "run-1", "--call", call, "--expected-limit",
                              "1", "--new-limit", "2", "--evidence", "tiketti 9"},
                             "", env_for(peer, "2026-10-20 13:00:00"));
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(ordered_json::parse(other.out)["code"], "invalid_continuation");

    // Sending resumes, making a third request, and the uncertain call is now recorded as
    // assumed_charged.
    const auto again = testing::run_inspect({"send", "--budget", "run-1"}, body, env_for(peer));
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(peer.request_count(), 3u);
    EXPECT_EQ(store(peer).report("run-1")["calls"][1]["status"], "assumed_charged");
}

}  // namespace
}  // namespace veltrani::inspect
