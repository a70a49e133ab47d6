// The words by which planning documents are recognised (roles, themes, the
// evaluation stem) and the signals that mark a source as respondent or table
// material. Every test reads folded text (planning::fold_key: case-folded,
// decomposed, marks removed), so "Työsuunnitelma" and "TYOSUUNNITELMA" are the
// same. The recognition is a heuristic, not proof of a document's authority.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrani::introduction {

// Bits of a signal mask. Roles in the order they are tried; themes in
// alphabetical order of their names, which is the order of window anchors.
enum SignalBit : std::uint32_t {
    ROLE_PROPOSAL = 1u << 0,
    ROLE_WORKPLAN = 1u << 1,
    ROLE_ASSIGNMENT = 1u << 2,
    THEME_METHODS = 1u << 3,
    THEME_QUESTIONS = 1u << 4,
    THEME_SCOPE = 1u << 5,
    EVALUATION = 1u << 6,
};
inline constexpr std::uint32_t ROLE_BITS = ROLE_PROPOSAL | ROLE_WORKPLAN | ROLE_ASSIGNMENT;
inline constexpr std::uint32_t THEME_BITS = THEME_METHODS | THEME_QUESTIONS | THEME_SCOPE;
inline constexpr std::uint32_t ALL_SIGNAL_BITS = ROLE_BITS | THEME_BITS | EVALUATION;

// The signals found in folded text, in one pass over it; the scan stops early
// once every bit of `wanted` is found.
std::uint32_t text_signals(std::string_view folded, std::uint32_t wanted = ALL_SIGNAL_BITS);

// "proposal", "workplan" or "assignment" for the first role bit set, else "".
std::string_view role_name(std::uint32_t signals);

// The first position (in code points) at which the theme's pattern matches
// a folded text given as code points, or npos.
std::size_t first_theme_match(std::u32string_view folded, SignalBit theme);

// Signals that make a whole source unsafe (respondent or table material).
bool is_table_file_name(std::string_view name);
bool is_table_locator(std::string_view locator);
bool is_respondent_kind(std::string_view kind);
// A respondent-identifier label, a respondent line ("Vastaaja 12:") or an
// open-answer heading ("Avoimet vastaukset:") in folded text.
bool has_respondent_text(std::string_view folded);

}  // namespace veltrani::introduction
