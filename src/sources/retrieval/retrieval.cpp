/*
 * Chooses which blocks go into a retrieval context under a block count and a byte budget, and
 * reports why each was chosen. The Retriever constructor does all scoring in a fixed order. It
 * drops null and repeated-id blocks and numbers the rest by position, builds posting lists for the
 * queries' terms, groups table rows and chart points into bundles, ranks each distinct query, and
 * reads the pinned, case and method-family source lists. run() then applies selection phases in
 * order, each adding whole bundles through add() and seeing what earlier phases chose, and
 * result() turns that shared selection state into the report.
 */
#include "sources/retrieval/retrieval.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "sources/retrieval/record_bytes.h"
#include "sources/retrieval/retrieval_terms.h"
#include "sources/roles/literature_sources.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

// Why a block was selected. add() overwrites only NO_BASIS or FALLBACK, so a block once chosen as
// TOPIC or EXPLICIT keeps that basis when a later bundle brings it again.
enum Basis : std::uint8_t { NO_BASIS, TOPIC, EXPLICIT, FALLBACK };

// NO_BASIS falls to the default case and reads as the fallback text; a selected position never
// keeps NO_BASIS, because add() sets the basis of every bundle member.
const char* basis_text(Basis basis) {
    switch (basis) {
        case TOPIC:
            return BASIS_TOPIC;
        case EXPLICIT:
            return BASIS_EXPLICIT;
        default:
            return BASIS_FALLBACK;
    }
}

// Only tables, charts and headings are told apart, since they change heading-query scoring and
// bundling; every other kind string maps to OTHER_KIND.
enum Kind : std::uint8_t { OTHER_KIND, TABLE_KIND, CHART_KIND, HEADING_KIND };

// Sentinel for "none": no group, a term or text not found, an empty TextTable slot, and an
// unmarked source in rank_queries.
constexpr std::uint32_t NO_GROUP = UINT32_MAX;
// A block of 6000 code points has its score halved and one of 12000 has it divided by 3
// (denominator 1 + L / 6000).
constexpr double LENGTH_SCALE = 6000.0;
// Occurrences beyond three in a block add nothing; the cap also lets a count fit in the two low
// bits of a posting entry.
constexpr std::uint32_t COUNT_CAP = 3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `i`; returns the index after them, or npos when there are none.
std::size_t skip_digits(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i == start ? std::string_view::npos : i;
}

// The i <= size() test keeps substr from throwing; substr clips at the end, so a word that runs
// past the text compares unequal.
bool literal_at(std::string_view s, std::size_t i, std::string_view word) {
    return i <= s.size() && s.substr(i, word.size()) == word;
}

// "row" followed by a blank and at least one digit at `i`.
bool row_number_at(std::string_view s, std::size_t i) {
    // The bound test makes sure a character follows "row "; only that first digit is checked and
    // the rest of the number is not read.
    return literal_at(s, i, "row ") && i + 4 < s.size() && is_digit(s[i + 4]);
}

// Whether ",? (table )?row \d+" matches at `i`.
bool row_suffix_at(std::string_view s, std::size_t i) {
    // Matches at the comma: ", row 7" and ", table row 7". " row 7" matches at the blank, but "row
    // 7" with no blank before it does not.
    if (i < s.size() && s[i] == ',') ++i;
    if (!literal_at(s, i, " ")) return false;
    ++i;
    return (literal_at(s, i, "table ") && row_number_at(s, i + 6)) || row_number_at(s, i);
}

// "slide S, chart C" when the locator is exactly "slide S, chart C, series K, point P".
std::optional<std::string_view> chart_prefix(std::string_view locator) {
    // Example: "slide 2, chart 1, series 0, point 5" gives "slide 2, chart 1"; any trailing text
    // or a missing part gives nothing, and find_bundles leaves such a chart block unbundled.
    std::size_t i = 0;
    if (!literal_at(locator, i, "slide ")) return std::nullopt;
    i = skip_digits(locator, i + 6);
    if (i == std::string_view::npos || !literal_at(locator, i, ", chart ")) return std::nullopt;
    i = skip_digits(locator, i + 8);
    if (i == std::string_view::npos) return std::nullopt;
    const std::size_t prefix_end = i;
    if (!literal_at(locator, i, ", series ")) return std::nullopt;
    i = skip_digits(locator, i + 9);
    if (i == std::string_view::npos || !literal_at(locator, i, ", point ")) return std::nullopt;
    i = skip_digits(locator, i + 8);
    if (i != locator.size()) return std::nullopt;
    return locator.substr(0, prefix_end);
}

// The blocks that hold a term, in position order, each with how often the
// term occurs there, capped at the 3 that scoring counts. Most terms of a
// question are in many blocks, so entries are a byte each: the gap from the
// previous position (1 to 63) and the count; a longer gap is a zero byte
// with the count, then the gap seven bits a byte.
class PostingList {
  public:
    // Number of entries, one per distinct block; index_terms uses it as the term's document
    // frequency.
    std::size_t size() const { return size_; }

    // One more occurrence in block `p` (never below the last block added).
    void add(std::uint32_t p) {
        // A repeat in the same block raises the count held in the low two bits of that entry's
        // first byte; below the cap, the increment cannot carry into the gap bits.
        if (size_ > 0 && p == last_) {
            std::uint8_t& first = bytes_[last_byte_];
            if ((first & 3u) < COUNT_CAP) ++first;
            return;
        }
        // last_ starts at UINT32_MAX, so the first gap wraps to p + 1: block 0 gives gap 1. A gap
        // is therefore never 0, which leaves gap 0 free to mark the long form.
        std::uint32_t gap = p - last_;  // from "before 0" for the first entry
        last_ = p;
        last_byte_ = bytes_.size();
        ++size_;
        // Short form: the gap goes in the top six bits and count 1 in the low two. Example: gap 5
        // gives byte 21 (5 << 2 | 1).
        if (gap < 64) {
            bytes_.push_back(static_cast<std::uint8_t>(gap << 2 | 1u));
            return;
        }
        // Long form: one byte with zero gap bits and count 1, then the gap in seven-bit groups,
        // low group first, with the high bit set on all but the last. Example: gap 300 writes 1,
        // 172, 2.
        bytes_.push_back(1u);
        for (; gap >= 128; gap >>= 7) bytes_.push_back(static_cast<std::uint8_t>(gap | 128u));
        bytes_.push_back(static_cast<std::uint8_t>(gap));
    }

    // Calls on_entry(position, count) for every entry in position order.
    template <class OnEntry>
    void for_each(OnEntry&& on_entry) const {
        // Starting from UINT32_MAX, the first gap (p + 1) wraps to the first position, exactly as
        // add() encoded it.
        std::uint32_t position = BEFORE_FIRST;
        const std::uint8_t* at = bytes_.data();
        const std::uint8_t* const end = at + bytes_.size();
        while (at < end) {
            const std::uint8_t first = *at++;
            std::uint32_t gap = first >> 2;
            // Zero gap bits mean the long form: the seven-bit groups are reassembled until a byte
            // below 128. Example: bytes 172, 2 give 44 + (2 << 7) = 300.
            if (gap == 0) {
                for (unsigned shift = 0;; shift += 7) {
                    const std::uint8_t b = *at++;
                    gap |= static_cast<std::uint32_t>(b & 127u) << shift;
                    if (b < 128) break;
                }
            }
            position += gap;
            // The count comes from the first byte even in the long form, because add() bumps that
            // byte for repeats.
            on_entry(position, first & 3u);
        }
    }

  private:
    static constexpr std::uint32_t BEFORE_FIRST = UINT32_MAX;  // + 1 wraps to position 0
    std::vector<std::uint8_t> bytes_;
    std::size_t size_ = 0;
    std::size_t last_byte_ = 0;
    std::uint32_t last_ = BEFORE_FIRST;
};

// A block's score in one ranking, with its position as the tie-breaker.
struct Scored {
    double score;
    std::uint32_t position;
};

// Query rankings order: score descending, the later block first at equal scores.
bool ranks_before(const Scored& a, const Scored& b) {
    // Positions are distinct within a ranking, so this is a strict total order: any sort of the
    // same entries gives the same sequence.
    return a.score != b.score ? a.score > b.score : a.position > b.position;
}

// The best entries seen so far, at most `depth` of them once finished.
// Entries that cannot rank among them are turned away with one comparison.
class BestEntries {
  public:
    // A depth of zero is raised to 1, so keep_best always has a last kept slot to point at.
    explicit BestEntries(std::size_t depth) : depth_(std::max<std::size_t>(depth, 1)) {}

    void offer(const Scored& entry) {
        // An entry that does not beat the worst kept entry can never reach the final depth,
        // because the bar only rises, so it is dropped without being stored.
        if (have_bar_ && !ranks_before(entry, bar_)) return;
        items_.push_back(entry);
        // Trimming only when the buffer reaches twice the depth spreads the cost of each trim over
        // depth offers. Example: depth 3 trims at the sixth stored entry, back to three.
        if (items_.size() >= 2 * depth_) keep_best();
    }
    // The kept entries, best first.
    std::vector<Scored> finish() {
        // If fewer than depth entries were ever offered, nothing is trimmed and every entry is
        // kept.
        if (items_.size() > depth_) keep_best();
        std::sort(items_.begin(), items_.end(), ranks_before);
        return std::move(items_);
    }

  private:
    void keep_best() {
        // nth_element puts the depth-th best at `last`, with better ones (unordered) before it.
        // After the resize the back is the worst kept entry and becomes the bar.
        const auto last = items_.begin() + static_cast<std::ptrdiff_t>(depth_ - 1);
        std::nth_element(items_.begin(), last, items_.end(), ranks_before);
        items_.resize(depth_);
        bar_ = items_.back();
        have_bar_ = true;
    }

    std::size_t depth_;
    std::vector<Scored> items_;
    Scored bar_{0.0, 0};
    bool have_bar_ = false;
};

