// Model transport overhead: 200 (or N) sequential chat-completions POSTs of a
// 2 KB body to the project's TLS test peer (run in a child process), timed
// through the transport and through a bare `curl --cacert` to the same peer
// in the same run; p50 and p90 side by side. Then the memory of one call with
// a large body and a large answer: growth of the peak resident set against
// body + response + 1 MiB.
//
//   transport_bench [calls]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "service/transport/https_client.h"
#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

// The parent's environment, handed to each spawned curl.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using veltrani::testing::PeerReply;

// Nearest rank on a sorted copy: the index is floor(p x (n - 1)), so for 200 values p 0.9 picks
// index 179 (0.9 x 199 = 179.1) and p 0.5 picks index 99. The vector must not be empty; main
// passes at least one value because calls is at least 1 and every round pushes to all three
// series.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Peak resident set of this process in KiB on Linux; it only grows, so a later value minus an
// earlier one is the rise of the peak between the two readings.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the peer in a child so its buffers never count in our memory figure.
// Replies: the default chat answer, or `filler` bytes when filler > 0.
pid_t start_peer(const veltrani::testing::TestPki& pki, std::size_t filler, int& port) {
    // The pipe carries the peer's chosen port from the child to the parent.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    // Child: builds the peer, sends its port, then sleeps in pause until stop_peer kills it; _exit
    // skips the destructors and atexit handlers inherited from the parent.
    if (pid == 0) {
        close(fds[0]);
        veltrani::testing::TlsTestPeer peer(pki);
        if (filler) {
            PeerReply reply;
            reply.filler_bytes = filler;
            peer.set_default(reply);
        }
        const int p = peer.port();
        (void)!write(fds[1], &p, sizeof p);
        close(fds[1]);
        pause();
        _exit(0);
    }
    close(fds[1]);
    // A short read leaves port 0, which main treats as a failed start; this includes the end of
    // file seen when fork failed or the child died before writing.
    if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);
    return pid;
}

