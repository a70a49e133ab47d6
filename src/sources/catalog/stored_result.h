// Reading a stored extraction result (the catalog's JSON of one file's
// ExtractionResult) without building a document tree: a linear scanner that
// keeps the status, the warnings, the block count and, when asked, the
// blocks. Unknown members are skipped; a block member that is not a text is
// left empty; the text must be one well-formed JSON value (UTF-8, nothing
// after it), else the read fails.
//
// Pure functions; any number of reads may run at once on different threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {

// What an inventory entry takes from an extraction result.
struct ExtractionSummary {
    std::string status;
    std::vector<std::string> warnings;
    std::int64_t block_count = 0;
};

// False when the text is not well-formed JSON. With `blocks` null only the
// summary is kept; otherwise the blocks are appended to it in order.
[[nodiscard]] bool read_stored_result(std::string_view text, ExtractionSummary& summary,
                                      std::vector<ExtractedBlock>* blocks);

}  // namespace veltrani::sources
