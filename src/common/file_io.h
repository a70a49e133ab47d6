// Descriptor-level file primitives: an owning file descriptor, a whole-file
// read with a byte bound, a piecewise read, and a file's modification time
// in nanoseconds. They do no opening policy of their own (flags, links,
// non-blocking), which stays with each caller. Stateless apart from the
// descriptor a UniqueFd owns; a UniqueFd is used by one thread at a time.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrani::common {

// Closes the descriptor it owns (if any, i.e. not negative) when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

enum class BoundedReadStatus { ok, too_large, failed };

struct BoundedRead {
    BoundedReadStatus status = BoundedReadStatus::ok;
    std::string bytes;  // the whole content when ok, else empty
};

// Reads to the end of the file, from the descriptor's current offset; more
// than `max_bytes` (at most one byte more is read) is `too_large`, a failed
// read (other than an interruption) `failed`. `expected_size` (fstat's size,
// say) sizes the first buffer; the content may be shorter or longer.
BoundedRead read_to_end(int fd, std::size_t max_bytes, std::size_t expected_size = 0);

// The same from offset 0 with pread, whatever the descriptor's offset, which
// is left where it was (for a descriptor another reader already went through).
BoundedRead read_from_start(int fd, std::size_t max_bytes, std::size_t expected_size = 0);

// Reads the file from its current offset into `buffer` (whose size is the
// piece size) and hands each piece to `each` (bool(std::string_view)) until
// the end, until `each` returns false, or until a read fails. Returns 0, or
// the errno of the failed read.
template <typename Each>
int for_each_piece(int fd, std::string& buffer, Each&& each) {
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (!each(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return 0;
    }
}

// Modification time in nanoseconds since the Unix epoch.
inline std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace veltrani::common
