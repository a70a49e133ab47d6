// Chart excerpts: the stored record of one native chart point (a "chart"
// block) turned into a short publication view for the model, with the
// chart's own wording and, only when it can be derived without guessing, the
// value exactly as the chart displays it. Values are rounded on exact
// decimals, never through binary floating point; anything unsure, malformed
// or hostile gives no value (or the empty view), never an exception.
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::sources {

// Label flags: the value's text form in lower case, "1"/"true" -> true,
// "0"/"false" -> false, anything else (absent values included) -> nullopt.
std::optional<bool> flag(const common::ordered_json& value);

// The displayed value of a parsed chart-point record ("45,7 %", "13", "-0,0"),
// or nullopt when the chart's display cannot be derived: percent-of-total
// labels, axis display units, number formats other than "0", "0.0"..."0.000000"
// with an optional "%", a label format linked to a source format that differs
// from it, values past 10^12, custom label text that disagrees with the value.
std::optional<std::string> reported_value(const common::ordered_json& record);

// The view's JSON text ({"question_context", "result_subject",
// "response_or_series", "related_context", "value_description",
// "reported_value"}, each only when it has a value; ", " and ": " separators,
// non-ASCII as is), or the empty text when the block text is not a JSON
// object or the view would be empty. The technical record is never returned.
std::string chart_publication_excerpt(std::string_view text);

}  // namespace veltrani::sources
