// The report outline: the front end's metadata about the whole report (every
// chapter's questions, criteria, chosen methods, whether it has text, and what
// its saved analysis and table update declared). normalize_report_outline
// checks this untrusted value against a strict allow-list and returns a fresh
// version-1 outline whose `revision` is recomputed from its content, so
// normalising a normalised outline gives the same bytes. Unknown members are
// dropped at every level, and no text is shortened: a value over its limit is
// refused with a SourceError. Pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace veltrani::introduction {

inline constexpr std::size_t MAX_CHAPTERS = 300;
inline constexpr std::size_t MAX_OUTLINE_CHARS = 1000000;

// Method codes an outline may carry, in the order they are listed.
inline constexpr std::array<std::string_view, 6> METHOD_CODES{
    "survey", "workshop", "interviews", "statistics", "document_analysis", "literature_review"};

// Null for null; otherwise the normalised outline {version, chapters,
// revision}, or a SourceError with the Finnish message of the first fault.
common::ordered_json normalize_report_outline(const common::ordered_json& value);

// The revision of an outline: lower-case hexadecimal SHA-256 of the canonical
// JSON (sorted keys, compact, non-ASCII as is) of {"version", "chapters"}.
std::string outline_revision(const common::ordered_json& chapters);

}  // namespace veltrani::introduction