// A query's ranking. Scoring first keeps only its best entries, in order,
// with the number of candidates and the sources they come from; most reads
// stop near the top. A read past them scores the query again and keeps
// every entry, sorted only as far as it is read.
class Ranking {
  public:
    // `best` must come sorted best first, as BestEntries::finish returns it, because the
    // constructor marks all of it as the known prefix.
    Ranking(std::uint32_t query, std::vector<Scored> best, std::size_t count,
            std::vector<std::uint32_t> sources)
        : query_(query),
          items_(std::move(best)),
          sorted_(items_.size()),
          count_(count),
          sources_(std::move(sources)) {}

    // The query whose terms the ranking scores.
    std::uint32_t query() const { return query_; }
    // Number of candidates scored, which can exceed the number of entries held.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Whether every entry is held.
    bool complete() const { return items_.size() == count_; }
    // The sources of the entries, each once.
    const std::vector<std::uint32_t>& sources() const { return sources_; }
    // The entries known in order: a prefix of the ranking.
    std::size_t known() const { return sorted_; }
    // Valid only for i < known().
    const Scored& known_at(std::size_t i) const { return items_[i]; }
    // Every entry, in no particular order (only when complete).
    const std::vector<Scored>& entries() const { return items_; }
    // The entries arrive unsorted, so the known prefix is reset to empty and at() rebuilds it on
    // demand.
    void hold_all(std::vector<Scored> all) {
        items_ = std::move(all);
        sorted_ = 0;
    }
    // The position at rank `i` (< known(), or any rank when complete).
    std::uint32_t at(std::size_t i) {
        // Extends the sorted prefix to cover i and to at least double its length, so reading ranks
        // one by one sorts in a few growing steps. Example: with 4 known, reading rank 4 sorts
        // ranks 4 to 7. i must be below the entries held; ranked_at completes the ranking first.
        if (i >= sorted_) extend(std::max(i + 1, 2 * sorted_));
        return items_[i].position;
    }
    // Sorts every held entry; scored_rankings calls it after complete(), so the whole ranking
    // comes out in order.
    const std::vector<Scored>& sorted() {
        extend(items_.size());
        return items_;
    }

  private:
    void extend(std::size_t wanted) {
        const std::size_t end = std::min(wanted, items_.size());
        if (end <= sorted_) return;
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
        const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
        // nth_element first gathers the entries that belong in ranks [sorted_, end), so only that
        // range needs a full sort. When the range reaches the end, it is sorted directly.
        if (end < items_.size()) std::nth_element(first, last, items_.end(), ranks_before);
        std::sort(first, last, ranks_before);
        sorted_ = end;
    }

    std::uint32_t query_;
    std::vector<Scored> items_;
    std::size_t sorted_ = 0;  // items_[0, sorted_) hold the best entries in order
    // Total number of candidates, fixed at construction; size() and complete() compare against it.
    std::size_t count_ = 0;
    // Source numbers in the order their first entry was scored.
    std::vector<std::uint32_t> sources_;
};

// A term occurrence kept for heading-filtered scoring: its term, its line,
// and how many terms of that line are not made only of digits.
struct Occurrence {
    std::uint32_t term;
    std::uint32_t line;
    // Set when the line closes. It counts every non-digit term of the line, including terms
    // outside the vocabulary, while occurrences are kept only for vocabulary terms.
    std::uint32_t line_terms;
};

// Open addressing from packed term to vocabulary number.
class TermTable {
  public:
    // Capacity is the smallest power of two from 16 that is at least 2n + 2, so the table stays
    // under half full and probing always meets an empty slot. Example: 10 terms give 32 slots.
    void build(const std::vector<PackedTerm>& terms) {
        std::size_t capacity = 16;
        while (capacity < terms.size() * 2 + 2) capacity *= 2;
        keys_.assign(capacity, 0);
        values_.assign(capacity, 0);
        mask_ = capacity - 1;
        // Term numbers are indexes into `terms`; since the vocabulary is sorted, they rise with
        // the packed value.
        for (std::uint32_t id = 0; id < terms.size(); ++id) {
            std::size_t slot = hash(terms[id]) & mask_;
            while (keys_[slot] != 0) slot = (slot + 1) & mask_;
            keys_[slot] = terms[id];
            values_[slot] = id;
        }
    }
    // The term's number, or NO_GROUP.
    std::uint32_t find(PackedTerm term) const {
        std::size_t slot = hash(term) & mask_;
        while (true) {
            const PackedTerm key = keys_[slot];
            if (key == term) return values_[slot];
            // A zero key ends the probe, meaning the term is absent. Because the load is under
            // half, an empty slot is always reached.
            if (key == 0) return NO_GROUP;
            slot = (slot + 1) & mask_;
        }
    }

  private:
    static std::size_t hash(PackedTerm term) {
        // Multiplies the term and shifts, so the masked low bits of the result depend on every bit
        // of the term.
        return static_cast<std::size_t>((term * 0x9E3779B97F4A7C15ull) >> 17);
    }
    std::vector<PackedTerm> keys_;
    std::vector<std::uint32_t> values_;
    std::size_t mask_ = 0;
};

// Open addressing from a text (viewed, not copied) to a number; flat, so
// that 10^5 ids cost no allocation each.
class TextTable {
  public:
    // Slots are sized for `expected` texts, so inserting that many texts does not rehash.
    explicit TextTable(std::size_t expected = 0) {
        rehash(capacity_for(expected));
        keys_.reserve(expected);
    }

    // The number of `text`, or NO_GROUP.
    std::uint32_t find(std::string_view text) const {
        const std::uint64_t h = hash(text);
        for (std::size_t slot = h & mask_;; slot = (slot + 1) & mask_) {
            const Slot& entry = slots_[slot];
            // A number of NO_GROUP marks an empty slot, so NO_GROUP must never be inserted as a
            // number.
            if (entry.number == NO_GROUP) return NO_GROUP;
            // The stored hashes are compared first, so texts are compared only on a full hash
            // match.
            if (entry.hash == h && keys_[entry.key] == text) return entry.number;
        }
    }
    // The number of `text`, given `number` when it is new; whether it was new.
    std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint32_t number) {
        return insert(text, hash(text), number);
    }
    // The same with the text's hash already known.
    std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint64_t h,
                                          std::uint32_t number) {
        // Linear probing stops at an equal text already present (returning its number and false)
        // or at the first empty slot.
        std::size_t slot = h & mask_;
        for (;; slot = (slot + 1) & mask_) {
            const Slot& entry = slots_[slot];
            if (entry.number == NO_GROUP) break;
            if (entry.hash == h && keys_[entry.key] == text) return {entry.number, false};
        }
        slots_[slot] = {h, static_cast<std::uint32_t>(keys_.size()), number};
        keys_.push_back(text);
        // Doubling once the table is more than half full keeps probes short and guarantees an
        // empty slot. Example: the ninth insert into 16 slots grows the table to 32.
        if (keys_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
        return {number, true};
    }

    // The standard string_view hash. repeated_ids also uses it to split ids into parts, so the two
    // agree on every id.
    static std::uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

  private:
    // Slot.key indexes keys_, so rehash moves only slots and the views stay where they are.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t key = 0;
        std::uint32_t number = NO_GROUP;
    };
    static std::size_t capacity_for(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2 + 2) capacity *= 2;
        return capacity;
    }
    // Reinserts using the stored hashes, so no text is hashed again.
    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (const Slot& entry : old) {
            if (entry.number == NO_GROUP) continue;
            std::size_t slot = entry.hash & mask_;
            while (slots_[slot].number != NO_GROUP) slot = (slot + 1) & mask_;
            slots_[slot] = entry;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
    std::size_t mask_ = 0;
};

// 1 for each block without a record or whose id an earlier block has. The
// ids are hashed in one pass and split into 256 parts by their hashes' top
// bits, keeping input order; each part is checked in a table small enough
// to stay in the cache, which one table for 10^6 ids would not.
std::vector<std::uint8_t> repeated_ids(const std::vector<RetrievalBlock>& blocks) {
    const std::size_t count = blocks.size();
    // One flag per input block, in input order; collect_positions skips every flagged block.
    std::vector<std::uint8_t> repeated(count, 0);
    std::vector<std::uint64_t> hashes(count);
    // part_begin[k + 1] first counts the ids whose hash has top byte k. The prefix sums then turn
    // part_begin[k] into the start of part k and part_begin[256] into the number of non-null
    // blocks.
    std::array<std::size_t, 257> part_begin{};
    for (std::size_t i = 0; i < count; ++i) {
        // The records lie apart in memory: ask for the ones read soon.
        if (i + 16 < count) __builtin_prefetch(blocks[i + 16].block);
        if (i + 8 < count && blocks[i + 8].block != nullptr) {
            __builtin_prefetch(blocks[i + 8].block->id.data());
        }
        // A block without a record is flagged as repeated so it is dropped; its hash stays 0 and
        // is never read.
        if (blocks[i].block == nullptr) {
            repeated[i] = 1;
            continue;
        }
        hashes[i] = TextTable::hash(blocks[i].block->id);
        // The top eight bits of the hash pick one of 256 parts.
        ++part_begin[(hashes[i] >> 56) + 1];
    }
    for (std::size_t part = 1; part < part_begin.size(); ++part) {
        part_begin[part] += part_begin[part - 1];
    }
    struct Entry {
        std::uint64_t hash;
        std::uint32_t index;
    };
    std::vector<Entry> parts(part_begin.back());
    std::array<std::size_t, 256> next{};
    // next[k] is the write cursor of part k. Filling in block order keeps each part in input
    // order, so the earliest block with a given id is met first.
    std::copy(part_begin.begin(), part_begin.end() - 1, next.begin());
    for (std::size_t i = 0; i < count; ++i) {
        if (!repeated[i])
            parts[next[hashes[i] >> 56]++] = {hashes[i], static_cast<std::uint32_t>(i)};
    }
    // Open addressing over the part's entries; records are read only when
    // two hashes are equal.
    std::vector<const Entry*> table;
    for (std::size_t part = 0; part < 256; ++part) {
        // Each part gets its own table, sized as TextTable sizes one: at least 16 slots and under
        // half full.
        const std::size_t size = part_begin[part + 1] - part_begin[part];
        std::size_t capacity = 16;
        while (capacity < size * 2 + 2) capacity *= 2;
        table.assign(capacity, nullptr);
        const std::size_t mask = capacity - 1;
        for (std::size_t k = part_begin[part]; k < part_begin[part + 1]; ++k) {
            const Entry& entry = parts[k];
            std::size_t slot = entry.hash & mask;
            // Probes until an empty slot or an earlier entry with the same hash and id; record ids
            // are read only on a full hash match.
            for (; table[slot] != nullptr; slot = (slot + 1) & mask) {
                const Entry& other = *table[slot];
                if (other.hash == entry.hash &&
                    blocks[other.index].block->id == blocks[entry.index].block->id) {
                    // A later block with an id already seen is flagged. The break leaves
                    // table[slot] occupied, so the duplicate is not stored.
                    repeated[entry.index] = 1;
                    break;
                }
            }
            // Only a first occurrence reaches an empty slot and is stored; later copies are found
            // against it.
            if (table[slot] == nullptr) table[slot] = &entry;
        }
    }
    return repeated;
}

