// The model's view of a calculation envelope: the results that the question
// scopes selected, each built as a new record from an allow-list of fields
// (never tables, file names, locators, header traces or privacy texts), the
// results that were not computed in their short form only, lexically
// prioritised results first, a focus list per question, and policy texts
// shared by several results factored out once. Also the combined shares of
// the two ends of a numbered agreement scale. The envelope and the scopes
// are read, never changed. Pure and thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "common/json.h"

namespace veltrani::calculations {

// The fields a computed result's view may hold, in this order (then
// `question_text`, `category_groups` and `policy_ref`).
inline constexpr std::array<std::string_view, 28> VIEW_FIELDS = {"id",
                                                                 "calculation_id",
                                                                 "source_id",
                                                                 "question",
                                                                 "scope",
                                                                 "status",
                                                                 "calculation",
                                                                 "counts",
                                                                 "distribution",
                                                                 "valid",
                                                                 "missing",
                                                                 "observation_count",
                                                                 "denominator",
                                                                 "formula",
                                                                 "unit",
                                                                 "category_scheme",
                                                                 "population",
                                                                 "missing_policy",
                                                                 "observation_unit",
                                                                 "deduplication_policy",
                                                                 "denominator_policy",
                                                                 "classification_policy",
                                                                 "question_code_origin",
                                                                 "selection_policy",
                                                                 "percentage_policy",
                                                                 "option_label",
                                                                 "response_scale",
                                                                 "category_mapping_policy"};

// The fields that several results may share through one `policy_ref`.
inline constexpr std::array<std::string_view, 10> POLICY_FIELDS = {"formula",
                                                                   "category_scheme",
                                                                   "population",
                                                                   "missing_policy",
                                                                   "deduplication_policy",
                                                                   "denominator_policy",
                                                                   "classification_policy",
                                                                   "question_code_origin",
                                                                   "selection_policy",
                                                                   "percentage_policy"};

// The fields of a result that was not computed.
inline constexpr std::array<std::string_view, 5> SHORT_FIELDS = {"id", "source_id", "question",
                                                                 "status", "reason"};

// {version, status, results, tables: [], analysis_focus?, policies?} for the
// given question scopes (the `questions` of a computed scope, or any list of
// scope records; missing lists count as empty).
common::ordered_json model_statistics(const common::ordered_json& envelope,
                                      const common::ordered_json& question_scopes);

// Up to two groups {categories, count, denominator, percentage}: levels 1
// and 2, and levels 4 and 5, of a computed numbered agreement scale whose
// published counts add up to the denominator. Only published counts are
// added, so no new small count can arise.
common::ordered_json likert_category_groups(const common::ordered_json& result);

}  // namespace veltrani::calculations
