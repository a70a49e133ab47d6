// compute_statistics at its limits, timed from a release build; the shell
// driver (bench/statistics.sh) runs python3-pandas on the same files in the
// same run and prints both. Workloads:
//   respondent  a respondent table at the cell limit: 9,999 answers x 200
//               columns plus the header row (2,000,000 cells);
//   export      a two-header Likert export just under the character limit
//               (rows longer than a chunk stored as overlapping chunks);
//   exclusion   the exclusion scan over 100,000 text blocks, 33 M characters;
//   refusal     a 50,000 x 200 table: the cell-limit refusal (the whole
//               request, beside rebuilding its rows alone).
// Writes respondent.csv, export.csv and texts.csv into DIR for the peer and
// prints one line per workload: "name wall_ms cpu_ms detail".
//
//   statistics_bench DIR [rounds [workload]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "calculations/quantitative_analysis.h"
#include "calculations/table_rows.h"
#include "common/text.h"
#include "sources/extraction/chunking.h"
#include "sources/extraction/tsv_row.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrani::common::ordered_json;
using veltrani::sources::InventoryEntry;
using veltrani::sources::SourceBlock;
using veltrani::sources::SourceInventory;

// Generates deterministic survey and prose inputs, writes them as CSV for the peer, and times
// compute_statistics on each chosen workload. Tables are built by add_row, which encodes a row as
// TSV, cuts it into chunk blocks and tallies their characters. finish then records the single
// inventory entry once all rows are in. Each workload builds its input outside the timed lambda
// and gets median wall and thread CPU times from time_ms. It then checks the envelope status with
// expect, which exits non-zero on a mismatch.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Returns the upper middle value for an even count, e.g. index 2 of 4; rounds is at least 1,
    // so v is never empty.
    return v[v.size() / 2];
}

struct Source {
    std::vector<SourceBlock> blocks;
    SourceInventory inventory;
    std::string id;
    std::size_t characters = 0;  // what the calculation counts: text, locator, hash
};

// The state is global and never reset, so a table depends on which generators ran earlier in the
// process. Running one workload alone draws different values than running all four.
std::uint64_t state = 88172645463325252ull;
std::uint64_t next() {  // xorshift: the same tables on every run
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Locators number rows from 1 and name columns A through the last cell's letter. A row that fits
// one chunk keeps the bare locator, while each piece of a longer row gets chunk_suffix appended.
// Ordinals continue from the current block count, so they stay contiguous from 0.
void add_row(Source& source, std::size_t row, const std::vector<std::string>& cells) {
    const std::string text = veltrani::sources::encode_tsv_row(cells);
    const std::string base = "row " + std::to_string(row) + ", columns A-" +
                             veltrani::sources::column_letters(cells.size());
    const auto spans = veltrani::sources::chunk_spans(text);
    for (const auto& span : spans) {
        SourceBlock b;
        b.locator = spans.size() == 1 ? base : base + veltrani::sources::chunk_suffix(span);
        b.text = text.substr(span.byte_start, span.byte_end - span.byte_start);
        b.kind = "table";
        b.source_id = source.id;
        b.name = "kysely.csv";
        b.path = "/bench/Kyselyt/kysely.csv";
        b.content_hash = std::string(64, 'f') + ".csv";
        b.ordinal = static_cast<std::int64_t>(source.blocks.size());
        source.characters +=
            veltrani::common::code_point_count(b.text) + b.locator.size() + b.content_hash.size();
        source.blocks.push_back(std::move(b));
    }
}

// Must run after the last add_row: block_count snapshots the current number of blocks, and the
// hash equals the one stamped on every block.
void finish(Source& source) {
    InventoryEntry e;
    e.id = source.id;
    e.name = "kysely.csv";
    e.path = "/bench/Kyselyt/kysely.csv";
    e.status = "read";
    e.block_count = static_cast<std::int64_t>(source.blocks.size());
    e.content_hash = std::string(64, 'f') + ".csv";
    source.inventory.files.push_back(e);
}

void write_csv(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
    std::ofstream out(path);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out << ',';
            // Fields holding a comma, a quote or a newline are quoted, with inner quotes doubled,
            // so a"b is written as "a""b"; other fields are written bare.
            const bool quote = row[c].find_first_of(",\"\n") != std::string::npos;
            if (!quote) {
                out << row[c];
                continue;
            }
            out << '"';
            for (char ch : row[c]) out << (ch == '"' ? "\"\"" : std::string(1, ch));
            out << '"';
        }
        out << '\n';
    }
}

