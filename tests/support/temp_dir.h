// A temporary directory removed with everything in it when the object dies.
#pragma once

#include <filesystem>

namespace veltrani::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes a file (making parents) and returns its path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);

// Sets a file's modification time to `seconds_ago` seconds before now.
void set_mtime_seconds_ago(const std::filesystem::path& path, long long seconds_ago);

}  // namespace veltrani::testing
