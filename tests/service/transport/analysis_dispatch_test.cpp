// Guarded dispatch end to end: open_analysis_url over real TLS against the
// project's test peer, with the ledger's clock pinned inside the pricing
// window. Every test first shows that a budgeted send goes through at all.
#include "service/transport/analysis_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <map>
#include <thread>

#include "budget/budget_policy.h"
#include "budget/budget_store.h"
#include "support/budget_fixture.h"
#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

namespace veltrani::service {
namespace {

using common::ordered_json;
using testing::answer_with_usage;
using testing::PeerReply;
using testing::TlsTestPeer;

// Builds the test certificates once per process; the directory and PKI are heap-allocated statics
// that are never destroyed, so every Rig's peer and trust settings can point at the same CA file
// for the whole run.
const testing::TestPki& pki() {
    static testing::TempDir* dir = new testing::TempDir();
    static const testing::TestPki* p = new testing::TestPki(testing::make_test_pki(dir->path()));
    return *p;
}

// One isolated setup per test: a temporary directory, a TLS peer serving the test certificates,
// the transport context and a budget ledger. Members initialise in declaration order, and store
// comes last because options() reads dir and peer.
struct Rig {
    testing::TempDir dir;
    TlsTestPeer peer{pki()};
    // Diagnostics and ledger warnings are written to this temporary file, which the destructor
    // closes.
    std::FILE* sink = std::tmpfile();
    TransportContext context;
    budget::BudgetStore store{options()};

