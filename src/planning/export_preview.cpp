#include "planning/export_preview.h"

#if __has_include("calculations/survey_layout.h")
#include "calculations/survey_layout.h"
#define VELTRANI_HAS_SURVEY_LAYOUT 1
#endif

namespace veltrani::planning {

#ifdef VELTRANI_HAS_SURVEY_LAYOUT

std::optional<ExportSummary> preview_export_summary(
    std::span<const sources::SourceBlock* const> table_blocks) {
    const auto schema = calculations::preview_export_header(table_blocks);
    if (!schema) return std::nullopt;
    ExportSummary summary;
    for (const auto& column : schema->columns) {
        if (column.free_text_kind) {
            summary.open = true;
        } else {
            summary.categorical = true;
        }
    }
    return summary;
}

bool export_preview_available() { return true; }

#else

// Without the layout reader no table is a recognised export.
std::optional<ExportSummary> preview_export_summary(std::span<const sources::SourceBlock* const>) {
    return std::nullopt;
}

bool export_preview_available() { return false; }

#endif

}  // namespace veltrani::planning
