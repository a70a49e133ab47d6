// File helpers: whole-file reads with a bound and atomic writes (temporary
// name in the same folder, fsync, rename), so a reader or a crash never sees
// half a file. Thread-safe; concurrent writers of one path leave one of the
// complete versions.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrani::common {

// Writes `bytes` to `path` atomically with the given permission bits.
// Throws std::system_error on failure; the target is then left untouched.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       mode_t mode = 0644);

// Reads a whole file; nullopt when it cannot be read or is larger than `max_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t max_bytes = SIZE_MAX);

// A unique temporary name next to `path` (same folder, so rename is atomic).
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace veltrani::common
