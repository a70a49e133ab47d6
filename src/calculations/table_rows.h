// Whole table rows rebuilt from the catalog's table-row blocks of one source.
// Reconstruction first proves that the blocks are the complete, current
// extraction (count, ordinals, hashes, limits), then joins chunked rows,
// checking that overlapping chunks agree character by character; any doubt
// is a LayoutError with a fixed reason and message, never a partial row set.
// Also here: the row locator forms and the strict TSV record reader that
// every calculation over table rows shares. Pure and thread-safe; linear in
// the total text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "sources/catalog/source_library.h"

namespace veltrani::calculations {

// Limits the callers pass (characters are code points).
struct ReconstructionLimits {
    std::size_t row_chars = 65536;
    std::size_t blocks = 100000;
    std::size_t total_chars = 33554432;
};

struct LayoutError {
    std::string reason;   // e.g. "chunk_overlap_mismatch"
    std::string message;  // the fixed English message of that check
};
common::ordered_json to_json(const LayoutError& error);  // {"reason", "message"}

// A CSV row ("row 12, columns A-F") or a worksheet row ("sheet 'S'!A3:F3").
struct RowLocator {
    bool worksheet = false;
    std::string sheet;            // the name with doubled quotes undone; "" for CSV
    std::int64_t row = 0;         // first (for CSV the only) row number
    std::int64_t end_row = 0;     // the worksheet range's second row number
    std::size_t last_column = 0;  // 1-based column of the last letter group
};
std::optional<RowLocator> parse_row_locator(std::string_view locator);

// A locator that ends in "; chars S-E": the part before it and the range.
struct ChunkLocator {
    std::string_view base;
    std::size_t start = 0;  // one-based, inclusive, in code points
    std::size_t end = 0;
};
std::optional<ChunkLocator> split_chunk_locator(std::string_view locator);

// Spreadsheet letters of a 1-based column number: 1 "A", 26 "Z", 27 "AA".
std::string column_name(std::size_t number);

// The fields of a text that holds exactly one strict TSV record (tab
// separated, fields opening with a double quote are quoted with doubled
// inner quotes, tabs and line breaks inside quotes kept); nullopt for an
// unterminated quote, characters after a closing quote, a second record or
// the empty text. One line break at the very end is accepted.
std::optional<std::vector<std::string>> parse_tsv_record(std::string_view text);

// One whole row: a copy of its first block with the row locator (no chunk
// suffix) and the joined text, the locators it was built from, in order,
// and whether it came from chunks.
struct LogicalRow {
    sources::SourceBlock block;
    std::vector<std::string> source_locators;
    bool chunked = false;
};
common::ordered_json to_json(const LogicalRow& row);

// The rows of one source in row order, from all of its blocks in any order.
common::Result<std::vector<LogicalRow>, LayoutError> reconstruct_table_rows(
    std::span<const sources::SourceBlock> blocks, const sources::InventoryEntry& entry,
    const ReconstructionLimits& limits = {});

// The same over JSON records from outside: `blocks` should be a list of
// block objects and `entry` an inventory entry object; any other shape is
// refused with the matching reason. Rows are copies of the first block's
// object (every member kept) with "locator" and "text" replaced and
// "source_locators" and "chunked" added.
common::Result<common::ordered_json, LayoutError> reconstruct_table_rows(
    const common::ordered_json& blocks, const common::ordered_json& entry,
    const ReconstructionLimits& limits = {});

namespace detail {

// A source id or content hash as records compare it: a text, or any other
// JSON value (null pointer for an absent or null member).
struct Identity {
    const std::string* text = nullptr;
    const common::ordered_json* other = nullptr;
    bool operator==(const Identity& that) const;
};

// A block as reassembly reads it, borrowed from a typed or a JSON record.
// Non-text members are null pointers.
struct BlockView {
    const std::string* locator = nullptr;
    const std::string* text = nullptr;
    bool is_table = false;
    Identity source_id;
    Identity content_hash;
    bool has_ordinal = false;      // present and not null
    bool ordinal_integer = false;  // an integer (not a boolean or a float)
    std::int64_t ordinal = 0;
    std::size_t index = 0;  // position in the caller's input
};

// One reassembled row in terms of the views it came from.
struct RowParts {
    std::size_t first = 0;  // index of the first block's view
    std::string locator;
    std::string text;
    std::vector<std::string> source_locators;
    bool chunked = false;
};

BlockView view_of(const sources::SourceBlock& block, std::size_t index);
// Any JSON value; a non-object gives a view with nothing set.
BlockView view_of(const common::ordered_json& block, std::size_t index);

// Joins blocks already in order (the shared second half of reconstruction
// and preview).
common::Result<std::vector<RowParts>, LayoutError> reassemble_rows(
    std::span<const BlockView> ordered, std::size_t row_char_limit);

}  // namespace detail

}  // namespace veltrani::calculations
