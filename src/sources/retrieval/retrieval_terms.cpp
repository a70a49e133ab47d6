/*
 * Supplies the folding and stop-word machinery behind TermScanner, whose scanning loop lives in
 * the inline header. Code points from U+0080 to below U+0800 are folded once into a process-wide
 * table, and wider ones are folded lazily into each scanner's cache. A hashed table of packed stop
 * words lets the scanner test a run without building its text, and packed terms convert to and
 * from text.
 */
#include "sources/retrieval/retrieval_terms.h"

#include <algorithm>
#include <mutex>

#include "planning/classification.h"

namespace veltrani::sources {
namespace {

// Code points below this are folded once per process; the rest once per scanner.
constexpr char32_t TABLE_LIMIT = 0x800;

// A code point folds to its kept letters and digits, with every other stretch collapsed to one
// blank. A combining mark that the fold removes gives an empty string, so it joins the letters
// around it instead of splitting the run.
std::string scanner_form(char32_t cp) {
    std::string utf8;
    common::append_utf8(utf8, cp);
    const std::string folded = planning::folded(std::string_view(utf8));
    std::string out;
    for (char c : folded) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (kept) {
            out.push_back(c);
        } else if (out.empty() || out.back() != ' ') {
            out.push_back(' ');
        }
    }
    return out;
}

const std::array<std::string, TABLE_LIMIT>& fold_table() {
    // A function-local static is initialised once and its initialisation is synchronised by the
    // language, so concurrent scanners share one table. Slots below U+0080 are not filled here.
    static const std::array<std::string, TABLE_LIMIT> table = [] {
        std::array<std::string, TABLE_LIMIT> built;
        for (char32_t cp = 0x80; cp < TABLE_LIMIT; ++cp) built[cp] = scanner_form(cp);
        return built;
    }();
    return table;
}

// The stop words as runs (packed head, tail, length) in a small open-addressed table.
class StopTable {
  public:
    StopTable() {
        for (std::string_view word : STOPWORDS) {
            std::uint64_t head = 0;
            std::uint32_t tail = 0;
            for (std::size_t k = 0; k < word.size(); ++k) {
                const auto c = static_cast<unsigned char>(word[k]);
                if (k < 8) {
                    head |= static_cast<std::uint64_t>(c) << (8 * (7 - k));
                } else {
                    tail = (tail << 8) | c;
                }
            }
            // Linear probing over 128 slots: the 34 stop words leave the table mostly empty, so
            // every probe chain in contains reaches an unused slot and ends.
            std::size_t slot = index(head, tail, word.size());
            while (used_[slot]) slot = (slot + 1) % SLOTS;
            used_[slot] = true;
            entries_[slot] = {head, tail, word.size()};
        }
    }
    // The packing matches Run::push, so a scanned run and its stop word give equal head, tail and
    // length. Runs longer than ten characters never match, because no stop word is that long.
    bool contains(std::uint64_t head, std::uint32_t tail, std::size_t length) const {
        for (std::size_t slot = index(head, tail, length); used_[slot]; slot = (slot + 1) % SLOTS) {
            const Entry& e = entries_[slot];
            if (e.head == head && e.tail == tail && e.length == length) return true;
        }
        return false;
    }

  private:
    static constexpr std::size_t SLOTS = 128;
    struct Entry {
        std::uint64_t head;
        std::uint32_t tail;
        std::size_t length;
    };
    static std::size_t index(std::uint64_t head, std::uint32_t tail, std::size_t length) {
        const std::uint64_t mixed = head ^ (static_cast<std::uint64_t>(tail) << 3) ^ length;
        // The product's top seven bits are kept, giving a slot from 0 to 127, which matches SLOTS.
        return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> 57);
    }
    std::array<Entry, SLOTS> entries_{};
    std::array<bool, SLOTS> used_{};
};

const StopTable& stop_table() {
    static const StopTable table;
    return table;
}

}  // namespace

// A plain linear comparison against the whole run; the scanner uses the packed table instead.
bool is_stopword(std::string_view run) {
    return std::find(STOPWORDS.begin(), STOPWORDS.end(), run) != STOPWORDS.end();
}

// The first character goes to bits 48–55 and the top byte stays zero, so "ab" packs to
// 0x0061620000000000. Because of the zero padding, a prefix packs lower than its longer word, and
// packed order equals text order. Empty text, text over seven characters or any character outside
// [a-z0-9] gives 0.
PackedTerm pack_term(std::string_view text) {
    if (text.empty() || text.size() > TERM_MAX_CHARS) return 0;
    PackedTerm term = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
        term |= static_cast<PackedTerm>(static_cast<unsigned char>(c))
                << (8 * (TERM_MAX_CHARS - 1 - k));
    }
    return term;
}

// Reading stops at the first zero byte, the padding written by pack_term.
std::string unpack_term(PackedTerm term) {
    std::string out;
    for (std::size_t k = 0; k < TERM_MAX_CHARS; ++k) {
        const char c = static_cast<char>((term >> (8 * (TERM_MAX_CHARS - 1 - k))) & 0xFF);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// Term 0 has no characters and is not digits only.
bool digits_only(PackedTerm term) {
    bool any = false;
    for (std::size_t k = 0; k < TERM_MAX_CHARS; ++k) {
        const char c = static_cast<char>((term >> (8 * (TERM_MAX_CHARS - 1 - k))) & 0xFF);
        if (c == 0) break;
        if (c < '0' || c > '9') return false;
        any = true;
    }
    return any;
}

// narrow_ points into the shared table, so constructing a scanner copies nothing.
TermScanner::TermScanner() : narrow_(fold_table().data()) {}

// Returning a reference into the map is stable, because inserting into an std::unordered_map never
// invalidates references to its elements.
const std::string& TermScanner::fold_wide(char32_t cp) {
    const auto found = cache_.find(cp);
    if (found != cache_.end()) return found->second;
    return cache_.emplace(cp, scanner_form(cp)).first->second;
}

bool TermScanner::stop_run(const Run& run) {
    return stop_table().contains(run.head, run.tail, run.length);
}

// A fresh scanner is used per call, so its cache is never shared between threads. The line numbers
// the scanner reports are ignored here.
std::vector<std::string> retrieval_terms(std::string_view text) {
    std::vector<std::string> terms;
    TermScanner scanner;
    scanner.scan(text,
                 [&terms](PackedTerm term, std::uint32_t) { terms.push_back(unpack_term(term)); });
    return terms;
}

}  // namespace veltrani::sources
