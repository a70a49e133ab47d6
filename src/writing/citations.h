// The citation vocabulary of model answers: which tokens count as source
// references. A citation is "E-" or "CALC-" followed by characters of
// [A-Za-z0-9_-] ending in one of [A-Za-z0-9_], or "E" followed by ASCII
// digits, standing as a whole word: no word character (Unicode letter,
// number or "_") directly before or after it. One left-to-right scan takes
// the longest token at each start and never overlaps ("CALC-E-1" is one
// token; "E-ab-cä" gives "E-ab"; "E-abc" never yields "E-ab").
//
// Answers are searched in their decoded strings and object keys, never in
// escaped JSON text (an escaped line break would glue "n" to the next token).
// Linear in the text, no recursion over nesting. Pure and thread-safe.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::writing {

using CitationSet = std::set<std::string, std::less<>>;

// Calls `found` for every citation token of `text` in order of appearance.
void for_each_citation(std::string_view text, const std::function<void(std::string_view)>& found);

// All citation tokens of a text.
CitationSet citation_ids(std::string_view text);
inline CitationSet citation_ids(const std::string& text) {
    return citation_ids(std::string_view(text));
}
inline CitationSet citation_ids(const char* text) { return citation_ids(std::string_view(text)); }

// All citation tokens of a value: a string's own text, every string and key
// inside arrays and objects, and the text form of other scalars.
CitationSet citation_ids(const common::ordered_json& value);
CitationSet citation_ids(const common::json& value);

// Whether `text` (or any string or key inside `value`) cites a token that is
// not in `allowed`; the first such token goes to `unknown` when given.
bool find_unknown_citation(std::string_view text, const CitationSet& allowed,
                           std::string* unknown = nullptr);
inline bool find_unknown_citation(const std::string& text, const CitationSet& allowed,
                                  std::string* unknown = nullptr) {
    return find_unknown_citation(std::string_view(text), allowed, unknown);
}
bool find_unknown_citation(const common::ordered_json& value, const CitationSet& allowed,
                           std::string* unknown = nullptr);

}  // namespace veltrani::writing
