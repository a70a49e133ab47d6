// The service's own o200k_base token counter: the encoding's pre-tokenizer
// and byte-pair merging over the rank file that ships in resources/, which is
// verified against a pinned SHA-256 before use. Counts are of ordinary text
// (special-token texts such as "<|endoftext|>" count as the characters they
// are). Any failure or limit gives no count, never a partial one, because a
// short count would under-reserve money.
// An O200kEncoding is immutable once loaded: const calls may run on any
// number of threads at once. shipped_o200k() loads each folder's file once
// per process, thread-safely, and the table then lives until exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "budget/tokenizer/bpe_ranks.h"
#include "common/result.h"

namespace veltrani::budget {

inline constexpr std::string_view O200K_ENCODING_NAME = "o200k_base";
// The rank file's name in the resources folder and the digest of the exact
// file generated from npm tiktoken 1.0.22 (scripts/generate_o200k_ranks.sh).
inline constexpr std::string_view O200K_RANK_FILE = "o200k_base.tiktoken";
inline constexpr std::string_view O200K_RANK_FILE_SHA256 =
    "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d";
// Longest text the counter accepts; larger texts get no count.
inline constexpr std::size_t O200K_MAX_TEXT_BYTES = 64u << 20;

// The encoding the service uses for a model's token estimate; nullopt for a
// model without one. The service keeps its own table: stock tokenizer tables
// do not know the service's models.
std::optional<std::string_view> encoding_for_model(std::string_view model);

struct TokenCount {
    enum class Status { counted, above_limit, refused };
    Status status = Status::refused;
    std::int64_t tokens = 0;  // meaningful only when counted
};

class O200kEncoding {
  public:
    // Reads and verifies the rank file. Refusals: "rank_file_missing",
    // "rank_file_altered" (digest differs), "rank_file_invalid".
    static common::Result<std::unique_ptr<O200kEncoding>> load(const std::filesystem::path& file);
    // The same over bytes already read (the digest is checked all the same).
    static common::Result<std::unique_ptr<O200kEncoding>> from_bytes(std::string_view file_bytes);

    std::string_view name() const { return O200K_ENCODING_NAME; }
    const BpeRanks& ranks() const { return ranks_; }

    // Tokens of `text`. Stops as soon as the count passes `stop_above`
    // (above_limit); refused for invalid UTF-8 or a text over the size limit.
    TokenCount count(std::string_view text,
                     std::int64_t stop_above = std::numeric_limits<std::int64_t>::max()) const;

  private:
    explicit O200kEncoding(BpeRanks ranks) : ranks_(std::move(ranks)) {}
    BpeRanks ranks_;
};

// The verified encoding from `resources_dir`/O200K_RANK_FILE, loaded once per
// folder; nullptr when the file is missing, altered or unreadable (then no
// token estimate is made, so large requests are refused). Never downloads.
const O200kEncoding* shipped_o200k(const std::filesystem::path& resources_dir);

}  // namespace veltrani::budget