    Rig() {
        context.endpoint = peer.url();
        // Trust comes only from the test CA file, so the peer's certificate verifies.
        context.trust = {
            {"source", "environment"}, {"cafile", pki().ca_pem.string()}, {"capath", ""}};
        context.raw_logs_enabled = false;
        context.outputs_base_dir = dir.path() / "outputs";
        context.diagnostics = sink;
    }
    ~Rig() { std::fclose(sink); }
    // Can be called again to open a second store on the same ledger directory. The clock is pinned
    // inside the pricing window so cost lookups for the model succeed, and the guard carries the
    // same peer URL that the requests use.
    budget::StoreOptions options() {
        budget::StoreOptions o;
        o.directory = dir.path() / "data" / budget::LEDGER_DIRECTORY;
        o.guard = {peer.url(), nullptr};
        o.clock = [] { return testing::inside_pricing_window(); };
        o.warnings = sink;
        return o;
    }
    // Gives what the dispatcher should derive from a body: the encoded body actually sent, the
    // model, and the input and output bounds the reservation is priced from.
    budget::BoundedRequest bounds(const std::string& body) const {
        budget::PreparedRequest r;
        r.url = peer.url();
        r.body = body;
        return budget::bounded_request(r, {peer.url(), nullptr});
    }
};

// The content parameter tags a body so that requests of different runs can be told apart at the
// peer; max_completion_tokens of 200 caps the output bound.
std::string body_for(const std::string& content = "Kirjoita luku äöå.") {
    ordered_json body;
    body["model"] = "gpt-5.4-mini";
    body["messages"] = {{{"role", "system"}, {"content", "Ole lyhyt."}},
                        {{"role", "user"}, {"content", content}}};
    body["max_completion_tokens"] = 200;
    return encode_request_body(body);
}

// budget_id selects the ledger run, and without it the request bypasses the ledger; phase,
// request_id and subsection id reappear in the report as stage, request_id and chapter_id.
ordered_json record_for(const std::string& budget_id, const std::string& phase = "draft") {
    return {{"budget_id", budget_id},
            {"request_id", "req-1"},
            {"subsection", {{"id", "luku-3"}}},
            {"_budget_phase", phase}};
}

struct Sent {
    HttpsOutcome outcome;
    std::string code;  // the budget error's, or ""
    std::string message;
};

// Only BudgetError is caught and turned into a code and message; any other exception escapes and
// fails the test.
Sent send(const Rig& s, const ordered_json& record, const std::string& body = body_for(),
          double timeout = 10) {
    HttpsRequest request;
    request.url = s.peer.url();
    request.api_key = "sk-ledger-test";
    request.body = body;
    request.timeout_seconds = timeout;
    Sent sent;
    try {
        sent.outcome = open_analysis_url(request, record, s.context, s.store);
    } catch (const budget::BudgetError& e) {
        sent.code = e.code();
        sent.message = e.message();
    }
    return sent;
}

// Creates run-1 with limit 1, which on create's scale is a million units (the racing test divides
// its unit limits by 1e6), so one call fits. Checks that the peer got exactly one request carrying
// the bounded re-encoding of the body, and that the ledger confirmed the call at the reported
// usage.
TEST(AnalysisDispatchTest, ABudgetedSendGoesOutOnceWithTheReencodedBodyAndIsReconciled) {
    Rig s;
    (void)s.store.create("run-1", 1);
    PeerReply reply;
    reply.body = answer_with_usage(60, 12);
    s.peer.set_default(reply);
    const Sent sent = send(s, record_for("run-1"));
    ASSERT_EQ(sent.code, "") << sent.message;
    ASSERT_EQ(sent.outcome.kind, HttpsOutcome::Kind::ok);
    EXPECT_EQ(sent.outcome.body, reply.body);
    ASSERT_EQ(s.peer.request_count(), 1u);
    const auto received = s.peer.requests()[0];
    EXPECT_EQ(received.body, s.bounds(body_for()).encoded_body);
    EXPECT_NE(received.body.find("äöå"), std::string::npos) << "non-ASCII as it is";
    EXPECT_NE(received.body.find("\"service_tier\": \"default\", \"store\": false"),
              std::string::npos);
    EXPECT_EQ(received.header("Authorization"), "Bearer sk-ledger-test");

    const ordered_json report = s.store.report("run-1");
    EXPECT_EQ(report["calls"][0]["status"], "confirmed");
    // Priced at 3 units per input token and 18 per output token: 3 * 60 + 18 * 12 = 180 + 216 =
    // 396.
    EXPECT_EQ(report["calls"][0]["used_units"], 3 * 60 + 18 * 12);
    EXPECT_EQ(report["calls"][0]["stage"], "draft");
    EXPECT_EQ(report["calls"][0]["request_id"], "req-1");
    EXPECT_EQ(report["calls"][0]["chapter_id"], "luku-3");

    // Without budget_id the request is posted directly and the ledger is untouched.
    const Sent direct = send(s, ordered_json{{"request_id", "req-2"}});
    EXPECT_EQ(direct.outcome.kind, HttpsOutcome::Kind::ok);
    // The ledger still counts one request, so the direct post reserved nothing.
    EXPECT_EQ(s.peer.request_count(), 2u);
    EXPECT_EQ(s.store.status("run-1")["requests"], 1);
}

// After a warm-up send, replies are delayed 400 ms and sixteen threads send for the same run at
// once. The ledger admits one call of a run at a time: the others fail at once with
// budget_unresolved instead of queueing, so the peer never sees two requests of the run together.
TEST(AnalysisDispatchTest, SixteenConcurrentRequestsOfOneRunHaveAtMostOneInFlight) {
    Rig s;
    (void)s.store.create("run-1", 100);
    PeerReply reply;
    reply.body = answer_with_usage(60, 12);
    s.peer.set_default(reply);
    ASSERT_EQ(send(s, record_for("run-1")).code, "");  // sends at all
    reply.delay_ms = 400;
    s.peer.set_default(reply);

    constexpr int THREADS = 16;
    // Releases all threads together so that their sends overlap the 400 ms delay.
    std::barrier start(THREADS);
    std::vector<Sent> results(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = send(s, record_for("run-1"));
        });
    }
    for (auto& t : threads) t.join();
    int ok = 0, unresolved = 0;
    for (const Sent& r : results) {
        if (r.code.empty() && r.outcome.kind == HttpsOutcome::Kind::ok) ++ok;
        if (r.code == "budget_unresolved") {
            ++unresolved;
            EXPECT_EQ(r.message, budget::UNRESOLVED_MESSAGE);
        }
    }
    EXPECT_EQ(ok + unresolved, THREADS);
    EXPECT_GE(ok, 1);
    EXPECT_GE(unresolved, 1);
    EXPECT_EQ(s.peer.max_in_flight(), 1u);
    // The 1 is the warm-up send; each successful thread adds exactly one request at the peer and
    // one in the ledger.
    EXPECT_EQ(s.peer.request_count(), static_cast<std::size_t>(1 + ok));
    EXPECT_EQ(s.store.status("run-1")["requests"], 1 + ok);
}

