#include "sources/office_readers.h"

#include "sources/extraction_failure.h"

namespace veltrani::sources {

// Placeholders until the Office readers land; they fail like any reader that
// cannot read its format.
void read_docx(const SafeArchive&, ResultAccumulator&) {
    throw ExtractionFailure("DOCX extraction is not available.");
}

void read_pptx(const SafeArchive&, ResultAccumulator&) {
    throw ExtractionFailure("PPTX extraction is not available.");
}

void read_xlsx(const SafeArchive&, ResultAccumulator&) {
    throw ExtractionFailure("XLSX extraction is not available.");
}

}  // namespace veltrani::sources
