// Question scope and model view of a large calculation envelope, and the
// packing of a large model prompt, on generated data:
//   calc_view_bench PROMPT_OUT [rounds] [results] [questions]
// Prints the best thread CPU time of each step; writes the prompt (compact JSON) to
// PROMPT_OUT so that the peer can serialise the same value.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bench_clock.h"
#include "calculations/model_view/json_measure.h"
#include "calculations/model_view/prompt_packing.h"
#include "calculations/model_view/question_scope.h"
#include "calculations/model_view/statistics_view.h"
#include "common/json.h"
#include "common/text.h"

namespace {

using veltrani::common::ordered_json;

// Eight topic phrases, picked modulo 8 both by envelope_of for column labels and by plan_of for
// question and criterion text, so the plan's criteria reuse the same wording as the results'
// labels.
const char* const TOPICS[] = {"koulutuksen sisältöön",         "opettajien ammattitaitoon",
                              "verkkoalustan käytettävyyteen", "harjoittelun ohjaukseen",
                              "työelämäyhteistyöhön",          "opintojen ohjaukseen",
                              "palautteen antamiseen",         "ryhmätyöskentelyyn"};
// Four question stems, chosen by group % 4, so every run of four consecutive groups of eight
// results gets a different opening.
const char* const STEMS[] = {"Kuinka tyytyväinen olet", "Miten arvioit", "Missä määrin koet",
                             "Kuinka hyvin toteutui"};

// Builds a 64-character lowercase hex string from the low four bits of 64 draws; the fixed seed in
// main makes every id and hash it produces the same from run to run.
std::string hex(std::mt19937_64& rng) {
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 64; ++i) out.push_back(DIGITS[rng() & 15]);
    return out;
}

// Builds one header trace; ordered_json keeps insertion order, so the compact dump lists these
// keys in exactly this order, which matters when the prompt text is compared with the peer's
// serialisation.
ordered_json origin(const std::string& source, const std::string& hash, const std::string& code,
                    const std::string& column, const std::string& text, const char* locator) {
    return {{"kind", "table_header"}, {"source_id", source},
            {"content_hash", hash},   {"locator", locator},
            {"column", column},       {"question_code", code},
            {"text", text},           {"question_code_origin", "generated-from-column"}};
}

