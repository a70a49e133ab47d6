// Planning-document choice and date-range cleaning, timed beside one plain
// pass over the same texts in the same run.
//
// select_planning_documents runs over a generated library of 100,000 blocks
// and about 33.5 million characters (Finnish prose with accented letters,
// survey tables, respondent listings, plans). Peak memory is the growth of
// live heap bytes during the call, counted by this program's own operator
// new, next to the size of the texts. The peer is one pass that reads every
// block's text from the same records and counts its code points and lines.
// Date ranges: without_invalid_date_ranges over about 8 MiB of text with
// dates, next to one pass counting its "." characters.
//
// Usage: introduction_bench [repeats]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "introduction/date_ranges.h"
#include "introduction/planning_documents.h"
#include "planning/classification.h"

namespace {

// Replaces the global operator new and delete to track live and peak heap bytes, builds a block
// library and a dated text from fixed seeds, and times two introduction functions against plain
// passes over the same data, each as the best of several repeats. Before each
// select_planning_documents call the peak is reset to the current live count, so the peak minus
// that baseline is the call's own heap high-water growth. A single fold_key pass runs once for
// reference. The process exits with 1 only when plain_count ends at zero.
std::atomic<long long> live_bytes{0};
// Highest value live_bytes has reached since the last reset; count_allocation only ever raises it.
std::atomic<long long> peak_bytes{0};

void count_allocation(void* p) {
    if (p == nullptr) return;
    // malloc_usable_size is counted instead of the requested size, so allocator rounding is
    // included and the amount added always equals what delete later subtracts for the same
    // pointer.
    const long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = peak_bytes.load();
    // Compare-and-swap max: a failed exchange reloads peak with the stored value, and the loop
    // stops once the stored peak is at least now, even if another thread put it there.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    // A zero-size request gets one byte, so new still returns a distinct non-null pointer; the
    // default array forms of new and delete forward to these, so array allocations are counted
    // too.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    count_allocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// The sized form forwards to the unsized one, which measures the block itself, so the size
// argument is not needed.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using veltrani::common::ordered_json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::vector<std::string> WORDS{
    "arvioinnin",    "ohjelman",   "yhteistyö",    "kunnat",   "vaikutukset",  "tiedonkulku",
    "päätöksenteko", "työllisyys", "kehittäminen", "hankkeet", "rahoitus",     "toimijat",
    "vuorovaikutus", "tulokset",   "ympäristö",    "ohjaus",   "palvelut",     "käytännöt",
    "asiakkaat",     "henkilöstö", "selvitys",     "kysely",   "haastattelut", "menetelmät",
    "rajaus",        "tavoitteet", "kriteerit",    "määrä",    "ja",           "on",
    "sekä"};

// Counts code points rather than bytes, so an accented letter counts once. About one word in nine
// ends with ".\n", which adds 2; the loop stops at the first word that brings the count to chars
// or beyond, so each text runs slightly over.
std::string sentence_text(std::mt19937& rng, std::size_t chars) {
    std::string text;
    std::size_t count = 0;
    while (count < chars) {
        const std::string& w = WORDS[rng() % WORDS.size()];
        text += w;
        count += veltrani::common::code_point_count(w);
        if (rng() % 9 == 0) {
            text += ".\n";
            count += 2;
        } else {
            text += ' ';
            ++count;
        }
    }
    return text;
}

// 100,000 blocks: 2,000 sources of 50 blocks; one source in ten is a survey
// table, one in fifty lists respondents, one in a hundred is a plan.
ordered_json make_library(std::size_t& total_chars) {
    // A fixed seed makes every run generate the same library.
    std::mt19937 rng(2024);
    ordered_json blocks = ordered_json::array();
    total_chars = 0;
    for (int s = 0; s < 2000; ++s) {
        const std::string id = "src" + std::to_string(s);
        // The three kinds never coincide: tables are s = 3, 13, 23… (200 sources), respondent
        // lists are s = 7, 57, 107… (40), and plans are s = 11, 111… (20), since these fall on
        // different last digits.
        const bool table = s % 10 == 3;
        const bool respondents = s % 50 == 7;
        const bool plan = s % 100 == 11;
        for (int b = 0; b < 50; ++b) {
            ordered_json block = ordered_json::object();
            block["source_id"] = id;
            block["name"] = id + (table ? ".xlsx" : ".docx");
            block["content_hash"] = "hash" + std::to_string(s);
            block["kind"] = table ? "table" : "paragraph";
            // Table rows start at spreadsheet row 2, so block b = 0 gets A2:D2 and block 49 gets
            // A51:D51.
            block["locator"] =
                table ? "sheet 'Data'!A" + std::to_string(b + 2) + ":D" + std::to_string(b + 2)
                      : "paragraph " + std::to_string(b + 1);
            block["id"] = id + "-" + std::to_string(b);
            std::string text = sentence_text(rng, 330);
            if (table) text = "4\t5\t" + text;
            // Only block 40 of a respondent source and block 0 of a plan source get these
            // prefixes.
            if (respondents && b == 40) text = "Vastaaja 12: " + text;
            if (plan && b == 0) text = "Työsuunnitelma. Arvioinnin tavoitteena on " + text;
            // Counted after the prefixes are added, so the total matches the stored text.
            total_chars += veltrani::common::code_point_count(text);
            block["text"] = std::move(text);
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

std::string make_dated_text(std::size_t bytes) {
    std::mt19937 rng(7);
    std::string text;
    // The limit is in bytes and is checked after each word or range is appended, so the text ends
    // slightly past it.
    while (text.size() < bytes) {
        text += WORDS[rng() % WORDS.size()];
        text += ' ';
        if (rng() % 12 == 0) {
            // Days up to 31 and months up to 12 are drawn independently, so some ranges name a day
            // their month lacks, and some end before they start.
            const int d1 = 1 + static_cast<int>(rng() % 31);
            const int m1 = 1 + static_cast<int>(rng() % 12);
            const int d2 = 1 + static_cast<int>(rng() % 31);
            const int m2 = 1 + static_cast<int>(rng() % 12);
            text += std::to_string(d1) + "." + std::to_string(m1) + ".2024–" + std::to_string(d2) +
                    "." + std::to_string(m2) + ".2024 ";
        }
    }
    return text;
}

template <class F>
double best_of(int repeats, F body) {
    // Seeded at 1e9 so the first run always sets it.
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        body();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::size_t total_chars = 0;
    const ordered_json blocks = make_library(total_chars);
    std::size_t text_bytes = 0;
    // Bytes, as opposed to total_chars, which counts code points; both are printed, and bytes are
    // the denominator of the heap ratio.
    for (const auto& b : blocks) text_bytes += b["text"].get_ref<const std::string&>().size();

    std::size_t documents = 0;
    long long peak_growth = 0;
    const double ours = best_of(repeats, [&] {
        const long long before = live_bytes.load();
        // Resetting the peak to the current live count makes the later difference the growth
        // during this call alone, on any thread.
        peak_bytes = before;
        const ordered_json selection =
            veltrani::introduction::select_planning_documents(blocks, nullptr);
        peak_growth = peak_bytes.load() - before;
        documents = selection["documents"].size();
    });
    std::size_t plain_count = 0;
    const double plain = best_of(repeats, [&] {
        std::size_t count = 0;
        for (const auto& b : blocks) {
            const std::string& text = b["text"].get_ref<const std::string&>();
            count += veltrani::common::code_point_count(text);
            count += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        }
        plain_count = count;
    });
    // Runs once regardless of the repeat count; adding n & 1 to plain_count gives the folded sizes
    // a use.
    const double fold = best_of(1, [&] {
        std::size_t n = 0;
        for (const auto& b : blocks)
            n += veltrani::planning::fold_key(b["text"].get_ref<const std::string&>()).size();
        plain_count += n & 1;
    });
    std::printf(
        "select_planning_documents: %zu blocks, %zu characters (%.1f MB of text), %zu documents\n",
        blocks.size(), total_chars, text_bytes / 1e6, documents);
    std::printf("  ours            %7.3f s   peak heap growth %.1f MB (%.2f x the text)\n", ours,
                peak_growth / 1e6,
                static_cast<double>(peak_growth) / static_cast<double>(text_bytes));
    std::printf("  plain pass      %7.3f s   (code points and lines of every text)\n", plain);
    std::printf("  fold alone      %7.3f s   (planning::fold_key of every text, for reference)\n",
                fold);
    std::printf("  goal            <= 1.5 s, peak <= 2 x the text\n");

    // 8u << 20 is 8,388,608 bytes; the generated text ends just past that, so mib is slightly
    // above 8.
    const std::string dated = make_dated_text(8u << 20);
    const double mib = static_cast<double>(dated.size()) / (1u << 20);
    std::size_t removed_count = 0;
    const double dates = best_of(repeats, [&] {
        std::vector<std::string> removed;
        const std::string cleaned =
            veltrani::introduction::without_invalid_date_ranges_in(dated, removed);
        // cleaned.size() & 0 is always zero; it only gives cleaned a use.
        removed_count = removed.size() + (cleaned.size() & 0);
    });
    std::size_t dots = 0;
    const double dot_pass = best_of(repeats, [&] {
        dots = static_cast<std::size_t>(std::count(dated.begin(), dated.end(), '.'));
    });
    std::printf("without_invalid_date_ranges: %.1f MiB, %zu ranges removed\n", mib, removed_count);
    // Seconds times 1000 over MiB; for example, 0.12 s over 8 MiB prints 15 ms per MiB.
    std::printf("  ours            %7.2f ms per MiB\n", dates * 1000 / mib);
    std::printf("  plain pass      %7.2f ms per MiB   (counting \".\", %zu)\n",
                dot_pass * 1000 / mib, dots);
    std::printf("  goal            <= 20 ms per MiB\n");
    return plain_count == 0 ? 1 : 0;
}
