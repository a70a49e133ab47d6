// Entry points of the Office Open XML readers (word-processing documents,
// presentations, workbooks), called by extract_document() after the archive
// safety checks. Each reads the opened package and writes its blocks and
// warnings into the accumulator; a reader stops by throwing ExtractionFailure
// (its fixed diagnostic), EncryptedInput or MalformedInput, and the blocks it
// added so far stay in the result.
//
// Stateless; safe to run concurrently on different archives and accumulators.
#pragma once

#include "sources/extraction/office_package.h"
#include "sources/extraction/result_accumulator.h"

namespace veltrani::sources {

void read_docx(const OfficePackage& archive, ResultAccumulator& result);
void read_pptx(const OfficePackage& archive, ResultAccumulator& result);
void read_xlsx(const OfficePackage& archive, ResultAccumulator& result);

}  // namespace veltrani::sources
