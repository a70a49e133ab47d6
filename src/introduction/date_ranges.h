// Impossible date ranges in writer input: "1.3.2024–31.1.2024" (the end
// before the start) or "31.2.2024 - 5.3.2024" (no such day). Such a range is
// replaced by a fixed marker rather than corrected, because a guessed year or
// day would become a fact in the report. Pure and thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace veltrani::introduction {

inline constexpr const char* REMOVED_DATE_RANGE =
    "[ristiriitainen ajanjakso poistettu; päivämääriä ei saa päätellä]";

// A cleaned copy of `value` (texts rewritten, object keys unchanged) and the
// removed range texts in document order. The input is not changed; the walk
// over the copy keeps its own stack rather than recursing.
std::pair<common::ordered_json, std::vector<std::string>> without_invalid_date_ranges(
    const common::ordered_json& value);

// The same for one text: the cleaned text, with removed ranges appended to `removed`.
std::string without_invalid_date_ranges_in(std::string_view text,
                                           std::vector<std::string>& removed);

}  // namespace veltrani::introduction
