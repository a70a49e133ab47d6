// The one question structure signals ask of the survey layout reader: do a
// selected table's first blocks open a recognised two-header survey export,
// and are its columns categorical, comment columns, or both. Kept behind
// this seam so routing depends on nothing else of the layout reader. Pure
// and thread-safe.
#pragma once

#include <optional>
#include <span>

#include "sources/catalog/source_library.h"

namespace veltrani::planning {

struct ExportSummary {
    bool categorical = false;  // some column is not a comment column
    bool open = false;         // some column is a comment column
};

// The summary of a table's blocks in ordinal order, or nullopt when they do
// not open with a recognised export.
std::optional<ExportSummary> preview_export_summary(
    std::span<const sources::SourceBlock* const> table_blocks);

}  // namespace veltrani::planning
