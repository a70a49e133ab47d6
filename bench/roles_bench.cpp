// Source roles and literature scope over 100,000 generated blocks (about 74
// million characters of Finnish-like text in 1,000 sources, some in guide,
// invitation and working-draft folders): prints partition_evidence and
// literature_scope beside a plain memmem scan for "keskustelu" over the same
// texts in the same run, the physical floor of any per-block text test.
// Best of ROUNDS runs each, one core.
//
// Usage: roles_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "sources/roles/literature_sources.h"
#include "sources/roles/source_roles.h"

namespace {

using veltrani::bench::best;
using veltrani::bench::Timing;

using veltrani::sources::SourceBlock;

// Builds a fixed corpus once, outside any timing, then times three passes over it with best(): the
// memmem floor, partition_evidence and literature_selection. Each timed lambda stores its count in
// an outer variable, and the final printf reads those counts. The last column divides each
// operation's CPU milliseconds by the floor's CPU milliseconds.
constexpr std::size_t BLOCKS = 100000;
constexpr std::size_t SOURCES = 1000;

std::vector<SourceBlock> corpus() {
    const char* words[] = {"hanke",
                           "kunnat",
                           "yhteistyö",
                           "vaikutus",
                           "arviointi",
                           "tulokset",
                           "osallistujat",
                           "alueen",
                           "toimijoiden",
                           "kehittäminen",
                           "päätös",
                           "rahoitus",
                           "myöhässä",
                           "kokeilu",
                           "ja",
                           "että",
                           "oli",
                           "vuonna",
                           "2021",
                           "selvästi",
                           "hyvin",
                           "Etelä-Pohjanmaalla",
                           "työntekijöiden",
                           "näkökulmasta",
                           "muutos",
                           "(2019)",
                           "keskusteltiin"};
    const char* folders[] = {"/data/hanke/aineisto/", "/data/hanke/B. Haastattelurungot/",
                             "/data/hanke/Kutsut/", "/data/hanke/Työversiot/",
                             "/data/hanke/kirjallisuus/"};
    const char* names[] = {"raportti", "runko", "kutsu_haastatteluun", "master_loppuraportti",
                           "katsaus"};
    // A fixed seed gives identical texts on every run, so timings from separate runs measure the
    // same input.
    std::mt19937 random(7);
    std::vector<SourceBlock> blocks;
    blocks.reserve(BLOCKS);
    for (std::size_t i = 0; i < BLOCKS; ++i) {
        // Blocks interleave sources: block i belongs to source i % 1000 and is its ordinal i /
        // 1000. Each source therefore gets blocks 0 to 99, and neighbouring blocks come from
        // different sources.
        const std::size_t source = i % SOURCES;
        // Only every tenth source can leave the ordinary folder, and kind cycles 0 to 4 over
        // sources 0, 10, 20 and so on. Source 30 gets kind 3, the working-draft folder with the
        // master_loppuraportti name. Source 50 wraps back to 0, so 80 of the 1,000 sources get
        // kinds 1 to 4.
        const std::size_t kind = source % 10 == 0 ? (source / 10) % 5 : 0;
        SourceBlock b;
        b.source_id = "source-" + std::to_string(source);
        b.name = std::string(names[kind]) + "_" + std::to_string(source) + ".docx";
        b.path = std::string(folders[kind]) + b.name;
        b.kind = "paragraph";
        b.ordinal = static_cast<std::int64_t>(i / SOURCES);
        b.id = b.source_id + "#" + std::to_string(b.ordinal);
        b.locator = "paragraph " + std::to_string(b.ordinal + 1);
        // About 740 characters per block, a line break now and then.
        while (b.text.size() < 700 + random() % 80) {
            b.text += words[random() % (sizeof words / sizeof *words)];
            // One separator in 12 is a line break; of the rest, one in 9 is a sentence end and the
            // others are spaces.
            b.text += random() % 12 == 0 ? "\n" : random() % 9 == 0 ? ". " : " ";
        }
        // Roughly one block in 50, about 2,000 in all, gets two trailing questions.
        if (random() % 50 == 0) b.text += " Mitä opimme? Mitä jatkossa?";
        blocks.push_back(std::move(b));
    }
    return blocks;
}

}  // namespace

int main(int argc, char** argv) {
    // The default is 3 rounds; atoi gives 0 for a non-number, which max lifts to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<SourceBlock> blocks = corpus();
    std::size_t bytes = 0, chars = 0;
    for (const SourceBlock& b : blocks) {
        bytes += b.text.size();
        // Counts UTF-8 code points: every byte that is not a continuation byte (10xxxxxx) starts a
        // character.
        for (char c : b.text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    std::printf("corpus: %zu blocks, %zu sources, %.1f M characters (%.1f MB)\n", blocks.size(),
                SOURCES, static_cast<double>(chars) / 1e6, static_cast<double>(bytes) / 1e6);

    std::size_t hits = 0;
    const Timing floor = best(rounds, [&] {
        // Reset inside the lambda so the printed count is that of one run, not a sum over rounds.
        hits = 0;
        for (const SourceBlock& b : blocks)
            hits += memmem(b.text.data(), b.text.size(), "keskustelu", 10) != nullptr;
    });
    std::size_t eligible = 0;
    const Timing roles = best(
        rounds, [&] { eligible = veltrani::sources::partition_evidence(blocks).eligible.size(); });
    std::size_t selected = 0;
    const Timing scope = best(rounds, [&] {
        selected = veltrani::sources::literature_selection(blocks).positions.size();
    });

    std::printf("%-30s %9s %9s %9s\n", "operation", "wall ms", "cpu ms", "x memmem");
    std::printf("%-30s %9.1f %9.1f %9s   (%zu blocks hit)\n", "memmem \"keskustelu\" (floor)",
                floor.wall_ms, floor.cpu_ms, "1.0", hits);
    std::printf("%-30s %9.1f %9.1f %9.1f   (%zu eligible; goal <= 500 ms)\n", "partition_evidence",
                roles.wall_ms, roles.cpu_ms, roles.cpu_ms / floor.cpu_ms, eligible);
    std::printf("%-30s %9.1f %9.1f %9.1f   (%zu selected; goal <= 1000 ms)\n", "literature_scope",
                scope.wall_ms, scope.cpu_ms, scope.cpu_ms / floor.cpu_ms, selected);
    return 0;
}
