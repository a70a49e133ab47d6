/*
 * Loads a rank file of base64 tokens and their ranks into one byte buffer, an entry list and an
 * open-addressing index, then counts how many tokens byte-pair merging leaves in a piece. parse
 * refuses the whole file on any malformed line, repeated rank or token, or missing single byte, so
 * counting can rely on every byte being a token. count_piece answers empty, one-byte and
 * whole-token pieces directly, and merges short pieces by rescanning and long ones with a heap.
 * Both merge paths always join the lowest-ranked adjacent pair, leftmost first.
 */
#include "budget/tokenizer/bpe_ranks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>

namespace veltrani::budget {
namespace {

constexpr std::size_t MAX_TOKEN_BYTES = 256;
// Marks "no pair" in the merge state and "no part before" in prev; ranks stay below 2^24, so it
// never equals a real rank.
constexpr std::uint32_t NO_RANK = std::numeric_limits<std::uint32_t>::max();

common::Refusal invalid(std::string message) { return {"rank_file_invalid", std::move(message)}; }

// Mixes eight bytes at a time and then the zero-padded tail; the length is mixed in first because
// otherwise a string and the same string with extra trailing zero bytes would mix identically.
std::uint64_t hash_bytes(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (s.size() * 0xff51afd7ed558ccdull);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard base64 with padding; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' is accepted only at positions 2 and 3 of the last quad, and only '=' may follow
            // it, so "xy==" decodes to one byte and "xy=z" is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = base64_value(c)) < 0) {
                return std::nullopt;
            }
        }
        // Each quad packs four 6-bit values into 24 bits; one pad character drops the last byte
        // and two drop the last two.
        const std::uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>(triple >> 16));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

// Merge state of one piece, reused by the thread between pieces.
struct MergeScratch {
    // These per-part arrays are indexed by the byte where a part starts; entries for bytes that no
    // longer start a part are simply left behind.
    std::vector<std::uint32_t> end;        // end of the part that starts at a byte
    std::vector<std::uint32_t> next;       // start of the following part, or the piece size
    std::vector<std::uint32_t> prev;       // start of the preceding part, or NO_RANK
    std::vector<std::uint32_t> pair_rank;  // rank of the part joined with its follower
    std::vector<std::uint64_t> heap;       // (rank << 32) | start, smallest first
};

}  // namespace

common::Result<BpeRanks> BpeRanks::parse(std::string_view file_bytes) {
    BpeRanks table;
    std::vector<bool> rank_seen;
    std::size_t pos = 0;
    std::size_t line_number = 0;
    // Lines are split on '\n'; a final newline ends the loop without an empty line, but an empty
    // line inside the file has no blank and is refused.
    while (pos < file_bytes.size()) {
        ++line_number;
        std::size_t eol = file_bytes.find('\n', pos);
        if (eol == std::string_view::npos) eol = file_bytes.size();
        const std::string_view line = file_bytes.substr(pos, eol - pos);
        pos = eol + 1;
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return invalid("line " + std::to_string(line_number) + " has no rank");
        const auto token = decode_base64(line.substr(0, blank));
        const std::string_view rank_text = line.substr(blank + 1);
        std::uint32_t rank = 0;
        const auto [ptr, ec] =
            std::from_chars(rank_text.data(), rank_text.data() + rank_text.size(), rank);
        // The rank must be decimal digits up to the line's end and below 2^24, so a trailing '\r'
        // or a second blank refuses the line.
        if (!token || token->size() > MAX_TOKEN_BYTES || rank_text.empty() || ec != std::errc() ||
            ptr != rank_text.data() + rank_text.size() || rank >= (1u << 24)) {
            return invalid("line " + std::to_string(line_number) + " is not a token and its rank");
        }
        // rank_seen grows to the largest rank so far, so repeats are caught even when ranks arrive
        // out of order or with gaps.
        if (rank >= rank_seen.size()) rank_seen.resize(rank + 1, false);
        if (rank_seen[rank]) return invalid("rank " + std::to_string(rank) + " appears twice");
        rank_seen[rank] = true;
        table.entries_.push_back({static_cast<std::uint32_t>(table.bytes_.size()),
                                  static_cast<std::uint32_t>(token->size()), rank});
        table.bytes_ += *token;
        table.longest_ = std::max(table.longest_, token->size());
        // For tokens made of one repeated byte, longest_run_ keeps the longest such token per
        // byte, which min_tokens uses for runs.
        if (std::all_of(token->begin(), token->end(),
                        [&](char c) { return c == token->front(); })) {
            auto& run = table.longest_run_[static_cast<unsigned char>(token->front())];
            run = std::max<std::uint16_t>(run, static_cast<std::uint16_t>(token->size()));
        }
    }
    // Capacity is the smallest power of two reaching twice the entries plus two, so the table
    // stays at most about half full and every probe reaches an empty slot; 3 entries need 8 and
    // get 8.
    std::size_t capacity = 1;
    while (capacity < table.entries_.size() * 2 + 2) capacity <<= 1;
    table.slots_.assign(capacity, 0);
    table.mask_ = capacity - 1;
    for (std::size_t index = 0; index < table.entries_.size(); ++index) {
        const Entry& e = table.entries_[index];
        const std::string_view token(table.bytes_.data() + e.offset, e.length);
        // Looking the token up before inserting it catches a repeated token; slots hold index + 1,
        // so 0 marks an empty slot.
        if (table.find(token)) return invalid("a token appears twice");
        std::uint64_t slot = hash_bytes(token) & table.mask_;
        while (table.slots_[slot] != 0) slot = (slot + 1) & table.mask_;
        table.slots_[slot] = static_cast<std::uint32_t>(index + 1);
    }
    // Requiring every single byte lets merging start from one-byte parts that are all tokens, and
    // lets count_piece count any one-byte piece as 1.
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (!table.find(std::string_view(&byte, 1))) return invalid("a single byte has no rank");
    }
    return table;
}

