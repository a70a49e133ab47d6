// Question-aware retrieval over 100,000 generated blocks (about 74 million
// characters of Finnish-like text in 1,000 sources, tables among them) with
// 20 queries of seven content words: prints retrieve end to end (set-up throughput,
// per-query ranking p95, selection) beside SQLite FTS5 (index plus the same
// queries, every match ranked by bm25) and a plain `grep -c` over the same
// text written to a file, all in one run on the same corpus. With a second
// argument it then runs retrieve on a corpus of that many blocks (1,000,000
// for the scaling check), best of the same number of rounds, and prints the
// ratio to the 100,000-block time.
// Peak memory is read from the kernel (VmHWM) around each retrieve.
//
// Usage: retrieval_bench [ROUNDS] [LARGE_BLOCKS]
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sources/retrieval/record_bytes.h"
#include "sources/retrieval/retrieval.h"

namespace {

using veltrani::sources::RetrievalBlock;
using veltrani::sources::RetrievalQuery;
using veltrani::sources::SourceBlock;
using Clock = std::chrono::steady_clock;

// Printed as the source count of the 100,000-block corpus, which corpus() derives as count / 100 =
// 1,000 sources.
constexpr std::size_t SOURCES_PER_100K = 1000;

// Finnish-like word forms: stems with case endings, drawn log-uniformly so
// that a few forms are everywhere and most are rare, as in real text.
const std::vector<std::string>& words() {
    // Built once on the first call and reused; 60 stems times 8 endings give 480 forms, and the 8
    // fillers make 488.
    static const std::vector<std::string> list = [] {
        const char* stems[] = {
            "hanke",      "kunta",      "yhteistyö",  "vaikutus",   "tulos",       "osallistuja",
            "alue",       "toimija",    "kehitys",    "päätös",     "rahoitus",    "kokeilu",
            "vuosi",      "muutos",     "verkosto",   "kumppani",   "asiakas",     "palvelu",
            "koulutus",   "ohjaus",     "viestintä",  "tavoite",    "toteutus",    "seuranta",
            "yritys",     "nuori",      "työllisyys", "osaaminen",  "kysely",      "haastattelu",
            "työpaja",    "tilasto",    "mittari",    "hallinto",   "budjetti",    "kustannus",
            "hyöty",      "haaste",     "näkökulma",  "työntekijä", "maakunta",    "kaupunki",
            "järjestö",   "ministeriö", "ohjelma",    "strategia",  "prosessi",    "käytäntö",
            "tieto",      "aineisto",   "raportti",   "suositus",   "johtopäätös", "arvio",
            "toimenpide", "resurssi",   "sidosryhmä", "ympäristö",  "hyvinvointi", "terveys"};
        const char* endings[] = {"", "n", "ssa", "lla", "sta", "ksi", "t", "ja"};
        std::vector<std::string> forms;
        for (const char* stem : stems) {
            for (const char* ending : endings) forms.push_back(std::string(stem) + ending);
        }
        // Each filler is inserted at the front, so they end up in reverse order at indices 0 to 7,
        // the indices word_index draws most often and query_texts skips.
        for (const char* filler : {"ja", "että", "oli", "on", "myös", "kuin", "2021", "2024"}) {
            forms.insert(forms.begin(), filler);
        }
        return forms;
    }();
    return list;
}

// Index of a word: log-uniform over the list (the fillers most often).
std::size_t word_index(std::mt19937& random) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const double n = static_cast<double>(words().size());
    // The index is floor((n+1)^u - 1) for u in [0,1): with n = 488, index 0 comes when (n+1)^u <
    // 2, about 11% of draws, u = 0.5 gives 21, and only u near 1 reaches the top; min keeps
    // rounding inside the list.
    return std::min(words().size() - 1,
                    static_cast<std::size_t>(std::exp(u * std::log(n + 1)) - 1));
}