// Survey-export results in groups of eight: Likert statements and
// multiselect options, each with complete header traces.
ordered_json envelope_of(std::size_t count, std::mt19937_64& rng) {
    // Twenty (first, second) string pairs, the second being another hex string with ".csv"
    // appended; each result's source_id takes the first and content_hash the second.
    ordered_json results = ordered_json::array();
    std::vector<std::pair<std::string, std::string>> sources;
    for (int s = 0; s < 20; ++s) sources.emplace_back(hex(rng), hex(rng) + ".csv");
    const char* levels[] = {"1 Täysin eri mieltä",        "2 Jokseenkin eri mieltä",
                            "3 Ei samaa eikä eri mieltä", "4 Jokseenkin samaa mieltä",
                            "5 Täysin samaa mieltä",      "En osaa sanoa"};
    for (std::size_t i = 0; i < count; ++i) {
        // Results rotate through the sources in blocks of 100: results 0-99 use source 0, result
        // 250 uses source 2, and from result 2,000 on, (i / 100) % 20 wraps back to source 0.
        const auto& [source, hash] = sources[(i / 100) % sources.size()];
        // Eight consecutive results share a group; every third group (group % 3 == 2) is
        // multiselect, so results 16-23 form the first multiselect group and 0-15 are Likert
        // statements.
        const std::size_t group = i / 8;
        const bool multiselect = group % 3 == 2;
        // Question codes and columns cycle with i % 100: result 137 gets question Q38 and column
        // C37.
        const std::string code = "Q" + std::to_string(i % 100 + 1);
        const std::string stem = std::string(STEMS[group % 4]) + " seuraavia asioita ryhmässä " +
                                 std::to_string(group % 50) + "?";
        // The topic index mixes the result and group numbers: result 9 is in group 1, so it takes
        // TOPICS[(9 + 1) % 8] = TOPICS[2].
        const std::string label =
            std::string(multiselect ? "Tekijä: " : "Tyytyväisyys ") + TOPICS[(i + group) % 8];
        const std::string column = "C" + std::to_string(i % 100);
        ordered_json r = ordered_json::object();
        r["scope"] = "question";
        r["source_id"] = source;
        r["name"] = "kysely.csv";
        r["content_hash"] = hash;
        r["question"] = code;
        r["id"] = "CALC-" + hex(rng);
        r["layout"] = "survey_two_header_v1";
        r["group_id"] = "column_" + std::to_string(group);
        r["question_code_origin"] = "generated-from-column";
        r["column"] = column;
        r["column_label"] = label;
        r["column_role"] = multiselect ? "multiselect_option" : "matrix_statement";
        r["question_text"] = stem;
        r["question_text_origin"] = origin(source, hash, code, "B", stem, "row 1, columns A-CV");
        ordered_json label_origin =
            origin(source, hash, code, column, label, "row 2, columns A-CV");
        // The label trace keeps only the source, column and text fields; the two question-code
        // keys that origin always adds are removed.
        label_origin.erase("question_code");
        label_origin.erase("question_code_origin");
        r["column_label_origin"] = label_origin;
        r["unit"] = {{"count", "response_records"}, {"percentage", "%"}};
        r["deduplication_policy"] = "none; record rows not unique people";
        // Every result with i % 17 == 5 (5, 22, 39, ...) is written as suppressed with only the
        // shared fields: no counts, distribution or policies, since continue skips the rest of the
        // loop body.
        if (i % 17 == 5) {
            r["status"] = "suppressed";
            r["reason"] = "small_group";
            results.push_back(std::move(r));
            continue;
        }
        r["status"] = "computed";
        // The id minus its five-character "CALC-" prefix, i.e. the 64 hex characters alone.
        r["calculation_id"] = r["id"].get<std::string>().substr(5);
        r["calculation"] =
            multiselect ? "multiselect_selection_distribution" : "response_distribution";
        r["locator"] = "rows 3-402, column " + column;
        r["table_locator"] = {{"first", "row 1, columns A-CV"}, {"last", "row 402, columns A-CV"}};
        if (multiselect) {
            r["option_label"] = label;
            // A multiselect result carries one option whose count is 40 + i % 50, i.e. 40-89,
            // while its percentage stays at 12.5 whatever the count is.
            r["counts"] = {{label, 40 + i % 50}};
            r["distribution"] = ordered_json::array(
                {{{"category", label}, {"count", 40 + i % 50}, {"percentage", 12.5}}});
            r["valid"] = 320;
            r["missing"] = 80;
            r["observation_count"] = 400;
            r["denominator"] = 320;
            r["formula"] =
                "percentage = 100 * option_selected_records / records_with_any_group_selection; "
                "each record contributes at most once to the denominator";
            r["category_scheme"] = "source_option_selection";
            r["selection_policy"] =
                "Each nonblank literal option cell indicates selection of its exact source column "
                "label; no numerical or translated value meanings are inferred.";
            r["denominator_policy"] =
                "Records with at least one selected option or explicit "
                "other comment in this group.";
            r["percentage_policy"] =
                "Multiple options may be selected; percentages across "
                "options may sum to more than 100%.";
        } else {
            ordered_json counts = ordered_json::object();
            ordered_json distribution = ordered_json::array();
            int total = 0;
            for (int level = 0; level < 6; ++level) {
                // Each of the six Likert counts is 20 + (7i + 13·level) % 60, i.e. 20-79; for i =
                // 0 they are 20, 33, 46, 59, 72 and 25, which gives a total of 255 and 145
                // missing.
                const int count = 20 + static_cast<int>((i * 7 + level * 13) % 60);
                total += count;
                counts[levels[level]] = count;
            }
            // A second pass is needed because every percentage divides by the total, which is
            // known only once the first loop has summed all six counts.
            for (int level = 0; level < 6; ++level) {
                const int count = counts[levels[level]];
                distribution.push_back({{"category", levels[level]},
                                        {"count", count},
                                        {"percentage", 100.0 * count / total}});
            }
            r["counts"] = counts;
            r["distribution"] = distribution;
            r["valid"] = total;
            r["missing"] = 400 - total;
            r["observation_count"] = 400;
            r["denominator"] = total;
            r["formula"] =
                "percentage = 100 * category_count / valid; valid = observation_count - missing";
            r["category_scheme"] = "source_numbered_likert_v1";
            r["response_scale"] = {{"kind", "likert"},
                                   {"id", "agreement"},
                                   {"version", 1},
                                   {"ordered_categories", ordered_json::array()},
                                   {"basis", "source_endpoint_labels"}};
            // The scale's categories are appended in level order after the empty array is made, so
            // they match the order of the distribution rows.
            for (const char* level : levels)
                r["response_scale"]["ordered_categories"].push_back(level);
            r["category_mapping_policy"] =
                "Equivalent numbered language/format variants within this column are combined "
                "only when both named endpoints and every literal agree with a known scale.";
        }
        r["population"] =
            "complete selected source response records; not unique people; no "
            "population inference";
        r["missing_policy"] =
            "Only blank/whitespace cells are missing; literal unknown answers "
            "remain categories. Missing is excluded from the denominator.";
        r["privacy_policy"] =
            "Any positive category or missing count below 5 suppresses the "
            "entire question group; no coarser subset is released.";
        results.push_back(std::move(r));
    }
    // The envelope has status "partial", all generated results in generation order, and an empty
    // table list.
    return {{"version", "1.0.0"},
            {"status", "partial"},
            {"results", std::move(results)},
            {"tables", ordered_json::array()}};
}

