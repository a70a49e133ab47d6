// Which already privacy-checked calculation results belong to each
// evaluation question of a chapter. Q-codes named in a question are literal
// column references and scope it by code; the verified header wording of
// the results supports only conservative lexical matching, which narrows a
// question only when it covers every target completely and unambiguously.
// Survey groups and Likert statements that share a question's vocabulary
// are only brought forward for the model, never claimed as coverage. The
// envelope and the plan are read, never changed. Pure and thread-safe.
#pragma once

#include <string_view>

#include "common/json.h"

namespace veltrani::calculations {

inline constexpr int SCOPE_VERSION = 5;
inline constexpr std::string_view SCOPE_BASIS = "literal_q_codes_or_verified_source_wording";

// Scope modes. Only the two restricted ones narrow the selection.
inline constexpr std::string_view MODE_CODE_RANGE = "all_code_range";
inline constexpr std::string_view MODE_UNLABELLED = "all_unlabelled";
inline constexpr std::string_view MODE_EXPLICIT_CODES = "explicit_q_codes";
inline constexpr std::string_view MODE_UNMAPPED = "all_unmapped";
inline constexpr std::string_view MODE_TEXT_EXCLUSION = "all_text_exclusion";
inline constexpr std::string_view MODE_MISSING_TEXT = "all_missing_question_text";
inline constexpr std::string_view MODE_PARTIAL_TEXT = "all_partial_question_text";
inline constexpr std::string_view MODE_AMBIGUOUS_TEXT = "all_ambiguous_question_text";
inline constexpr std::string_view MODE_SOURCE_TEXT = "source_question_text";
bool is_restricted_mode(std::string_view mode);

// The computed scope of an envelope for a question plan (a list of items
// with `id`, `text` and `criteria` [{"text"}]; an empty or missing plan
// stands for one item with no id and no text):
// {version, basis, registry_results, selected_calculation_ids,
//  selected_results, total_results, questions: [question scope...]}.
// Computed registry results stay selected in every mode: they carry no
// question code, so scoping by code cannot concern them.
common::ordered_json build_scope(const common::ordered_json& envelope,
                                 const common::ordered_json& question_plan);

}  // namespace veltrani::calculations
