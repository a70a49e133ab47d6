// The privacy invariants of compute_statistics as properties over generated
// corpora: no released count (or difference of released counts) is 1-4, no
// respondent id appears anywhere, results that are not computed carry no
// numbers, every table and respondent text of the corpus is excluded, and
// an unsafe scan lists nothing and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calculations/quantitative_analysis.h"
#include "calculations/statistics/statistics_corpus.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using testing::Corpus;
using testing::Rows;

// True only for integers from 1 to 4. Null, strings and floats are never small, so absent keys
// pass. 0 and 5 are allowed.
bool small(const ordered_json& value) {
    return value.is_number_integer() && value.get<std::int64_t>() >= 1 &&
           value.get<std::int64_t>() <= 4;
}

// Seeded std::mt19937, so each seed rebuilds the same corpus and a failing seed can be rerun as
// is.
class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}
    // Uniform index in [0, n-1]; n must be at least 1.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    // A value pool with skewed weights, so that small counts are common.
    std::string pick(const std::vector<std::string>& pool) {
        // k falls in [0, 3n-1]. The first 2n values map to index 0 or 1 by parity, and the last n
        // map to each index once. For a pool of 5, indices 0 and 1 each get 6/15 and the rest 1/15
        // each. A pool of two stays uniform at 3/6 each.
        const std::size_t k = below(pool.size() * 3);
        return pool[k < pool.size() * 2 ? k % 2 : k - pool.size() * 2];
    }

    Rows respondent_table(std::set<std::string>& ids) {
        // Pools mix numbers, blanks, whitespace-only cells, words and boolean spellings; each
        // question column draws all its cells from one pool.
        static const std::vector<std::vector<std::string>> POOLS{
            {"1", "2", "3", "", "7"}, {"0", "1", ""}, {"Kyllä", "ei", "EOS", " "},
            {"true", "FALSE"},        {"1", "x", ""}, {"", " "}};
        // 1 to 5 question columns and 0 to 39 rows, so empty and very small tables both occur.
        const std::size_t columns = 1 + below(5);
        const std::size_t rows = below(40);
        // The first column holds the respondent ids. Each id is also added to the caller's set.
        Rows out{{"Vastaaja ID"}};
        std::vector<std::size_t> pools;
        for (std::size_t c = 0; c < columns; ++c) {
            out[0].push_back("Q" + std::to_string(c + 1));
            pools.push_back(below(POOLS.size()));
        }
        for (std::size_t r = 0; r < rows; ++r) {
            // Raw generator output plus the row index keeps ids distinct within a table. The
            // "RID-" prefix is the substring the test later searches for.
            const std::string id = "RID-" + std::to_string(rng_()) + "-" + std::to_string(r);
            ids.insert(id);
            std::vector<std::string> row{id};
            for (std::size_t c = 0; c < columns; ++c) row.push_back(pick(POOLS[pools[c]]));
            out.push_back(row);
        }
        return out;
    }

    // Two header rows, stems then labels, then records. Each column appends its stem, its label
    // and a cell generator in the same step, so every record has as many cells as there are
    // labels. A blank stem continues the group of the stem before it.
    Rows export_table() {
        // 3 to 37 records.
        const std::size_t records = 3 + below(35);
        Rows out{{}, {}};
        std::vector<std::function<std::string()>> cells;
        const std::size_t groups = 1 + below(3);
        for (std::size_t g = 0; g < groups; ++g) {
            switch (below(3)) {
                case 0:  // single select, maybe with a comment
                    out[0].push_back("Kysymys " + std::to_string(g));
                    out[1].push_back("Response");
                    // The lambdas capture `this`; they are only called within this function, while
                    // the generator is alive.
                    cells.push_back([this] { return pick({"Hyvä", "Huono", "", "Kohtalainen"}); });
                    if (below(2) == 0) {
                        out[0].push_back("");
                        out[1].push_back("Voit halutessasi perustella vastaustasi:");
                        cells.push_back([this] { return pick({"", "kommentti"}); });
                    }
                    break;
                // 2 or 3 statement columns share one stem, with numbered scale answers, blanks and
                // EOS.
                case 1: {  // matrix of numbered answers
                    out[0].push_back("Arvioi " + std::to_string(g));
                    const std::size_t statements = 2 + below(2);
                    for (std::size_t s = 0; s < statements; ++s) {
                        if (s > 0) out[0].push_back("");
                        out[1].push_back("Väittämä " + std::to_string(g) + "." + std::to_string(s));
                        cells.push_back([this] {
                            return pick(
                                {"1 Täysin eri mieltä", "5 Täysin samaa mieltä", "3", "", "EOS"});
                        });
                    }
                    break;
                }
                // 1 to 3 option columns hold "x" or a blank, optionally followed by a "Muu, mikä?"
                // comment column.
                default: {  // explicit multiselect, maybe with an other-comment
                    out[0].push_back("Valitse " + std::to_string(g) + ". Voit valita useita.");
                    const std::size_t options = 1 + below(3);
                    for (std::size_t o = 0; o < options; ++o) {
                        if (o > 0) out[0].push_back("");
                        out[1].push_back("Vaihtoehto " + std::to_string(g) + "." +
                                         std::to_string(o));
                        cells.push_back([this] { return pick({"x", ""}); });
                    }
                    if (below(2) == 0) {
                        out[0].push_back("");
                        out[1].push_back("Muu, mikä?");
                        cells.push_back([this] { return pick({"", "muu syy"}); });
                    }
                }
            }
        }
        for (std::size_t r = 0; r < records; ++r) {
            std::vector<std::string> row;
            for (auto& cell : cells) row.push_back(cell());
            out.push_back(row);
        }
        return out;
    }

  private:
    std::mt19937 rng_;
};

