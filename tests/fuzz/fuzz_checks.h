// Invariants every extraction result must keep, checked by the fuzz targets:
// a known status, distinct warnings, valid UTF-8 and chunk-sized blocks.
#pragma once

#include <cstdlib>
#include <set>
#include <string>

#include "common/text.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::fuzzing {

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

inline void check_result(const sources::ExtractionResult& r) {
    static const std::set<std::string> STATUSES = {"read",      "partial",     "needs_ocr",
                                                   "encrypted", "unsupported", "error"};
    require(STATUSES.count(r.status) == 1);
    std::set<std::string> seen;
    for (const auto& w : r.warnings) require(seen.insert(w).second);
    require(r.blocks.size() <= sources::MAX_BLOCKS);
    for (const auto& b : r.blocks) {
        require(common::is_valid_utf8(b.text));
        require(common::code_point_count(b.text) <= sources::CHUNK_CHARS);
    }
    if (r.status == "error" || r.status == "needs_ocr") require(r.blocks.empty());
    if (r.status != "read") require(!r.warnings.empty());
}

}  // namespace veltrani::fuzzing