// Floor division. C++ division rounds toward zero, so a nonzero remainder with mixed signs steps
// the quotient down. Example: floor_div(-5, 3) is -2, not -1, and floor_div(5, 3) is 1. b must not
// be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Holds all state for one retrieval: set-up runs in the constructor, selection in run(). Positions
// are indexes of the kept blocks in input order. The queries and options are held by reference and
// the blocks by pointer, so the caller's data must outlive the object.
class Retriever {
  public:
    Retriever(const std::vector<RetrievalBlock>& blocks, const std::vector<RetrievalQuery>& queries,
              const RetrievalOptions& options, RetrievalProfile* profile = nullptr)
        : queries_(queries), options_(options), profile_(profile) {
        // The steps depend on this order. The vocabulary needs the queries; indexing needs n_ and
        // the vocabulary; bundles need kinds and sources; ranking fills topical_; and
        // read_source_lists builds the family lists from topical_.
        const auto start = Clock::now();
        collect_positions(blocks);
        prepare_queries();
        index_terms();
        find_bundles();
        // setup_seconds stops before ranking, which is timed per ranking instead.
        if (profile_) profile_->setup_seconds = seconds_since(start);
        rank_queries();
        read_source_lists();
    }

    // The phases change shared selection state, so their order sets priority: pinned sources,
    // preferred cases, method families, preferred sources, one match per query, diverse extras,
    // then a fallback when nothing was chosen. A second call starts from the first call's
    // selection.
    Retrieval run() {
        const auto start = Clock::now();
        pinned_phase();
        case_phase();
        family_phase();
        preferred_phase();
        coverage_phase();
        diversity_phase();
        fallback_phase();
        Retrieval out = result();
        if (profile_) profile_->selection_seconds = seconds_since(start);
        return out;
    }

    // Each query's ranking in full, or only the entries kept at first.
    std::vector<QueryRanking> scored_rankings(bool full) {
        std::vector<QueryRanking> out;
        for (std::size_t q = 0; q < queries_.size(); ++q) {
            Ranking& ranking = rankings_[ranking_of_[q]];
            // When `full` is set, the ranking is rescored if needed and sorted entirely, so
            // known() covers every entry. Otherwise only the entries kept at first are listed.
            if (full) complete(ranking).sorted();
            QueryRanking entries;
            for (std::size_t i = 0; i < ranking.known(); ++i) {
                const Scored& entry = ranking.known_at(i);
                // Positions are mapped back to indexes in the caller's block list; queries that
                // share a ranking get identical lists.
                entries.emplace_back(input_index_[entry.position], entry.score);
            }
            out.push_back(std::move(entries));
        }
        return out;
    }

  private:
    // ---- set-up -------------------------------------------------------------

