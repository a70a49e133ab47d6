// Decoding of plain-text bytes (text, Markdown, CSV) into UTF-8: UTF-32 and
// UTF-16 by byte-order mark, then strict UTF-8, then Windows-1252, then
// ISO-8859-1. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "sources/extraction/result_accumulator.h"

namespace veltrani::sources {

// Returns the text as valid UTF-8 (valid UTF-8 input is returned in its own
// buffer, without a copy). A fallback decoding adds its informational
// "verify source encoding" warning to `result`. Throws MalformedInput
// ("text_decoding") for malformed UTF-16/UTF-32 and ExtractionFailure when the
// decoded text contains U+0000.
std::string decode_text(std::string bytes, ResultAccumulator& result);

}  // namespace veltrani::sources
