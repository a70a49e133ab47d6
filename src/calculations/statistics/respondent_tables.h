// Respondent tables: one explicit respondent-ID column and question columns
// Q1, Q2, ... (optionally with wording in the header cell), every value a
// literal code of one small family (1-7, 0/1, kyllä/ei/EOS, true/false).
// The schema check refuses everything else rather than guessing; each
// question then becomes a computed distribution, or a suppressed or
// unsupported result that carries no numbers. Respondent ids are checked
// for presence and uniqueness and never copied into any result. Pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calculations/statistics/statistics_tables.h"
#include "common/result.h"

namespace veltrani::calculations::statistics {

inline constexpr const char* QUESTION_OMITTED_MESSAGE =
    "Question omitted: small groups, no valid responses, or unsupported categorical coding; no "
    "numeric result released.";

struct RespondentQuestion {
    std::size_t column = 0;
    std::string code;
    std::optional<std::string> wording;
};

struct RespondentSchema {
    std::size_t id_column = 0;
    std::vector<RespondentQuestion> questions;  // left to right
};

// Header normalisation shared with the version-overlap check: case folded,
// white space, "_" and "-" removed.
std::string normalize_header(std::string_view cell);

// The strict schema of a table whose first row is the header.
common::Result<RespondentSchema, Rejection> respondent_schema(const ParsedTable& table);

// One result, and its table when computed.
struct QuestionOutcome {
    common::ordered_json result;
    std::optional<common::ordered_json> table;
};

std::vector<QuestionOutcome> respondent_results(const ParsedTable& table,
                                                const RespondentSchema& schema,
                                                const SourceIdentity& identity);

}  // namespace veltrani::calculations::statistics