// Each planned question gets id Q-q, a text built on TOPICS[q % 8] and two criteria whose texts
// use the topics offset by 3 and by 1, so ten questions give 30 targets in main.
ordered_json plan_of(std::size_t questions) {
    ordered_json plan = ordered_json::array();
    for (std::size_t q = 0; q < questions; ++q) {
        const std::string topic = TOPICS[q % 8];
        plan.push_back(
            {{"id", "Q-" + std::to_string(q)},
             {"text", "Miten osallistujat arvioivat tyytyväisyyttään " + topic + "?"},
             {"criteria",
              {{{"text", "Tyytyväisyys " + topic + " ja " + TOPICS[(q + 3) % 8]}},
               {{"text", "Tekijä: " + std::string(TOPICS[(q + 1) % 8]) + " vuonna 2024"}}}}});
    }
    return plan;
}

// Times are thread CPU time (one core, best of the rounds), so that other
// work on a shared machine does not inflate them; the peer reports the same.
// The best time of making a value; the value is dropped after the clock
// stops, so that freeing the last round's result is not counted.
double best_build_ms(int rounds, const std::function<ordered_json()>& make, ordered_json& out) {
    // Starting at 1e300 lets the first round set the minimum; if rounds is zero or negative, 1e300
    // is returned and out is left untouched.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double start = veltrani::bench::thread_cpu_ms();
        ordered_json value = make();
        best = std::min(best, veltrani::bench::thread_cpu_ms() - start);
        // The move happens after the clock stops, so freeing the previous round's value held in
        // out is not timed either.
        out = std::move(value);
    }
    return best;
}