    void collect_positions(const std::vector<RetrievalBlock>& blocks) {
        const std::size_t count = blocks.size();
        // Null blocks and repeats of an earlier id are skipped, so positions are dense over the
        // kept blocks and input_index_ maps them back.
        const std::vector<std::uint8_t> repeated = repeated_ids(blocks);
        block_.reserve(count);
        input_index_.reserve(count);
        cost_.reserve(count);
        source_.reserve(count);
        kind_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (i + 16 < count) __builtin_prefetch(blocks[i + 16].block);
            const SourceBlock* block = blocks[i].block;
            if (repeated[i]) continue;
            // Sources are numbered by first appearance; the table holds views of the blocks' own
            // source id strings.
            const auto [source, inserted] = source_lookup_.insert(
                block->source_id, static_cast<std::uint32_t>(source_ids_.size()));
            if (inserted) {
                source_ids_.push_back(block->source_id);
                source_positions_.emplace_back();
            }
            const auto position = static_cast<std::uint32_t>(block_.size());
            // Positions are appended in increasing order, so each source's list is ascending.
            source_positions_[source].push_back(position);
            block_.push_back(block);
            input_index_.push_back(i);
            cost_.push_back(blocks[i].cost);
            source_.push_back(source);
            // Any kind string other than the three below stays OTHER_KIND.
            Kind kind = OTHER_KIND;
            if (block->kind == "table") kind = TABLE_KIND;
            if (block->kind == "chart") kind = CHART_KIND;
            if (block->kind == "heading") kind = HEADING_KIND;
            kind_.push_back(kind);
        }
        n_ = block_.size();
    }

    std::vector<PackedTerm> packed_terms(std::string_view text) {
        std::vector<PackedTerm> terms;
        // The line number that the scanner passes is not needed for query text.
        scanner_.scan(text, [&terms](PackedTerm term, std::uint32_t) { terms.push_back(term); });
        return terms;
    }

    static std::vector<PackedTerm> packed_list(const std::vector<std::string>& texts) {
        std::vector<PackedTerm> terms;
        for (const std::string& text : texts) {
            const PackedTerm term = pack_term(text);
            // Texts that pack to 0 are dropped.
            if (term != 0) terms.push_back(term);
        }
        // Sorted and unique, as set_difference and the later binary searches need.
        std::sort(terms.begin(), terms.end());
        terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
        return terms;
    }

    // Each query's topic terms (a set, minus its exclusions) and heading
    // terms, and the vocabulary that the index keeps postings for.
    void prepare_queries() {
        std::vector<PackedTerm> vocabulary;
        topic_.resize(queries_.size());
        heading_.resize(queries_.size());
        has_heading_.assign(queries_.size(), false);
        for (std::size_t q = 0; q < queries_.size(); ++q) {
            // Sorted and unique first: set_difference needs sorted inputs, and a repeated term
            // would otherwise be scored twice.
            std::vector<PackedTerm> topic = packed_terms(queries_[q].topic);
            std::sort(topic.begin(), topic.end());
            topic.erase(std::unique(topic.begin(), topic.end()), topic.end());
            const std::vector<PackedTerm> excluded = packed_list(queries_[q].excluded_terms);
            std::vector<PackedTerm> kept;
            // Example: topic terms {a, b, c} with exclusion {b} keep {a, c}; an exclusion that is
            // not among the topic terms changes nothing.
            std::set_difference(topic.begin(), topic.end(), excluded.begin(), excluded.end(),
                                std::back_inserter(kept));
            topic_[q] = std::move(kept);
            vocabulary.insert(vocabulary.end(), topic_[q].begin(), topic_[q].end());
            // A query that supplies a heading list, even an empty one, is scored with heading
            // filtering.
            if (queries_[q].heading_terms) {
                has_heading_[q] = true;
                any_heading_ = true;
                heading_[q] = packed_list(*queries_[q].heading_terms);
                vocabulary.insert(vocabulary.end(), heading_[q].begin(), heading_[q].end());
            }
        }
        std::sort(vocabulary.begin(), vocabulary.end());
        vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());
        vocabulary_ = std::move(vocabulary);
        // Terms are numbered by their place in the sorted vocabulary, so term numbers follow
        // packed order.
        table_.build(vocabulary_);
        term_digits_.resize(vocabulary_.size());
        for (std::size_t t = 0; t < vocabulary_.size(); ++t) {
            term_digits_[t] = digits_only(vocabulary_[t]);
        }
        // Term numbers follow term order, so ascending numbers sum in term order.
        for (std::size_t q = 0; q < queries_.size(); ++q) {
            // Every topic and heading term is in the vocabulary, so find never returns NO_GROUP
            // here. A query without heading terms gets an empty list.
            topic_ids_.push_back(ids_of(topic_[q]));
            heading_ids_.push_back(ids_of(heading_[q]));
        }
    }

    std::vector<std::uint32_t> ids_of(const std::vector<PackedTerm>& terms) const {
        std::vector<std::uint32_t> ids;
        ids.reserve(terms.size());
        for (PackedTerm term : terms) ids.push_back(table_.find(term));
        return ids;
    }

    // One pass over every text: lengths, postings of the vocabulary's terms,
    // and (when a query has heading terms) the occurrences with their lines.
    void index_terms() {
        // Lengths are needed for every block, so they are computed before the empty-vocabulary
        // skip.
        length_.resize(n_);
        denominator_.resize(n_);
        postings_.assign(vocabulary_.size(), {});
        // occurrence_begin_[p] will hold where block p's occurrences start, plus one final entry,
        // so p + 1 is always a valid index.
        if (any_heading_) occurrence_begin_.reserve(n_ + 1);
        for (std::uint32_t p = 0; p < n_; ++p) {
            // Texts lie apart in memory: ask for the next ones' first bytes.
            if (p + 8 < n_) __builtin_prefetch(block_[p + 8]);
            if (p + 4 < n_) __builtin_prefetch(block_[p + 4]->text.data());
            const std::string& text = block_[p]->text;
            length_[p] = common::code_point_count(text);
            denominator_[p] = 1.0 + static_cast<double>(length_[p]) / LENGTH_SCALE;
            if (vocabulary_.empty()) continue;
            // Blocks are visited in increasing p, as PostingList::add requires.
            auto post = [&](std::uint32_t id) { postings_[id].add(p); };
            if (!any_heading_) {
                // Most terms are not the queries'; the stop-word test waits for those that are.
                scanner_.scan_runs(text, [&](PackedTerm term, std::uint32_t, const auto& stop) {
                    const std::uint32_t id = table_.find(term);
                    if (id != NO_GROUP && !stop()) post(id);
                });
                continue;
            }
            // When any query has heading terms, every vocabulary occurrence is kept with its line,
            // because heading filtering decides line by line which terms count.
            occurrence_begin_.push_back(occurrences_.size());
            std::uint32_t current_line = 0;
            std::uint32_t line_terms = 0;
            std::size_t line_start = occurrences_.size();
            // A line's term count is known only when the next line starts, so the line's
            // occurrences receive line_terms when it is closed.
            auto close_line = [&] {
                for (std::size_t k = line_start; k < occurrences_.size(); ++k) {
                    occurrences_[k].line_terms = line_terms;
                }
            };
            scanner_.scan(text, [&](PackedTerm term, std::uint32_t line) {
                if (line != current_line) {
                    close_line();
                    current_line = line;
                    line_terms = 0;
                    line_start = occurrences_.size();
                }
                // Digit-only terms are left out of line_terms, whether they are in the vocabulary
                // or not.
                if (!digits_only(term)) ++line_terms;
                const std::uint32_t id = table_.find(term);
                if (id == NO_GROUP) return;
                post(id);
                occurrences_.push_back({id, line, 0});
            });
            // Closes the text's last line.
            close_line();
        }
        if (any_heading_) {
            // With an empty vocabulary every block was skipped before its offset was pushed, so
            // all offsets are set to zero and each block gets an empty range.
            if (occurrence_begin_.size() < n_) occurrence_begin_.assign(n_, 0);
            occurrence_begin_.push_back(occurrences_.size());
        }
        weight_.resize(vocabulary_.size());
        for (std::size_t t = 0; t < vocabulary_.size(); ++t) {
            const double df = static_cast<double>(postings_[t].size());
            // Rarer terms weigh more: 1 + ln(1 + n / (1 + df)). Example: with 1000 blocks, a term
            // in 9 of them weighs 1 + ln(101), about 5.6, and a term in every block about 1.69.
            // The logarithm is never negative, so every weight is at least 1.
            weight_[t] = 1.0 + std::log(1.0 + static_cast<double>(n_) / (1.0 + df));
        }
    }

    // Adds weight × min(count, 3) over the given terms in ascending order to
    // `acc_` for every block that has one of them. Every weight is at least 1,
    // so a block holds a term exactly when its sum is not zero; readers set
    // the sums they read back to zero.
    void add_postings(const std::vector<std::uint32_t>& ids) {
        // Sized on first use because rank_queries, complete and combined_scores share it; each
        // reader leaves it all zero.
        if (acc_.size() != n_) acc_.assign(n_, 0.0);
        for (std::uint32_t id : ids) {
            const double w = weight_[id];
            postings_[id].for_each([this, w](std::uint32_t p, std::uint32_t count) {
                // The posted count is already at most 3, so no further cap is needed.
                acc_[p] += w * static_cast<double>(count);
            });
        }
    }

    // A positive sum stays positive, because every denominator is at least 1.
    double normalised(double sum, std::uint32_t p) const { return sum / denominator_[p]; }

    // The score of a block for a heading query: only lines that hold a term
    // that is neither a heading term nor made only of digits count.
    double heading_filtered_sum(std::uint32_t p, const std::vector<std::uint32_t>& topic,
                                const std::vector<std::uint32_t>& heading) {
        // A block's occurrences are in scan order, so those of one line are consecutive.
        const std::size_t begin = occurrence_begin_[p];
        const std::size_t end = occurrence_begin_[p + 1];
        term_counts_.clear();
        std::size_t k = begin;
        while (k < end) {
            std::size_t line_end = k;
            std::uint32_t heading_terms = 0;
            // Counts heading-term occurrences in the line, leaving out digit-only terms exactly as
            // line_terms does.
            while (line_end < end && occurrences_[line_end].line == occurrences_[k].line) {
                const std::uint32_t id = occurrences_[line_end].term;
                if (!term_digits_[id] && std::binary_search(heading.begin(), heading.end(), id)) {
                    ++heading_terms;
                }
                ++line_end;
            }
            // A line counts only if it has a non-digit term besides its heading terms, and that
            // term may lie outside the vocabulary. Example: with heading term revenue, "revenue
            // 2023" has one counted term and one heading term, so it is skipped; "revenue growth"
            // has two and counts.
            if (occurrences_[k].line_terms > heading_terms) {
                for (std::size_t j = k; j < line_end; ++j) {
                    const std::uint32_t id = occurrences_[j].term;
                    if (std::binary_search(topic.begin(), topic.end(), id)) {
                        term_counts_.push_back(id);
                    }
                }
            }
            k = line_end;
        }
        // Sorting groups equal term numbers, so each term's count can be read off and capped at 3
        // as in add_postings, and the sum runs in ascending term order.
        std::sort(term_counts_.begin(), term_counts_.end());
        double sum = 0.0;
        for (std::size_t i = 0; i < term_counts_.size();) {
            std::size_t j = i;
            while (j < term_counts_.size() && term_counts_[j] == term_counts_[i]) ++j;
            const auto count = static_cast<std::uint32_t>(j - i);
            sum += weight_[term_counts_[i]] * static_cast<double>(std::min(count, COUNT_CAP));
            i = j;
        }
        return sum;
    }

    // Calls on_entry(score, position) for every block with a positive score
    // for the query, in position order.
    template <class OnEntry>
    void score_query(std::size_t q, OnEntry&& on_entry) {
        const std::vector<std::uint32_t>& topic = topic_ids_[q];
        const bool heading = has_heading_[q];
        add_postings(topic);
        // Reads and zeroes every nonzero accumulator, so the next caller starts from zero.
        for (std::uint32_t p = 0; p < n_; ++p) {
            double sum = acc_[p];
            if (sum == 0.0) continue;
            acc_[p] = 0.0;
            // For heading queries, tables and charts keep the posted sum, heading blocks score
            // zero, and other blocks are rescored line by line from their occurrences.
            if (heading && kind_[p] != CHART_KIND && kind_[p] != TABLE_KIND) {
                sum = kind_[p] == HEADING_KIND ? 0.0
                                               : heading_filtered_sum(p, topic, heading_ids_[q]);
            }
            const double score = normalised(sum, p);
            // Only positive scores are candidates; a filtered block whose lines all fail scores 0
            // and is left out.
            if (score > 0.0) on_entry(score, p);
        }
    }

    // Rankings per query: positive scores, descending, the later block first
    // at equal scores. Queries with the same terms share one ranking.
    void rank_queries() {
        // topical_[p] ends up as the block's best score over all rankings, the measure later
        // phases use to call a block topical.
        topical_.assign(n_, 0.0);
        if (acc_.size() != n_) acc_.assign(n_, 0.0);
        // source_mark[s] holds the number of the last ranking that listed source s, so each
        // ranking lists a source once without clearing the marks.
        std::vector<std::uint32_t> source_mark(source_ids_.size(), NO_GROUP);
        std::unordered_map<std::string, std::uint32_t> memo;
        ranking_of_.resize(queries_.size());
        const std::size_t depth = kept_depth();
        for (std::size_t q = 0; q < queries_.size(); ++q) {
            // The key is the raw bytes of the topic term numbers, followed for heading queries by
            // '|' and the heading numbers. The lengths differ modulo 4, so a heading query never
            // shares a ranking with a plain one.
            std::string key(reinterpret_cast<const char*>(topic_ids_[q].data()),
                            topic_ids_[q].size() * sizeof(std::uint32_t));
            if (has_heading_[q]) {
                key.push_back('|');
                key.append(reinterpret_cast<const char*>(heading_ids_[q].data()),
                           heading_ids_[q].size() * sizeof(std::uint32_t));
            }
            const auto number = static_cast<std::uint32_t>(rankings_.size());
            const auto [found, inserted] = memo.try_emplace(std::move(key), number);
            ranking_of_[q] = found->second;
            // A later query with the same key reuses the ranking and is neither scored nor timed
            // again.
            if (!inserted) continue;
            const auto ranking_start = Clock::now();
            BestEntries best(depth);
            std::size_t count = 0;
            std::vector<std::uint32_t> sources;
            score_query(q, [&](double score, std::uint32_t p) {
                ++count;
                topical_[p] = std::max(topical_[p], score);
                // Entries arrive in position order; BestEntries keeps only the best kept_depth of
                // them, while count includes all.
                best.offer({score, p});
                const std::uint32_t s = source_[p];
                if (source_mark[s] != number) {
                    source_mark[s] = number;
                    sources.push_back(s);
                }
            });
            rankings_.emplace_back(static_cast<std::uint32_t>(q), best.finish(), count,
                                   std::move(sources));
            if (profile_) profile_->ranking_seconds.push_back(seconds_since(ranking_start));
        }
    }

    // How many entries of each ranking scoring keeps at first: enough for
    // what the usual phases read, whatever the block budget.
    std::size_t kept_depth() const {
        // A depth set in the profile overrides the default; kept_rankings sets one.
        if (profile_ && profile_->kept_depth > 0) return profile_->kept_depth;
        const std::int64_t blocks = std::clamp<std::int64_t>(options_.max_blocks, 0, 1024);
        // Example: max_blocks 20 keeps 104 entries, a negative budget keeps 64, and any budget
        // above 1024 keeps 2112.
        return 64 + 2 * static_cast<std::size_t>(blocks);
    }

    // The ranking with every entry held (scoring its query again if needed).
    Ranking& complete(Ranking& ranking) {
        if (ranking.complete()) return ranking;
        std::vector<Scored> all;
        all.reserve(ranking.size());
        // Rebuilds the scores with the same sums in the same order as the first pass; the entries
        // are held unsorted and at() sorts them on demand.
        score_query(ranking.query(), [&all](double score, std::uint32_t p) {
            all.push_back({score, p});
        });
        ranking.hold_all(std::move(all));
        // Counts this costly path for the profile.
        if (profile_) ++profile_->rankings_scored_again;
        return ranking;
    }

    // The position at rank `i` of a ranking.
    std::uint32_t ranked_at(Ranking& ranking, std::size_t i) {
        // Past the known prefix the whole ranking is needed, because an entry turned away at first
        // may rank next.
        if (i >= ranking.known()) complete(ranking);
        return ranking.at(i);
    }

    // Scores for the union of all topic terms over each block's own terms
    // (pinned and preferred sources), computed once when needed.
    const std::vector<double>& combined_scores() {
        // Cached after the first call, because pinned_phase and preferred_phase both use it.
        if (combined_ready_) return combined_;
        combined_ready_ = true;
        std::vector<std::uint32_t> ids;
        // Plain sums over the union of topic terms, with no heading filtering; a term shared by
        // two queries counts once.
        for (const auto& topic : topic_ids_) ids.insert(ids.end(), topic.begin(), topic.end());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        combined_.assign(n_, 0.0);
        add_postings(ids);
        for (std::uint32_t p = 0; p < n_; ++p) {
            if (acc_[p] == 0.0) continue;
            combined_[p] = normalised(acc_[p], p);
            acc_[p] = 0.0;
        }
        return combined_;
    }

    void find_bundles() {
        // NO_GROUP means the block belongs to no bundle of that kind.
        table_group_.assign(n_, NO_GROUP);
        chart_group_.assign(n_, NO_GROUP);
        std::unordered_map<std::string, std::uint32_t> tables;
        std::unordered_map<std::string, std::uint32_t> charts;
        std::vector<std::array<std::string_view, 2>> start_rows;
        std::vector<std::uint8_t> start_count;
        for (std::uint32_t p = 0; p < n_; ++p) {
            const SourceBlock& block = *block_[p];
            // Groups are per source: the key starts with the source number and a '\0', so equal
            // locators in different sources never share a group.
            std::string key = std::to_string(source_[p]);
            key.push_back('\0');
            if (kind_[p] == TABLE_KIND) {
                // Table blocks with the same group name share a group; for example, every "row N"
                // locator of a source goes to its "csv" group.
                key += table_group_name(block.locator);
                const auto [found, inserted] = tables.try_emplace(
                    std::move(key), static_cast<std::uint32_t>(table_starts_.size()));
                if (inserted) {
                    table_starts_.emplace_back();
                    start_rows.push_back({});
                    start_count.push_back(0);
                }
                const std::uint32_t group = found->second;
                table_group_[p] = group;
                // Chunks of one row, split into character ranges, share one logical row.
                const std::string_view row = logical_row(block.locator);
                auto& rows = start_rows[group];
                std::uint8_t& count = start_count[group];
                // Keeps the first two distinct logical rows met in the group, in position order.
                // Example: rows "row 1", "row 1", "row 2", "row 3" make "row 1" and "row 2" the
                // start rows.
                const bool known = (count > 0 && rows[0] == row) || (count > 1 && rows[1] == row);
                if (!known && count < 2) rows[count++] = row;
            } else if (kind_[p] == CHART_KIND) {
                // Only chart points whose locator has exactly slide, chart, series and point are
                // grouped.
                const auto prefix = chart_prefix(block.locator);
                if (!prefix) continue;
                // The text must parse as a JSON object with a string "category". Points of the
                // same slide and chart with the same category form one group across series.
                const auto parsed = common::parse_json(block.text);
                if (!parsed.ok() || !parsed.value().is_object()) continue;
                const auto category = parsed.value().find("category");
                if (category == parsed.value().end() || !category->is_string()) continue;
                key += *prefix;
                key.push_back('\0');
                key += category->get<std::string>();
                const auto [found, inserted] = charts.try_emplace(
                    std::move(key), static_cast<std::uint32_t>(chart_members_.size()));
                if (inserted) chart_members_.emplace_back();
                chart_group_[p] = found->second;
                chart_members_[found->second].push_back(p);
            }
        }
        // Second pass: every block of a group whose logical row is one of the start rows joins
        // table_starts_, including later chunks of those rows.
        for (std::uint32_t p = 0; p < n_; ++p) {
            const std::uint32_t group = table_group_[p];
            if (group == NO_GROUP) continue;
            const std::string_view row = logical_row(block_[p]->locator);
            const auto& rows = start_rows[group];
            if ((start_count[group] > 0 && rows[0] == row) ||
                (start_count[group] > 1 && rows[1] == row)) {
                table_starts_[group].push_back(p);
            }
        }
    }

    void read_source_lists() {
        const std::size_t sources = source_ids_.size();
        // Per-source flags, the selection state and the bases are all reset here, before any phase
        // runs.
        pinned_.assign(sources, false);
        case_source_.assign(sources, false);
        family_mask_.assign(sources, 0);
        source_count_.assign(sources, 0);
        selected_.assign(n_, 0);
        basis_.assign(n_, NO_BASIS);
        for (const std::string& id : options_.pinned) {
            const std::uint32_t s = source_lookup_.find(id);
            // Ids without a kept block are ignored.
            if (s != NO_GROUP) pinned_[s] = true;
        }
        for (const std::string& id : options_.preferred_cases) {
            const std::uint32_t s = source_lookup_.find(id);
            if (s != NO_GROUP) case_source_[s] = true;
        }
        if (options_.profiles) {
            for (const auto& [id, codes] : *options_.profiles) {
                const std::uint32_t s = source_lookup_.find(id);
                if (s == NO_GROUP) continue;
                // Bit f of family_mask_[s] is set when the source's codes include
                // METHOD_FAMILIES[f]; a source listed twice gets the union of its codes.
                for (std::size_t f = 0; f < METHOD_FAMILIES.size(); ++f) {
                    if (std::find(codes.begin(), codes.end(), METHOD_FAMILIES[f]) != codes.end()) {
                        family_mask_[s] |= static_cast<std::uint8_t>(1u << f);
                    }
                }
            }
        }
        for (std::size_t f = 0; f < METHOD_FAMILIES.size(); ++f) {
            std::vector<std::uint32_t>& ranking = primary_[f];
            for (std::uint32_t p = 0; p < n_; ++p) {
                // primary_[f] holds the topical blocks of the family's sources, best score first.
                // The stable sort keeps the earlier position first at ties, the opposite of query
                // rankings.
                if (topical_[p] > 0.0 && (family_mask_[source_[p]] & (1u << f)))
                    ranking.push_back(p);
            }
            std::stable_sort(
                ranking.begin(), ranking.end(),
                [this](std::uint32_t a, std::uint32_t b) { return topical_[a] > topical_[b]; });
        }
    }

    // Source numbers of the given ids that have blocks: distinct, by id.
    std::vector<std::uint32_t> sources_by_id(const std::vector<std::string>& ids) const {
        // The result comes in id order rather than list order, with repeated ids and ids without
        // blocks dropped.
        std::vector<std::string_view> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<std::uint32_t> out;
        for (std::string_view id : sorted) {
            const std::uint32_t s = source_lookup_.find(id);
            if (s != NO_GROUP) out.push_back(s);
        }
        return out;
    }

    // ---- selection ----------------------------------------------------------

    // The positions that selecting `p` brings, in bundle order, each once.
    const std::vector<std::uint32_t>& bundle(std::uint32_t p) {
        // The result is the shared scratch bundle_, which the next call overwrites.
        bundle_.clear();
        if (chart_group_[p] != NO_GROUP) {
            // A chart point brings every point of its group.
            bundle_ = chart_members_[chart_group_[p]];
        } else if (table_group_[p] != NO_GROUP) {
            // A table block brings the group's start rows and itself, itself last when it is not
            // one of them. Example: picking "row 9" in a group whose start rows are "row 1" and
            // "row 2" selects those rows as well.
            bundle_ = table_starts_[table_group_[p]];
            if (std::find(bundle_.begin(), bundle_.end(), p) == bundle_.end()) bundle_.push_back(p);
        } else {
            bundle_.push_back(p);
        }
        return bundle_;
    }

    // New positions and their cost for a bundle.
    std::pair<std::uint64_t, std::uint64_t> new_part(
        const std::vector<std::uint32_t>& positions) const {
        // Already selected members cost nothing, so a bundle that overlaps the selection is
        // cheaper to add.
        std::uint64_t count = 0;
        std::uint64_t cost = 0;
        for (std::uint32_t x : positions) {
            if (!selected_[x]) {
                ++count;
                cost += cost_[x];
            }
        }
        return {count, cost};
    }

    bool fits_new(std::uint64_t count, std::uint64_t cost) const {
        const auto blocks = static_cast<std::int64_t>(order_.size());
        // Example: max_blocks 10 with 8 selected admits at most 2 new positions; a negative
        // max_blocks admits nothing at all.
        if (options_.max_blocks < blocks ||
            count > static_cast<std::uint64_t>(options_.max_blocks - blocks)) {
            return false;
        }
        // A negative byte budget admits nothing, not even a bundle with no new positions.
        if (options_.max_bytes < 0) return false;
        const auto limit = static_cast<std::uint64_t>(options_.max_bytes);
        // Written as cost <= limit - total so that the sum cannot overflow.
        return cost_total_ <= limit && cost <= limit - cost_total_;
    }

    bool add(std::uint32_t p, Basis basis) {
        // A copy, because bundle_ is shared scratch.
        const std::vector<std::uint32_t> positions = bundle(p);
        const auto [count, cost] = new_part(positions);
        // A bundle goes in whole or not at all; a refusal is recorded for the report's
        // budget_limited.
        if (!fits_new(count, cost)) {
            limited_ = true;
            return false;
        }
        for (std::uint32_t x : positions) {
            // Blocks of a pinned source are marked EXPLICIT whatever basis the phase asked for.
            const Basis given = pinned_[source_[x]] ? EXPLICIT : basis;
            // The basis is also set on members already selected, so a FALLBACK member is raised
            // when a later bundle brings it. TOPIC and EXPLICIT are never lowered.
            if (basis_[x] == NO_BASIS || basis_[x] == FALLBACK) basis_[x] = given;
        }
        // New members join order_ in bundle order, which is the order the result lists them in.
        for (std::uint32_t x : positions) {
            if (selected_[x]) continue;
            selected_[x] = 1;
            order_.push_back(x);
            ++source_count_[source_[x]];
            cost_total_ += cost_[x];
        }
        // Also returns true when every member was already selected and the budgets still hold,
        // which ends add_first at that position.
        return true;
    }

    bool full() const { return static_cast<std::int64_t>(order_.size()) >= options_.max_blocks; }

    enum class Step { NEXT, ADDED, FAILED };

    // One position of add_first: pass over it, add it, or end the call.
    Step try_first(std::uint32_t p, bool skip_selected) {
        if (skip_selected && selected_[p]) return Step::NEXT;
        // With the block budget full no new position can be added, so the whole call ends.
        if (!selected_[p] && full()) return Step::FAILED;
        // Any other refusal (bytes, or a bundle with too many new members) only skips this
        // position. The basis is TOPIC for blocks that score for some query.
        return add(p, topical_[p] > 0.0 ? TOPIC : FALLBACK) ? Step::ADDED : Step::NEXT;
    }

    // Returns whether one bundle was added; the search stops at the first success.
    bool add_first(const std::vector<std::uint32_t>& ranking, bool skip_selected = true) {
        for (std::uint32_t p : ranking) {
            const Step step = try_first(p, skip_selected);
            if (step != Step::NEXT) return step == Step::ADDED;
        }
        return false;
    }

    bool add_first(Ranking& ranking, bool skip_selected = true) {
        // Walks every candidate of the ranking; ranked_at rescores the ranking in full only when
        // the search passes the entries kept at first.
        for (std::size_t i = 0; i < ranking.size(); ++i) {
            const Step step = try_first(ranked_at(ranking, i), skip_selected);
            if (step != Step::NEXT) return step == Step::ADDED;
        }
        return false;
    }

    void pinned_phase() {
        // Pinned sources are taken in id order, and each gets at most one bundle, led by its best
        // block by combined score; add() marks it EXPLICIT.
        const std::vector<std::uint32_t> pinned = sources_by_id(options_.pinned);
        if (pinned.empty()) return;
        const std::vector<double>& combined = combined_scores();
        for (std::uint32_t s : pinned) {
            std::vector<std::uint32_t> ranking = source_positions_[s];
            // The stable sort keeps position order at equal scores, so a source with no matching
            // block starts from its first block.
            std::stable_sort(ranking.begin(), ranking.end(), [&](std::uint32_t a, std::uint32_t b) {
                return combined[a] > combined[b];
            });
            add_first(ranking);
        }
    }

    void case_phase() {
        struct CaseSource {
            std::uint32_t source;
            std::vector<std::uint32_t> ranked;
        };
        std::vector<CaseSource> cases;
        for (std::uint32_t s : sources_by_id(options_.preferred_cases)) {
            std::vector<std::uint32_t> ranked = source_positions_[s];
            std::stable_sort(ranked.begin(), ranked.end(),
                             [this](std::uint32_t a, std::uint32_t b) {
                                 // Within a case source, a higher topical score comes first, and
                                 // at equal scores a non-heading block comes before a heading.
                                 if (topical_[a] != topical_[b]) return topical_[a] > topical_[b];
                                 return (kind_[a] != HEADING_KIND) > (kind_[b] != HEADING_KIND);
                             });
            cases.push_back({s, std::move(ranked)});
        }
        // Already in id order, so a stable sort by the best score keeps id order at ties.
        std::stable_sort(cases.begin(), cases.end(),
                         [this](const CaseSource& a, const CaseSource& b) {
                             // ranked.front() exists, since every source has at least one block.
                             return topical_[a.ranked.front()] > topical_[b.ranked.front()];
                         });
        for (const CaseSource& entry : cases) {
            // A case source that already has a selected block gets nothing more; the others get
            // their first block that fits.
            if (source_count_[entry.source] > 0) continue;
            for (std::uint32_t p : entry.ranked) {
                // Basis TOPIC even when the block scores zero.
                if (add(p, TOPIC)) break;
            }
        }
    }

    // A family is represented when a selected block comes from one of its sources and is either
    // topical or from a preferred case source.
    bool represented(std::size_t family) const {
        for (std::uint32_t x : order_) {
            const std::uint32_t s = source_[x];
            if ((family_mask_[s] & (1u << family)) && (topical_[x] > 0.0 || case_source_[s])) {
                return true;
            }
        }
        return false;
    }

    struct Option {
        std::vector<std::uint32_t> positions;
        std::uint64_t cost = 0;
        std::uint8_t mask = 0;
    };

    // The cheapest fitting set of new positions per size for a family,
    // cheapest first (ties in the order their sizes were first met).
    std::vector<Option> cheapest_options(std::size_t family) {
        // Remaining budgets; the signed comparisons below reject every option when either budget
        // is negative.
        const auto remaining_blocks =
            options_.max_blocks - static_cast<std::int64_t>(order_.size());
        const std::int64_t remaining_bytes =
            options_.max_bytes - static_cast<std::int64_t>(cost_total_);
        std::vector<Option> kept;
        std::unordered_map<std::size_t, std::size_t> by_size;
        for (std::uint32_t p : primary_[family]) {
            Option option;
            for (std::uint32_t x : bundle(p)) {
                if (selected_[x]) continue;
                option.positions.push_back(x);
                option.cost += cost_[x];
            }
            if (static_cast<std::int64_t>(option.positions.size()) > remaining_blocks ||
                remaining_bytes < 0 || option.cost > static_cast<std::uint64_t>(remaining_bytes)) {
                continue;
            }
            // The mask of the block's source shows which families taking this option would cover.
            option.mask = family_mask_[source_[p]];
            // One option is kept per number of new positions, the cheapest. At equal cost the
            // first one met stays, which has the higher topical score.
            const auto [found, inserted] =
                by_size.try_emplace(option.positions.size(), kept.size());
            if (inserted) {
                kept.push_back(std::move(option));
            } else if (option.cost < kept[found->second].cost) {
                kept[found->second] = std::move(option);
            }
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Option& a, const Option& b) { return a.cost < b.cost; });
        return kept;
    }

    // How many of `others` a plan that starts with a bundle of `count` new
    // positions costing `cost` from a source with `mask` can also cover.
    std::size_t plan_coverage(std::uint64_t count, std::uint64_t cost, std::uint8_t mask,
                              const std::vector<std::size_t>& others,
                              const std::vector<std::vector<Option>>& options) const {
        // Greedy: for each family in `others` not yet covered, the cheapest option that still fits
        // with the plan is added, and its source's families count as covered too.
        std::uint64_t plan_count = count;
        std::uint64_t plan_cost = cost;
        std::uint8_t plan_mask = mask;
        for (std::size_t g : others) {
            if (plan_mask & (1u << g)) continue;
            for (const Option& option : options[g]) {
                // Options of different sources never share positions, and an
                // option of the plan's own sources is never needed (its
                // family is covered), so the union is the sum.
                if (fits_new(plan_count + option.positions.size(), plan_cost + option.cost)) {
                    plan_count += option.positions.size();
                    plan_cost += option.cost;
                    plan_mask |= option.mask;
                    break;
                }
            }
        }
        // Example: with others {B, C}, a candidate from a source in families A and B covers B at
        // once; if C has an option that fits alongside, the result is 2.
        std::size_t covered = 0;
        for (std::size_t g : others) covered += (plan_mask & (1u << g)) ? 1 : 0;
        return covered;
    }

    void family_phase() {
        // Families are handled in METHOD_FAMILIES order, and each sees the bundles added for
        // earlier families, so an earlier choice can represent a later family.
        for (std::size_t f = 0; f < METHOD_FAMILIES.size(); ++f) {
            if (represented(f)) continue;
            struct Candidate {
                std::uint32_t position;
                std::uint64_t count;
                std::uint64_t cost;
            };
            std::vector<Candidate> candidates;
            // Candidates keep primary_ order, best topical score first.
            for (std::uint32_t p : primary_[f]) {
                const auto [count, cost] = new_part(bundle(p));
                if (fits_new(count, cost)) candidates.push_back({p, count, cost});
            }
            if (candidates.empty()) continue;
            std::vector<std::size_t> others;
            for (std::size_t g = 0; g < METHOD_FAMILIES.size(); ++g) {
                // Other families worth covering are those not yet represented that have at least
                // one topical block.
                if (g != f && !primary_[g].empty() && !represented(g)) others.push_back(g);
            }
            // With no other family to cover, the best-scoring candidate that fits is taken.
            std::uint32_t chosen = candidates.front().position;
            if (!others.empty()) {
                std::vector<std::vector<Option>> options(METHOD_FAMILIES.size());
                for (std::size_t g : others) options[g] = cheapest_options(g);
                // The coverage depends only on the new count, the cost and the source mask, so
                // candidates equal in all three are evaluated once.
                std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>, std::size_t> memo;
                std::size_t best = 0;
                bool have_best = false;
                for (const Candidate& candidate : candidates) {
                    const std::uint8_t mask = family_mask_[source_[candidate.position]];
                    const auto key = std::make_tuple(candidate.count, candidate.cost, mask);
                    auto found = memo.find(key);
                    if (found == memo.end()) {
                        found = memo.emplace(key, plan_coverage(candidate.count, candidate.cost,
                                                                mask, others, options))
                                    .first;
                    }
                    // Strictly greater: at equal coverage the earlier, better-scoring candidate
                    // stays chosen.
                    if (!have_best || found->second > best) {
                        best = found->second;
                        chosen = candidate.position;
                        have_best = true;
                    }
                    // No candidate can do better than cover every other family, so the search
                    // stops there.
                    if (best == others.size()) break;
                }
            }
            // Nothing was added since the candidates were checked against the same state, so the
            // chosen bundle still fits.
            add(chosen, TOPIC);
        }
    }

    void preferred_phase() {
        // Preferred sources are taken in id order.
        const std::vector<std::uint32_t> preferred = sources_by_id(options_.preferred);
        if (preferred.empty()) return;
        const std::vector<double>& combined = combined_scores();
        // Block pointers are indexed by position and the candidates are the source's positions;
        // the positions publication_body_anchors returns head the source's list.
        std::vector<const SourceBlock*> blocks(block_.begin(), block_.end());
        std::vector<std::vector<std::uint32_t>> rankings;
        for (std::uint32_t s : preferred) {
            const std::vector<std::uint32_t>& positions = source_positions_[s];
            std::vector<std::uint32_t> relevant;
            for (std::uint32_t p : positions) {
                if (combined[p] > 0.0) relevant.push_back(p);
            }
            std::stable_sort(
                relevant.begin(), relevant.end(),
                [&](std::uint32_t a, std::uint32_t b) { return combined[a] > combined[b]; });
            const std::vector<std::size_t> candidates(positions.begin(), positions.end());
            std::vector<std::uint32_t> ranking;
            std::unordered_set<std::uint32_t> seen;
            // seen keeps each position once, at its first place in the list.
            auto take = [&](std::uint32_t p) {
                if (seen.insert(p).second) ranking.push_back(p);
            };
            for (std::size_t p : publication_body_anchors(blocks, candidates)) {
                take(static_cast<std::uint32_t>(p));
            }
            for (std::uint32_t p : relevant) take(p);
            // The first, middle and last blocks close the list, so a source with no matching block
            // still has something to offer. Example: 7 positions add indexes 0, 3 and 6.
            take(positions.front());
            take(positions[positions.size() / 2]);
            take(positions.back());
            rankings.push_back(std::move(ranking));
        }
        for (const auto& ranking : rankings) {
            // First pass: up to three bundles per source, in source order; a source stops as soon
            // as none of its blocks fits.
            for (int k = 0; k < 3; ++k) {
                if (!add_first(ranking)) break;
            }
        }
        // Then the sources take turns, one bundle each per round, until two thirds of the block or
        // byte budget is used. Example: 10 blocks and 3000 bytes cap at 6 blocks and 2000 bytes.
        // floor_div rounds down for negative budgets too.
        const std::int64_t block_cap = floor_div(2 * options_.max_blocks, 3);
        const std::int64_t byte_cap = floor_div(2 * options_.max_bytes, 3);
        while (static_cast<std::int64_t>(order_.size()) < block_cap &&
               static_cast<std::int64_t>(cost_total_) < byte_cap) {
            bool added = false;
            for (const auto& ranking : rankings) added |= add_first(ranking);
            if (!added) break;
        }
    }

    void coverage_phase() {
        for (std::size_t q = 0; q < queries_.size(); ++q) {
            // Gives each query its best block that fits, in query order. Selected entries are not
            // skipped: when the query's best block is already in, add() is called on it and ends
            // the search, so no lower block is taken for that query.
            add_first(rankings_[ranking_of_[q]], false);
        }
    }

    // Diversity key of a position: sources with fewer selected blocks
    // first and, among equals, profiled sources first (counts as they are now).
    std::size_t diversity_key(std::uint32_t p) const {
        const std::uint32_t s = source_[p];
        // Example: a profiled source with one selected block has key 2, an unprofiled source with
        // none has 1, and a profiled source with none has 0.
        return static_cast<std::size_t>(source_count_[s]) * 2 + (family_mask_[s] == 0 ? 1 : 0);
    }

    // The lowest diversity key among the ranking's unselected positions, or
    // SIZE_MAX when all are selected. No position's key is below the lowest
    // key of the ranking's sources, so an unselected position among the
    // known best entries with that key settles it; otherwise every entry is
    // looked at.
    std::size_t lowest_diversity_key(Ranking& ranking) {
        std::size_t bound = SIZE_MAX;
        // bound is the smallest key any position of the ranking could have.
        for (std::uint32_t s : ranking.sources()) {
            bound = std::min(bound, static_cast<std::size_t>(source_count_[s]) * 2 +
                                        (family_mask_[s] == 0 ? 1 : 0));
        }
        for (std::size_t i = 0; i < ranking.known(); ++i) {
            const std::uint32_t p = ranking.known_at(i).position;
            // Known entries are best first, so the scan stops at the first one that reaches the
            // bound.
            if (!selected_[p] && diversity_key(p) == bound) return bound;
        }
        std::size_t lowest = SIZE_MAX;
        // Otherwise every entry is scanned, which may rescore the ranking.
        for (const Scored& entry : complete(ranking).entries()) {
            if (!selected_[entry.position])
                lowest = std::min(lowest, diversity_key(entry.position));
        }
        return lowest;
    }

    // add_first over the ranking's unselected positions stably reordered by
    // diversity key. The positions of the smallest key are tried while the
    // ranking is read from the top; the others wait, in ranking order, and are
    // tried by key only when none of the first group could be added.
    bool add_first_diverse(Ranking& ranking) {
        const std::size_t lowest = lowest_diversity_key(ranking);
        if (lowest == SIZE_MAX) return false;
        // Every listed position is unselected, so a full selection ends the call at once.
        if (full()) return false;
        // Keys are read before any add and stay current: the call returns after its first success,
        // and a refused add changes no counts.
        std::vector<std::pair<std::size_t, std::uint32_t>> waiting;
        for (std::size_t i = 0; i < ranking.size(); ++i) {
            const std::uint32_t p = ranked_at(ranking, i);
            if (selected_[p]) continue;
            const std::size_t key = diversity_key(p);
            if (key != lowest) {
                waiting.emplace_back(key, p);
            } else if (add(p, topical_[p] > 0.0 ? TOPIC : FALLBACK)) {
                return true;
            }
        }
        // The stable sort keeps ranking order within each key.
        std::stable_sort(waiting.begin(), waiting.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, p] : waiting) {
            if (add(p, topical_[p] > 0.0 ? TOPIC : FALLBACK)) return true;
        }
        return false;
    }

    void diversity_phase() {
        // At most max_blocks rounds. Each round gives every query at most one bundle, lowest-key
        // sources first, and the phase ends after a round that adds nothing.
        for (std::int64_t round = 0; round < options_.max_blocks; ++round) {
            if (full()) break;
            bool added = false;
            for (std::size_t q = 0; q < queries_.size(); ++q) {
                added |= add_first_diverse(rankings_[ranking_of_[q]]);
            }
            if (!added) break;
        }
    }

    void fallback_phase() {
        // Runs only when no earlier phase selected a block.
        if (!order_.empty()) return;
        for (const std::vector<std::uint32_t>& positions : source_positions_) {
            // The first, middle and last blocks of each source, in source order. Example: a source
            // of two blocks gives picks 0, 1, 1, and the repeated pick is skipped.
            const std::uint32_t picks[3] = {positions.front(), positions[positions.size() / 2],
                                            positions.back()};
            for (int k = 0; k < 3; ++k) {
                if (std::find(picks, picks + k, picks[k]) != picks + k) continue;
                // Refusals are ignored, and the loop goes on with the next pick.
                add(picks[k], FALLBACK);
            }
        }
    }

    // Whether a selected position is in the ranking: found among the known
    // best entries, or else by looking at every entry.
    bool covered(Ranking& ranking) {
        for (std::size_t i = 0; i < ranking.known(); ++i) {
            if (selected_[ranking.known_at(i).position]) return true;
        }
        // If nothing is selected, or every entry is already known, the scan above is final and no
        // rescoring is needed.
        if (order_.empty() || ranking.known() == ranking.size()) return false;
        const std::vector<Scored>& all = complete(ranking).entries();
        return std::any_of(all.begin(), all.end(),
                           [this](const Scored& e) { return selected_[e.position] != 0; });
    }

    Retrieval result() {
        Retrieval out;
        RetrievalReport& report = out.report;
        report.available_blocks = static_cast<std::int64_t>(n_);
        report.selected_blocks = static_cast<std::int64_t>(order_.size());
        std::vector<bool> source_selected(source_ids_.size(), false);
        std::vector<bool> source_topical(source_ids_.size(), false);
        for (std::uint32_t x : order_) {
            // Blocks are listed in selection order, by their index in the caller's list.
            out.selected.push_back(input_index_[x]);
            report.selection_basis.emplace_back(block_[x]->id, basis_text(basis_[x]));
            if (!source_selected[source_[x]]) ++report.selected_sources;
            source_selected[source_[x]] = true;
            // A source counts as topically selected when it has a selected block whose basis is
            // not FALLBACK; EXPLICIT counts.
            if (basis_[x] != FALLBACK) source_topical[source_[x]] = true;
        }
        report.context_bytes = static_cast<std::int64_t>(cost_total_);
        // For each family, "available" lists its profiled sources that have blocks, "matched"
        // those with a topical block, and "selected" those topically selected; each list is sorted
        // by id.
        for (std::size_t f = 0; f < METHOD_FAMILIES.size(); ++f) {
            std::vector<bool> matched(source_ids_.size(), false);
            for (std::uint32_t p : primary_[f]) matched[source_[p]] = true;
            for (std::uint32_t s = 0; s < source_ids_.size(); ++s) {
                if (!(family_mask_[s] & (1u << f))) continue;
                const std::string id(source_ids_[s]);
                report.coverage_available[f].push_back(id);
                if (matched[s]) report.coverage_matched[f].push_back(id);
                if (source_topical[s]) report.coverage_selected[f].push_back(id);
            }
            std::sort(report.coverage_available[f].begin(), report.coverage_available[f].end());
            std::sort(report.coverage_matched[f].begin(), report.coverage_matched[f].end());
            std::sort(report.coverage_selected[f].begin(), report.coverage_selected[f].end());
        }
        // Also true when no budget was hit but some blocks were left out.
        report.budget_limited = limited_ || order_.size() < n_;
        for (std::size_t q = 0; q < queries_.size(); ++q) {
            Ranking& ranking = rankings_[ranking_of_[q]];
            // A query without matches also has no selected match, so it appears in both lists.
            if (ranking.empty()) report.queries_without_matches.push_back(queries_[q].text);
            if (!covered(ranking)) {
                report.queries_without_selected_matches.push_back(queries_[q].text);
            }
        }
        return out;
    }

  private:
    // The profile counts the calling thread's CPU time: the figure that
    // holds on a shared machine.
    struct Clock {
        using time_point = double;
        static double now() {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        }
    };
    static double seconds_since(double start) { return Clock::now() - start; }

    // Inputs.
    const std::vector<RetrievalQuery>& queries_;
    const RetrievalOptions& options_;
    RetrievalProfile* profile_ = nullptr;

    // Blocks by position (repeated ids removed).
    std::size_t n_ = 0;
    // Records by position, pointing into the caller's blocks.
    std::vector<const SourceBlock*> block_;
    // The caller's index for each position.
    std::vector<std::size_t> input_index_;
    // Byte cost of each block as the caller gave it; the byte budget sums these.
    std::vector<std::uint64_t> cost_;
    std::vector<std::uint32_t> source_;
    std::vector<Kind> kind_;
    std::vector<std::uint32_t> length_;
    std::vector<double> denominator_;  // 1 + L / 6000, L the text's length in code points
    // Source ids by source number, viewing the blocks' own strings.
    std::vector<std::string_view> source_ids_;
    TextTable source_lookup_;
    // Each source's positions, ascending.
    std::vector<std::vector<std::uint32_t>> source_positions_;

    // Terms and index.
    TermScanner scanner_;
    std::vector<std::vector<PackedTerm>> topic_;
    std::vector<std::vector<PackedTerm>> heading_;
    // True for a query that supplied heading terms, even an empty list.
    std::vector<bool> has_heading_;
    bool any_heading_ = false;
    std::vector<PackedTerm> vocabulary_;
    TermTable table_;
    // Whether each vocabulary term is made only of digits.
    std::vector<bool> term_digits_;
    // Term numbers per query, ascending.
    std::vector<std::vector<std::uint32_t>> topic_ids_;
    std::vector<std::vector<std::uint32_t>> heading_ids_;
    std::vector<PostingList> postings_;
    std::vector<double> weight_;
    // n_ + 1 offsets into occurrences_, filled only when some query has heading terms.
    std::vector<std::size_t> occurrence_begin_;
    std::vector<Occurrence> occurrences_;

    // Scoring scratch and results.
    std::vector<double> acc_;
    std::vector<std::uint32_t> term_counts_;
    // One ranking per distinct term key; ranking_of_ maps each query to its ranking.
    std::vector<Ranking> rankings_;
    std::vector<std::uint32_t> ranking_of_;
    // Each block's best score over all rankings; zero for blocks that no query matches.
    std::vector<double> topical_;
    std::vector<double> combined_;
    bool combined_ready_ = false;

    // Bundles.
    std::vector<std::uint32_t> table_group_;
    std::vector<std::uint32_t> chart_group_;
    // For each table group, the positions of its start rows.
    std::vector<std::vector<std::uint32_t>> table_starts_;
    // For each chart group, its members in position order.
    std::vector<std::vector<std::uint32_t>> chart_members_;
    std::vector<std::uint32_t> bundle_;

    // Sources.
    std::vector<bool> pinned_;
    std::vector<bool> case_source_;
    // Bit f is set when the source's profile lists METHOD_FAMILIES[f].
    std::vector<std::uint8_t> family_mask_;
    // For each family, the topical blocks of its sources, best first.
    std::array<std::vector<std::uint32_t>, METHOD_FAMILIES.size()> primary_;

    // Selection.
    std::vector<std::uint8_t> selected_ = {};
    std::vector<Basis> basis_ = {};
    // Selected positions in the order they were added.
    std::vector<std::uint32_t> order_;
    // Selected blocks per source, which the diversity keys read.
    std::vector<std::uint32_t> source_count_;
    // Sum of the costs of the selected blocks.
    std::uint64_t cost_total_ = 0;
    // Set when any add() was refused for lack of budget.
    bool limited_ = false;
};

}  // namespace