std::vector<SourceBlock> corpus(std::size_t count, unsigned seed) {
    const auto& w = words();
    std::mt19937 random(seed);
    // Blocks go round-robin over count / 100 sources (at least one), and ordinal = i / sources
    // numbers each source's blocks in order: with 1,000 sources, block 1234 is source 234, ordinal
    // 1, a paragraph with locator "paragraph 2".
    const std::size_t sources = std::max<std::size_t>(1, count / 100);
    std::vector<SourceBlock> blocks;
    blocks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t source = i % sources;
        SourceBlock b;
        b.source_id = "source-" + std::to_string(source);
        b.name = "aineisto_" + std::to_string(source) + (source % 20 == 0 ? ".xlsx" : ".docx");
        b.path = "/data/hanke/aineisto/" + b.name;
        // The hash is one letter repeated 64 times, chosen by source % 26, so sources 26 apart
        // share it; the id adds source and ordinal, which keeps every id distinct.
        b.content_hash = std::string(64, 'a' + static_cast<char>(source % 26));
        b.extraction_version = "1";
        b.ordinal = static_cast<std::int64_t>(i / sources);
        b.id = b.content_hash.substr(0, 16) + ":" + std::to_string(source) + ":" +
               std::to_string(b.ordinal);
        // Every 20th source is a spreadsheet whose blocks are tables with tab-separated cells; in
        // the other sources every 15th block is a heading.
        if (source % 20 == 0) {
            b.kind = "table";
            b.locator = "sheet 'Data'!A" + std::to_string(b.ordinal + 1) + ":F" +
                        std::to_string(b.ordinal + 1);
        } else {
            b.kind = b.ordinal % 15 == 0 ? "heading" : "paragraph";
            b.locator = "paragraph " + std::to_string(b.ordinal + 1);
        }
        // Text grows word by word until it reaches 700 to 779 bytes, so each block overshoots by
        // at most one word and separator; the ternary draws random numbers only on the branches it
        // reaches, and the fixed seed still makes the corpus repeatable.
        const std::size_t target = 700 + random() % 80;
        while (b.text.size() < target) {
            b.text += w[word_index(random)];
            b.text += b.kind == "table"    ? (random() % 6 == 0 ? "\t" : " ")
                      : random() % 12 == 0 ? "\n"
                      : random() % 9 == 0  ? ". "
                                           : " ";
        }
        // Asks the string to drop the spare capacity left by appending, so resident memory tracks
        // the text more closely.
        b.text.shrink_to_fit();
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<std::string> query_texts() {
    const auto& w = words();
    // A fixed seed gives the same 20 queries on every run; words are drawn uniformly from index 8
    // on, past the fillers, so most are rare forms, unlike the corpus's log-uniform mix.
    std::mt19937 random(11);
    std::vector<std::string> out;
    for (int q = 0; q < 20; ++q) {
        std::string text = "Miten";
        for (int k = 0; k < 7; ++k) text += " " + w[8 + random() % (w.size() - 8)];
        out.push_back(text + "?");
    }
    return out;
}

// CPU time of the whole process with all its threads, unlike wall time, which also counts waiting.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "VmHWM" or "VmRSS" of this process in bytes.
double status_bytes(const char* key) {
    // Callers pass the key with its colon; the kB value after it is scaled to bytes, and 0 comes
    // back when the field is absent.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key) + 1) * 1024.0;
    }
    return 0;
}

void reset_peak() {
    // Writing "5" to clear_refs makes the kernel reset this process's peak resident size to its
    // current one, so each round's VmHWM is that round's own peak.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double p95(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest-rank percentile, ceil(0.95 n) - 1: 20 values give index 18, the 19th smallest, and
    // one value gives index 0; sorting a copy leaves the caller's order alone.
    const std::size_t index = (values.size() * 95 + 99) / 100 - 1;
    return values[std::min(index, values.size() - 1)];
}

// The time fields come from the round with the least CPU, while the two peak fields are maxima
// over all rounds; wall and cpu start high so the first round always replaces them.
struct OurRun {
    double wall = 1e300;
    double cpu = 1e300;
    double setup = 0;
    double ranking_p95 = 0;
    double selection = 0;
    double peak_delta = 0;
    double process_peak = 0;
    std::size_t selected = 0;
    std::size_t scored_again = 0;  // rankings read past their kept best entries
};

OurRun run_ours(const std::vector<SourceBlock>& blocks, const std::vector<RetrievalQuery>& queries,
                int rounds) {
    OurRun best;
    for (int r = 0; r < rounds; ++r) {
        reset_peak();
        // Read after the reset, so the delta is only the memory retrieve adds above the corpus
        // already resident.
        const double before = status_bytes("VmRSS:");
        const auto start = Clock::now();
        const double cpu_start = cpu_seconds();
        // End to end: the record costs, the index and the selection.
        std::vector<RetrievalBlock> views;
        views.reserve(blocks.size());
        for (const SourceBlock& b : blocks) {
            views.push_back({&b, veltrani::sources::record_bytes(b)});
        }
        veltrani::sources::RetrievalProfile profile;
        const auto result = veltrani::sources::retrieve(views, queries, {}, &profile);
        const double cpu = cpu_seconds() - cpu_start;
        const double wall = seconds_since(start);
        const double peak = status_bytes("VmHWM:") - before;
        // The best round is chosen by CPU time, so the wall time and profile figures reported
        // belong to that round even if another had a lower wall time.
        if (cpu < best.cpu) {
            best.cpu = cpu;
            best.wall = wall;
            best.setup = profile.setup_seconds;
            best.ranking_p95 = p95(profile.ranking_seconds);
            best.selection = profile.selection_seconds;
            best.selected = result.selected.size();
            best.scored_again = profile.rankings_scored_again;
        }
        best.peak_delta = std::max(best.peak_delta, peak);
        best.process_peak = std::max(best.process_peak, status_bytes("VmHWM:"));
    }
    return best;
}

