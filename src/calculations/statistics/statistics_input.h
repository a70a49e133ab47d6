// The statistics request as the calculation reads it: borrowed views of the
// blocks, inventories and selected source ids, built either from the
// catalog's typed records or from JSON of any shape. A view keeps what was
// wrong with a member (not an object, not a text, not an integer) instead of
// refusing it, so the scan and the calculation can answer each fault in
// their own order with their own reason. Views point into the caller's
// records, which must outlive them. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::calculations::statistics {

// A text member: absent, null, another JSON value, or a text.
struct TextRef {
    const std::string* text = nullptr;
    bool present = false;  // present and not null
    bool is_text() const { return text != nullptr; }
};

struct EntryRef {
    bool object = false;
    TextRef id, name, path, status, content_hash, duplicate_of;
    bool block_count_integer = false;
    std::int64_t block_count = 0;
    bool warnings_list = false;
    std::vector<std::string> warnings;  // text forms
    const sources::InventoryEntry* typed = nullptr;
    const common::ordered_json* json = nullptr;
    // The canonical JSON of the whole entry (to tell differing copies apart).
    std::string canonical() const;
};

struct InventoryRef {
    bool object = false;
    bool files_list = false;
    std::vector<EntryRef> files;
};

struct BlockRef {
    bool object = false;
    TextRef source_id, name, path, locator, text, kind, content_hash;
    bool has_ordinal = false;
    bool ordinal_integer = false;
    std::int64_t ordinal = 0;
};

struct Request {
    bool blocks_list = false;
    bool inventories_list = false;
    bool selection_list = false;
    std::size_t block_references = 0;  // entries of the block list
    std::size_t inventory_count = 0;
    std::vector<BlockRef> blocks;  // empty when the list was over its limit
    std::vector<InventoryRef> inventories;
    std::vector<TextRef> selection;
};

// Views are built only up to `max_blocks` block references and
// `max_inventories` inventories; beyond that only the counts are kept (the
// caller refuses such a request before reading any view).
Request request_view(std::span<const sources::SourceBlock> blocks,
                     std::span<const sources::SourceInventory> inventories,
                     std::span<const std::string> selected, std::size_t max_blocks,
                     std::size_t max_inventories);
Request request_view(const common::ordered_json& blocks, const common::ordered_json& inventories,
                     const common::ordered_json& selected, std::size_t max_blocks,
                     std::size_t max_inventories);

}  // namespace veltrani::calculations::statistics
