// Budget ledger overhead and contention, against the project's TLS test peer
// on loopback (zero delay), with the ledger's clock pinned inside the pricing
// window.
//
// 1. Overhead per dispatch: N sequential budgeted dispatches (reserve, send,
//    reconcile) interleaved with N unguarded sends of the same body to the
//    same peer; p50 of each and the difference (goal: overhead p50 <= 50 ms).
// 2. Contention: 16 threads x 20 dispatches on 16 budgets: storage errors
//    (goal 0), longest wait for a ledger transaction (goal <= 2 s) and
//    dispatches per second (goal >= 20). Beside it, the same number of
//    write transactions from 16 threads on a plain SQLite file with only
//    SQLite's own busy handler (no in-process queue): its longest wait.
//
//   ledger_bench [sequential-calls]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "budget/budget_store.h"
#include "budget/ledger_queue.h"
#include "common/json.h"
#include "common/sqlite_db.h"
#include "service/transport/analysis_dispatch.h"
#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrani::common::ordered_json;
namespace budget = veltrani::budget;
namespace service = veltrani::service;

// Starts a loopback TLS test peer and a BudgetStore whose clock is fixed inside the pricing
// window, then measures in turn the latency of budgeted dispatches against unguarded HTTPS sends,
// the cost of one durable SQLite write transaction, and many threads dispatching at once through
// the ledger. A final phase repeats the concurrent write load on a plain SQLite file, comparing
// its longest wait with the ledger's wait statistics, which are reset just before the threaded
// dispatches. Budgets are created before any dispatch names them. The exit status is 1 when a
// sequential call failed or a threaded dispatch raised a budget_storage error.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy so the caller's samples keep their order, then picks the value at index floor(p ×
// (n − 1)); over 100 values, p = 0.5 picks index 49 and p = 0.9 picks index 89.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Built with timegm, so the instant is the same in UTC whatever the local time zone; as the
// store's clock, it gives every pricing check the same instant.
std::chrono::system_clock::time_point inside_window() {
    std::tm parts{};
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 9;
    parts.tm_mday = 20;
    parts.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// Canned completion with fixed token usage, installed as the peer's default reply.
std::string answer() {
    return R"({"id": "b", "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},)"
           R"( "finish_reason": "stop"}], "usage": {"prompt_tokens": 40, "completion_tokens": 10}})";
}

// Bodies differ only in the number inside the user message, so each thread sends its own text
// while the sequential phase reuses body(0).
std::string body(int n) {
    ordered_json b;
    b["model"] = "gpt-5.4-mini";
    b["messages"] = {{{"role", "system"}, {"content", "Ole lyhyt."}},
                     {{"role", "user"}, {"content", "Kirjoita luku " + std::to_string(n) + "."}}};
    b["max_completion_tokens"] = 100;
    return service::encode_request_body(b);
}

}  // namespace

