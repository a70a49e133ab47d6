// Splitting of long extracted texts into overlapping chunks. Positions are
// code points of the whole text; a chunk ends just after a line feed when one
// lies in its second half, and consecutive chunks share CHUNK_OVERLAP
// characters. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrani::sources {

// One chunk: code points [start, end) of the text, and the byte range of the
// same characters in its UTF-8 form.
struct ChunkSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t byte_start = 0;
    std::size_t byte_end = 0;
};

// The chunks of a valid UTF-8 text. A text of at most CHUNK_CHARS code points
// (the empty text included) is one span.
std::vector<ChunkSpan> chunk_spans(std::string_view utf8);

// "; chars a-b" for a span (one-based, inclusive).
std::string chunk_suffix(const ChunkSpan& span);

}  // namespace veltrani::sources