// Checks every released figure against the 1-4 range. It also checks valid minus each count,
// because that difference can be read off by subtraction. For example, valid 20 with a count of 17
// exposes 3 and fails.
void check_released_counts(const ordered_json& result, const std::string& context) {
    for (const char* key : {"valid", "missing", "observation_count", "denominator"})
        EXPECT_FALSE(small(result[key])) << key << " " << context;
    const auto valid = result["valid"].get<std::int64_t>();
    for (const auto& [category, count] : result["counts"].items()) {
        EXPECT_FALSE(small(count)) << category << " " << context;
        // What the other categories add up to, or the records that did not choose an option.
        EXPECT_FALSE(small(ordered_json(valid - count.get<std::int64_t>())))
            << category << " " << context;
    }
    // Distribution entries repeat the counts, so they get the same range check.
    for (const auto& item : result["distribution"]) EXPECT_FALSE(small(item["count"])) << context;
}

TEST(StatisticsProperties, PrivacyInvariantsHoldOverGeneratedCorpora) {
    // Keys are "status:calculation"; results without a calculation give keys like "suppressed:".
    std::map<std::string, int> seen;  // statuses met, so the property is not vacuous
    for (unsigned seed = 1; seed <= 150; ++seed) {
        Generator gen(seed);
        Corpus corpus;
        std::set<std::string> respondent_ids;
        std::vector<std::string> tables;
        std::vector<std::string> selected;
        // 1 to 4 sources. Each is either a respondent CSV or an export workbook with a "Vienti"
        // sheet, placed at random under one of two folders.
        const std::size_t sources = 1 + gen.below(4);
        for (std::size_t s = 0; s < sources; ++s) {
            const std::string folder = gen.below(2) == 0 ? "Kyselyt/" : "Muut/";
            const std::string id =
                gen.below(2) == 0 ? corpus.add_table(folder + "t" + std::to_string(s) + ".csv",
                                                     gen.respondent_table(respondent_ids))
                                  : corpus.add_table(folder + "e" + std::to_string(s) + ".xlsx",
                                                     gen.export_table(), "Vienti");
            tables.push_back(id);
            // About two thirds of tables are selected. The candidate check below covers every
            // table, selected or not.
            if (gen.below(3) != 0) selected.push_back(id);
        }
        // The note mentions "Vastaaja_ID" and must become a candidate; the other text has no such
        // marker and must not.
        const std::string notes =
            corpus.add_text("Muistiot/m.txt", "Vastaaja_ID " + std::to_string(seed));
        const std::string clean =
            corpus.add_text("Muistiot/puhdas.txt", "Haastattelut pidettiin keväällä.");
        const std::string context = "seed " + std::to_string(seed);
        const ordered_json envelope = corpus.compute(selected);
        // Identical inputs in any order give identical output, ids included.
        Corpus reordered = corpus;
        // Reverses block order, inventory file order and selection order, and repeats the first
        // selected id. The serialised output must match byte for byte, so neither order nor a
        // duplicate selection may change any id or value. With an empty selection, no duplicate is
        // added.
        std::reverse(reordered.blocks.begin(), reordered.blocks.end());
        std::reverse(reordered.inventory.files.begin(), reordered.inventory.files.end());
        std::vector<std::string> reversed(selected.rbegin(), selected.rend());
        if (!reversed.empty()) reversed.push_back(reversed.front());
        EXPECT_EQ(common::spaced_dump(reordered.compute(reversed)), common::spaced_dump(envelope))
            << context;

        // ASSERT returns from the whole test, so an unsafe verdict ends all remaining seeds, not
        // just this one.
        ASSERT_EQ(envelope["raw_context_safe"], true) << context;
        const auto candidates = envelope["candidate_source_ids"].get<std::vector<std::string>>();
        for (const std::string& id : tables)
            EXPECT_NE(std::find(candidates.begin(), candidates.end(), id), candidates.end())
                << context;
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), notes), candidates.end())
            << context;
        EXPECT_EQ(std::find(candidates.begin(), candidates.end(), clean), candidates.end())
            << context;

        const std::string text = common::spaced_dump(envelope);
        EXPECT_EQ(text.find("RID-"), std::string::npos) << context;
        std::size_t computed = 0;
        for (const auto& result : envelope["results"]) {
            ++seen[result["status"].get<std::string>() + ":" +
                   result.value("calculation", std::string())];
            if (result["status"] == "computed") {
                ++computed;
                check_released_counts(result, context);
                continue;
            }
            // Anything not computed must carry neither figures nor the keys that locate or label a
            // computed figure.
            for (const char* key :
                 {"counts", "distribution", "valid", "missing", "observation_count", "denominator",
                  "calculation_id", "locator", "option_label"})
                EXPECT_FALSE(result.contains(key))
                    << key << " " << context << " " << common::spaced_dump(result);
        }
        // One rendered table per computed result.
        EXPECT_EQ(envelope["tables"].size(), computed) << context;
        for (const auto& table : envelope["tables"]) {
            for (const auto& row : table["rows"]) {
                // The second cell of a table row is the count as a string. Single digits 1-4 are
                // rejected, while "0" and multi-digit values pass.
                const std::string count = row[1].get<std::string>();
                EXPECT_FALSE(count.size() == 1 && count[0] >= '1' && count[0] <= '4') << context;
            }
        }
    }
    // Lower bounds on the paths actually hit, so that the properties above are not met vacuously
    // by corpora that compute nothing.
    EXPECT_GT(seen["computed:response_distribution"], 20);
    EXPECT_GT(seen["computed:multiselect_selection_distribution"], 5);
    EXPECT_GT(seen["suppressed:"], 20);
    EXPECT_GT(seen["rejected:"], 0);
}

