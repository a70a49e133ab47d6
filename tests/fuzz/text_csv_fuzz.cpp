// Fuzzes text decoding and the CSV reader; the first byte picks the path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "sources/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            veltrani::fuzzing::check_result(veltrani::sources::extract_bytes(".txt", bytes));
            break;
        case 1:
            veltrani::fuzzing::check_result(veltrani::sources::extract_bytes(".csv", bytes));
            break;
        default: {
            // The TSV read-back path with a tab delimiter.
            veltrani::sources::CsvDialect tsv{"\t", '"', false};
            std::size_t records = 0;
            veltrani::sources::parse_csv_records(bytes, tsv, [&](std::span<const std::string> f) {
                veltrani::fuzzing::require(!f.empty());
                ++records;
            });
            veltrani::fuzzing::require(records <= bytes.size() + 1);
            break;
        }
    }
    return 0;
}