// Examples: "row 12" gives "csv"; "sheet 'Q1''s'!B3" gives "sheet 'Q1''s'"; "page 3, table row 5"
// gives "page 3". A locator with no '!' and no row suffix is its own group name.
std::string table_group_name(std::string_view locator) {
    if (common::starts_with(locator, "row ")) return "csv";
    if (common::starts_with(locator, "sheet '")) {
        // Sheet names are user text with quotes doubled; read to the quote before "!".
        for (std::size_t i = 7; i < locator.size(); ++i) {
            if (locator[i] != '\'') continue;
            // A doubled quote is part of the name, so both characters are skipped.
            if (i + 1 < locator.size() && locator[i + 1] == '\'') {
                ++i;
                continue;
            }
            if (i + 1 < locator.size() && locator[i + 1] == '!') {
                return std::string(locator.substr(0, i + 1));
            }
            // A single quote not followed by '!' ends the search, and the general rule below then
            // applies.
            break;
        }
    }
    for (std::size_t i = 0; i < locator.size(); ++i) {
        // Cuts at the first '!' or at the first place a row suffix matches, whichever comes first.
        if (locator[i] == '!' || row_suffix_at(locator, i))
            return std::string(locator.substr(0, i));
    }
    return std::string(locator);
}

std::string_view logical_row(std::string_view locator) {
    // rfind, so only the last "; chars " marker is considered.
    const std::size_t at = locator.rfind("; chars ");
    if (at == std::string_view::npos) return locator;
    std::size_t i = skip_digits(locator, at + 8);
    if (i == std::string_view::npos || !literal_at(locator, i, "-")) return locator;
    i = skip_digits(locator, i + 1);
    // The range must run to the end. Example: "row 4; chars 0-500" gives "row 4", while "row 4;
    // chars 0-" or "row 4; chars 1-2 x" is returned whole.
    if (i != locator.size()) return locator;
    return locator.substr(0, at);
}

