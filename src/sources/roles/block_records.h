// SourceBlock records read back from JSON that came from outside (the
// diagnostic command's input, stored corpora). Reading is lenient and never
// throws: an absent or null member is the empty text, any other non-text
// value its text form, and an ordinal that is not an integer counts as 0.
// Pure functions; safe on any thread.
#pragma once

#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::sources {

SourceBlock source_block_from_json(const common::ordered_json& value);
// Every element of a JSON list (a non-list gives no blocks).
std::vector<SourceBlock> source_blocks_from_json(const common::ordered_json& list);

}  // namespace veltrani::sources
