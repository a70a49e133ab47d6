// Synthesis prose corrections: applying 12 corrections to a 1 MB draft and to
// a 10 MB periodic draft, next to one plain memmem pass per correction over
// the same draft in the same run (the floor: every correction must be found).
//
//   prose_edits_bench [ROUNDS]
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writing/synthesis_prose.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrani::common::ordered_json;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Case {
    const char* name;
    std::string draft;
    ordered_json edits;
};

ordered_json edit(const std::string& before) {
    return ordered_json{{"before", before},
                        {"after", "Korjattu, lähteen mukainen muotoilu samasta väitteestä."},
                        {"source_id", "luku-2"},
                        {"reason", "temporal_scope"}};
}

// Finnish prose of about `bytes` with 12 unique sentences spread through it.
Case prose_case(std::size_t bytes) {
    const std::string filler =
        "Arvioinnin perusteella hallinnointi toimi pääosin hyvin, mutta viestinnässä oli "
        "puutteita. Työpajoissa esitetyt näkemykset tukivat tätä päätelmää. ";
    Case c{"1 MB prose, 12 edits", "", ordered_json::array()};
    const std::size_t step = bytes / 12;
    for (int i = 0; i < 12; ++i) {
        while (c.draft.size() < step * i) c.draft += filler;
        const std::string unique = "Ainutkertainen väite numero " + std::to_string(i) +
                                   " kertoo toteutuneesta vaikutuksesta. ";
        c.draft += unique;
        c.edits.push_back(edit(unique));
    }
    while (c.draft.size() < bytes) c.draft += filler;
    return c;
}

// 10 MB of a short period with 12 long near-periodic passages: the shape that
// makes a naive search quadratic.
Case periodic_case(std::size_t bytes) {
    Case c{"10 MB periodic, 12 edits of 1,800", "", ordered_json::array()};
    const std::size_t step = bytes / 12;
    for (int i = 0; i < 12; ++i) {
        while (c.draft.size() < step * i) c.draft += "ab";
        std::string passage;
        while (passage.size() < 1790) passage += "ab";
        passage += "#" + std::to_string(100 + i) + "#ab";
        c.draft += passage;
        c.edits.push_back(edit(passage));
    }
    while (c.draft.size() < bytes) c.draft += "ab";
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const ordered_json sources = ordered_json::array({ordered_json{{"id", "luku-2"}}});
    std::vector<Case> cases;
    cases.push_back(prose_case(1u << 20));
    cases.push_back(periodic_case(10u << 20));
    std::printf("%-36s %10s %14s %8s\n", "case", "ours ms", "memmem ms", "ratio");
    for (const Case& c : cases) {
        double ours = 1e9, floor = 1e9;
        std::size_t sink = 0;
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            sink += veltrani::writing::apply_prose_edits(c.draft, c.edits, sources).size();
            ours = std::min(ours, since(start));
            start = Clock::now();
            for (const auto& e : c.edits) {
                const std::string& needle = e["before"].get_ref<const std::string&>();
                sink +=
                    memmem(c.draft.data(), c.draft.size(), needle.data(), needle.size()) != nullptr;
            }
            floor = std::min(floor, since(start));
        }
        std::printf("%-36s %10.2f %14.2f %8.2f\n", c.name, ours * 1e3, floor * 1e3, ours / floor);
        if (sink == 0) std::puts("");
    }
    return 0;
}
