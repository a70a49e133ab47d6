// Fuzzes text decoding, the CSV reader and TSV read-back on every input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "sources/extraction/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    veltrani::fuzzing::check_result(veltrani::sources::extract_bytes(".txt", bytes));
    veltrani::fuzzing::check_result(veltrani::sources::extract_bytes(".csv", bytes));
    // The TSV read-back path with a tab delimiter.
    const veltrani::sources::CsvDialect tsv{"\t", '"', false};
    std::size_t records = 0;
    veltrani::sources::parse_csv_records(bytes, tsv, [&](std::span<const std::string> fields) {
        veltrani::fuzzing::require(!fields.empty());
        ++records;
    });
    veltrani::fuzzing::require(records <= bytes.size() + 1);
    return 0;
}