int main(int argc, char** argv) {
    // At least 5 calls; the default is 100.
    const int calls = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    service::init_transport();
    veltrani::testing::TempDir dir;
    const auto pki = veltrani::testing::make_test_pki(dir.path() / "pki");
    veltrani::testing::TlsTestPeer peer(pki);
    veltrani::testing::PeerReply reply;
    reply.body = answer();
    peer.set_default(reply);

    service::TransportContext context;
    context.endpoint = peer.url();
    // The guarded and direct sends both use this trust, so TLS verification cost is the same on
    // both sides.
    context.trust = {{"source", "environment"}, {"cafile", pki.ca_pem.string()}, {"capath", ""}};
    budget::StoreOptions options;
    options.directory = dir.path() / "data" / budget::LEDGER_DIRECTORY;
    options.guard = {peer.url(), nullptr};
    options.clock = inside_window;
    const budget::BudgetStore store(options);

    // Each send gets a fresh request with the same URL, key, body and 30 s timeout, so the gap
    // between the two timings is the budget's own work.
    auto request_for = [&](const std::string& text) {
        service::HttpsRequest r;
        r.url = peer.url();
        r.api_key = "sk-bench";
        r.body = text;
        r.timeout_seconds = 30;
        return r;
    };

    // 1. Sequential overhead.
    (void)store.create("seq", 1000);
    std::vector<double> guarded, direct;
    int failures = 0;
    const std::string seq_body = body(0);
    // Guarded and direct sends alternate within each iteration, so any change in machine load
    // affects both samples alike.
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        try {
            // A non-ok outcome or a BudgetError counts as a failure, but its time is still
            // recorded in guarded.
            const auto outcome = service::open_analysis_url(request_for(seq_body),
                                                            {{"budget_id", "seq"}}, context, store);
            if (outcome.kind != service::HttpsOutcome::Kind::ok) ++failures;
        } catch (const budget::BudgetError& e) {
            ++failures;
            std::fprintf(stderr, "dispatch failed: %s %s\n", e.code().c_str(), e.what());
        }
        // Recorded after the try block, so failed dispatches contribute their time as well.
        guarded.push_back(ms_since(start));
        start = Clock::now();
        if (service::open_https_url(request_for(seq_body), context.trust).kind !=
            service::HttpsOutcome::Kind::ok)
            ++failures;
        direct.push_back(ms_since(start));
    }
    // The floor the ledger cannot go below: one durable write transaction on
    // this disk with the same settings (open, full sync, immediate, insert,
    // commit, close); a dispatch needs two of them.
    const auto floor_file = dir.path() / "floor.sqlite3";
    veltrani::common::create_private_file(floor_file, "floor file");
    {
        veltrani::common::SqliteConnection db(floor_file, "floor", 10000);
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    }
    std::vector<double> floor;
    // Each iteration opens and closes its own connection, so those steps are inside the measured
    // time.
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        veltrani::common::SqliteConnection db(floor_file, "floor", 10000);
        db.exec("PRAGMA synchronous = FULL");
        veltrani::common::SqliteTransaction tx(db, true);
        db.exec("INSERT INTO t (v) VALUES ('x')");
        tx.commit();
        floor.push_back(ms_since(start));
    }
    // The reported overhead is the difference of the two medians, not the median of per-call
    // differences.
    const double g50 = percentile(guarded, 0.5), d50 = percentile(direct, 0.5);
    std::printf("ledger_bench: %d sequential calls to the TLS test peer (loopback, no delay)\n",
                calls);
    std::printf("  budgeted dispatch      p50 %7.2f ms  p90 %7.2f ms\n", g50,
                percentile(guarded, 0.9));
    std::printf("  unguarded send (peer)  p50 %7.2f ms  p90 %7.2f ms\n", d50,
                percentile(direct, 0.9));
    std::printf("  budget overhead per dispatch p50 %.2f ms (goal <= 50 ms)%s\n", g50 - d50,
                failures ? "  [FAILURES]" : "");
    std::printf(
        "  one durable SQLite write transaction on this disk p50 %.2f ms (a dispatch "
        "needs two)\n",
        percentile(floor, 0.5));

    // 2. Contention: 16 threads x 20 dispatches on 16 budgets.
    constexpr int THREADS = 16, PER_THREAD = 20;
    // One budget per thread, so no two threads draw from the same budget while all share the
    // ledger storage.
    for (int t = 0; t < THREADS; ++t) (void)store.create("run-" + std::to_string(t), 1000);
    // Reset after the sequential phase and budget creation, so the statistics cover only the
    // threaded dispatches.
    budget::reset_ledger_wait_stats();
    std::atomic<int> storage{0}, other{0}, ok{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value so each thread keeps its own index; everything else, including
        // the counters and store, is shared by reference.
        threads.emplace_back([&, t] {
            const std::string text = body(t);
            const ordered_json record{{"budget_id", "run-" + std::to_string(t)}};
            for (int i = 0; i < PER_THREAD; ++i) {
                try {
                    (void)service::open_analysis_url(request_for(text), record, context, store);
                    ++ok;
                } catch (const budget::BudgetError& e) {
                    (e.code() == "budget_storage" ? storage : other)++;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Measured from before the threads start until all have joined, so dispatches/s includes
    // thread start-up; only successful dispatches are counted.
    const double seconds = ms_since(start) / 1000;
    const auto stats = budget::ledger_wait_stats();

    // The same write load on SQLite's busy handler alone.
    const auto plain = dir.path() / "plain.sqlite3";
    veltrani::common::create_private_file(plain, "plain file");
    {
        veltrani::common::SqliteConnection db(plain, "plain", 10000);
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    }
    std::atomic<std::int64_t> plain_longest{0};
    std::atomic<int> plain_errors{0};
    threads.clear();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            // Twice PER_THREAD, matching the two write transactions each dispatch needs, so both
            // sides carry the same number of transactions.
            for (int i = 0; i < 2 * PER_THREAD; ++i) {
                const auto asked = Clock::now();
                try {
                    veltrani::common::SqliteConnection db(plain, "plain", 10000);
                    db.exec("PRAGMA synchronous = FULL");
                    veltrani::common::SqliteTransaction tx(db, true);
                    // The wait runs from before opening the connection until the transaction has
                    // begun, so it includes the open and any busy-handler retries.
                    const auto waited =
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked)
                            .count();
                    std::int64_t seen = plain_longest.load();
                    // Compare-and-swap max, as in the allocation counter pattern: it stops once
                    // the stored value is at least waited.
                    while (waited > seen && !plain_longest.compare_exchange_weak(seen, waited)) {
                    }
                    db.exec("INSERT INTO t (v) VALUES ('x')");
                    tx.commit();
                } catch (const std::exception&) {
                    ++plain_errors;
                }
            }
        });
    }
    for (auto& t : threads) t.join();

    std::printf("ledger_bench: %d threads x %d dispatches on %d budgets\n", THREADS, PER_THREAD,
                THREADS);
    std::printf("  dispatches ok %d, storage errors %d (goal 0), other errors %d\n", ok.load(),
                storage.load(), other.load());
    std::printf(
        "  longest ledger transaction wait %.1f ms over %lld transactions (goal <= 2000 ms)\n",
        static_cast<double>(stats.longest_wait_us) / 1000,
        static_cast<long long>(stats.transactions));
    std::printf("  dispatches/s %.1f (goal >= 20)\n", ok.load() / seconds);
    std::printf(
        "  plain SQLite busy handler, %d threads x %d write transactions: longest wait "
        "%.1f ms, errors %d\n",
        THREADS, 2 * PER_THREAD, static_cast<double>(plain_longest.load()) / 1000,
        plain_errors.load());
    // Other budget errors and plain-SQLite errors are printed but do not change the exit status.
    return failures || storage ? 1 : 0;
}