// Row 1 is the header, and answers follow as rows 2 onward, so 9,999 answers at 200 columns make
// 10,000 rows of 200 cells. A null csv_path skips the file.
Source respondent_table(std::size_t answers, std::size_t columns, const std::string* csv_path) {
    Source source;
    source.id = std::string(64, 'a');
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header{"Vastaaja ID"};
    for (std::size_t c = 1; c < columns; ++c) header.push_back("Q" + std::to_string(c));
    rows.push_back(header);
    for (std::size_t r = 0; r < answers; ++r) {
        std::vector<std::string> row{"R" + std::to_string(100000 + r)};
        for (std::size_t c = 1; c < columns; ++c) {
            // Draws 0 to 9 map to answers 1 to 5, two draws each, while 10 and 11 leave the cell
            // empty, so about one cell in six is blank.
            const std::uint64_t v = next() % 12;
            row.push_back(v < 10 ? std::to_string(1 + v % 5) : "");
        }
        rows.push_back(std::move(row));
    }
    for (std::size_t r = 0; r < rows.size(); ++r) add_row(source, r + 1, rows[r]);
    finish(source);
    if (csv_path) write_csv(*csv_path, rows);
    return source;
}

// The top header row labels only the first two columns, and the second names every statement. Data
// rows are then added while the character total stays within char_limit.
Source likert_export(std::size_t columns, std::size_t char_limit, const std::string& csv_path) {
    static const std::vector<std::string> ANSWERS{"1 Täysin eri mieltä",
                                                  "2 Jokseenkin eri mieltä",
                                                  "3 Ei samaa eikä eri mieltä",
                                                  "4 Jokseenkin samaa mieltä",
                                                  "5 Täysin samaa mieltä",
                                                  "1. täysin eri mieltä",
                                                  "5",
                                                  "3",
                                                  "EOS",
                                                  ""};
    Source source;
    source.id = std::string(64, 'b');
    std::vector<std::vector<std::string>> rows(2);
    for (std::size_t c = 0; c < columns; ++c) {
        rows[0].push_back(c == 0 ? "Kokonaisarvio" : c == 1 ? "Arvioi seuraavat väittämät" : "");
        rows[1].push_back(c == 0 ? "Response" : "Väittämä " + std::to_string(c));
    }
    add_row(source, 1, rows[0]);
    add_row(source, 2, rows[1]);
    while (true) {
        std::vector<std::string> row;
        for (std::size_t c = 0; c < columns; ++c) row.push_back(ANSWERS[next() % ANSWERS.size()]);
        // Each candidate row is first encoded into a scratch source to learn its character count,
        // and only a row that fits is encoded into the real one. The first row that would exceed
        // the limit ends the loop and is neither stored nor written to the CSV.
        Source trial;
        trial.id = source.id;
        // rows.size() + 1 numbers each row after those already stored, so with the two headers the
        // first data row is row 3.
        add_row(trial, rows.size() + 1, row);
        if (source.characters + trial.characters > char_limit) break;
        add_row(source, rows.size() + 1, row);
        rows.push_back(std::move(row));
    }
    finish(source);
    write_csv(csv_path, rows);
    return source;
}

// 100,000 prose blocks of about 335 characters in ordinary documents.
std::vector<SourceBlock> prose_blocks(const std::string& csv_path, std::size_t& characters) {
    static const std::vector<std::string> WORDS{
        "hankkeen", "arvioinnissa", "kävi",         "ilmi",        "että",          "osallistujat",
        "pitivät",  "koulutusta",   "hyödyllisenä", "response",    "rate",          "vastaajat",
        "Q",        "kyselyn",      "tulokset",     "työpajoissa", "keskusteltiin", "jatkosta,",
        "ja",       "raportti",     "valmistuu",    "syksyllä."};
    std::vector<SourceBlock> out;
    std::vector<std::vector<std::string>> rows{{"text"}};
    characters = 0;
    // Block i belongs to document i / 50 at ordinal i % 50, giving 2,000 documents of 50
    // paragraphs each.
    for (std::size_t i = 0; i < 100000; ++i) {
        std::string text;
        // Words are added until the text has at least 330 code points, so a block ends at most one
        // word past 330.
        while (veltrani::common::code_point_count(text) < 330) {
            if (!text.empty()) text += ' ';
            text += WORDS[next() % WORDS.size()];
        }
        characters += veltrani::common::code_point_count(text);
        SourceBlock b;
        b.locator = "paragraph " + std::to_string(i % 50 + 1);
        b.text = text;
        b.kind = "paragraph";
        b.source_id = "doc-" + std::to_string(i / 50);
        b.name = "muistio" + std::to_string(i / 50) + ".docx";
        b.path = "/bench/Dokumentit/" + b.name;
        b.content_hash = "hash-" + std::to_string(i / 50) + ".docx";
        b.ordinal = static_cast<std::int64_t>(i % 50);
        out.push_back(std::move(b));
        rows.push_back({std::move(text)});
    }
    write_csv(csv_path, rows);
    return out;
}

