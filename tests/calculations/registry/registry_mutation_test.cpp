// Property over generated packages: real workbooks with bytes flipped,
// header fields rewritten, data cut or spliced never crash the reader, and
// any package it still accepts has local records that do not overlap
// (re-derived here from the raw bytes, independently of the reader).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "calculations/registry/registry_analysis.h"
#include "calculations/registry/registry_rejection.h"
#include "registry_test_support.h"

namespace veltrani::calculations::registry {
namespace {

std::uint64_t le(const std::string& d, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
}

// True when the local records named by the last end record's directory are disjoint.
bool members_disjoint(const std::string& d) {
    std::size_t eocd = d.size() - 22;
    while (le(d, eocd, 4) != 0x06054b50) --eocd;
    const std::uint64_t count = le(d, eocd + 10, 2);
    std::uint64_t at = le(d, eocd + 16, 4);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t off = le(d, at + 42, 4);
        spans.emplace_back(off,
                           off + 30 + le(d, off + 26, 2) + le(d, off + 28, 2) + le(d, at + 20, 4));
        at += 46 + le(d, at + 28, 2) + le(d, at + 30, 2) + le(d, at + 32, 2);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return false;
    return true;
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string mutate(std::string d, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 4);
    auto pos = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    switch (kind(rng)) {
        case 0:  // flip one byte anywhere
            d[pos(d.size())] ^= static_cast<char>(1u << pos(8));
            break;
        case 1: {  // rewrite a 32-bit field in the central directory or end record
            const std::size_t at = d.size() - 1 - pos(std::min<std::size_t>(d.size(), 1200));
            if (at + 4 <= d.size()) {
                const std::uint32_t v = static_cast<std::uint32_t>(rng());
                for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
            }
            break;
        }
        case 2:  // cut the tail
            d.resize(d.size() - 1 - pos(std::min<std::size_t>(d.size() - 1, 64)));
            break;
        case 3: {  // duplicate a slice in place
            const std::size_t from = pos(d.size());
            const std::size_t len = std::min<std::size_t>(pos(200) + 1, d.size() - from);
            d.insert(pos(d.size()), d.substr(from, len));
            break;
        }
        default:  // small local-offset shifts: point an entry at another record
            for (std::size_t at = d.find("PK\x01\x02");
                 at != std::string::npos && at + 46 <= d.size();
                 at = d.find("PK\x01\x02", at + 4)) {
                if (pos(3) == 0) d[at + 42] = static_cast<char>(d[at + 42] + 1 - pos(3));
            }
    }
    return d;
}

TEST(RegistryMutations, NeverCrashAndNeverAcceptOverlappingMembers) {
    std::mt19937 rng(20261215);
    std::size_t accepted = 0;
    for (const char* name : {"registry_pandas.xlsx", "registry_libreoffice.xlsx",
                             "registry_formula_libreoffice.xlsx"}) {
        const std::string original = read_bytes(testing::registry_fixtures() / name);
        for (int i = 0; i < 400; ++i) {
            std::string bytes = original;
            const int rounds = 1 + static_cast<int>(rng() % 3);
            for (int r = 0; r < rounds; ++r) bytes = mutate(std::move(bytes), rng);
            try {
                const RegistryCounts counts = reduce_registry(bytes);
                ++accepted;
                EXPECT_TRUE(members_disjoint(bytes)) << name << " mutant " << i;
                EXPECT_GT(counts.total, 0u);
            } catch (const Rejection& r) {
                EXPECT_FALSE(r.reason().empty());
            }
        }
    }
    // Some mutants only touch bytes nobody reads (timestamps): they still pass.
    EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace veltrani::calculations::registry
