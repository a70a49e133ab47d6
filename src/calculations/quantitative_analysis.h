// compute_statistics: the one statistics record of the service (the
// calculation envelope). Over the whole supplied corpus it lists every
// source that must never reach the model as raw text; over the selected
// sources it computes suppressed response distributions of whole respondent
// tables and two-header survey exports. No released count is 1-4, directly
// or by subtraction; respondent ids never appear in it. Failures are
// reported inside the envelope, never thrown: a refused request is
// `invalid_input`, an exceeded limit `limit_exceeded` with no results, a
// rejected source one `rejected` result beside the others. Pure and
// thread-safe: any request thread may call it.
#pragma once

#include <span>
#include <string>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::calculations {

// The catalog's records: all blocks of the project, its full inventories
// and the explicitly selected source ids (duplicates collapse).
common::ordered_json compute_statistics(std::span<const sources::SourceBlock> blocks,
                                        std::span<const sources::SourceInventory> inventories,
                                        std::span<const std::string> selected_source_ids);

// The same from JSON of any shape (blocks and inventories should be lists of
// objects, the selection a list of texts); wrong shapes are answered inside
// the envelope.
common::ordered_json compute_statistics(const common::ordered_json& blocks,
                                        const common::ordered_json& inventories,
                                        const common::ordered_json& selected_source_ids);

}  // namespace veltrani::calculations
