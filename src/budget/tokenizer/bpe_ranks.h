// A byte-pair-encoding rank table (token bytes -> merge rank) read from the
// usual tiktoken rank-file form ("BASE64 RANK" per line), and the count of
// tokens that byte-pair merging gives for one pre-tokenized piece. Merging
// keeps the pieces in a linked list and the candidate pairs in a heap, so a
// piece of n bytes costs O(n log n) however long it is; pieces of a few dozen
// bytes merge by a plain scan, which is faster at that size.
// Immutable once built: const member functions may be called from any number
// of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace veltrani::budget {

class BpeRanks {
  public:
    // Refusal code "rank_file_invalid" for anything but a well-formed table:
    // every line "BASE64 RANK", no repeated token or rank, tokens of 1 to 256
    // bytes, and every single byte present (so any byte string can be encoded).
    static common::Result<BpeRanks> parse(std::string_view file_bytes);

    std::optional<std::uint32_t> rank(std::string_view token) const;
    std::size_t size() const { return entries_.size(); }
    std::size_t longest_token() const { return longest_; }
    // Bytes held by the table (token bytes, entries and hash slots).
    std::size_t memory_bytes() const;

    // Number of tokens of one piece after byte-pair merging: repeatedly
    // merge the adjacent pair whose joined bytes have the lowest rank (the
    // leftmost one on equal ranks) until no adjacent pair is a token.
    std::size_t count_piece(std::string_view piece) const;

    // A lower bound of count_piece found without merging: every token of a
    // piece that repeats one byte repeats that byte too, so it holds at most
    // as many bytes as the longest such token; any other piece's tokens hold
    // at most the longest token's bytes.
    std::size_t min_tokens(std::string_view piece) const;

  private:
    static constexpr std::size_t SHORT_PIECE_BYTES = 48;
    std::size_t count_short_piece(std::string_view piece) const;

    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t rank;
    };
    std::optional<std::uint32_t> find(std::string_view token) const;

    std::string bytes_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // open addressing: entry index + 1, 0 is empty
    std::uint64_t mask_ = 0;
    std::size_t longest_ = 0;
    std::array<std::uint16_t, 256> longest_run_{};  // longest token that repeats one byte
};

}  // namespace veltrani::budget
