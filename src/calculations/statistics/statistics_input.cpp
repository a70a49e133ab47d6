/*
 * Builds the borrowed Request views the statistics calculation reads, from either the catalog's
 * typed records or JSON of any shape. The typed overloads set every shape flag to true because the
 * struct fields always exist. The JSON overloads test each member and record absence, null and
 * wrong type separately, so later checks can pick their own reason. Text pointers aim into the
 * caller's strings or JSON values. Block and inventory lists over their limits keep only their
 * counts.
 */
#include "calculations/statistics/statistics_input.h"

#include <limits>

namespace veltrani::calculations::statistics {

using common::ordered_json;

namespace {

// A typed string is always present and text; the view points at the caller's string and dangles if
// that record is destroyed first.
TextRef text_ref(const std::string& value) { return TextRef{&value, true}; }

// An empty optional reads as absent, the same as a missing JSON member.
TextRef text_ref(const std::optional<std::string>& value) {
    return value ? text_ref(*value) : TextRef{};
}

// A member holding null is still returned, so callers tell an absent key from an explicit null
// themselves.
const ordered_json* member(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Absent and null both leave present false. A non-string value sets present but leaves text null,
// so {"id": 5} gives present true and is_text() false.
TextRef text_ref(const ordered_json& object, const char* key) {
    TextRef out;
    const ordered_json* value = member(object, key);
    if (value == nullptr || value->is_null()) return out;
    out.present = true;
    // get_ref yields a reference into the caller's JSON, so the pointer lives only as long as that
    // document.
    if (value->is_string()) out.text = &value->get_ref<const std::string&>();
    return out;
}

// An integer member (never a boolean or a float); values past int64 are
// clamped, which no count or ordinal can reach.
bool integer_member(const ordered_json& object, const char* key, std::int64_t& out) {
    const ordered_json* value = member(object, key);
    if (value == nullptr) return false;
    // The unsigned test comes first because a JSON integer test also accepts unsigned values, and
    // reading 2^64-1 as int64 would overflow; here it becomes INT64_MAX instead.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        out = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? std::numeric_limits<std::int64_t>::max()
                  : static_cast<std::int64_t>(v);
        return true;
    }
    if (value->is_number_integer()) {
        out = value->get<std::int64_t>();
        return true;
    }
    // Booleans, floats, strings and absent members fail both tests, and out keeps its previous
    // value.
    return false;
}

// Struct fields cannot be missing or mistyped, so the object, block-count and warnings flags are
// set outright; typed is kept for canonical().
EntryRef entry_ref(const sources::InventoryEntry& entry) {
    EntryRef out;
    out.object = true;
    out.id = text_ref(entry.id);
    out.name = text_ref(entry.name);
    out.path = text_ref(entry.path);
    out.status = text_ref(entry.status);
    out.content_hash = text_ref(entry.content_hash);
    out.duplicate_of = text_ref(entry.duplicate_of);
    out.block_count_integer = true;
    out.block_count = entry.block_count;
    out.warnings_list = true;
    out.warnings = entry.warnings;
    out.typed = &entry;
    return out;
}

// The JSON pointer is stored before the object test, so canonical() can still dump an entry that
// is not an object.
EntryRef entry_ref(const ordered_json& entry) {
    EntryRef out;
    out.json = &entry;
    if (!entry.is_object()) return out;
    out.object = true;
    out.id = text_ref(entry, "id");
    out.name = text_ref(entry, "name");
    out.path = text_ref(entry, "path");
    out.status = text_ref(entry, "status");
    out.content_hash = text_ref(entry, "content_hash");
    out.duplicate_of = text_ref(entry, "duplicate_of");
    out.block_count_integer = integer_member(entry, "block_count", out.block_count);
    // Warnings of any JSON type become text forms. A non-array leaves warnings_list false, which
    // read_table refuses as invalid_input.
    if (const ordered_json* warnings = member(entry, "warnings");
        warnings && warnings->is_array()) {
        out.warnings_list = true;
        for (const ordered_json& warning : *warnings)
            out.warnings.push_back(common::text_form(warning));
    }
    return out;
}

BlockRef block_ref(const sources::SourceBlock& block) {
    BlockRef out;
    out.object = true;
    out.source_id = text_ref(block.source_id);
    out.name = text_ref(block.name);
    out.path = text_ref(block.path);
    out.locator = text_ref(block.locator);
    out.text = text_ref(block.text);
    out.kind = text_ref(block.kind);
    out.content_hash = text_ref(block.content_hash);
    out.has_ordinal = true;
    out.ordinal_integer = true;
    out.ordinal = block.ordinal;
    return out;
}

// Unlike entries, block views keep no pointer back to their JSON.
BlockRef block_ref(const ordered_json& block) {
    BlockRef out;
    if (!block.is_object()) return out;
    out.object = true;
    out.source_id = text_ref(block, "source_id");
    out.name = text_ref(block, "name");
    out.path = text_ref(block, "path");
    out.locator = text_ref(block, "locator");
    out.text = text_ref(block, "text");
    out.kind = text_ref(block, "kind");
    out.content_hash = text_ref(block, "content_hash");
    const ordered_json* ordinal = member(block, "ordinal");
    // has_ordinal and ordinal_integer differ for values such as 2.5 or "2": the ordinal is present
    // but not an integer.
    out.has_ordinal = ordinal != nullptr && !ordinal->is_null();
    out.ordinal_integer = integer_member(block, "ordinal", out.ordinal);
    return out;
}

}  // namespace

// A typed entry is serialised through to_json first, so typed and JSON entries are compared
// through the same canonical dump; an empty view yields "".
std::string EntryRef::canonical() const {
    if (typed != nullptr) return common::canonical_dump(sources::to_json(*typed));
    if (json != nullptr) return common::canonical_dump(*json);
    return {};
}

Request request_view(std::span<const sources::SourceBlock> blocks,
                     std::span<const sources::SourceInventory> inventories,
                     std::span<const std::string> selected, std::size_t max_blocks,
                     std::size_t max_inventories) {
    Request out;
    // Typed inputs are always lists, so all three list flags hold.
    out.blocks_list = out.inventories_list = out.selection_list = true;
    out.block_references = blocks.size();
    out.inventory_count = inventories.size();
    // Example: with 100001 blocks and max_blocks 100000, blocks stays empty while block_references
    // keeps 100001 for the caller's refusal.
    if (blocks.size() <= max_blocks) {
        out.blocks.reserve(blocks.size());
        for (const auto& block : blocks) out.blocks.push_back(block_ref(block));
    }
    // Only the number of inventories is limited here; the files inside each inventory are not
    // counted against any limit.
    if (inventories.size() <= max_inventories) {
        for (const auto& inventory : inventories) {
            InventoryRef ref;
            ref.object = ref.files_list = true;
            ref.files.reserve(inventory.files.size());
            for (const auto& entry : inventory.files) ref.files.push_back(entry_ref(entry));
            out.inventories.push_back(std::move(ref));
        }
    }
    // Selected ids are never limited here.
    for (const std::string& id : selected) out.selection.push_back(text_ref(id));
    return out;
}

Request request_view(const ordered_json& blocks, const ordered_json& inventories,
                     const ordered_json& selected, std::size_t max_blocks,
                     std::size_t max_inventories) {
    Request out;
    out.blocks_list = blocks.is_array();
    out.inventories_list = inventories.is_array();
    out.selection_list = selected.is_array();
    // A non-array block list leaves block_references at 0 as well as blocks empty.
    if (out.blocks_list) {
        out.block_references = blocks.size();
        if (blocks.size() <= max_blocks) {
            out.blocks.reserve(blocks.size());
            for (const ordered_json& block : blocks) out.blocks.push_back(block_ref(block));
        }
    }
    if (out.inventories_list) {
        out.inventory_count = inventories.size();
        if (inventories.size() <= max_inventories) {
            for (const ordered_json& inventory : inventories) {
                InventoryRef ref;
                // A non-object inventory is still pushed with its flags false, so the views stay
                // aligned with inventory_count.
                ref.object = inventory.is_object();
                const ordered_json* files = ref.object ? member(inventory, "files") : nullptr;
                ref.files_list = files != nullptr && files->is_array();
                if (ref.files_list) {
                    ref.files.reserve(files->size());
                    for (const ordered_json& entry : *files) ref.files.push_back(entry_ref(entry));
                }
                out.inventories.push_back(std::move(ref));
            }
        }
    }
    if (out.selection_list) {
        for (const ordered_json& id : selected) {
            TextRef ref;
            // A null id has present false; a number has present true but no text.
            ref.present = !id.is_null();
            if (id.is_string()) ref.text = &id.get_ref<const std::string&>();
            out.selection.push_back(ref);
        }
    }
    return out;
}

}  // namespace veltrani::calculations::statistics