// Median wall time of `rounds` runs; `cpu` gets the median processor time
// of the calling thread (the fairer figure on a shared machine).
template <class F>
double time_ms(int rounds, F&& run, double* cpu = nullptr) {
    std::vector<double> times;
    std::vector<double> cpus;
    for (int i = 0; i < rounds; ++i) {
        // CPU is sampled outside the wall-clock readings, so its window brackets the timed call.
        // Each list is reduced by its own median, so the two figures may come from different
        // rounds.
        const double cpu_start = veltrani::bench::thread_cpu_ms();
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpus.push_back(veltrani::bench::thread_cpu_ms() - cpu_start);
    }
    if (cpu) *cpu = median(cpus);
    return median(times);
}

void expect(const ordered_json& envelope, const char* status, const char* name) {
    if (envelope["status"] != status) {
        std::fprintf(stderr, "%s: unexpected status %s\n", name, envelope["status"].dump().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: statistics_bench DIR [rounds]\n");
        // Usage errors exit with 2, distinct from the 1 used for failed checks.
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    // With no third argument every workload runs, and a name matching none of the four runs
    // nothing.
    auto wanted = [&](const char* name) { return only.empty() || only == name; };

    if (wanted("respondent")) {
        const std::string path = dir + "/respondent.csv";
        const Source table = respondent_table(9999, 200, &path);
        const std::vector<SourceInventory> inventories{table.inventory};
        const std::vector<std::string> ids{table.id};
        ordered_json envelope;
        double cpu = 0;
        const double ms = time_ms(
            rounds,
            [&] {
                envelope =
                    veltrani::calculations::compute_statistics(table.blocks, inventories, ids);
            },
            &cpu);
        expect(envelope, "computed", "respondent");
        std::printf("respondent %.1f %.1f %zu results, %zu characters\n", ms, cpu,
                    envelope["results"].size(), table.characters);
    }
    if (wanted("export")) {
        const Source table = likert_export(200, 33000000, dir + "/export.csv");
        const std::vector<SourceInventory> inventories{table.inventory};
        const std::vector<std::string> ids{table.id};
        ordered_json envelope;
        double cpu = 0;
        const double ms = time_ms(
            rounds,
            [&] {
                envelope =
                    veltrani::calculations::compute_statistics(table.blocks, inventories, ids);
            },
            &cpu);
        // Both computed and partial pass. Otherwise the status is known not to be computed, so
        // expect is called only for its failure report.
        if (envelope["status"] != "computed" && envelope["status"] != "partial")
            expect(envelope, "computed", "export");
        std::printf("export %.1f %.1f %zu blocks, %zu characters\n", ms, cpu, table.blocks.size(),
                    table.characters);
    }
    if (wanted("exclusion")) {
        std::size_t characters = 0;
        const std::vector<SourceBlock> blocks = prose_blocks(dir + "/texts.csv", characters);
        // A single empty inventory and no requested ids: the run must report no_results, and
        // raw_context_safe must be true for the scan to count as finished.
        const std::vector<SourceInventory> inventories{SourceInventory{}};
        const std::vector<std::string> none;
        ordered_json envelope;
        double cpu = 0;
        const double ms = time_ms(
            rounds,
            [&] {
                envelope = veltrani::calculations::compute_statistics(blocks, inventories, none);
            },
            &cpu);
        expect(envelope, "no_results", "exclusion");
        if (envelope["raw_context_safe"] != true) {
            std::fprintf(stderr, "exclusion: scan did not complete\n");
            return 1;
        }
        std::printf("exclusion %.1f %.1f %zu blocks, %zu characters, %zu candidates\n", ms, cpu,
                    blocks.size(), characters, envelope["candidate_source_ids"].size());
    }
    if (wanted("refusal")) {
        // 49,999 answers plus the header make 50,000 rows of 200 cells, 10,000,000 in all; nullptr
        // skips writing a CSV.
        const Source table = respondent_table(49999, 200, nullptr);
        const std::vector<SourceInventory> inventories{table.inventory};
        const std::vector<std::string> ids{table.id};
        ordered_json envelope;
        double cpu = 0;
        const double whole = time_ms(
            rounds,
            [&] {
                envelope =
                    veltrani::calculations::compute_statistics(table.blocks, inventories, ids);
            },
            &cpu);
        expect(envelope, "limit_exceeded", "refusal");
        // Times the rebuild alone without a CPU pointer, so the printed CPU figure belongs to the
        // whole request. front() is the single entry that finish added.
        const double rebuild = time_ms(rounds, [&] {
            auto rows = veltrani::calculations::reconstruct_table_rows(
                table.blocks, table.inventory.files.front());
            if (!rows) std::exit(1);
        });
        // The whole refused request, rows rebuilt included, beside rebuilding
        // the same rows alone through the public reader.
        std::printf(
            "refusal %.1f %.1f whole request incl. rebuilding the rows; rebuilding alone %.1f\n",
            whole, cpu, rebuild);
    }
    return 0;
}