std::optional<std::uint32_t> BpeRanks::find(std::string_view token) const {
    if (slots_.empty()) return std::nullopt;
    std::uint64_t slot = hash_bytes(token) & mask_;
    while (const std::uint32_t index = slots_[slot]) {
        const Entry& e = entries_[index - 1];
        if (e.length == token.size() &&
            std::memcmp(bytes_.data() + e.offset, token.data(), token.size()) == 0) {
            return e.rank;
        }
        slot = (slot + 1) & mask_;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> BpeRanks::rank(std::string_view token) const {
    // Empty strings and anything longer than the longest token cannot be in the table, so they
    // skip hashing.
    if (token.empty() || token.size() > longest_) return std::nullopt;
    return find(token);
}

std::size_t BpeRanks::memory_bytes() const {
    return bytes_.capacity() + entries_.capacity() * sizeof(Entry) +
           slots_.capacity() * sizeof(std::uint32_t);
}

// This is a lower bound: no token is longer than longest_, so at least ceil(size / longest_)
// tokens are needed; 10 bytes with longest_ 4 need at least 3.
std::size_t BpeRanks::min_tokens(std::string_view piece) const {
    if (piece.empty() || longest_ == 0) return 0;
    const auto first = static_cast<unsigned char>(piece.front());
    const bool run = std::all_of(piece.begin(), piece.end(),
                                 [&](char c) { return static_cast<unsigned char>(c) == first; });
    // Every single byte is a token, so a run's longest token has one byte at least.
    const std::size_t widest = run ? std::max<std::size_t>(longest_run_[first], 1) : longest_;
    return (piece.size() + widest - 1) / widest;
}

// Short pieces (most words of prose) merge by scanning every pair for the
// lowest rank, leftmost first: with a few parts that beats keeping a heap.
std::size_t BpeRanks::count_short_piece(std::string_view piece) const {
    const auto n = static_cast<std::uint32_t>(piece.size());
    std::array<std::uint32_t, SHORT_PIECE_BYTES + 1> start;  // part k is [start[k], start[k+1])
    std::array<std::uint32_t, SHORT_PIECE_BYTES> pair;       // rank of parts k and k+1 joined
    const auto joined_rank = [&](std::uint32_t from, std::uint32_t to) {
        const std::optional<std::uint32_t> r = rank(piece.substr(from, to - from));
        return r ? *r : NO_RANK;
    };
    std::uint32_t parts = n;
    for (std::uint32_t k = 0; k <= n; ++k) start[k] = k;
    for (std::uint32_t k = 0; k + 1 < n; ++k) pair[k] = joined_rank(k, k + 2);
    while (parts > 1) {
        std::uint32_t best = NO_RANK;
        std::uint32_t at = 0;
        // Strict < keeps the first of equal ranks, so ties merge leftmost first.
        for (std::uint32_t k = 0; k + 1 < parts; ++k) {
            if (pair[k] < best) {
                best = pair[k];
                at = k;
            }
        }
        // No adjacent pair forms a token any more, so the remaining parts are the count.
        if (best == NO_RANK) break;
        // Part at+1 joins part at: drop its start and its pair.
        for (std::uint32_t k = at + 1; k < parts; ++k) start[k] = start[k + 1];
        for (std::uint32_t k = at + 1; k + 1 < parts - 1; ++k) pair[k] = pair[k + 1];
        --parts;
        // Only the merged part's pairs with its new follower and with its predecessor change;
        // every other pair rank stays valid.
        if (at + 1 < parts) pair[at] = joined_rank(start[at], start[at + 2]);
        if (at > 0) pair[at - 1] = joined_rank(start[at - 1], start[at + 1]);
    }
    return parts;
}

std::size_t BpeRanks::count_piece(std::string_view piece) const {
    const std::size_t n = piece.size();
    // An empty piece counts 0 and one byte counts 1, since parse required every byte to have a
    // rank.
    if (n <= 1) return n;
    if (rank(piece)) return 1;
    if (n <= SHORT_PIECE_BYTES) return count_short_piece(piece);

    // thread_local keeps the buffers between calls of one thread without sharing them across
    // threads, so concurrent counts need no lock.
    thread_local MergeScratch s;
    s.end.resize(n);
    s.next.resize(n);
    s.prev.resize(n);
    s.pair_rank.resize(n);
    s.heap.clear();

    // The part at `start` joined with its follower spans [start, end[follower]); a part with no
    // follower has no pair.
    const auto pair_rank_at = [&](std::uint32_t start) -> std::uint32_t {
        const std::uint32_t follower = s.next[start];
        if (follower >= n) return NO_RANK;
        const std::optional<std::uint32_t> r = rank(piece.substr(start, s.end[follower] - start));
        return r ? *r : NO_RANK;
    };
    for (std::uint32_t k = 0; k < n; ++k) {
        s.end[k] = k + 1;
        s.next[k] = k + 1;
        s.prev[k] = k == 0 ? NO_RANK : k - 1;
    }
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
        s.pair_rank[k] = pair_rank_at(k);
        if (s.pair_rank[k] != NO_RANK) s.heap.push_back((std::uint64_t{s.pair_rank[k]} << 32) | k);
    }
    s.pair_rank[n - 1] = NO_RANK;
    // With std::greater the heap pops the smallest key: the lowest rank and, among equal ranks,
    // the smallest start, matching the leftmost rule of count_short_piece.
    const auto later = std::greater<std::uint64_t>();
    std::make_heap(s.heap.begin(), s.heap.end(), later);

    std::size_t parts = n;
    while (!s.heap.empty()) {
        std::pop_heap(s.heap.begin(), s.heap.end(), later);
        const std::uint64_t top = s.heap.back();
        s.heap.pop_back();
        const auto start = static_cast<std::uint32_t>(top & 0xFFFFFFFFu);
        const auto r = static_cast<std::uint32_t>(top >> 32);
        // A part's pair only ever grows, and a rank names one byte string, so
        // an entry whose rank is no longer its start's pair rank is stale.
        if (s.pair_rank[start] != r) continue;
        const std::uint32_t follower = s.next[start];
        // The follower's span and link pass to `start`; its own heap entries become stale because
        // its pair_rank is set to NO_RANK.
        s.end[start] = s.end[follower];
        s.next[start] = s.next[follower];
        s.pair_rank[follower] = NO_RANK;  // the follower no longer starts a part
        if (s.next[start] < n) s.prev[s.next[start]] = start;
        --parts;
        s.pair_rank[start] = pair_rank_at(start);
        if (s.pair_rank[start] != NO_RANK) {
            s.heap.push_back((std::uint64_t{s.pair_rank[start]} << 32) | start);
            std::push_heap(s.heap.begin(), s.heap.end(), later);
        }
        // The predecessor's pair now reaches into the grown part, so it is recomputed and pushed
        // again.
        const std::uint32_t before = s.prev[start];
        if (before != NO_RANK) {
            s.pair_rank[before] = pair_rank_at(before);
            if (s.pair_rank[before] != NO_RANK) {
                s.heap.push_back((std::uint64_t{s.pair_rank[before]} << 32) | before);
                std::push_heap(s.heap.begin(), s.heap.end(), later);
            }
        }
    }
    // A long piece's buffers are not kept alive in every request thread.
    if (n > (1u << 16)) s = MergeScratch{};
    return parts;
}

}  // namespace veltrani::budget
