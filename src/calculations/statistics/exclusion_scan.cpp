/*
 * Works out which source ids must be excluded as raw data. After checking that the corpus and
 * inventories are complete and within limits, it registers each inventory file in a union-find,
 * joining ids through content hashes and duplicate_of links, and marks files whose name or folder
 * matches as candidates. It then registers each block's source the same way and classifies blocks
 * not yet excluded by folder text, table file name or raw-data pattern, counting them against
 * block and character limits. Candidacy spreads to every id joined to a candidate; the list is
 * then sorted and refused whole if its JSON is too large. A failure returns an empty list with the
 * Failure.
 */
#include "calculations/statistics/exclusion_scan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "calculations/statistics/raw_data_patterns.h"
#include "common/text.h"

namespace veltrani::calculations::statistics {
namespace {

// Union-find over ids and content hashes, so that candidacy spreads to every
// source sharing content with a candidate.
class Closure {
  public:
    // The "i:" and "h:" prefixes keep an id and a hash with the same text as separate nodes.
    void link(const std::string& id, const std::string& other_key) {
        unite(node("i:" + id), node(other_key));
    }
    void link_hash(const std::string& id, const std::string& hash) {
        // An empty hash is ignored; otherwise every entry with an empty hash would be joined into
        // one set.
        if (hash.empty()) return;
        link(id, "h:" + hash);
        // The digest without the catalog's name suffix: the same bytes under
        // another extension are the same content.
        if (hash.size() > 64) link(id, "h:" + hash.substr(0, 64));
    }
    // Registers an id with no links, so spread can still return it when it is itself a seed.
    void add_id(const std::string& id) { node("i:" + id); }

    // Every id in a set that holds one of `seeds`.
    std::vector<std::string> spread(const std::unordered_set<std::string>& seeds) {
        std::unordered_set<std::size_t> roots;
        // A seed that was never registered becomes a new node here, so it is still returned.
        for (const std::string& seed : seeds) roots.insert(find(node("i:" + seed)));
        std::vector<std::string> out;
        // The order follows the hash map, so the caller sorts.
        for (const auto& [key, index] : nodes_) {
            if (key.starts_with("i:") && roots.contains(find(index))) out.push_back(key.substr(2));
        }
        return out;
    }

