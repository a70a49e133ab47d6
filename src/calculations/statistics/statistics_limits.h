// The limits every statistics request is held to, and the failure record of
// a refused or over-limit request. A limit applies to the whole request:
// exceeding one returns no calculation at all, never a first part.
#pragma once

#include <cstddef>
#include <string>

namespace veltrani::calculations::statistics {

inline constexpr const char* VERSION = "1.0.0";
inline constexpr std::size_t MAX_SOURCES = 100;
inline constexpr std::size_t MAX_INVENTORY_FILES = 100000;
inline constexpr std::size_t MAX_BLOCKS = 100000;
inline constexpr std::size_t MAX_CORPUS_BLOCK_REFERENCES = 2000000;
inline constexpr std::size_t MAX_INPUT_CHARS = 33554432;
inline constexpr std::size_t MAX_BLOCK_CHARS = 65536;
inline constexpr std::size_t MAX_TABLE_COLUMNS = 256;
inline constexpr std::size_t MAX_CELLS = 2000000;
inline constexpr std::size_t MAX_QUESTIONS = 2000;
inline constexpr std::size_t MAX_OUTPUT_BYTES = 2097152;
inline constexpr std::size_t MAX_CANDIDATE_BYTES = 524288;
inline constexpr std::int64_t MIN_GROUP_SIZE = 5;
inline constexpr std::size_t MAX_ID_CHARS = 512;
inline constexpr std::size_t MAX_SCAN_NAME_CHARS = 4096;
inline constexpr std::size_t MAX_SELECTED_NAME_CHARS = 512;
inline constexpr std::size_t MAX_METADATA_CHARS = 4096;

inline constexpr const char* LIMIT_SUFFIX =
    " No calculations returned; revise the documented limit or use a smaller complete corpus.";
inline constexpr const char* METADATA_TYPE_MESSAGE = "Expected string metadata or table text.";
inline constexpr const char* METADATA_LENGTH_MESSAGE =
    "Metadata or cell text exceeds its character limit.";

// Whether a positive count may not be released.
inline bool small_count(std::int64_t count) { return count >= 1 && count < MIN_GROUP_SIZE; }

// A refusal of the whole request (`limit` false: status invalid_input with
// `code` as the warning's reason) or an exceeded limit (status
// limit_exceeded; `message` is the limit's own text, without the suffix).
struct Failure {
    bool limit = false;
    std::string code;
    std::string message;
};

inline Failure refusal(std::string code, std::string message) {
    return Failure{false, std::move(code), std::move(message)};
}
inline Failure limit_failure(std::string message) {
    return Failure{true, "limit_exceeded", std::move(message)};
}

}  // namespace veltrani::calculations::statistics
