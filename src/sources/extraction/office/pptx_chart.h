// Reading one native presentation chart into its point records: the chart's
// stored caches (never a rendering or a recalculation) become one JSON
// record per series and point, with the slide's text as unverified context.
// All or nothing: any diagnostic fails the whole chart.
//
// Pure function of the archive's bytes; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sources/extraction/office_package.h"

namespace veltrani::sources {

struct ChartPoint {
    std::string locator;  // "slide S, chart C, series K, point P"
    std::string text;     // the serialised ChartPointRecord
};

struct ChartSource {
    std::size_t slide = 0;
    std::size_t chart = 0;
    // The slide's context text; nullopt when it alone is longer than
    // CHUNK_CHARS, so that no record could hold it.
    std::optional<std::string> slide_context;
    // What the result already holds, for the output limits.
    std::size_t result_blocks = 0;
    std::size_t result_chars = 0;
};

// Reads the chart part `part`. Throws ExtractionFailure with the chart's
// diagnostic, or MalformedInput when the part is not well-formed XML.
std::vector<ChartPoint> read_native_chart(const OfficePackage& archive, const std::string& part,
                                          const ChartSource& source);

}  // namespace veltrani::sources