// The step's result is not kept here; callers either store it through a capture or put its size
// into a volatile so the work is not optimised away.
double best_ms(int rounds, const std::function<void()>& step) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double start = veltrani::bench::thread_cpu_ms();
        step();
        best = std::min(best, veltrani::bench::thread_cpu_ms() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: calc_view_bench PROMPT_OUT [rounds] [results] [questions]\n");
        return 2;
    }
    // Defaults are 5 rounds, 2,000 results and 10 questions; the arguments are parsed with
    // atoi/strtoul, so text that is not a number becomes 0.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;
    const std::size_t questions = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 10;
    // A fixed seed makes the envelope identical on every run, so timings and the written prompt
    // can be compared across runs.
    std::mt19937_64 rng(19);
    const ordered_json envelope = envelope_of(count, rng);
    const ordered_json plan = plan_of(questions);
    std::size_t targets = 0;
    // Each question counts once plus once per criterion, so the default plan gives 10 × (1 + 2) =
    // 30 targets.
    for (const auto& item : plan) targets += 1 + item["criteria"].size();

    ordered_json scope;
    ordered_json view;
    ordered_json copy;
    // A plain deep copy of the envelope gives a baseline for the cost of building a JSON value of
    // that size.
    const double copy_ms = best_build_ms(
        rounds, [&] { return ordered_json(envelope); }, copy);
    // Releases the copy so its memory is not held during the timed steps that follow.
    copy = nullptr;
    // The scope must be built before the view, because model_statistics reads the scope's
    // "questions" member.
    const double scope_ms = best_build_ms(
        rounds, [&] { return veltrani::calculations::build_scope(envelope, plan); }, scope);
    const double view_ms = best_build_ms(
        rounds,
        [&] { return veltrani::calculations::model_statistics(envelope, scope["questions"]); },
        view);
    std::printf("%-44s %6zu results x %2zu targets %9.2f ms\n", "plain copy of the envelope", count,
                targets, copy_ms);
    std::printf("%-44s %6zu results x %2zu targets %9.2f ms\n", "build_scope", count, targets,
                scope_ms);
    std::printf("%-44s %6zu results x %2zu targets %9.2f ms\n", "model_statistics", count, targets,
                view_ms);
    std::printf("%-44s %9zu characters\n", "compact size of the scope",
                veltrani::calculations::compact_length(scope));
    std::printf("%-44s %9zu characters\n", "compact size of the view",
                veltrani::calculations::compact_length(view));
    std::printf("%-44s %6zu results x %2zu targets %9.2f ms (goal <= 50 ms)\n", "scope + view",
                count, targets, scope_ms + view_ms);

    // A 2 MiB prompt: the scope of the first two questions and the view's
    // results (repeated when needed) until the compact text reaches 2 MiB.
    ordered_json small_plan = ordered_json::array({plan[0]});
    // The view is copied with its results emptied and analysis_focus removed; the loop below then
    // refills the results up to the size limit.
    ordered_json prompt_view = view;
    prompt_view["results"] = ordered_json::array();
    prompt_view.erase("analysis_focus");
    ordered_json prompt = {
        {"instructions", "Kirjoita luvun havainnot."},
        {"computed_statistics", prompt_view},
        {"computed_scope", veltrani::calculations::build_scope(envelope, small_plan)}};
    // The compact length is kept up to date by adding each result's own length instead of dumping
    // the whole prompt again after every push.
    std::size_t length = veltrani::calculations::compact_length(prompt);
    auto& prompt_results = prompt["computed_statistics"]["results"];
    // Loops until at least 2u << 20 = 2,097,152 characters, cycling through the view's results
    // with i % size; each result after the first adds one character for the separating comma.
    for (std::size_t i = 0; length < (2u << 20); ++i) {
        const ordered_json& r = view["results"][i % view["results"].size()];
        length += veltrani::calculations::compact_length(r) + (prompt_results.empty() ? 0 : 1);
        prompt_results.push_back(r);
    }
    const std::string plain = veltrani::common::compact_dump(prompt);
    // Binary mode keeps the text byte for byte; the file is written once, outside any timed step.
    std::ofstream(argv[1], std::ios::binary) << plain;

    std::string packed;
    const double pack_ms = best_ms(rounds, [&] {
        // Storing the size in a volatile keeps the packing call from being optimised away while
        // its result is discarded.
        volatile auto size = veltrani::calculations::pack_model_prompt(prompt).size();
        (void)size;
    });
    // The last round's packed text is kept for the size comparison printed at the end.
    const double serialize_ms =
        best_ms(rounds, [&] { packed = veltrani::calculations::serialize_model_prompt(prompt); });
    const double dump_ms = best_ms(rounds, [&] {
        volatile auto size = veltrani::common::compact_dump(prompt).size();
        (void)size;
    });
    // MiB of the unpacked compact text, in bytes; all three prompt rows below report this same
    // figure.
    const double mib = plain.size() / 1048576.0;
    std::printf("%-44s %8.2f MiB %9.2f ms\n", "compact_dump of the prompt (no packing)", mib,
                dump_ms);
    std::printf("%-44s %8.2f MiB %9.2f ms\n", "pack_model_prompt (pack + verify)", mib, pack_ms);
    std::printf("%-44s %8.2f MiB %9.2f ms (goal <= 150 ms)\n",
                "serialize_model_prompt (pack + verify + text)", mib, serialize_ms);
    // Sizes are compared in code points rather than bytes, since the Finnish letters take two
    // bytes each in UTF-8; the percentage is the packed size relative to the plain size.
    std::printf("%-44s %8zu -> %zu characters (%.1f %%)\n", "packed size",
                veltrani::common::code_point_count(plain),
                veltrani::common::code_point_count(packed),
                100.0 * veltrani::common::code_point_count(packed) /
                    veltrani::common::code_point_count(plain));
    return 0;
}
