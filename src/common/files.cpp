/*
 * Writes a file through a fresh hidden sibling that is filled, flushed and renamed over the
 * target, and reads a whole bounded file through read_to_end. Any failure during the write removes
 * the temporary before throwing, so only a complete file ever takes the target name.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/file_io.h"
#include "common/hashing.h"

namespace veltrani::common {

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    // A dot name with 16 random hex digits, in the target's own folder so the later rename stays
    // on one filesystem.
    return path.parent_path() / ("." + path.filename().string() + "." + random_hex(8) + ".tmp");
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path tmp = temporary_sibling(path);
    // O_EXCL refuses an existing file of that name instead of writing into it.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    auto fail = [&](const char* what) {
        // errno is saved first because close and unlink may overwrite it.
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), what);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    // Sets the bits explicitly, since the mode given to open is reduced by the process umask.
    if (::fchmod(fd, mode) != 0) fail("fchmod");
    // Flushed before the rename, so the new name never points at content not yet on disk.
    if (::fsync(fd) != 0) fail("fsync");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "close");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "rename");
    }
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    struct stat st {};
    const std::size_t expected =
        ::fstat(fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    BoundedRead read = read_to_end(fd.get(), max_bytes, expected);
    if (read.status != BoundedReadStatus::ok) return std::nullopt;
    return std::move(read.bytes);
}

}  // namespace veltrani::common
