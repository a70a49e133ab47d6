// Document extraction: reads one local file (text, Markdown, CSV, PDF, DOCX,
// PPTX, XLSX) into an ordered list of located text blocks. Every outcome is an
// ExtractionResult: no failure escapes, warnings are fixed texts that never
// carry source text, and every limit that stops reading is reported.
//
// Stateless; any number of extractions may run at once on different threads.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::sources {

struct ExtractedBlock {
    std::string locator;  // where the text stands in the file ("row 3, columns A-D")
    std::string text;     // UTF-8, possibly empty
    std::string kind;     // "text", "paragraph", "heading", "table", "chart" or "page"

    bool operator==(const ExtractedBlock&) const = default;
};

struct ExtractionResult {
    // "read", "partial", "needs_ocr", "encrypted", "unsupported" or "error"
    std::string status;
    std::vector<ExtractedBlock> blocks;  // reading order; the index is the ordinal
    std::vector<std::string> warnings;   // distinct, in order of first occurrence
};

// Limits. Character counts are Unicode code points.
inline constexpr std::size_t MAX_INPUT_BYTES = 67'108'864;
inline constexpr std::size_t MAX_ARCHIVE_BYTES = 268'435'456;
inline constexpr std::size_t MAX_MEMBER_BYTES = 33'554'432;
inline constexpr std::size_t MAX_ARCHIVE_MEMBERS = 10'000;
inline constexpr std::size_t MAX_OUTPUT_CHARS = 33'554'432;
inline constexpr std::size_t MAX_BLOCKS = 100'000;
inline constexpr std::size_t MAX_GRID_CELLS = 2'000'000;
inline constexpr std::size_t MAX_PDF_PAGES = 10'000;
inline constexpr std::size_t CHUNK_CHARS = 2'500;
inline constexpr std::size_t CHUNK_OVERLAP = 160;

// Compared with the file's last suffix in lower case.
inline constexpr std::array<std::string_view, 7> SUPPORTED_SUFFIXES = {
    ".md", ".txt", ".csv", ".pdf", ".docx", ".pptx", ".xlsx"};

bool is_supported_suffix(std::string_view lower_suffix);

// Reads and extracts one file. Never throws.
ExtractionResult extract_document(const std::filesystem::path& path);

// The same for a file the caller has already opened (read from its start;
// the descriptor stays open): `path` only gives the suffix. Lets a caller
// that opened the file safely, without following links, read exactly that
// file. Never throws.
ExtractionResult extract_open_file(int fd, const std::filesystem::path& path);

// The same extraction over bytes already in memory, as if they were the
// contents of a regular file with the given suffix (lower case, with the dot).
// Used by fuzzing and tests; never throws.
ExtractionResult extract_bytes(std::string_view suffix, std::string_view data);

// The stored record of a result: {"status", "blocks": [{"locator", "text",
// "kind"}...], "warnings"}, the form the catalog keeps.
common::ordered_json to_json(const ExtractionResult& result);

}  // namespace veltrani::sources
