// The PDF reader of extract_document, on poppler-cpp: refuses encrypted
// documents before any page is read, then extracts each page's text as one
// "page N" block. Poppler's own diagnostics never reach standard output.
// Thread-safe: each call opens its own document.
#pragma once

#include <string>
#include <string_view>

#include "sources/extraction/result_accumulator.h"

namespace veltrani::sources {

// Reads the PDF bytes into `result` and returns the status to finish with
// ("read", "partial", "needs_ocr" or "error"). Throws EncryptedInput for an
// encrypted document, MalformedInput ("pdf_...") for one the reader refuses,
// and the accumulator's limit failures.
std::string read_pdf(std::string_view bytes, ResultAccumulator& result);

}  // namespace veltrani::sources
