// Retrieval's method profiles over a generated pool of 100,000 blocks in
// 1,000 sources, the shape a finding chapter's pool takes: reports and
// memos, interview transcripts (some in an interview folder, some only
// recognisable by their speaker labels), survey export workbooks with two
// header rows, presentations with chart records, open-answer CSV tables,
// workshop memos and statistics workbooks. Sources arrive in catalog order
// (by path, not by id), each in ordinal order.
//
// Prints source_method_profiles beside its peer, measured on the same blocks
// in the same run: one stable sort of the blocks by (source id, ordinal) plus
// one pass over their texts (counting code points). Best of ROUNDS runs each,
// one core; the CPU figure is the one to read on a shared machine.
//
// Usage: method_profiles_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "planning/structure_signals.h"
#include "sources/catalog/source_library.h"
#include "sources/extraction/tsv_row.h"

namespace {

using veltrani::bench::best;
using veltrani::bench::Timing;

using veltrani::sources::SourceBlock;

// Generates a deterministic pool of source blocks of several document kinds, orders the sources by
// path and flattens them, then times planning::source_method_profiles against a peer that
// stable-sorts block indices by source id and ordinal and counts code points. One Writer holds the
// seeded generator that every generator function draws from, so the corpus depends on the order in
// which sources are built, and each Source numbers its blocks by insertion order through add. best
// returns a Timing with wall and CPU milliseconds, and the summary counts how many sources
// received each method name. BLOCKS is the target total, first split evenly across SOURCES.
constexpr std::size_t BLOCKS = 100000;
// With BLOCKS at 100,000, each source starts at 100 blocks before the random shifts in corpus.
constexpr std::size_t SOURCES = 1000;

// Mostly lower-case words, plus one capitalised word and one number, which prose leaves as they
// are when starting a sentence.
const char* const WORDS[] = {"hanke",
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
                             "asukkaiden",
                             "työntekijöiden",
                             "Etelä-Pohjanmaalla",
                             "näkökulmasta",
                             "muutos",
                             "palvelut",
                             "koulutus",
                             "verkosto",
                             "toteutus"};

// Wraps one mt19937 so all generators share a single deterministic stream; pick(n) uses modulo and
// returns 0 to n − 1.
class Writer {
  public:
    explicit Writer(unsigned seed) : random_(seed) {}

    std::size_t pick(std::size_t n) { return random_() % n; }

    // Finnish-like prose of about `chars` bytes, a sentence end now and then.
    std::string prose(std::size_t chars) {
        std::string text;
        bool capital = true;
        while (text.size() < chars) {
            std::string word = WORDS[pick(std::size(WORDS))];
            // Only an ASCII lower-case first letter is raised, by subtracting 32; a digit or an
            // already capitalised word stays as is.
            if (capital && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 32);
            text += word;
            // About one word in ten ends a sentence, and the next word is then capitalised; length
            // is checked in bytes after each word, so the text runs past chars by up to one word
            // plus its separator.
            capital = pick(10) == 0;
            text += capital ? ". " : " ";
        }
        return text;
    }

  private:
    std::mt19937 random_;
};

// Collects one source's blocks; path and id must be set before add is first called, because each
// block copies them.
struct Source {
    std::string path;
    std::string id;
    std::vector<SourceBlock> blocks;

