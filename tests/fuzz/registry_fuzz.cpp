// Fuzzes the registry workbook reader and recipe on raw snapshots. Beyond
// never crashing, an accepted package must have members that do not overlap:
// that is re-derived here from the raw bytes, independently of the reader.
// Seeds: tests/fixtures/registry/*.xlsx and hostile/*.xlsx.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "calculations/registry/registry_analysis.h"
#include "calculations/registry/registry_rejection.h"
#include "fuzz_checks.h"

using namespace veltrani;

namespace {

std::uint32_t le(std::string_view d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
}

// Extents of the local records named by the last end record's directory.
void require_disjoint_members(std::string_view d) {
    fuzzing::require(d.size() >= 22);
    std::size_t eocd = d.size() - 22;
    while (le(d, eocd, 4) != 0x06054b50) {
        fuzzing::require(eocd > 0);
        --eocd;
    }
    const std::uint64_t count = le(d, eocd + 10, 2);
    std::uint64_t at = le(d, eocd + 16, 4);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::uint64_t i = 0; i < count; ++i) {
        fuzzing::require(at + 46 <= d.size());
        const std::uint64_t csize = le(d, at + 20, 4);
        const std::uint64_t off = le(d, at + 42, 4);
        fuzzing::require(off + 30 <= d.size());
        const std::uint64_t start = off;
        const std::uint64_t end = off + 30 + le(d, off + 26, 2) + le(d, off + 28, 2) + csize;
        fuzzing::require(end <= d.size());
        spans.emplace_back(start, end);
        at += 46 + le(d, at + 28, 2) + le(d, at + 30, 2) + le(d, at + 32, 2);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        fuzzing::require(spans[i].first >= spans[i - 1].second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto counts = calculations::registry::reduce_registry(bytes);
        require_disjoint_members(bytes);
        std::uint64_t sum = 0;
        for (const auto n : counts.projects) sum += n;
        fuzzing::require(sum == counts.total && counts.total > 0);
    } catch (const calculations::registry::Rejection& r) {
        fuzzing::require(!r.reason().empty());
    }
    return 0;
}
