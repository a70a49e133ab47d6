// Office extraction speed and memory for one DOCX, PPTX or XLSX file: the
// file is extracted `rounds` times and one line is printed with the median
// and best time, throughput, blocks, status and the process's peak resident
// memory (VmHWM). office_bench.sh runs it once per file, so every peak is
// that file's own, and sets it beside `pandoc -t plain` for DOCX.
//
//   office_bench <file> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sources/extraction/source_extraction.h"

namespace {

using Clock = std::chrono::steady_clock;

// Peak and current resident set size in KiB, from /proc/self/status.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [rounds]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const long baseline_kib = status_kib("VmRSS");

    std::vector<double> seconds;
    veltrani::sources::ExtractionResult result;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        result = veltrani::sources::extract_document(file);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::size_t chars = 0;
    for (const auto& block : result.blocks) chars += block.text.size();

    std::printf(
        "%-28s %8.1f KB %7zu blocks %9.1f MB text  %-8s median %8.2f ms  best %8.2f ms  %7.1f MB/s "
        " "
        "peak RSS %6.1f MB (start %5.1f MB)\n",
        file.filename().c_str(), mb * 1000, result.blocks.size(), static_cast<double>(chars) / 1e6,
        result.status.c_str(), median * 1000, seconds.front() * 1000, mb / median,
        static_cast<double>(status_kib("VmHWM")) / 1024, static_cast<double>(baseline_kib) / 1024);
    return 0;
}