    void add(std::string locator, std::string text, std::string kind) {
        SourceBlock b;
        b.source_id = id;
        b.path = path;
        // The name is everything after the last slash; rfind returns npos when there is none, and
        // npos + 1 wraps to 0, giving the whole path.
        b.name = path.substr(path.rfind('/') + 1);
        b.content_hash = id;
        b.extraction_version = "3";
        // The ordinal is the block's index in this source, 0-based with no gaps, which is the
        // second key of the peer's sort.
        b.ordinal = static_cast<std::int64_t>(blocks.size());
        // The first 16 characters of the id plus the ordinal, for example "<16 chars>-5" for the
        // sixth block.
        b.id = id.substr(0, 16) + "-" + std::to_string(b.ordinal);
        b.locator = std::move(locator);
        b.text = std::move(text);
        b.kind = std::move(kind);
        blocks.push_back(std::move(b));
    }
};

// Positions k = 0, 12, 24… become numbered headings; at k % 25 == 7 with at least four more
// positions left, a four-row table is written, and every other position holds prose.
void document(Source& s, Writer& w, std::size_t count, bool survey_summary) {
    std::size_t paragraph = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (k % 12 == 0) {
            s.add("paragraph " + std::to_string(++paragraph),
                  std::to_string(k / 12 + 1) + " " + w.prose(40), "heading");
        } else if (k % 25 == 7 && k + 4 < count) {
            // A small document table: a header and numeric rows.
            const std::vector<std::string> header{"Kunta", "2021", "2022", "Muutos %"};
            // The table loop advances k itself, and the --k afterwards undoes the outer ++k: at k
            // = 7 the rows take 7 to 10, k ends at 11, drops to 10, and the outer loop resumes at
            // 11. A table can cover a heading position, for example rows 57 to 60, so the heading
            // at 60 is not written.
            for (std::size_t r = 0; r < 4; ++r, ++k) {
                std::vector<std::string> row = header;
                if (r > 0) {
                    row = {"Kunta " + std::to_string(r), std::to_string(100 + w.pick(900)),
                           std::to_string(100 + w.pick(900)), std::to_string(w.pick(40)) + " %"};
                }
                s.add("table " + std::to_string(k / 25 + 1) + ", row " + std::to_string(r + 1),
                      veltrani::sources::encode_tsv_row(row), "table");
            }
            --k;
        } else {
            std::string text = w.prose(300 + w.pick(600));
            // Only survey-summary documents get these result sentences, on positions with k % 9 ==
            // 1 that fall to prose.
            if (survey_summary && k % 9 == 1)
                text += " Kyselyn tulokset: vastaajista " + std::to_string(w.pick(100)) +
                        " % piti palvelua hyvänä (n = " + std::to_string(50 + w.pick(400)) + ").";
            s.add("paragraph " + std::to_string(++paragraph), std::move(text), "paragraph");
        }
    }
}

// Two fixed opening blocks, then questions at even k and answers at odd k; locators are k + 1, so
// paragraph numbers continue 1, 2, 3… without gaps.
void interview(Source& s, Writer& w, std::size_t count) {
    s.add("paragraph 1", "Haastattelu / " + w.prose(30), "heading");
    s.add("paragraph 2", "Haastateltavan taustatiedot: " + w.prose(120), "paragraph");
    for (std::size_t k = 2; k < count; ++k) {
        const bool question = k % 2 == 0;
        std::string text =
            question ? "H: " + w.prose(60 + w.pick(120)) + "?" : "V: " + w.prose(250 + w.pick(900));
        s.add("paragraph " + std::to_string(k + 1), std::move(text), "paragraph");
    }
}

// A fixed heading and a participant line, then bulleted prose lines.
void workshop(Source& s, Writer& w, std::size_t count) {
    s.add("paragraph 1", "Työpajan muistio", "heading");
    s.add("paragraph 2", "Työpajan osallistujat: " + w.prose(150), "paragraph");
    for (std::size_t k = 2; k < count; ++k)
        s.add("paragraph " + std::to_string(k + 1), "- " + w.prose(80 + w.pick(300)), "paragraph");
}

// A survey tool's export: question texts on the first row, answer field
// labels on the second, one row per response below.
void survey_export(Source& s, Writer& w, std::size_t count) {
    // Between 6 and 15 questions. After every fourth question (q = 3, 7, 11) an extra open-answer
    // column is added with an empty first-row label; for example, 8 questions give 1 + 8 + 2 = 11
    // columns.
    const std::size_t questions = 6 + w.pick(10);
    std::vector<std::string> first{"Taustaryhmä"}, second{"Response"};
    for (std::size_t q = 0; q < questions; ++q) {
        first.push_back("Kuinka tyytyväinen olet palveluun " + std::to_string(q + 1) + "?");
        second.push_back("Response");
        if (q % 4 == 3) {
            first.emplace_back("");
            second.emplace_back("Open-Ended Response");
        }
    }
    // Computed once from the column count and reused in every row's locator.
    const std::string last = veltrani::sources::column_letters(first.size());
    auto locator = [&](std::size_t row) {
        const std::string n = std::to_string(row);
        return "sheet 'Vastaukset'!A" + n + ":" + last + n;
    };
    s.add(locator(1), veltrani::sources::encode_tsv_row(first), "table");
    s.add(locator(2), veltrani::sources::encode_tsv_row(second), "table");
    // Rows 3 to count inclusive, so with the two header rows the source has exactly count blocks.
    for (std::size_t r = 3; r <= count; ++r) {
        std::vector<std::string> row{"Ryhmä " + std::to_string(1 + w.pick(4))};
        for (std::size_t c = 1; c < first.size(); ++c)
            row.push_back(second[c] == "Response" ? std::to_string(1 + w.pick(5))
                          : w.pick(3) == 0        ? w.prose(40 + w.pick(200))
                                                  : "");
        s.add(locator(r), veltrani::sources::encode_tsv_row(row), "table");
    }
}

