// Fuzzes the PDF reader (poppler itself is not instrumented; crashes and
// hangs inside it still show).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    veltrani::fuzzing::check_result(veltrani::sources::extract_bytes(".pdf", bytes));
    return 0;
}
