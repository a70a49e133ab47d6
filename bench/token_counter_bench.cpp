// Figures of the o200k_base counter: rank-table load time and memory, mixed
// text throughput, single-character megabyte runs and the 2,000,000-byte
// body that the budget guard counts or refuses. token_conformance.sh prints
// them next to the reference package's figures from the same run.
//   token_counter_bench RESOURCES_DIR MIXED_TEXT_FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "budget/request_bounds.h"
#include "budget/tokenizer/o200k_counter.h"
#include "common/json.h"

namespace {

using namespace veltrani;

// Measures the o200k counter and prints one JSON object to standard output, built up across
// several printf calls. It covers load time and memory of the rank table, throughput on a mixed
// text file, counts for 1 MiB runs of single units, and what the request guard does with three
// 2,000,000-byte request bodies. Each measurement goes through timed, which takes wall time from
// the steady clock and process CPU time from getrusage. Memory figures come from
// /proc/self/status.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time of the whole process; the two microsecond fields are summed first and
    // then divided, so a sum above one million still adds correctly.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Finds a kilobyte field such as VmRSS: by prefix match; stol skips the spaces after the name and
// stops at the kB suffix, and -1 comes back when the file or field is absent.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Runs f once and returns both durations; the CPU figure covers every thread of the process.
template <class F>
Timing timed(F&& f) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(),
            cpu_seconds() - c0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: token_counter_bench RESOURCES_DIR MIXED_TEXT_FILE\n");
        return 2;
    }
    // Taken before the load so that rss_growth_mb isolates what loading the table made resident.
    const long rss_before = status_kib("VmRSS:");
    const budget::O200kEncoding* encoding = nullptr;
    const Timing load = timed([&] { encoding = budget::shipped_o200k(argv[1]); });
    // shipped_o200k yields nullptr when the rank file under RESOURCES_DIR cannot be loaded, and
    // the run stops with status 1.
    if (encoding == nullptr) {
        std::fprintf(stderr, "the rank file did not load\n");
        return 1;
    }
    const long rss_after = status_kib("VmRSS:");
    // Opens the JSON object; the later printf calls append members and the last one closes it.
    // VmHWM is the peak resident set since the process started.
    std::printf(
        "{\"load\": {\"wall_ms\": %.1f, \"cpu_ms\": %.1f, \"table_mb\": %.1f, \"rss_growth_mb\": "
        "%.1f, "
        "\"peak_rss_mb\": %.1f},\n",
        load.wall * 1e3, load.cpu * 1e3, encoding->ranks().memory_bytes() / 1048576.0,
        (rss_after - rss_before) / 1024.0, status_kib("VmHWM:") / 1024.0);

    std::ifstream file(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string mixed = buffer.str();
    std::int64_t mixed_tokens = 0;
    // mb_per_s divides by CPU time, not wall time.
    const Timing mixed_time = timed([&] { mixed_tokens = encoding->count(mixed).tokens; });
    std::printf(
        " \"mixed\": {\"bytes\": %zu, \"tokens\": %lld, \"wall_s\": %.3f, \"cpu_s\": %.3f, "
        "\"mb_per_s\": %.1f},\n",
        mixed.size(), static_cast<long long>(mixed_tokens), mixed_time.wall, mixed_time.cpu,
        mixed.size() / 1048576.0 / mixed_time.cpu);

    std::printf(" \"runs\": [");
    const char* units[] = {"a", "\xC3\xA4", " ", "\n", "^", "1"};
    for (int i = 0; i < 6; ++i) {
        // Each unit is repeated until the text reaches at least 1 MiB; for these one- and two-byte
        // units that lands on exactly 1048576 bytes.
        const std::string unit = units[i];
        std::string text;
        while (text.size() < (1u << 20)) text += unit;
        std::int64_t tokens = 0;
        const Timing t = timed([&] { tokens = encoding->count(text).tokens; });
        // The first element gets no leading comma, and the unit is printed as an escaped JSON
        // string.
        std::printf(
            "%s{\"unit\": %s, \"bytes\": %zu, \"tokens\": %lld, \"wall_s\": %.3f, \"cpu_s\": %.3f}",
            i ? ", " : "", common::spaced_dump(common::ordered_json(unit)).c_str(), text.size(),
            static_cast<long long>(tokens), t.wall, t.cpu);
    }
    std::printf("],\n");

    // 2,000,000-byte bodies: prose (counted) and dense text (refused early).
    const budget::RequestGuard guard{"https://bench/v1/chat/completions", encoding};
    std::printf(" \"bodies\": [");
    const char* fillers[] = {"Arvioinnin tavoitteena oli selvittää hankkeen vaikutukset. ", " x",
                             "a"};
    for (int i = 0; i < 3; ++i) {
        const std::string head =
            R"({"model": "gpt-5.4", "messages": [{"role": "user", "content": ")";
        const std::string tail =
            R"("}], "max_completion_tokens": 100, "service_tier": "default", "store": false})";
        std::string content;
        while (head.size() + content.size() + tail.size() < 2000000) content += fillers[i];
        // The loop appended whole fillers until the body reached 2,000,000 bytes or more; resize
        // then cuts content so head + content + tail is exactly 2,000,000 bytes, possibly in the
        // middle of a filler.
        content.resize(2000000 - head.size() - tail.size(), 'x');
        budget::PreparedRequest request{guard.endpoint, "POST", {}, head + content + tail};
        std::string outcome;
        // The timing covers both outcomes: a returned input bound, or the code of the BudgetError
        // thrown by the guard.
        const Timing t = timed([&] {
            try {
                const auto bounded = budget::bounded_request(request, guard);
                outcome = "bound " + std::to_string(bounded.input_bound);
            } catch (const budget::BudgetError& e) {
                outcome = e.code();
            }
        });
        std::printf(
            "%s{\"filler\": %s, \"bytes\": %zu, \"outcome\": \"%s\", \"wall_s\": %.3f, \"cpu_s\": "
            "%.3f}",
            i ? ", " : "",
            common::spaced_dump(common::ordered_json(std::string(fillers[i]))).c_str(),
            request.body.size(), outcome.c_str(), t.wall, t.cpu);
    }
    std::printf("]}\n");
    return 0;
}