// A header row plus rows 2 to count, so the source has count blocks, each with an id, a prose
// answer and a group.
void open_answers(Source& s, Writer& w, std::size_t count) {
    s.add("row 1, columns A-C", "Vastaaja ID\tAvovastaus\tTaustaryhmä", "table");
    for (std::size_t r = 2; r <= count; ++r) {
        const std::vector<std::string> row{std::to_string(r), w.prose(60 + w.pick(400)),
                                           "Ryhmä " + std::to_string(1 + w.pick(4))};
        s.add("row " + std::to_string(r) + ", columns A-C", veltrani::sources::encode_tsv_row(row),
              "table");
    }
}

// Slide text and the records of a bar chart, one per data point.
void presentation(Source& s, Writer& w, std::size_t count) {
    std::size_t slide = 0;
    // Each slide holds one paragraph and up to six chart points, with k counting blocks; for count
    // = 100, 14 full slides use 98 blocks and slide 15 gets a paragraph and one point.
    for (std::size_t k = 0; k < count; ++slide) {
        s.add("slide " + std::to_string(slide + 1) + ", paragraph 1", w.prose(60 + w.pick(200)),
              "paragraph");
        ++k;
        for (std::size_t p = 0; p < 6 && k < count; ++p, ++k) {
            // One JSON record per point; the cached value is "0." followed by a random 0 to 99,
            // and the category names the municipality by point index.
            s.add("slide " + std::to_string(slide + 1) + ", chart 1, series 1, point " +
                      std::to_string(p),
                  "{\"slide\": " + std::to_string(slide + 1) +
                      ", \"slide_context\": \"Vastaajien tyytyväisyys palveluihin\", "
                      "\"slide_context_role\": \"context_only_not_verified_metric\", "
                      "\"chart_title\": \"Tyytyväisyys\", \"chart_type\": \"barChart\", "
                      "\"grouping\": \"clustered\", \"axes\": null, \"series\": \"Osuus "
                      "vastaajista\", \"series_position\": 1, \"point_index\": " +
                      std::to_string(p) + ", \"category\": \"Kunta " + std::to_string(p + 1) +
                      "\", \"category_format_code\": null, \"cached_value\": \"0." +
                      std::to_string(w.pick(100)) +
                      "\", \"value_format_code\": \"0%\", \"value_role\": "
                      "\"raw_cache_not_rendered_value\", \"data_labels\": {\"chart\": "
                      "{\"defaults\": {\"show_value\": true}, \"point\": {}}, \"series\": "
                      "{\"defaults\": {}, \"point\": {}}}}",
                  "chart");
        }
    }
}

// Row 1 is the header with five year labels; later rows hold random values below 100,000, always
// six columns ending at F.
void statistics(Source& s, Writer& w, std::size_t count) {
    const std::string last = "F";
    for (std::size_t r = 1; r <= count; ++r) {
        std::vector<std::string> row{"Alue " + std::to_string(r)};
        for (int c = 0; c < 5; ++c)
            row.push_back(r == 1 ? "Vuosi " + std::to_string(2018 + c)
                                 : std::to_string(w.pick(100000)));
        const std::string n = std::to_string(r);
        s.add("sheet 'Taulukko 1'!A" + n + ":" + last + n, veltrani::sources::encode_tsv_row(row),
              "table");
    }
}