void stop_peer(pid_t pid) {
    // SIGKILL cannot be caught or ignored, and waitpid then reaps the child so no zombie remains.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// One bare curl POST; returns curl's own time_total and the wall time.
bool run_curl(const std::string& url, const fs::path& ca, const fs::path& body_file,
              const fs::path& out_file, double& curl_total, double& wall) {
    // -o /dev/null discards the answer, and -w prints curl's time_total on standard output, which
    // the file action redirects into out_file; --data-binary @ reads the body from body_file.
    std::vector<std::string> args{"curl",
                                  "-s",
                                  "-o",
                                  "/dev/null",
                                  "-w",
                                  "%{time_total}",
                                  "--cacert",
                                  ca.string(),
                                  "-H",
                                  "Authorization: Bearer sk-bench",
                                  "-H",
                                  "Content-Type: application/json",
                                  "--data-binary",
                                  "@" + body_file.string(),
                                  url};
    std::vector<char*> argv;
    // a.data() gives a writable char* into each string, and the strings stay alive in args until
    // the spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The wall clock starts before the spawn, so it includes process creation and curl's own
    // start-up.
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    FILE* f = fopen(out_file.c_str(), "r");
    if (!f) return false;
    const bool ok = fscanf(f, "%lf", &curl_total) == 1;
    fclose(f);
    // Success needs a parsed time_total and a normal exit with status 0.
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one call: a non-numeric or non-positive argument gives 1.
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    veltrani::service::init_transport();
    veltrani::testing::TempDir dir;
    const auto pki = veltrani::testing::make_test_pki(dir.path() / "pki");
    // Trust settings that point the transport at the test CA file.
    const veltrani::common::ordered_json trust = {
        {"source", "environment"}, {"cafile", pki.ca_pem.string()}, {"capath", ""}};

    // About 2 KB: 1000 's' in the system message and 1000 'u' in the user message, plus the JSON
    // around them.
    std::string body = R"({"model": "gpt-5.4", "messages": [{"role": "system", "content": ")";
    body += std::string(1000, 's') + R"("}, {"role": "user", "content": ")" +
            std::string(1000, 'u') + "\"}]}";
    const fs::path body_file = veltrani::testing::write_file(dir.path() / "body.json", body);

    int port = 0;
    const pid_t peer = start_peer(pki, 0, port);
    if (port == 0) {
        std::fprintf(stderr, "the test peer did not start\n");
        return 1;
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";

    std::vector<double> ours, curl_total, curl_wall;
    int failures = 0;
    // Each round makes one transport call and then one curl call to the same peer, so the two
    // series interleave over the same run.
    for (int i = 0; i < calls; ++i) {
        veltrani::service::HttpsRequest request;
        request.url = url;
        request.api_key = "sk-bench";
        request.body = body;
        request.timeout_seconds = 30;
        const auto start = Clock::now();
        const auto outcome = veltrani::service::open_https_url(request, trust);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (outcome.kind != veltrani::service::HttpsOutcome::Kind::ok) ++failures;

        double total = 0, wall = 0;
        // A failed curl still pushes its values, which stay 0 when curl could not be spawned, so
        // the three series keep the same length.
        if (!run_curl(url, pki.ca_pem, body_file, dir.path() / "curl.out", total, wall)) ++failures;
        curl_total.push_back(total);
        curl_wall.push_back(wall);
    }
    stop_peer(peer);

    // Both p50 values in milliseconds; their ratio is printed next to the stated goal.
    const double ours_p50 = percentile(ours, 0.5) * 1000;
    const double curl_p50 = percentile(curl_total, 0.5) * 1000;
    std::printf("transport: %d sequential POSTs of %zu bytes to the TLS test peer (failures: %d)\n",
                calls, body.size(), failures);
    std::printf("  %-34s p50 %7.2f ms   p90 %7.2f ms\n", "veltrani open_https_url", ours_p50,
                percentile(ours, 0.9) * 1000);
    std::printf("  %-34s p50 %7.2f ms   p90 %7.2f ms\n", "curl --cacert (its time_total)", curl_p50,
                percentile(curl_total, 0.9) * 1000);
    std::printf("  %-34s p50 %7.2f ms   p90 %7.2f ms\n", "curl --cacert (wall, with spawn)",
                percentile(curl_wall, 0.5) * 1000, percentile(curl_wall, 0.9) * 1000);
    std::printf("  ratio ours / curl time_total (p50): %.2f (goal <= 1.20)\n", ours_p50 / curl_p50);

    // Memory of one call: a 16 MiB body and a 32 MiB answer.
    const std::size_t body_bytes = 16u << 20, response_bytes = 32u << 20;
    std::string big(body_bytes, 'b');
    int big_port = 0;
    // The second peer replies with response_bytes of filler instead of the default chat answer.
    const pid_t big_peer = start_peer(pki, response_bytes, big_port);
    // Peak before the call; the 16 MiB in big was filled at construction and is already counted
    // here.
    const long before = max_rss_kib();
    veltrani::service::HttpsRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(big_port) + "/v1/chat/completions";
    request.api_key = "sk-bench";
    request.body = big;
    request.timeout_seconds = 60;
    const auto outcome = veltrani::service::open_https_url(request, trust);
    const long after = max_rss_kib();
    stop_peer(big_peer);
    // The rise of the peak resident set in MiB, compared with the answer size plus 1 MiB.
    const double growth_mib = static_cast<double>(after - before) / 1024.0;
    std::printf(
        "memory: one call, body %zu MiB (already resident) + answer %zu MiB: peak RSS grew %.1f "
        "MiB; "
        "allowed answer + 1 MiB = %.1f MiB (%s; outcome %s, %zu bytes)\n",
        body_bytes >> 20, response_bytes >> 20, growth_mib,
        static_cast<double>(response_bytes >> 20) + 1.0,
        growth_mib <= static_cast<double>(response_bytes >> 20) + 1.0 ? "within" : "OVER",
        outcome.kind == veltrani::service::HttpsOutcome::Kind::ok ? "ok"
                                                                  : outcome.error_text.c_str(),
        outcome.body.size());
    // Nonzero when any transport or curl call of the timed loop failed; the outcome of the memory
    // call only appears in the printout.
    return failures == 0 ? 0 : 1;
}