  private:
    // A new node's index is its position in parent_, and it starts as its own root.
    std::size_t node(const std::string& key) {
        const auto [it, inserted] = nodes_.emplace(key, parent_.size());
        if (inserted) parent_.push_back(parent_.size());
        return it->second;
    }
    std::size_t find(std::size_t x) {
        while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
        return x;
    }
    void unite(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

    std::unordered_map<std::string, std::size_t> nodes_;
    std::vector<std::size_t> parent_;
};

// A metadata member: a text within `max` code points.
std::optional<Failure> check_text(const TextRef& ref, std::size_t max) {
    if (!ref.is_text()) return refusal("invalid_input", METADATA_TYPE_MESSAGE);
    // A text has no more code points than bytes, so the code-point count runs only when the byte
    // size exceeds `max`; with max 10, a 12-byte text of six 2-byte characters is counted as 6 and
    // passes.
    if (ref.text->size() > max && common::code_point_count(*ref.text) > max)
        return limit_failure(METADATA_LENGTH_MESSAGE);
    return std::nullopt;
}

ScanOutcome failed(Failure failure) { return ScanOutcome{{}, std::move(failure)}; }

}  // namespace

ScanOutcome scan_exclusions(const Request& request) {
    if (!request.blocks_list || !request.inventories_list) {
        return failed(refusal("invalid_input",
                              "Cannot establish raw-data exclusions without the full corpus and "
                              "inventories."));
    }
    // The declared counts are checked before anything is iterated.
    if (request.block_references > MAX_CORPUS_BLOCK_REFERENCES ||
        request.inventory_count > MAX_INVENTORY_FILES) {
        return failed(limit_failure("Raw-data exclusion scan exceeds input collection limits."));
    }
    std::unordered_set<std::string> candidates;
    Closure closure;
    std::size_t files = 0;
    // This first pass only checks the shape of each inventory and sums the file counts, so an
    // oversized request is refused before any entry is processed.
    for (const InventoryRef& inventory : request.inventories) {
        if (!inventory.object || !inventory.files_list) {
            return failed(refusal("unknown_completeness",
                                  "Full inventories are required for raw-data exclusions."));
        }
        files += inventory.files.size();
        if (files > MAX_INVENTORY_FILES)
            return failed(limit_failure("Raw-data exclusion scan exceeds MAX_INVENTORY_FILES."));
    }
    for (const InventoryRef& inventory : request.inventories) {
        for (const EntryRef& entry : inventory.files) {
            if (!entry.object)
                return failed(refusal("invalid_input", "Inventory files must be objects."));
            for (const auto& [ref, max] :
                 {std::pair{&entry.id, MAX_ID_CHARS}, std::pair{&entry.name, MAX_SCAN_NAME_CHARS},
                  std::pair{&entry.path, MAX_SCAN_NAME_CHARS}}) {
                if (auto failure = check_text(*ref, max)) return failed(std::move(*failure));
            }
            const std::string& id = *entry.id.text;
            closure.add_id(id);
            if (entry.content_hash.is_text()) closure.link_hash(id, *entry.content_hash.text);
            // The target is linked by its "i:" key, joining the two ids directly.
            if (entry.duplicate_of.is_text()) closure.link(id, "i:" + *entry.duplicate_of.text);
            if (is_table_file_name(*entry.name.text) ||
                is_survey_folder_text(*entry.path.text, *entry.name.text)) {
                candidates.insert(id);
            }
        }
    }
    std::size_t unclassified = 0;
    std::size_t characters = 0;
    std::unordered_map<std::string, bool> folder_text;  // path + NUL + name
    // These point into the request for the whole call; consecutive blocks with the same source and
    // hash skip registering it again.
    const std::string* last_id = nullptr;
    const std::string* last_hash = nullptr;
    for (const BlockRef& block : request.blocks) {
        if (!block.object) return failed(refusal("invalid_input", "Blocks must be objects."));
        for (const auto& [ref, max] : {std::pair{&block.source_id, MAX_ID_CHARS},
                                       std::pair{&block.name, MAX_SCAN_NAME_CHARS},
                                       std::pair{&block.path, MAX_SCAN_NAME_CHARS}}) {
            if (auto failure = check_text(*ref, max)) return failed(std::move(*failure));
        }
        if (!block.text.is_text()) return failed(refusal("invalid_input", METADATA_TYPE_MESSAGE));
        const std::string& id = *block.source_id.text;
        const std::string* hash = block.content_hash.is_text() ? block.content_hash.text : nullptr;
        // The source counts as unchanged only when the ids match and the hashes are both absent or
        // both present and equal.
        const bool same_source = last_id != nullptr && *last_id == id &&
                                 (hash == nullptr) == (last_hash == nullptr) &&
                                 (hash == nullptr || *hash == *last_hash);
        if (!same_source) {
            closure.add_id(id);
            if (hash != nullptr) closure.link_hash(id, *hash);
            last_id = &id;
            last_hash = hash;
        }
        // Blocks of a source already marked cost no classification and count toward neither
        // MAX_BLOCKS nor MAX_INPUT_CHARS.
        if (candidates.contains(id)) continue;
        // The NUL separator keeps ("ab", "c") and ("a", "bc") as different keys, so each path and
        // name pair is tested once.
        std::string key = *block.path.text;
        key.push_back('\0');
        key += *block.name.text;
        auto cached = folder_text.find(key);
        if (cached == folder_text.end()) {
            cached = folder_text
                         .emplace(std::move(key),
                                  is_survey_folder_text(*block.path.text, *block.name.text))
                         .first;
        }
        if (cached->second) {
            candidates.insert(id);
            continue;
        }
        // Only blocks that reach text classification count here.
        if (++unclassified > MAX_BLOCKS)
            return failed(limit_failure("Unclassified raw-data scan exceeds MAX_BLOCKS."));
        const std::size_t length = common::code_point_count(*block.text.text);
        if (length > MAX_BLOCK_CHARS) return failed(limit_failure(METADATA_LENGTH_MESSAGE));
        characters += length;
        if (characters > MAX_INPUT_CHARS)
            return failed(limit_failure("Raw-data exclusion scan exceeds MAX_INPUT_CHARS."));
        // The costlier text pattern is tried only after folder text and file name fail.
        if (is_table_file_name(*block.name.text) || has_raw_data_pattern(*block.text.text)) {
            candidates.insert(id);
        }
    }
    std::vector<std::string> out = closure.spread(candidates);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    common::ordered_json list = out;
    // The size is measured on the serialized list, and an oversized list is refused whole rather
    // than shortened.
    if (common::spaced_dump(list).size() > MAX_CANDIDATE_BYTES) {
        return failed(limit_failure(
            "Raw-data exclusions exceed MAX_CANDIDATE_BYTES; exclusions were not truncated."));
    }
    return ScanOutcome{std::move(out), std::nullopt};
}

}  // namespace veltrani::calculations::statistics