std::vector<SourceBlock> corpus() {
    Writer w(11);
    std::vector<Source> sources(SOURCES);
    // Block counts per source summing to BLOCKS: between 20 and 180.
    std::vector<std::size_t> counts(SOURCES, BLOCKS / SOURCES);
    for (std::size_t k = 0; k + 1 < SOURCES; k += 2) {
        const std::size_t shift = w.pick(80);
        counts[k] += shift;
        counts[k + 1] -= shift;
    }
    for (std::size_t k = 0; k < SOURCES; ++k) {
        Source& s = sources[k];
        const std::string n = std::to_string(k);
        // Each run of 20 sources repeats one mix: 6 reports, 1 survey report, 2 interviews in the
        // interview folder, 2 transcripts in memos, 3 workbooks, 2 CSV tables, 2 presentations, 1
        // workshop memo and 1 statistics workbook.
        const std::size_t kind = k % 20;
        // clang-format off
        switch (kind) {
            case 0: case 1: case 2: case 3: case 4: case 5:
                s.path = "/data/hanke/aineisto/raportti_" + n + ".docx"; break;
            case 6: s.path = "/data/hanke/aineisto/kyselyraportti_" + n + ".pdf"; break;
            case 7: case 8: s.path = "/data/hanke/Haastattelut/haastattelu_" + n + ".docx"; break;
            case 9: case 10: s.path = "/data/hanke/muistiot/keskustelu_" + n + ".docx"; break;
            case 11: case 12: s.path = "/data/hanke/Kyselyt/kysely_" + n + ".xlsx"; break;
            case 13: s.path = "/data/hanke/aineisto/vienti_" + n + ".xlsx"; break;
            case 14: case 15: s.path = "/data/hanke/aineisto/avovastaukset_" + n + ".csv"; break;
            case 16: case 17: s.path = "/data/hanke/esitykset/tulokset_" + n + ".pptx"; break;
            case 18: s.path = "/data/hanke/aineisto/tyopaja_" + n + ".docx"; break;
            default: s.path = "/data/hanke/Tilastot/tilasto_" + n + ".xlsx"; break;
        }
        // clang-format on
        s.id = veltrani::sources::text_hash(s.path);
        // These ranges follow the path switch above; case 13 is generated as a survey export,
        // although its path sits outside the survey folder.
        if (kind <= 5)
            document(s, w, counts[k], false);
        else if (kind == 6)
            document(s, w, counts[k], true);
        else if (kind <= 10)
            interview(s, w, counts[k]);
        else if (kind <= 13)
            survey_export(s, w, counts[k]);
        else if (kind <= 15)
            open_answers(s, w, counts[k]);
        else if (kind <= 17)
            presentation(s, w, counts[k]);
        else if (kind == 18)
            workshop(s, w, counts[k]);
        else
            statistics(s, w, counts[k]);
    }
    // Catalog order: by path.
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.path < b.path; });
    std::vector<SourceBlock> blocks;
    // Exactly BLOCKS, because the per-source counts sum to it.
    blocks.reserve(BLOCKS);
    for (Source& s : sources)
        for (SourceBlock& b : s.blocks) blocks.push_back(std::move(b));
    return blocks;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Built once outside every timing, and shared read-only by the peer and the profiled call.
    const std::vector<SourceBlock> blocks = corpus();
    std::size_t bytes = 0;
    for (const SourceBlock& b : blocks) bytes += b.text.size();
    std::printf("corpus: %zu blocks, %zu sources, %.1f MB of text\n", blocks.size(), SOURCES,
                static_cast<double>(bytes) / 1e6);

    std::size_t code_points = 0;
    const Timing peer = best(rounds, [&] {
        std::vector<std::size_t> order(blocks.size());
        std::iota(order.begin(), order.end(), 0);
        // Sorting indices instead of blocks avoids moving block objects; each comparison still
        // compares id strings first and ordinals only within a source.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (blocks[a].source_id != blocks[b].source_id)
                return blocks[a].source_id < blocks[b].source_id;
            return blocks[a].ordinal < blocks[b].ordinal;
        });
        code_points = 0;
        for (std::size_t k : order)
            for (char c : blocks[k].text)
                code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });

    std::map<std::string, std::vector<std::string>> profiles;
    // Reassigned in every round; the map printed below comes from the last one.
    const Timing ours =
        best(rounds, [&] { profiles = veltrani::planning::source_method_profiles(blocks); });
    std::map<std::string, std::size_t> methods;
    // Tallies how many sources list each method, in the map's alphabetical order.
    for (const auto& [source, list] : profiles)
        for (const auto& method : list) ++methods[method];

    std::printf("%-36s %9s %9s %9s\n", "operation", "wall ms", "cpu ms", "x peer");
    std::printf("%-36s %9.1f %9.1f %9s   (%zu code points)\n",
                "peer: sort (source, ordinal) + pass", peer.wall_ms, peer.cpu_ms, "1.00",
                code_points);
    std::printf("%-36s %9.1f %9.1f %9.2f   (goal <= 700 ms and <= 1.5x peer)\n",
                "source_method_profiles", ours.wall_ms, ours.cpu_ms, ours.cpu_ms / peer.cpu_ms);
    std::printf("profiles: %zu sources;", profiles.size());
    for (const auto& [method, count] : methods) std::printf(" %s %zu", method.c_str(), count);
    std::printf("\n");
    return 0;
}
