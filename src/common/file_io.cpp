/*
 * Reads a descriptor to its end under a size bound, either sequentially or by positional reads
 * from offset zero. Both public functions hand read_bounded a small lambda, so buffer growth,
 * interruption retries and the over-bound check live in one place.
 */
#include "common/file_io.h"

#include <algorithm>
#include <cstdint>

namespace veltrani::common {
namespace {

// Floor for the first buffer, so an expected size of 0 (nothing known) still starts at 4096 bytes.
constexpr std::size_t FIRST_BUFFER_MIN = 4096;

// `read_at(destination, count, offset)` is read() or pread() at `offset`.
template <typename ReadAt>
BoundedRead read_bounded(std::size_t max_bytes, std::size_t expected_size, ReadAt&& read_at) {
    // One byte past the bound tells a file over it from one exactly at it.
    const std::size_t cap = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
    BoundedRead out;
    std::string& data = out.bytes;
    // One past the expected size, so content of exactly that size ends on a zero read with no
    // resize.
    const std::size_t first = std::min(expected_size, max_bytes) + 1;
    data.resize(std::min(cap, std::max(first, FIRST_BUFFER_MIN)));
    std::size_t have = 0;
    while (true) {
        if (have == data.size()) {
            if (have >= cap) break;
            // Doubles until doubling would pass cap, then jumps to cap, so at most max_bytes + 1
            // bytes are ever held.
            data.resize(data.size() > cap / 2 ? cap : data.size() * 2);
        }
        // The running count doubles as the offset, so the pread variant reads 0, then where the
        // last read stopped.
        const ssize_t n = read_at(data.data() + have, data.size() - have, have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {BoundedReadStatus::failed, {}};
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > max_bytes) return {BoundedReadStatus::too_large, {}};
    data.resize(have);
    return out;
}

}  // namespace

BoundedRead read_to_end(int fd, std::size_t max_bytes, std::size_t expected_size) {
    return read_bounded(max_bytes, expected_size, [fd](char* to, std::size_t count, std::size_t) {
        return ::read(fd, to, count);
    });
}

BoundedRead read_from_start(int fd, std::size_t max_bytes, std::size_t expected_size) {
    return read_bounded(max_bytes, expected_size,
                        [fd](char* to, std::size_t count, std::size_t offset) {
                            return ::pread(fd, to, count, static_cast<off_t>(offset));
                        });
}

}  // namespace veltrani::common
