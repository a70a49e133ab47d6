// The raw-data exclusion scan: over the whole supplied corpus, before any
// selection, it lists every source that must never reach the model as raw
// text (every CSV and Excel source, every text file in a survey folder, every
// other source whose text shows respondent identifiers, question codes in
// delimited cells or export headers), closed over identical content so that
// a copy filed elsewhere is excluded with its original. An incomplete scan
// lists nothing: the caller then sends no corpus block at all. Pure and
// thread-safe; linear in the corpus text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calculations/statistics/statistics_input.h"
#include "calculations/statistics/statistics_limits.h"

namespace veltrani::calculations::statistics {

struct ScanOutcome {
    std::vector<std::string> candidates;  // sorted, distinct; empty on failure
    std::optional<Failure> failure;
};

ScanOutcome scan_exclusions(const Request& request);

}  // namespace veltrani::calculations::statistics
