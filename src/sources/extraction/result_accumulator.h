// The result accumulator every extraction reader writes into: blocks in
// reading order, distinct warnings, an `incomplete` flag and the running
// character count. add() chunks long texts and enforces MAX_OUTPUT_CHARS and
// MAX_BLOCKS by throwing ExtractionFailure (blocks added so far stay).
//
// Not thread-safe: one accumulator belongs to one extraction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {

inline constexpr std::string_view OUTPUT_LIMIT_MESSAGE =
    "Extracted text exceeds MAX_OUTPUT_CHARS; remaining content was not read.";
inline constexpr std::string_view BLOCK_LIMIT_MESSAGE =
    "Block count exceeds MAX_BLOCKS; remaining content was not read.";

class ResultAccumulator {
  public:
    // Adds one logical block (valid UTF-8 text), split into chunks with
    // "; chars a-b" locator suffixes when it is longer than CHUNK_CHARS.
    // Throws ExtractionFailure when a limit is reached: the output limit is
    // checked before any of the text is added, the block limit before each chunk.
    void add(std::string_view locator, std::string_view text, std::string_view kind);

    // Appends the message unless already present; `incomplete` marks content as
    // missing (pass false for an informational warning).
    void warn(std::string_view message, bool incomplete = true);

    // The finished record. Without a status: "partial" when incomplete, else
    // "read". Moves the blocks and warnings out; the accumulator is then empty.
    ExtractionResult finish(std::optional<std::string_view> status = std::nullopt);

    std::size_t block_count() const { return blocks_.size(); }
    std::size_t size() const { return size_; }  // characters added, overlap not counted
    bool incomplete() const { return incomplete_; }
    const std::vector<ExtractedBlock>& blocks() const { return blocks_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    std::vector<ExtractedBlock> blocks_;
    std::vector<std::string> warnings_;
    std::unordered_set<std::string> warning_set_;  // a PDF may warn once per page
    bool incomplete_ = false;
    std::size_t size_ = 0;
};

}  // namespace veltrani::sources
