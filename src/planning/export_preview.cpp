/*
 * Reduces the layout reader's header preview of a table's first blocks to two flags that say
 * whether the table has a comment column and whether it has any other column.
 */
#include "planning/export_preview.h"

#include "calculations/survey_layout.h"

namespace veltrani::planning {

std::optional<ExportSummary> preview_export_summary(
    std::span<const sources::SourceBlock* const> table_blocks) {
    const auto schema = calculations::preview_export_header(table_blocks);
    if (!schema) return std::nullopt;
    ExportSummary summary;
    for (const auto& column : schema->columns) {
        // Each column sets exactly one flag, and an empty column list leaves both flags false.
        if (column.free_text_kind) {
            summary.open = true;
        } else {
            summary.categorical = true;
        }
    }
    return summary;
}

}  // namespace veltrani::planning
