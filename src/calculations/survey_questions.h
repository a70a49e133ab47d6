// Question codes and wording from table headers ("Q1: Kuinka tyytyväinen
// olet?"), and the gate that decides when a result's wording may be shown:
// only when its trace back to the header cell it came from is complete.
// Neither ever fails: anything doubtful answers nullopt, and the caller then
// treats the header as a technical column or the wording as not shown. Pure
// and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::calculations {

inline constexpr std::size_t MAX_LABEL_CHARS = 500;

struct QuestionHeader {
    std::string code;                    // "Q1", always in capitals
    std::optional<std::string> wording;  // trimmed; nullopt for a bare code
};

// A bare code ("Q1", "q12") or a code, a separator (":", "|", "-", "–", "—"
// with optional white space, or white space alone) and wording. Nullopt for
// anything else, and when the wording is longer than 500 characters, holds a
// control character other than tab and line breaks, or names another code
// as a token of its own ("Q1: see Q2").
std::optional<QuestionHeader> parse_header(std::string_view cell);

// Whether `text` holds a question code not joined to a word character on
// either side ("Q2", "(q12)"; not "Q2a" or "XQ2").
bool contains_question_code(std::string_view text);

// The wording to display for one calculation result: its stem, or "stem —
// label" for a column of a survey export, when every origin record agrees
// with the result; nullopt otherwise.
std::optional<std::string> trusted_question_text(const common::ordered_json& result);

}  // namespace veltrani::calculations
