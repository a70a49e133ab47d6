// Two-header survey exports: every column of every question group becomes
// one result, without respondent identifiers. Single-select and matrix
// columns release literal answer distributions (numbered scale variants
// pooled per column); explicit multiselect options release selection shares
// over the records that answered the group; comment text is never counted or
// released. Privacy is judged over the whole group, including counts that
// subtraction of released ones would reveal: one small count suppresses
// every column of the group. Pure and thread-safe.
#pragma once

#include <vector>

#include "calculations/statistics/respondent_tables.h"
#include "calculations/survey_layout.h"

namespace veltrani::calculations::statistics {

inline constexpr const char* EXPORT_OMITTED_MESSAGE =
    "Survey column/group omitted; no numeric result released.";

// Results in group order and, within a group, column order.
std::vector<QuestionOutcome> export_results(const ParsedTable& table,
                                            const SurveyExportSchema& schema,
                                            const SourceIdentity& identity);

// The schema entry of `survey_schemas`: the schema's members, then
// `source_id`, `content_hash` and `header_locators`.
common::ordered_json schema_entry(const ParsedTable& table, const SurveyExportSchema& schema,
                                  const SourceIdentity& identity);

}  // namespace veltrani::calculations::statistics