// A single malformed entry in the request must make the whole scan unsafe, even though it has
// nothing to do with the selected table.
TEST(StatisticsProperties, AnUnsafeScanListsNothingAndSaysSo) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Generator gen(seed);
        Corpus corpus;
        std::set<std::string> ids;
        const std::string table = corpus.add_table("Kyselyt/t.csv", gen.respondent_table(ids));
        // The request holds the JSON blocks, inventories and selection that compute_statistics
        // takes, so they can be corrupted before the call.
        ordered_json request = corpus.request({table});
        // One fault anywhere in the corpus, however unrelated to the selection.
        switch (gen.below(4)) {
            // The four faults are a block that is an array, a block path that is a number, an
            // empty inventory object, and a null file entry.
            case 0:
                request["blocks"].push_back(ordered_json::array());
                break;
            case 1:
                request["blocks"][gen.below(request["blocks"].size())]["path"] = 5;
                break;
            case 2:
                request["inventories"].push_back(ordered_json::object());
                break;
            default:
                request["inventories"][0]["files"].push_back(nullptr);
                break;
        }
        const ordered_json envelope = compute_statistics(request["blocks"], request["inventories"],
                                                         request["selected_source_ids"]);
        // An unsafe verdict releases no candidates and no results, and the last warning names the
        // cause.
        EXPECT_EQ(envelope["raw_context_safe"], false) << seed;
        EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array()) << seed;
        EXPECT_EQ(envelope["results"], ordered_json::array()) << seed;
        EXPECT_EQ(envelope["warnings"].back()["code"], "raw_context_unsafe") << seed;
    }
}

}  // namespace
}  // namespace veltrani::calculations
