/*
 * Builds SourceBlock records from JSON, member by member, through two lenient readers: text_of
 * fills the text members and ordinal_of fills the ordinal. source_blocks_from_json applies the
 * same reading to each element of a list.
 */
#include "sources/roles/block_records.h"

#include <limits>

namespace veltrani::sources {
namespace {

using common::ordered_json;

// A string member is returned as it is. Any other non-null value is converted by
// common::text_form.
std::string text_of(const ordered_json& object, const char* key) {
    if (!object.is_object()) return "";
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    return common::text_form(*found);
}

std::int64_t ordinal_of(const ordered_json& object) {
    if (!object.is_object()) return 0;
    const auto found = object.find("ordinal");
    if (found == object.end()) return 0;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    // Floating-point, text and any other values give 0, so an ordinal written as the string "3"
    // counts as 0.
    return 0;
}

}  // namespace

SourceBlock source_block_from_json(const ordered_json& value) {
    SourceBlock block;
    block.locator = text_of(value, "locator");
    block.text = text_of(value, "text");
    block.kind = text_of(value, "kind");
    block.source_id = text_of(value, "source_id");
    block.name = text_of(value, "name");
    block.path = text_of(value, "path");
    block.content_hash = text_of(value, "content_hash");
    block.extraction_version = text_of(value, "extraction_version");
    block.id = text_of(value, "id");
    block.ordinal = ordinal_of(value);
    return block;
}

// Reserves once for the list size. Each element yields exactly one block whether it is an object
// or not, so a non-object element becomes a block with all texts empty and ordinal 0.
std::vector<SourceBlock> source_blocks_from_json(const ordered_json& list) {
    std::vector<SourceBlock> blocks;
    if (!list.is_array()) return blocks;
    blocks.reserve(list.size());
    for (const ordered_json& item : list) blocks.push_back(source_block_from_json(item));
    return blocks;
}

}  // namespace veltrani::sources
