// What the scope and the model view read of one calculation result record:
// whether it is computed, whether it comes from the registry recipe, its
// survey-export parts, and plain member access that is safe on any JSON
// shape. Results without an id or status count as not computed. Pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::calculations {

inline constexpr std::string_view EXPORT_LAYOUT = "survey_two_header_v1";
inline constexpr std::string_view REGISTRY_CALCULATION = "distinct_project_distribution";
inline constexpr std::string_view MULTISELECT_CALCULATION = "multiselect_selection_distribution";
inline constexpr std::string_view DISTRIBUTION_CALCULATION = "response_distribution";

// The member's text, or nullptr when absent or not a text.
const std::string* text_of(const common::ordered_json& record, std::string_view key);
// Whether member `key` is exactly the text `value`.
bool text_is(const common::ordered_json& record, std::string_view key, std::string_view value);
// The member, or a null value when the record is no object or lacks it.
const common::ordered_json& member_or_null(const common::ordered_json& record,
                                           std::string_view key);

// Status "computed" and a non-empty text id.
bool is_computed(const common::ordered_json& result);
// A result of the registry recipe (scope "registry" or its calculation).
bool is_registry_result(const common::ordered_json& result);
// A multiselect column of a survey export.
bool is_export_multiselect(const common::ordered_json& result);
// The `kind` of the result's response scale, when it has one.
const std::string* scale_kind(const common::ordered_json& result);

// A survey-export column whose verified wording is exactly its stem, " — "
// and its column label: the only results that take part in group and
// statement matching.
struct ExportParts {
    std::string stem;
    std::string label;
    std::string group_key;  // source, content hash, header locator, group id, stem
};
std::optional<ExportParts> export_parts(const common::ordered_json& result,
                                        const std::optional<std::string>& wording);

}  // namespace veltrani::calculations
