#include "sources/extraction/chunking.h"

#include <array>

#include "common/text.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {
namespace {

// A line feed in the second half of a chunk ends it early, so chunks tend to
// break between lines rather than inside them.
constexpr std::size_t LINE_BREAK_FROM = CHUNK_CHARS / 2;

}  // namespace

std::vector<ChunkSpan> chunk_spans(std::string_view utf8) {
    const std::size_t total = common::code_point_count(utf8);
    if (total <= CHUNK_CHARS) return {ChunkSpan{0, total, 0, utf8.size()}};

    std::vector<ChunkSpan> spans;
    spans.reserve(total / (CHUNK_CHARS - CHUNK_OVERLAP) + 2);
    // offsets[i] is the byte offset of code point start + i within the chunk
    // being measured; the overlap never reaches back before the chunk start.
    std::array<std::size_t, CHUNK_CHARS + 1> offsets;
    std::size_t start = 0;
    std::size_t byte_start = 0;
    while (true) {
        const std::size_t end_max = std::min(start + CHUNK_CHARS, total);
        const std::size_t width = end_max - start;
        std::size_t at = byte_start;
        std::size_t last_lf = SIZE_MAX;  // relative code point index of the last usable line feed
        for (std::size_t i = 0; i < width; ++i) {
            offsets[i] = at;
            if (utf8[at] == '\n' && i >= LINE_BREAK_FROM) last_lf = i;
            ++at;
            while (at < utf8.size() && common::is_utf8_continuation(utf8[at])) ++at;
        }
        offsets[width] = at;
        std::size_t rel_end = width;
        if (end_max < total && last_lf != SIZE_MAX) rel_end = last_lf + 1;
        const std::size_t end = start + rel_end;
        spans.push_back({start, end, byte_start, offsets[rel_end]});
        if (end == total) break;
        const std::size_t next = std::max(start + 1, end - CHUNK_OVERLAP);
        byte_start = offsets[next - start];
        start = next;
    }
    return spans;
}

std::string chunk_suffix(const ChunkSpan& span) {
    return "; chars " + std::to_string(span.start + 1) + "-" + std::to_string(span.end);
}

}  // namespace veltrani::sources
