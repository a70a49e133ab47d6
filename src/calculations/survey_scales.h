// Numbered five-point answer scales in one column: when a column names both
// endpoints of one known scale and every other literal agrees with that
// scale and its written code, the language and format variants of one answer
// ("1 Täysin eri mieltä", "1. täysin eri mieltä.", "1 strongly disagree",
// "1") become one category. Bare numbers never get a meaning on their own,
// and labels are always the fixed texts of the scale table, never a
// respondent's spelling. Pure and thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::calculations {

inline constexpr const char* SCHEME = "source_numbered_likert_v1";
inline constexpr const char* UNKNOWN_CATEGORY = "En osaa sanoa";

struct LikertScale {
    std::string_view id;
    // Accepted wordings of levels 1 to 5, in table order (may be empty).
    std::vector<std::vector<std::string_view>> levels;
};
// agreement, expectations, significance: the order in which they are tried.
const std::vector<LikertScale>& likert_scales();

// {"kind": "likert", "id", "version": 1, "ordered_categories", "basis"}.
struct ScaleDescriptor {
    std::string id;
    std::vector<std::string> ordered_categories;  // five level labels, then "En osaa sanoa"
};
common::ordered_json to_json(const ScaleDescriptor& scale);

struct LikertRecoding {
    std::vector<std::string> values;  // same length and order as the input
    ScaleDescriptor scale;
};
common::ordered_json to_json(const LikertRecoding& recoding);  // {"values", "scale"}

// NFC, trim, lower case, U+2019 as "'", white-space runs as one space, then
// trailing ".", "!" and spaces removed.
std::string normalize_scale_text(std::string_view text);

// The recoded column, or nullopt when no known scale fits every literal.
std::optional<LikertRecoding> numbered_likert(std::span<const std::string> values);
// The same from JSON: a list of texts; anything else is no scale.
std::optional<LikertRecoding> numbered_likert_json(const common::ordered_json& values);

}  // namespace veltrani::calculations
