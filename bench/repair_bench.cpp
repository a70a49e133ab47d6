// Model-output repair throughput: parse_json_text on a model-like answer,
// strip_evidence_ids and fix_sentence_boundaries on prose, and adversarial
// inputs (a million "[", a megabyte without "]", ten megabytes of ", ]").
// Prints the best of N rounds in seconds and MB/s; bench/repair_bench.sh
// prints Python's json module and regexes on the same files beside it.
//
//   repair_bench <answer.json> <prose.txt> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "orchestration/output_repair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes into one string; a path that cannot be opened gives an empty
// string rather than an error.
std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns the fastest round, so noise from other work can only push a figure up, never down; main
// clamps rounds to at least 1, so the 1e9 start is always replaced.
double best_of(int rounds, const std::function<void()>& work) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void row(const char* label, std::size_t bytes, double seconds, const char* note = "") {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-34s %8.2f MB %9.4f s %9.1f MB/s %9.4f s/MB  %s\n", label, mb, seconds,
                mb / seconds, seconds / mb, note);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: repair_bench <answer.json> <prose.txt> [rounds]\n");
        return 2;
    }
    const std::string answer = slurp(argv[1]);
    const std::string prose = slurp(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    namespace orch = veltrani::orchestration;
    // Every timed call adds its result here and the total is printed at the end, so no call's
    // result goes unused.
    std::size_t sink = 0;

    row("ours parse_json_text (answer)", answer.size(), best_of(rounds, [&] {
            auto r = orch::parse_json_text(answer);
            // A failed parse still adds 1, so each call's outcome feeds the sink.
            sink += r.ok() ? r->size() : 1;
        }));
    row("ours strip_evidence_ids (prose)", prose.size(),
        best_of(rounds, [&] { sink += orch::strip_evidence_ids(prose).size(); }));
    row("ours fix_sentence_boundaries", prose.size(),
        best_of(rounds, [&] { sink += orch::fix_sentence_boundaries(prose).size(); }));

    const std::string brackets(1000000, '[');
    // A million digits inside an array that is opened but never closed, ending in a stray 'x'.
    const std::string no_close = "{\"a\": [" + std::string(1000000, '1') + "x";
    std::string commas;
    while (commas.size() < 10000000) commas += ", ]";
    // Starts like an evidence identifier and runs on for a million letters with no closing
    // bracket, 1,000,003 bytes in all.
    std::string ids = "[E-";
    ids.append(1000000, 'a');
    std::string camel;
    while (camel.size() < 10000000) camel += "aB";
    // The pairs hold pointers to the strings, so the initializer list does not copy the large
    // inputs.
    for (const auto& [label, text] :
         {std::pair<const char*, const std::string*>{"adversarial parse: 1M '['", &brackets},
          {"adversarial parse: 1 MB without ']'", &no_close},
          {"adversarial parse: 10 MB of ', ]'", &commas}}) {
        row(label, text->size(),
            best_of(rounds, [&] { sink += orch::parse_json_text(*text).ok(); }),
            "(goal <= 0.2 s/MB)");
    }
    row("adversarial strip: 1 MB identifier", ids.size(),
        best_of(rounds, [&] { sink += orch::strip_evidence_ids(ids).size(); }));
    row("adversarial strip: 10 MB of ', ]'", commas.size(),
        best_of(rounds, [&] { sink += orch::strip_evidence_ids(commas).size(); }));
    row("adversarial fix: 10 MB of 'aB'", camel.size(),
        best_of(rounds, [&] { sink += orch::fix_sentence_boundaries(camel).size(); }));
    // The sink goes to stderr so that stdout holds only the table rows.
    std::fprintf(stderr, "(%zu)\n", sink);
    return 0;
}
