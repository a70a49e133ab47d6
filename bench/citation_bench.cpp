// Citation scanning and answer checks: the linear scanner against an ICU
// regular expression of the same rule on the same text, in one run.
//
//   citation_bench
// Prints ms per MiB for Finnish prose and for token-dense text, and the time
// of a full theme check of a 64 KB answer against 2,000 allowed ids.
#include <unicode/regex.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "writing/citations.h"
#include "writing/deep_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrani::common::ordered_json;
using namespace veltrani::writing;

// Elapsed wall time in seconds since start, as a double.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Repeats five sentences in turn until the text reaches at least the requested size, so it can run
// over by up to one sentence; three of the five carry ids in brackets or parentheses.
std::string prose(std::size_t bytes) {
    const char* sentences[] = {
        "Kyselyn vastaajista enemmistö piti hankkeen tavoitteita selkeinä [E-3f9a_c]. ",
        "Haastatteluissa korostui yhteistyön merkitys kuntien välillä (E12). ",
        "Toimenpiteiden vaikutukset näkyivät erityisesti pienissä yrityksissä, joiden osuus oli 42 "
        "% [CALC-x1b2]. ",
        "Arvioinnin perusteella hallinnointi toimi pääosin hyvin, mutta viestinnässä oli "
        "puutteita. ",
        "Työpajoissa esitetyt näkemykset tukivat tätä päätelmää ja täydensivät sitä käytännön "
        "esimerkein. ",
    };
    std::string out;
    std::size_t i = 0;
    while (out.size() < bytes) out += sentences[i++ % 5];
    return out;
}

// Token-dense text: an E- or CALC- prefix plus twelve lowercase letters, with about one token in
// three followed by "-ä ", a hyphen and a non-ASCII letter right after the token.
std::string dense(std::size_t bytes) {
    std::string out;
    std::mt19937 rng(7);
    while (out.size() < bytes) {
        out += (rng() % 2 ? "E-" : "CALC-");
        for (int k = 0; k < 12; ++k) out += static_cast<char>('a' + rng() % 26);
        out += rng() % 3 ? " " : "-ä ";
    }
    return out;
}

// Average wall milliseconds per round; count holds the id count from the last round.
double scanner_ms(const std::string& text, int rounds, std::size_t* count) {
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) *count = citation_ids(text).size();
    return since(start) * 1000 / rounds;
}

// The pattern is compiled before the clock starts, but every timed round includes converting the
// UTF-8 text to an ICU UnicodeString, since the regex cannot match UTF-8 directly.
double regex_ms(const std::string& text, int rounds, std::size_t* count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("(?<![\\p{L}\\p{N}_])(?:(?:CALC-|E-)[A-Za-z0-9_-]*[A-Za-z0-9_]"
                                     "|E[0-9]+)(?![\\p{L}\\p{N}_])"),
        0, status));
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        // Matches go into a CitationSet, so repeated ids are counted once and the regex count can
        // be set against the scanner's count.
        CitationSet found;
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
        while (m->find()) {
            std::string s;
            m->group(status).toUTF8String(s);
            found.insert(std::move(s));
        }
        *count = found.size();
    }
    return since(start) * 1000 / rounds;
}

}  // namespace

int main() {
    const std::size_t mib = 1 << 20;
    std::printf("%-28s %14s %14s %10s %10s\n", "text (1 MiB)", "scanner ms", "ICU regex ms",
                "tokens", "regex tok");
    for (const auto& [label, text] :
         {std::pair<const char*, std::string>{"Finnish prose", prose(mib)},
          std::pair<const char*, std::string>{"token-dense", dense(mib)}}) {
        std::size_t ours = 0, theirs = 0;
        // The scanner is averaged over 10 rounds and the slower regex over 3.
        const double a = scanner_ms(text, 10, &ours);
        const double b = regex_ms(text, 3, &theirs);
        std::printf("%-28s %14.2f %14.2f %10zu %10zu\n", label, a, b, ours, theirs);
    }

    // A theme answer of about 64 KB checked against 2,000 allowed ids.
    CitationSet allowed;
    // Two thousand ids CALC-100000 to CALC-101999, plus the three ids used in prose, so every
    // citation in the answer is in the allowed set.
    for (int i = 0; i < 2000; ++i) allowed.insert("CALC-" + std::to_string(100000 + i));
    allowed.insert("E-3f9a_c");
    allowed.insert("E12");
    allowed.insert("CALC-x1b2");
    // The planned criteria C-1 and C-2 match the criterion ids the answer fills in below.
    const PlannedQuestion question{"Q-1", "q", {{"C-1", "a", "shared"}, {"C-2", "b", "shared"}}};
    ordered_json answer{{"question_id", "Q-1"},
                        {"status", "answered"},
                        {"analysis", prose(60000)},
                        {"evidence_ids", {"E12"}}};
    answer["criteria"] = ordered_json::array();
    for (const char* id : {"C-1", "C-2"}) {
        answer["criteria"].push_back(ordered_json{{"criterion_id", id},
                                                  {"status", "partial"},
                                                  {"finding", prose(2000)},
                                                  {"evidence_ids", {"E12"}}});
    }
    answer["counterevidence"] = ordered_json::array({"vastanäyttö [E12]"});
    answer["limitations"] = ordered_json::array({"rajaus"});
    const int rounds = 200;
    const auto start = Clock::now();
    // The check's result is discarded; the printed figure is the average over 200 rounds.
    for (int r = 0; r < rounds; ++r) check_theme(answer, question, allowed);
    std::printf("theme check, 64 KB answer, 2,000 allowed ids: %.3f ms\n",
                since(start) * 1000 / rounds);
    return 0;
}