// Keys are written in this order, since ordered_json keeps insertion order; family lists are keyed
// by family name in METHOD_FAMILIES order.
ordered_json to_json(const RetrievalReport& report) {
    auto families = [](const FamilySources& lists) {
        ordered_json out = ordered_json::object();
        for (std::size_t f = 0; f < METHOD_FAMILIES.size(); ++f) {
            out[std::string(METHOD_FAMILIES[f])] = lists[f];
        }
        return out;
    };
    ordered_json out;
    out["available_blocks"] = report.available_blocks;
    out["selected_blocks"] = report.selected_blocks;
    out["selected_sources"] = report.selected_sources;
    out["context_bytes"] = report.context_bytes;
    ordered_json basis = ordered_json::object();
    // Ids are unique once repeated ones are dropped, so no entry overwrites another.
    for (const auto& [id, text] : report.selection_basis) basis[id] = text;
    out["selection_basis"] = std::move(basis);
    ordered_json coverage;
    coverage["available"] = families(report.coverage_available);
    coverage["matched"] = families(report.coverage_matched);
    coverage["selected"] = families(report.coverage_selected);
    out["method_coverage"] = std::move(coverage);
    out["budget_limited"] = report.budget_limited;
    out["queries_without_matches"] = report.queries_without_matches;
    out["queries_without_selected_matches"] = report.queries_without_selected_matches;
    return out;
}

