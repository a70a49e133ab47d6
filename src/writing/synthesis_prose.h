// Pinpoint corrections of a synthesis draft: the structuring answer may list
// sentences where the draft hardened an estimate or a conditional effect into
// a realised one, and the service replaces exactly those passages. A list is
// applied whole or not at all: any correction that cannot be placed exactly
// once rejects the chapter. Pure functions over their arguments; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::writing {

inline constexpr std::size_t MAX_PROSE_EDITS = 12;
inline constexpr std::size_t MIN_BEFORE_CHARS = 20;
inline constexpr std::size_t MAX_BEFORE_CHARS = 1800;
inline constexpr std::size_t MIN_AFTER_CHARS = 20;
inline constexpr std::size_t MAX_AFTER_CHARS = 2400;

inline constexpr std::string_view PROSE_EDITS_REJECTED =
    "Synteesitekstin täsmäkorjausta ei voitu kohdistaa luotettavasti. Aiempi analyysi säilyy; "
    "uutta analyysiä ei tallennettu.";

// The answer schema of the `prose_edits` field (strict objects, every field
// required).
const common::ordered_json& prose_edits_schema();

// The Finnish instruction appended to the structuring system text while
// corrections are on.
std::string_view prose_edits_guidance();

// The draft with every correction of `edits` applied. `derived_sources` is the
// list of derived-source objects whose non-empty text `id` a correction must
// name. Throws sources::SourceError(PROSE_EDITS_REJECTED) when the value is not
// a list of valid, uniquely placed, non-overlapping corrections; then nothing
// is applied.
std::string apply_prose_edits(std::string_view draft, const common::ordered_json& edits,
                              const common::ordered_json& derived_sources);

}  // namespace veltrani::writing
