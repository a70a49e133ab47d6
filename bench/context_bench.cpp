// Chapter source context over a warm library: 1,000 files of 100 paragraphs
// (100,000 blocks) scanned once, then the context of a finding chapter built
// end to end, next to a plain lstat loop over the same files (the floor of
// the freshness check) in the same run. Prints seconds, the freshness check
// alone, and the process's peak memory against the library's text.
//
//   context_bench [FILES] [ROUNDS]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sources/catalog/source_library.h"
#include "sources/context/chapter_context.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veltrani::common::json;

// Builds a throwaway text library under the temp directory, scans it once in a forked child, then
// times build_context, check_freshness and a bare lstat loop over several rounds, keeping each
// step's best time. The parent sees only what the child's scan left under the data folder, because
// the child's memory is gone once it exits. Peak RSS is read before the inventory is loaded and
// again after the rounds, so the printed growth covers the inventory and the rounds but not the
// file generation or the first scan. The whole root folder is removed at the end.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ru_maxrss is a high-water mark, in kilobytes on Linux, and it never falls; the difference
// between two readings is only how far the peak rose past the earlier one.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Words are drawn uniformly by the seeded generator; the accented letters are multi-byte in UTF-8,
// so byte counts run above character counts.
const char* WORDS[] = {"yhteistyö",     "kuntien",  "kanssa",      "toteutui",     "hankkeen",
                       "tavoitteet",    "rahoitus", "arvioinnin",  "tulokset",     "osallistujat",
                       "koulutus",      "alueella", "vaikutukset", "kehittäminen", "verkosto",
                       "haastateltava", "kertoi",   "kysely",      "vastaajat",    "toiminta"};

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for non-numeric input, and max lifts that or a negative value to 1; the same
    // holds for the rounds argument.
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The process id in the folder name keeps two concurrent runs from writing into the same tree.
    const fs::path root = fs::temp_directory_path() / ("context_bench_" + std::to_string(getpid()));
    const fs::path library = root / "Aineisto";
    const fs::path data = root / "data";
    std::mt19937 random(7);
    std::size_t text_bytes = 0;
    for (int f = 0; f < files; ++f) {
        // Files rotate over three subfolders by index: files 0, 3, 6… go to the first, 1, 4, 7… to
        // the second, and 2, 5, 8… to the third.
        const fs::path folder = library / (f % 3 == 0   ? "Haastattelut"
                                           : f % 3 == 1 ? "Muistiot"
                                                        : "Raportit");
        fs::create_directories(folder);
        std::ofstream out(folder / ("aineisto_" + std::to_string(f) + ".txt"));
        for (int p = 0; p < 100; ++p) {
            std::string paragraph;
            // Each paragraph grows word by word to at least 700 bytes, so it overshoots by up to
            // one word; the f.p tag that follows, for example "12.3." for file 12, paragraph 3,
            // gives every paragraph a distinct tail.
            while (paragraph.size() < 700) {
                paragraph += WORDS[random() % std::size(WORDS)];
                paragraph += ' ';
            }
            paragraph += std::to_string(f) + "." + std::to_string(p) + ".";
            // Only paragraph bytes are counted, not the blank-line separators; this total is the
            // denominator of the memory ratio printed at the end.
            text_bytes += paragraph.size();
            out << paragraph << "\n\n";
        }
    }
    // The first scan runs in a child, so that the peak memory below is the
    // warm context's own.
    auto start = Clock::now();
    // The timer starts before fork and is read after waitpid, so the printed scan time includes
    // fork and child exit. _exit skips the static destructors and atexit handlers the child
    // inherited from the parent.
    const pid_t child = fork();
    if (child == 0) {
        veltrani::sources::SourceLibrary shared(data, "BENCH");
        (void)shared.scan(json::array({library.string()}));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("library: %d files, %.1f MiB of text, first scan %.2f s (not part of the goal)\n",
                files, text_bytes / 1048576.0, since(start));
    // Sampled before the inventory is loaded, so the inventory's memory counts toward the reported
    // growth.
    const long rss_before = peak_rss_kib();
    // The inventory read here is reused by both the freshness check and the lstat peer in every
    // round.
    const auto inventory = veltrani::sources::SourceLibrary(data, "BENCH").status();

    json request;
    request["project_id"] = "BENCH";
    request["project"]["source_library"]["roots"] = json::array({library.string()});
    request["subsection"] = {
        {"id", "4"},
        {"title", "Yhteistyön toteutuminen"},
        {"questions", json::array({"Miten yhteistyö kuntien kanssa toteutui?",
                                   "Millaisia vaikutuksia koulutuksella oli alueella?"})}};

    // Seeded at 1e9 so the first round's time always replaces it; afterwards each variable keeps
    // the minimum over rounds.
    double context = 1e9, freshness = 1e9, lstat_loop = 1e9;
    std::size_t selected = 0;
    for (int r = 0; r < rounds; ++r) {
        start = Clock::now();
        const auto result = veltrani::sources::build_context(data, request);
        context = std::min(context, since(start));
        selected = result.digests.size();

        start = Clock::now();
        // The result is discarded; only the elapsed time is kept.
        veltrani::sources::check_freshness(inventory, {});
        freshness = std::min(freshness, since(start));

        start = Clock::now();
        // Summing sizes and printing when the sum is zero gives the loop an observable effect, so
        // the lstat calls cannot be optimised away.
        std::size_t sink = 0;
        for (const auto& entry : inventory.files) {
            struct stat st {};
            if (::lstat(entry.path.c_str(), &st) == 0) sink += st.st_size;
        }
        lstat_loop = std::min(lstat_loop, since(start));
        if (sink == 0) std::puts("");
    }
    const long rss_after = peak_rss_kib();
    std::printf("%-40s %10s\n", "step (best of rounds)", "seconds");
    std::printf("%-40s %10.3f   (%zu excerpts selected)\n", "build_context end to end", context,
                selected);
    std::printf("%-40s %10.4f\n", "freshness check alone", freshness);
    std::printf("%-40s %10.4f   ratio %.2f\n", "plain lstat loop (peer)", lstat_loop,
                freshness / lstat_loop);
    std::printf("peak memory growth %.1f MiB = %.2f x the text\n",
                (rss_after - rss_before) / 1024.0, (rss_after - rss_before) * 1024.0 / text_bytes);
    fs::remove_all(root);
    return 0;
}
