// The report's shared methods-and-material description (`report_context`):
// validation into a normalised `ReportContext` record with a content
// revision, and the fixed Finnish guidance that tells the model to read it
// as context, never as evidence or instructions. No user text is ever put
// into the guidance. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace veltrani::writing {

inline constexpr std::size_t MAX_CONTEXT_CHARS = 20000;
inline constexpr std::size_t MAX_CONTEXT_FIELD_CHARS = 300;
inline constexpr const char* REPORT_CONTEXT_BASIS = "user_report_context";

inline constexpr const char* REPORT_CONTEXT_INVALID = "Virheellinen yhteinen aineistokuvaus.";
inline constexpr const char* REPORT_CONTEXT_CHAPTER_MISSING =
    "Yhteisen aineistokuvauksen lukukytkentä puuttuu.";
inline constexpr const char* REPORT_CONTEXT_TOO_LONG =
    "Yhteinen aineistokuvaus saa olla enintään 20 000 merkkiä.";
inline constexpr const char* REPORT_CONTEXT_ORIGIN_MISSING =
    "Yhteisen aineistokuvauksen alkuperä puuttuu.";
inline constexpr const char* REPORT_CONTEXT_ANALYSIS_INVALID =
    "Virheellinen aineistokuvauksen analyysiversio.";

// The normalised record ({version, chapter{id, title}, text, origin{kind,
// analysis_id}, basis, revision}), or nullopt when there is no usable
// description (null, or a blank text). Throws sources::SourceError with one
// of the five messages above. Normalising a record again gives it back
// unchanged (version, basis and revision are recomputed).
std::optional<common::ordered_json> normalize_report_context(const common::ordered_json& value);

// SHA-256 over the record's five content members with sorted keys, ", " and
// ": " separators and raw UTF-8.
std::string report_context_revision(const common::ordered_json& record_without_revision);

struct Guidance {
    std::string text;                 // ends with one space, or empty
    std::vector<std::string> pieces;  // keys of the joined pieces, in order
};

// The guidance for the chapter being written. A null or absent chapter
// identifier is never the shared chapter; otherwise its text form must equal
// the record's `chapter.id` exactly.
Guidance report_context_guidance(const std::optional<common::ordered_json>& context,
                                 const common::ordered_json& chapter_id);

}  // namespace veltrani::writing
