// Extraction throughput: extracts every file of a folder and prints files,
// MB, blocks and MB/s per format; PDFs also go through `pdftotext` (poppler-
// utils) for comparison, and the CSV record parser is timed on its own.
//
//   extraction_bench <folder> [rounds]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "sources/extraction/csv_reader.h"
#include "sources/extraction/source_extraction.h"

// Extracts every non-hidden regular file under a folder for several rounds, grouping time and
// counts by lower-cased extension, and runs pdftotext on each PDF alongside it. File, byte, block
// and status counts come from round 0 only, while seconds accumulate over all rounds and are
// divided by the round count before printing, so each row shows the cost of one round. A final
// section reads each .csv file and times only the record parser with the detected dialect. environ
// is declared here because posix_spawnp needs an environment to hand to the child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One printed row; bytes is a double for the MB arithmetic, and statuses counts results per status
// string, printed in the map's key order.
struct Totals {
    std::size_t files = 0;
    double bytes = 0;
    std::size_t blocks = 0;
    double seconds = 0;
    std::map<std::string, std::size_t> statuses;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs pdftotext without a shell; the file name never passes through one.
bool run_pdftotext(const fs::path& file) {
    // The arguments live in local strings because posix_spawnp takes non-const char pointers; the
    // array ends with nullptr as exec-style calls require.
    std::string prog = "pdftotext", quiet = "-q", in = file.string(), out = "/dev/null";
    char* argv[] = {prog.data(), quiet.data(), in.data(), out.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // True whenever pdftotext ended normally, whatever its exit code; a failed spawn returns false
    // without waiting.
    return WIFEXITED(status);
}

void print_row(const std::string& label, const Totals& t) {
    const double mb = t.bytes / 1e6;
    std::printf("%-22s %6zu %10.2f %9zu %9.3f %10.1f  ", label.c_str(), t.files, mb, t.blocks,
                t.seconds, t.seconds > 0 ? mb / t.seconds : 0.0);
    for (const auto& [status, n] : t.statuses) std::printf("%s=%zu ", status.c_str(), n);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [rounds]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Files whose names start with a dot are skipped.
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
            files.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified, so sorting gives every run the same file order.
    std::sort(files.begin(), files.end());

    // One warm-up pass so every round reads from the page cache.
    for (const auto& f : files) veltrani::sources::extract_document(f);

    std::map<std::string, Totals> by_format;
    Totals pdftotext;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& f : files) {
            // Lower-casing puts .PDF and .pdf in one row; tolower receives each char as unsigned
            // char so bytes above 127 are not passed as negative values.
            std::string suffix = f.extension().string();
            for (char& c : suffix)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The size is read outside the timed span so only extraction is measured.
            const double size = static_cast<double>(fs::file_size(f));
            const auto start = Clock::now();
            const auto result = veltrani::sources::extract_document(f);
            // operator[] creates a zeroed row the first time an extension is seen.
            Totals& t = by_format[suffix];
            t.seconds += since(start);
            if (round == 0) {
                t.files += 1;
                t.bytes += size;
                t.blocks += result.blocks.size();
                t.statuses[result.status] += 1;
            }
            if (suffix == ".pdf") {
                const auto p0 = Clock::now();
                run_pdftotext(f);
                // This time includes starting a process and waiting for it, for every file in
                // every round.
                pdftotext.seconds += since(p0);
                if (round == 0) {
                    pdftotext.files += 1;
                    pdftotext.bytes += size;
                }
            }
        }
    }
    std::printf("%d rounds; seconds are per round\n", rounds);
    std::printf("%-22s %6s %10s %9s %9s %10s  %s\n", "format", "files", "MB", "blocks", "seconds",
                "MB/s", "statuses");
    for (auto& [suffix, t] : by_format) {
        t.seconds /= rounds;
        print_row("extract " + suffix, t);
    }
    if (pdftotext.files > 0) {
        pdftotext.seconds /= rounds;
        print_row("pdftotext .pdf", pdftotext);
        // The ".pdf" row exists here because pdftotext.files > 0 implies at least one .pdf was
        // extracted; its seconds were already divided by rounds in the loop above.
        const double ours = by_format[".pdf"].seconds;
        std::printf(
            "PDF cost relative to pdftotext: %.2fx (pdftotext time includes one process start per "
            "file)\n",
            pdftotext.seconds > 0 ? ours / pdftotext.seconds : 0.0);
    }

    // The CSV record parser alone, over the decoded texts of the CSV files.
    Totals parser;
    for (const auto& f : files) {
        // This compares the extension as written, so unlike the grouping above, a file ending in
        // .CSV is skipped.
        if (f.extension() != ".csv") continue;
        const auto text = veltrani::common::read_file(f);
        if (!text) continue;
        const auto dialect =
            veltrani::sources::detect_csv_dialect(*text).value_or(veltrani::sources::CsvDialect{});
        std::size_t records = 0;
        const auto start = Clock::now();
        // All rounds run inside one timed span that is then divided by rounds; records is summed
        // over rounds, so records / rounds is one round's record count, reported in the blocks
        // column.
        for (int round = 0; round < rounds; ++round) {
            veltrani::sources::parse_csv_records(*text, dialect,
                                                 [&](std::span<const std::string>) { ++records; });
        }
        parser.seconds += since(start) / rounds;
        parser.files += 1;
        parser.bytes += static_cast<double>(text->size());
        parser.blocks += records / rounds;
    }
    if (parser.files > 0) print_row("csv parser only", parser);
    return 0;
}
