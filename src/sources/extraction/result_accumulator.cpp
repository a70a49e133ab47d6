/*
 * Collects extracted blocks, distinct warnings and a running code-point count for one extraction,
 * then hands them over in finish(). add() counts the text's code points, checks them against the
 * output limit, and stores the text as one block or as chunks cut by chunk_spans. warn()
 * deduplicates through warning_set_, while warnings_ keeps the order of first occurrence. finish()
 * empties every field, so the same object can start another extraction.
 */
#include "sources/extraction/result_accumulator.h"

#include <algorithm>

#include "sources/extraction/chunking.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/file_status.h"

namespace veltrani::sources {
namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" (C3 A9) gives 1, "ab"
// gives 2.
std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

void ResultAccumulator::add(std::string_view locator, std::string_view text,
                            std::string_view kind) {
    const std::size_t length = count_code_points(text);
    // Written as a subtraction so the test cannot overflow; size_ never passes MAX_OUTPUT_CHARS
    // because it only grows after this check.
    if (length > MAX_OUTPUT_CHARS - size_)
        throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
    size_ += length;
    if (length <= CHUNK_CHARS) {
        if (blocks_.size() >= MAX_BLOCKS) throw ExtractionFailure(std::string(BLOCK_LIMIT_MESSAGE));
        blocks_.push_back({std::string(locator), std::string(text), std::string(kind)});
        return;
    }
    for (const ChunkSpan& span : chunk_spans(text)) {
        if (blocks_.size() >= MAX_BLOCKS) throw ExtractionFailure(std::string(BLOCK_LIMIT_MESSAGE));
        blocks_.push_back(
            {std::string(locator) + chunk_suffix(span),
             std::string(text.substr(span.byte_start, span.byte_end - span.byte_start)),
             std::string(kind)});
    }
}

void ResultAccumulator::warn(std::string_view message, bool incomplete) {
    // emplace reports whether the text was new, so a repeated warning is neither stored twice nor
    // moved to a later position.
    if (warning_set_.emplace(message).second) warnings_.emplace_back(message);
    if (incomplete) incomplete_ = true;
}

ExtractionResult ResultAccumulator::finish(std::optional<std::string_view> status) {
    ExtractionResult result;
    result.status = std::string(
        status ? *status : to_string(incomplete_ ? FileStatus::partial : FileStatus::read));
    result.blocks = std::move(blocks_);
    result.warnings = std::move(warnings_);
    // The moved-from vectors are cleared explicitly because their state after a move is
    // unspecified.
    blocks_.clear();
    warnings_.clear();
    warning_set_.clear();
    incomplete_ = false;
    size_ = 0;
    return result;
}

}  // namespace veltrani::sources