Retrieval retrieve(const std::vector<RetrievalBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries, const RetrievalOptions& options) {
    return retrieve(blocks, queries, options, nullptr);
}

Retrieval retrieve(const std::vector<RetrievalBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries, const RetrievalOptions& options,
                   RetrievalProfile* profile) {
    Retriever retriever(blocks, queries, options, profile);
    return retriever.run();
}

std::vector<QueryRanking> query_rankings(const std::vector<RetrievalBlock>& blocks,
                                         const std::vector<RetrievalQuery>& queries) {
    // Default options are enough here, since only the rankings are read and each ranking is
    // completed.
    const RetrievalOptions options;
    Retriever retriever(blocks, queries, options, nullptr);
    return retriever.scored_rankings(true);
}

std::vector<QueryRanking> kept_rankings(const std::vector<RetrievalBlock>& blocks,
                                        const std::vector<RetrievalQuery>& queries,
                                        std::size_t depth) {
    const RetrievalOptions options;
    RetrievalProfile profile;
    // A depth of 0 is raised to 1; scored_rankings(false) then returns at most that many entries
    // per query.
    profile.kept_depth = std::max<std::size_t>(depth, 1);
    Retriever retriever(blocks, queries, options, &profile);
    return retriever.scored_rankings(false);
}

Retrieval retrieve(const std::vector<SourceBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries, const RetrievalOptions& options) {
    std::vector<RetrievalBlock> views;
    views.reserve(blocks.size());
    // Each block costs the byte size of its catalog record. The views point into `blocks` for the
    // length of the call.
    for (const SourceBlock& block : blocks) views.push_back({&block, record_bytes(block)});
    return retrieve(views, queries, options);
}

Retrieval retrieve(const std::vector<EligibleBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries, const RetrievalOptions& options) {
    std::vector<RetrievalBlock> views;
    views.reserve(blocks.size());
    for (const EligibleBlock& block : blocks) {
        // Each eligible block costs the bytes of its record with the role included.
        views.push_back({block.block, record_bytes(*block.block, block.source_role)});
    }
    return retrieve(views, queries, options);
}

}  // namespace veltrani::sources
