// Catalog scan benchmark. Over one source folder (make it with
// bench/make_source_corpus.py) it prints, side by side: a cold scan (empty
// catalog) with one and with every extraction thread, a warm rescan of the
// unchanged folder, and sha256sum over the same files the scan hashes, each
// with its peak resident memory; then `blocks` on that catalog and on a
// catalog of 100,000 blocks. The page cache is warmed first, so every figure
// is a warm-cache figure. Each measured phase runs in a child process of its
// own so that its peak memory is its own.
//
// Usage: catalog_scan_bench CORPUS_DIR
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "sources/catalog/source_library.h"

namespace {
namespace fs = std::filesystem;
using veltrani::sources::CatalogOptions;
using veltrani::sources::SourceLibrary;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` in a child process; prints its label, wall time, what the body
// reports and the child's peak resident memory.
void phase(const std::string& label, const std::function<std::string()>& body) {
    std::fflush(stdout);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::exit(1);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const std::string note = body();
        if (::write(pipe_fds[1], note.data(), note.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string note;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        note.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = seconds_since(start);
    std::printf("%-34s %8.3f s   peak RSS %7.1f MiB   %s%s\n", label.c_str(), wall,
                usage.ru_maxrss / 1024.0, note.c_str(),
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  [FAILED]");
}

std::string scan_note(const veltrani::sources::SourceInventory& inventory) {
    std::string note = "files " + std::to_string(inventory.files.size()) + ", cache hits " +
                       std::to_string(inventory.cache_hits.value_or(0)) + ";";
    for (const auto& [status, count] : inventory.counts) {
        if (status != "total") note += " " + status + " " + std::to_string(count);
    }
    return note;
}

std::string blocks_note(const SourceLibrary& library) {
    const auto start = Clock::now();
    const auto blocks = library.blocks();
    return std::to_string(blocks.size()) + " blocks in " + std::to_string(seconds_since(start)) +
           " s";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path corpus = fs::absolute(argv[1]);
    char pattern[] = "/tmp/catalog-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path scratch = pattern;
    const veltrani::common::json roots = veltrani::common::json::array({corpus.string()});
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    // The files a scan hashes: everything it extracted, listed by a first scan.
    const fs::path list = scratch / "hashed.list";
    {
        const fs::path probe = scratch / "probe";
        SourceLibrary library(probe, "bench");
        const auto inventory = library.scan(roots);
        std::ofstream out(list, std::ios::binary);
        std::uintmax_t bytes = 0;
        std::size_t files = 0;
        for (const auto& entry : inventory.files) {
            if (!entry.content_hash) continue;
            out << entry.path << '\0';
            bytes += static_cast<std::uintmax_t>(*entry.size);
            ++files;
        }
        std::printf("corpus %s: %zu entries, %zu hashed files, %.1f MB; %u cores\n", corpus.c_str(),
                    inventory.files.size(), files, bytes / 1e6, cores);
        fs::remove_all(probe);
    }
    const std::string sha = "xargs -0 sha256sum < '" + list.string() + "' > /dev/null";
    if (std::system(sha.c_str()) != 0) return 1;  // warms the page cache

    phase("sha256sum over the hashed files",
          [&] { return std::string(std::system(sha.c_str()) == 0 ? "" : "sha256sum failed"); });
    const fs::path one = scratch / "one";
    const fs::path many = scratch / "many";
    phase("cold scan, 1 extraction thread", [&] {
        SourceLibrary library(one, "bench", "project",
                              CatalogOptions{veltrani::sources::extract_open_file, 1});
        return scan_note(library.scan(roots));
    });
    phase("cold scan, " + std::to_string(cores) + " extraction threads", [&] {
        SourceLibrary library(many, "bench");
        return scan_note(library.scan(roots));
    });
    for (int round = 1; round <= 2; ++round) {
        phase("warm rescan " + std::to_string(round), [&] {
            SourceLibrary library(many, "bench");
            return scan_note(library.scan(roots));
        });
    }
    phase("sha256sum over the hashed files",
          [&] { return std::string(std::system(sha.c_str()) == 0 ? "" : "sha256sum failed"); });
    phase("blocks on the corpus catalog",
          [&] { return blocks_note(SourceLibrary(many, "bench")); });

    // 100,000 blocks: 20 survey exports of 5,000 records, one block per record.
    const fs::path tables = scratch / "tables";
    fs::create_directories(tables);
    for (int f = 0; f < 20; ++f) {
        std::ofstream out(tables / ("kysely_" + std::to_string(f) + ".csv"));
        out << "vastaaja;kunta;k1;k2;avovastaus\n";
        for (int r = 1; r < 5000; ++r) {
            out << r << ";Kunta " << (r % 7) << ";" << (r % 5 + 1) << ";" << ((r * 3 + f) % 5 + 1)
                << ";Vastaus numero " << r << " tiedostossa " << f
                << ", jossa on hieman tekstiä arvioinnista.\n";
        }
    }
    const fs::path synthetic = scratch / "synthetic";
    phase("scan of 20 tables (100,000 rows)", [&] {
        return scan_note(SourceLibrary(synthetic, "bench")
                             .scan(veltrani::common::json::array({tables.string()})));
    });
    for (int round = 1; round <= 3; ++round) {
        phase("blocks on 100,000 blocks, " + std::to_string(round),
              [&] { return blocks_note(SourceLibrary(synthetic, "bench")); });
    }
    fs::remove_all(scratch);
    return 0;
}
