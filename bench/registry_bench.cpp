// The registry recipe's speed on one workbook: the whole compute_registry_file
// (three hashes, framing, expansion check, every part parsed, the worksheet
// streamed once and reduced) and the reader alone on the snapshot, median
// of the rounds. bench/registry.sh prints pandas' figure on the same file.
//
//   registry_bench FILE [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calculations/registry/registry_analysis.h"
#include "calculations/registry/registry_rejection.h"
#include "common/hashing.h"
#include "common/json.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace reg = veltrani::calculations::registry;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: registry_bench FILE [rounds]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    const std::string hash = veltrani::common::sha256_hex(bytes);
    const std::string source_id(64, 'a');

    std::vector<double> whole, reader;
    std::string status;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const auto envelope = reg::compute_registry_file(path, source_id, hash);
        const auto t1 = Clock::now();
        whole.push_back(std::chrono::duration<double>(t1 - t0).count());
        status = envelope["status"].get<std::string>();
        if (status != "computed")
            status += " (" + envelope["warnings"][0]["code"].get<std::string>() + ")";
        const auto t2 = Clock::now();
        try {
            (void)reg::reduce_registry(bytes);
        } catch (const reg::Rejection&) {
        }
        reader.push_back(std::chrono::duration<double>(Clock::now() - t2).count());
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("compute_registry_file: %.3f s (median of %d; status %s)\n", median(whole), rounds,
                status.c_str());
    std::printf("reader and reduction on the snapshot: %.3f s; peak RSS %.1f MiB\n", median(reader),
                usage.ru_maxrss / 1024.0);
    return 0;
}
