// Catalog `blocks` benchmark: the time and peak memory of loading every
// block of a catalog, printed next to the sqlite3 command-line tool reading
// the same stored results (SELECT result FROM extracts) in the same run.
// It builds a catalog of 100,000 blocks (20 survey exports of 5,000 rows)
// and, when a corpus folder is given (bench/make_source_corpus.py), a
// catalog of that corpus too. Each measured phase runs in a child process of
// its own so that its peak memory is its own.
//
// Usage: catalog_blocks_bench [CORPUS_DIR]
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
using veltrani::sources::SourceLibrary;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Current resident memory of this process in bytes (from /proc).
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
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
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        note.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = seconds_since(start);
    std::printf("%-40s %7.3f s  peak RSS %7.1f MiB  %s%s\n", label.c_str(), wall,
                usage.ru_maxrss / 1024.0, note.c_str(),
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  [FAILED]");
}

// Loads the blocks once and reports blocks/s, the blocks' text, and the
// memory the load added over the process before it.
std::string blocks_note(const fs::path& data_dir) {
    const double before = resident_bytes();
    const SourceLibrary library(data_dir, "bench");
    const auto start = Clock::now();
    const auto blocks = library.blocks();
    const double seconds = seconds_since(start);
    double text = 0;
    for (const auto& block : blocks) text += static_cast<double>(block.text.size());
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const double added = self.ru_maxrss * 1024.0 - before;
    char note[320];
    std::snprintf(note, sizeof note,
                  "%zu blocks in %.3f s = %.0f blocks/s (%.3f s per 100,000); text %.1f MiB, "
                  "peak added %.1f MiB = %.2fx the text",
                  blocks.size(), seconds, blocks.size() / seconds, seconds * 1e5 / blocks.size(),
                  text / 1048576.0, added / 1048576.0, added / text);
    return note;
}

std::string sqlite_dump(const fs::path& data_dir) {
    const fs::path database = data_dir / "source_library";
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(database)) {
        if (entry.path().filename() == "catalog.sqlite") found = entry.path().string();
    }
    const std::string command = "sqlite3 '" + found + "' 'SELECT result FROM extracts' > /dev/null";
    return std::system(command.c_str()) == 0 ? "sqlite3 CLI, SELECT result FROM extracts"
                                             : "sqlite3 failed";
}

void compare(const std::string& label, const fs::path& data_dir) {
    for (int round = 1; round <= 3; ++round) {
        phase("blocks, " + label + ", round " + std::to_string(round),
              [&] { return blocks_note(data_dir); });
        phase("sqlite3 dump, " + label + ", round " + std::to_string(round),
              [&] { return sqlite_dump(data_dir); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/catalog-blocks-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path scratch = pattern;
    std::printf("%u cores\n", std::max(1u, std::thread::hardware_concurrency()));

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
    SourceLibrary(synthetic, "bench").scan(veltrani::common::json::array({tables.string()}));
    compare("100,000 table rows", synthetic);

    if (argc >= 2) {
        const fs::path corpus = fs::absolute(argv[1]);
        const fs::path scanned = scratch / "corpus";
        SourceLibrary(scanned, "bench").scan(veltrani::common::json::array({corpus.string()}));
        compare("corpus", scanned);
    }
    fs::remove_all(scratch);
    return 0;
}
