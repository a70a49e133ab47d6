// Builds ZIP archives in memory for tests, including hostile ones: members
// may lie about their size or CRC, carry any flag bits or repeat a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrani::testing {

struct ZipMember {
    std::string name;
    std::string data;
    bool deflate = true;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> declared_size;  // default: the real size
    std::optional<std::uint32_t> crc;            // default: the real CRC-32
};

std::string build_zip(const std::vector<ZipMember>& members);

}  // namespace veltrani::testing
