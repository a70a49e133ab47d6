// The evidence a chapter finally cites: the identifiers its key points name,
// and the evidence items kept for them in the order the caller allows.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace veltrani::orchestration {

inline constexpr std::int64_t DEFAULT_EVIDENCE_LIMIT = 12;

// The `evidence_ids` of each point (an object), in order of first
// appearance, each once. Scalars count by their text form; null, blank
// identifiers and non-scalar elements are skipped.
std::vector<std::string> collect_evidence_ids(const common::ordered_json& points);

// The evidence items (objects with an `id`) named by `allowed`, in the order
// of `allowed`, each identifier once, at most `limit` items; identifiers are
// compared by text form and a later item with the same id wins. Empty when
// either list is empty or the limit is not positive.
common::ordered_json filter_evidence_list(const common::ordered_json& evidence,
                                          const common::ordered_json& allowed,
                                          std::int64_t limit = DEFAULT_EVIDENCE_LIMIT);

}  // namespace veltrani::orchestration