// grep fills only wall, queries and hits; index and p95 stay 0 for it.
struct PeerRun {
    double index = 0;    // cpu seconds
    double queries = 0;  // cpu seconds
    double wall = 0;
    double p95 = 0;
    std::size_t hits = 0;
};

// Only the calling thread's CPU, used to time each FTS5 query on its own.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts only children that have ended and been waited for, so grep's time shows up after pclose;
// seconds and microseconds are summed separately and then combined.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// FTS5 with the same folding of diacritics; every query a disjunction of its
// words, every match ranked by bm25 and read out.
PeerRun run_fts5(const std::vector<SourceBlock>& blocks, const std::vector<std::string>& texts) {
    PeerRun run;
    sqlite3* db = nullptr;
    // An in-memory database keeps disk writes out of the index time.
    sqlite3_open(":memory:", &db);
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    // BEGIN in the same call wraps all inserts in one transaction, committed below, instead of one
    // commit per row.
    sqlite3_exec(db,
                 "CREATE VIRTUAL TABLE t USING fts5(body, tokenize = 'unicode61 remove_diacritics "
                 "2'); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
        // SQLITE_STATIC lets SQLite read the block text in place without copying it, which holds
        // because blocks stay unchanged while the statement steps.
        sqlite3_bind_text(insert, 2, blocks[i].text.data(), static_cast<int>(blocks[i].text.size()),
                          SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    run.index = cpu_seconds() - cpu_start;
    sqlite3_stmt* select = nullptr;
    // FTS5's rank orders matches by bm25 by default.
    sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ? ORDER BY rank", -1, &select,
                       nullptr);
    std::vector<double> each;
    const double queries_start = cpu_seconds();
    for (const std::string& text : texts) {
        std::string match;
        std::string word;
        // The query is split at spaces and '?', and words of more than two bytes are quoted and
        // joined by OR: "Miten hanke tulosta?" becomes "Miten" OR "hanke" OR "tulosta"; the
        // appended space flushes the last word.
        for (char c : text + " ") {
            if (c == ' ' || c == '?') {
                if (word.size() > 2) match += (match.empty() ? "\"" : " OR \"") + word + "\"";
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        const double one = thread_cpu_seconds();
        // SQLITE_TRANSIENT makes SQLite copy the expression, since match is destroyed at the end
        // of each iteration.
        sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(select) == SQLITE_ROW) ++run.hits;
        sqlite3_reset(select);
        each.push_back(thread_cpu_seconds() - one);
    }
    // This total is process CPU across all queries, while each entry of each is one query's thread
    // CPU.
    run.queries = cpu_seconds() - queries_start;
    run.wall = seconds_since(start);
    run.p95 = p95(each);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return run;
}

// `grep -c` for the first word of the first query over the same texts in one file.
PeerRun run_grep(const std::vector<SourceBlock>& blocks, const std::string& word) {
    char name[] = "/tmp/retrieval_bench_XXXXXX";
    // mkstemp creates a unique file; its descriptor is closed and the file is rewritten by name.
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    {
        std::ofstream out(name, std::ios::binary);
        // One line per block, but block texts contain newlines, so grep's count is of lines, not
        // blocks.
        for (const SourceBlock& b : blocks) out << b.text << '\n';
    }
    PeerRun run;
    // The command runs through a shell with the word in single quotes and -F for a fixed string;
    // both timings include starting the shell.
    const std::string command = "grep -c -F '" + word + "' " + name;
    const auto start = Clock::now();
    const double cpu_start = children_cpu_seconds();
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[64] = {};
        // grep -c prints a single number; hits stays 0 if nothing is read.
        if (std::fgets(line, sizeof line, pipe)) run.hits = std::strtoull(line, nullptr, 10);
        pclose(pipe);
    }
    run.wall = seconds_since(start);
    run.queries = children_cpu_seconds() - cpu_start;
    // Deletes the temporary text file.
    std::remove(name);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Three rounds by default; without a second argument the large corpus is skipped.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t large = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    const std::vector<std::string> texts = query_texts();
    std::vector<RetrievalQuery> queries;
    for (const std::string& text : texts) queries.push_back(RetrievalQuery::plain(text));

    double small_cpu = 0;
    {
        const std::vector<SourceBlock> blocks = corpus(100000, 7);
        std::size_t bytes = 0, chars = 0;
        for (const SourceBlock& b : blocks) {
            bytes += b.text.size();
            // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "työ" is 4 bytes
            // and 3 characters.
            for (char c : b.text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }
        std::printf(
            "corpus: %zu blocks, %zu sources, %.1f M characters (%.1f MB of text), 20 "
            "queries of 7 words\n",
            blocks.size(), SOURCES_PER_100K, static_cast<double>(chars) / 1e6,
            static_cast<double>(bytes) / 1e6);
        const OurRun ours = run_ours(blocks, queries, rounds);
        // Only retrieve's CPU outlives this block, as the base of the scaling ratio below.
        small_cpu = ours.cpu;
        const PeerRun fts = run_fts5(blocks, texts);
        // grep searches one fixed word, not the queries.
        const PeerRun grep = run_grep(blocks, "yhteistyö");
        std::printf("%-36s %9s %9s %11s %13s\n", "operation (one core)", "wall s", "cpu s",
                    "index cpu s", "query p95 ms");
        std::printf("%-36s %9.3f %9.3f %11s %13s   (%zu lines hit)\n",
                    "grep -c -F yhteistyö (floor)", grep.wall, grep.queries, "-", "-", grep.hits);
        std::printf("%-36s %9.3f %9.3f %11.3f %13.2f   (%zu rows ranked)\n",
                    "SQLite FTS5 index + 20 queries", fts.wall, fts.index + fts.queries, fts.index,
                    fts.p95 * 1e3, fts.hits);
        std::printf(
            "%-36s %9.3f %9.3f %11.3f %13.2f   (selection %.1f ms cpu; %zu selected; %zu "
            "rankings scored again)\n",
            "retrieve, 20 queries, end to end", ours.wall, ours.cpu, ours.setup,
            ours.ranking_p95 * 1e3, ours.selection * 1e3, ours.selected, ours.scored_again);
        // Set-up throughput is text bytes over set-up seconds: 74 MB set up in 1.0 s prints 74
        // MB/s.
        std::printf(
            "set-up %.0f MB/s of text (goal >= 50); end to end %.3f s cpu (goal <= 1.5 s); "
            "ranking p95 %.2f ms (goal <= 5 ms)\n",
            static_cast<double>(bytes) / 1e6 / ours.setup, ours.cpu, ours.ranking_p95 * 1e3);
        // An FTS5 / retrieve ratio above 1 means FTS5 used that many times retrieve's CPU on the
        // same corpus and queries.
        std::printf("FTS5 / retrieve: %.1fx cpu (goal >= 5x); retrieve / grep: %.1fx cpu\n",
                    (fts.index + fts.queries) / ours.cpu, ours.cpu / grep.queries);
        std::printf(
            "retrieve peak memory above the corpus: %.1f MB = %.2fx the text (goal: "
            "process peak <= 2x the text)\n",
            ours.peak_delta / 1e6, ours.peak_delta / static_cast<double>(bytes));
        std::printf(
            "process peak during retrieve %.1f MB with the corpus records in memory "
            "(%.2fx the text)\n",
            ours.process_peak / 1e6, ours.process_peak / static_cast<double>(bytes));
    }
    if (large > 0) {
        // Same seed, but with count / 100 sources: 1,000,000 blocks make 10,000 sources of 100
        // blocks each.
        const std::vector<SourceBlock> blocks = corpus(large, 7);
        std::size_t bytes = 0;
        for (const SourceBlock& b : blocks) bytes += b.text.size();
        // Best of as many rounds as the 100,000-block figure, so that both
        // are measured alike (the first round of either pays for fresh memory).
        const OurRun ours = run_ours(blocks, queries, rounds);
        // The ratio divides by the 100,000-block CPU: 9.6 s against 1.2 s prints 8.00x.
        std::printf(
            "retrieve on %zu blocks (%.0f MB of text), best of %d: %.3f s cpu (%.2fx the "
            "100,000-block time; goal <= 12x), set-up %.0f MB/s, ranking p95 %.2f ms, peak "
            "above the corpus %.2fx the text\n",
            blocks.size(), static_cast<double>(bytes) / 1e6, rounds, ours.cpu, ours.cpu / small_cpu,
            static_cast<double>(bytes) / 1e6 / ours.setup, ours.ranking_p95 * 1e3,
            ours.peak_delta / static_cast<double>(bytes));
    }
    return 0;
}