// Several runs at once, each with threads racing for the last room of its
// limit: no run passes its limit, and the peer saw exactly the reserved sends.
TEST(AnalysisDispatchTest, RacingRunsNeverExceedTheirLimitsAndThePeerCountsExactlyTheReservations) {
    // Four runs with four threads each; odd-numbered threads use a second store opened on the same
    // ledger directory, so the limit and the one-in-flight rule must hold across store instances,
    // not only within one.
    Rig s;
    budget::BudgetStore second(s.options());  // another store on the same file
    constexpr int RUNS = 4;
    constexpr int THREADS_PER_RUN = 4;
    // Limits are kept in units here; create takes them in millions, so each is divided by 1e6,
    // printed as float text and parsed back as a JSON number.
    std::map<std::string, std::int64_t> limits;
    for (int run = 0; run < RUNS; ++run) {
        const std::string id = "run-" + std::to_string(run);
        const auto bounded = s.bounds(body_for(id));
        // The full cost of one call's bounds. For example, with a reservation of 1000 units,
        // run-2's limit is 3 * 1000 + 500 = 3500, so three calls fit and a fourth is refused.
        const std::int64_t reservation =
            *budget::cost_units(bounded.model, bounded.input_bound, bounded.output_bound);
        // Room for run + 1 full reservations and part of one more.
        limits[id] = (run + 1) * reservation + reservation / 2;
        (void)s.store.create(
            id, common::parse_ordered_json(common::float_text(limits[id] / 1e6)).value());
    }
    // Every answer reports the full bounds, so each call costs its whole reservation.
    const auto any = s.bounds(body_for("run-0"));
    PeerReply reply;
    // Usage equals the bounds, so a call's used units equal its reservation and run+1 calls use up
    // the room.
    reply.body = answer_with_usage(any.input_bound, any.output_bound);
    reply.delay_ms = 30;
    s.peer.set_default(reply);

    std::vector<std::thread> threads;
    std::atomic<int> unexpected{0};
    for (int run = 0; run < RUNS; ++run) {
        for (int t = 0; t < THREADS_PER_RUN; ++t) {
            threads.emplace_back([&, run, t] {
                const std::string id = "run-" + std::to_string(run);
                // budget_exceeded means the run is full and ends the thread; budget_unresolved
                // means another call of the run is in flight, so the thread waits 5 ms and tries
                // again; any other code is counted as unexpected.
                for (int attempt = 0; attempt < 200; ++attempt) {
                    HttpsRequest request;
                    request.url = s.peer.url();
                    request.api_key = "sk-ledger-test";
                    const std::string body = body_for(id);
                    request.body = body;
                    request.timeout_seconds = 10;
                    try {
                        (void)open_analysis_url(request, record_for(id), s.context,
                                                t % 2 ? second : s.store);
                    } catch (const budget::BudgetError& e) {
                        if (e.code() == "budget_exceeded") return;
                        if (e.code() != "budget_unresolved") ++unexpected;
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
            });
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected, 0);
    std::size_t reserved_total = 0;
    const auto received = s.peer.requests();
    for (int run = 0; run < RUNS; ++run) {
        const std::string id = "run-" + std::to_string(run);
        const ordered_json report = s.store.report(id);
        std::int64_t used = 0;
        for (const auto& call : report["calls"]) {
            used += call["used_units"].get<std::int64_t>();
            EXPECT_EQ(call["status"], "confirmed");
        }
        // Each run must have confirmed exactly run+1 calls within its limit, and the peer must
        // have received one request per confirmed call, found by the quoted run id in the message
        // content.
        EXPECT_LE(used, limits[id]);
        EXPECT_EQ(report["calls"].size(), static_cast<std::size_t>(run + 1)) << id;
        const auto sent_for_run = std::count_if(received.begin(), received.end(), [&](auto& r) {
            return r.body.find("\"" + id + "\"") != std::string::npos;
        });
        EXPECT_EQ(static_cast<std::size_t>(sent_for_run), report["calls"].size()) << id;
        reserved_total += report["calls"].size();
    }
    // The totals match: no request reached the peer without a reservation, and none was reserved
    // without being sent.
    EXPECT_EQ(s.peer.request_count(), reserved_total);
}

// Each case answers the second send with an outcome the ledger cannot settle: a time-out, an HTTP
// error status, a redirect, a dropped or truncated reply, or a 200 that is not JSON or whose usage
// exceeds the bounds. Every one must end in budget_uncertain with no body, leave the call reserved
// at full cost and block the run.
TEST(AnalysisDispatchTest, EveryUncertainOutcomeAtThePeerKeepsTheReservationAndReturnsNoBody) {
    struct Case {
        const char* name;
        PeerReply reply;
        double timeout;
        const char* head;
    };
    auto reply_of = [](int status, std::string body = "{}") {
        PeerReply r;
        r.status = status;
        r.reason = "X";
        r.body = std::move(body);
        return r;
    };
    PeerReply slow = reply_of(200, answer_with_usage(1, 1));
    // Three seconds against the case's one-second timeout.
    slow.delay_ms = 3000;
    PeerReply redirect = reply_of(302);
    // The redirect target must not be followed; the peer count stays at two.
    redirect.headers = {{"Location", "https://127.0.0.1:1/v1/chat/completions"}};
    PeerReply dropped;
    dropped.mode = PeerReply::Mode::dropped;
    PeerReply truncated = reply_of(200, answer_with_usage(1, 1));
    truncated.mode = PeerReply::Mode::truncated;
    // In the last case, 201 output tokens exceed the body's max_completion_tokens of 200, so the
    // usage check fails.
    const std::vector<Case> cases{
        {"time-out", slow, 1, "Vastauksen odotus aikakatkaistiin"},
        {"429", reply_of(429, "{\"error\": {\"message\": \"slow down\"}}"), 10,
         "OpenAI palautti HTTP-virheen (429)"},
        {"500", reply_of(500), 10, "OpenAI palautti HTTP-virheen (500)"},
        {"503", reply_of(503), 10, "OpenAI palautti HTTP-virheen (503)"},
        {"302", redirect, 10, "OpenAI palautti HTTP-virheen (302)"},
        {"dropped", dropped, 10, "Pyynnön lähetys tai vastauksen vastaanotto epäonnistui"},
        {"truncated", truncated, 10, "Pyynnön lähetys tai vastauksen vastaanotto epäonnistui"},
        {"non-JSON 200", reply_of(200, "kiitos"), 10, "Vastausta ei voitu lukea"},
        {"usage out of bounds", reply_of(200, answer_with_usage(1, 201)), 10,
         "Vastauksen käyttötiedot eivät läpäisseet tarkistusta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Rig for each case, since each case leaves its run blocked.
        Rig s;
        (void)s.store.create("run-1", 1);
        PeerReply good;
        good.body = answer_with_usage(5, 5);
        // The first reply shows the path works; the second is the case under test.
        s.peer.script({good, c.reply});
        ASSERT_EQ(send(s, record_for("run-1")).code, "");  // sends at all
        const Sent sent = send(s, record_for("run-1"), body_for(), c.timeout);
        EXPECT_EQ(sent.code, "budget_uncertain");
        EXPECT_EQ(sent.message, std::string(c.head) + budget::UNCERTAIN_TAIL);
        EXPECT_TRUE(sent.outcome.body.empty()) << "no response body";
        EXPECT_EQ(s.peer.request_count(), 2u) << "sent once, never retried";
        const ordered_json report = s.store.report("run-1");
        ASSERT_EQ(report["calls"].size(), 2u);
        EXPECT_EQ(report["calls"][1]["status"], "reserved");
        EXPECT_EQ(report["calls"][1]["used_units"], report["calls"][1]["reserved_units"]);
        EXPECT_EQ(report["budget"]["blocked"], true);
        // Even with a good reply available, the blocked run refuses to send.
        s.peer.set_default(good);
        EXPECT_EQ(send(s, record_for("run-1")).code, "budget_unresolved");
        EXPECT_EQ(s.peer.request_count(), 2u) << "nothing sent while blocked";
    }
}

// Two failures before anything is sent. A key with CR and LF cannot form a header, so the outcome
// is refused and no reservation is made. An unreadable CA file stops the connection, yet the
// ledger counts the call as unresolved and the error is budget_uncertain.
TEST(AnalysisDispatchTest,
     ANoConnectionFailureIsAConnectionErrorAndAnUnsendableKeyReservesNothing) {
    Rig s;
    (void)s.store.create("run-1", 1);
    ASSERT_EQ(send(s, record_for("run-1")).code, "");  // sends at all
    // The same address with nothing listening: the store's guard still matches.
    s.context.endpoint = s.peer.url();
    HttpsRequest request;
    const std::string body = body_for();
    request.url = s.peer.url();
    request.body = body;
    // The CR LF would end the Authorization header early.
    request.api_key = "sk-bad\r\nX-Injected: 1";
    const HttpsOutcome refused =
        open_analysis_url(request, record_for("run-1"), s.context, s.store);
    // A refusal is returned as an outcome, not thrown as a BudgetError.
    EXPECT_EQ(refused.kind, HttpsOutcome::Kind::refused);
    EXPECT_EQ(s.store.status("run-1")["requests"], 1) << "nothing reserved";

    Rig closed;
    (void)closed.store.create("run-1", 1);
    closed.context.trust = {
        {"source", "environment"}, {"cafile", "/nonexistent/ca.pem"}, {"capath", ""}};
    const Sent sent = send(closed, record_for("run-1"));
    EXPECT_EQ(sent.code, "budget_uncertain");
    EXPECT_EQ(sent.message,
              std::string("Yhteys OpenAI-palveluun epäonnistui") + budget::UNCERTAIN_TAIL);
    EXPECT_EQ(closed.store.status("run-1")["unresolved_requests"], 1);
}

}  // namespace
}  // namespace veltrani::service
