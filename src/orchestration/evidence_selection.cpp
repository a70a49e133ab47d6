/*
 * Selects cited evidence in two steps. collect_evidence_ids gathers the identifiers named by key
 * points, and filter_evidence_list looks up the evidence items for an allowed identifier list;
 * both compare identifiers by common::text_form.
 */
#include "orchestration/evidence_selection.h"

#include <unordered_map>
#include <unordered_set>

#include "common/text.h"

namespace veltrani::orchestration {

using common::ordered_json;

std::vector<std::string> collect_evidence_ids(const ordered_json& points) {
    std::vector<std::string> ids;
    if (!points.is_array()) return ids;
    std::unordered_set<std::string> seen;
    for (const ordered_json& point : points) {
        if (!point.is_object()) continue;
        const auto list = point.find("evidence_ids");
        if (list == point.end() || !list->is_array()) continue;
        for (const ordered_json& id : *list) {
            if (id.is_null() || id.is_structured()) continue;
            std::string text = common::text_form(id);
            if (common::is_blank(text)) continue;
            // seen spans all points, so an id repeated in a later point keeps the position of its
            // first appearance.
            if (seen.insert(text).second) ids.push_back(std::move(text));
        }
    }
    return ids;
}

ordered_json filter_evidence_list(const ordered_json& evidence, const ordered_json& allowed,
                                  std::int64_t limit) {
    ordered_json out = ordered_json::array();
    if (!evidence.is_array() || !allowed.is_array() || evidence.empty() || allowed.empty() ||
        limit <= 0)
        return out;
    std::unordered_map<std::string, const ordered_json*> by_id;
    for (const ordered_json& item : evidence) {
        if (!item.is_object()) continue;
        const auto id = item.find("id");
        if (id == item.end()) continue;
        by_id[common::text_form(*id)] = &item;  // a later item with the same id wins
    }
    std::unordered_set<std::string> emitted;
    for (const ordered_json& wanted : allowed) {
        // The limit is checked before each lookup, and only matches are counted. With allowed
        // ["a","b","a","c"], limit 2 and items for a and c, b misses, the second a is skipped by
        // emitted, and the result is [a, c].
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
        const std::string key = common::text_form(wanted);
        const auto hit = by_id.find(key);
        if (hit == by_id.end() || !emitted.insert(key).second) continue;
        out.push_back(*hit->second);
    }
    return out;
}

}  // namespace veltrani::orchestration
