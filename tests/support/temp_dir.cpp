/*
 * Test filesystem helpers. TempDir makes a fresh, uniquely named directory under the system temp
 * path and deletes the whole tree when it is destroyed. write_file writes bytes to a path,
 * creating its parent directories first. set_mtime_seconds_ago backdates a file's access and
 * modification times.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace veltrani::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to live in a mutable
    // string and not in a literal.
    std::string pattern = (fs::temp_directory_path() / "veltrani-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
}

fs::path write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

void set_mtime_seconds_ago(const fs::path& path, long long seconds_ago) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const long long target = now_ns - seconds_ago * 1'000'000'000LL;
    timespec times[2];
    // Access and modification times both get the same target, split into whole seconds and a
    // nanosecond remainder. AT_SYMLINK_NOFOLLOW changes a link itself rather than the file it
    // points to.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(target / 1'000'000'000LL);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(target % 1'000'000'000LL);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed");
    }
}

}  // namespace veltrani::testing
