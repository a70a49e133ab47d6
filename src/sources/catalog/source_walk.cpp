#include "sources/catalog/source_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <unordered_set>

#include "common/text.h"
#include "sources/file_status.h"

namespace veltrani::sources {
namespace {

// "__pycache__" is where the scripting toolchain caches compiled modules;
// such folders hold no source material.
constexpr std::array<std::string_view, 6> EXCLUDED_DIRS = {
    "dist", "build", "outputs", "secrets", "node_modules", "__pycache__"};
constexpr std::array<std::string_view, 7> SECRET_SUFFIXES = {".db",  ".p8",  ".key",   ".p12",
                                                             ".pem", ".pfx", ".sqlite"};
constexpr std::array<std::string_view, 6> LOCK_FILE_SUFFIXES = {".doc",  ".ppt",  ".xls",
                                                                ".docx", ".pptx", ".xlsx"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_excluded_dir_name(std::string_view component) {
    // Every excluded name is ASCII of 4 to 12 bytes, and no other character
    // lower-cases to one of their letters, so longer or shorter names cannot match.
    if (component.size() < 4 || component.size() > 12) return false;
    return contains(EXCLUDED_DIRS, common::to_lower(component));
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

struct DirEntry {
    std::string name;
    bool is_link = false;
    bool is_dir = false;  // follows links, as a directory listing reports them
};

// Lists a directory; false when it cannot be listed, which includes a
// directory that a symbolic link has replaced since it was met.
bool list_directory(const std::string& dir, std::vector<DirEntry>& out) {
    const int fd = open_without_links(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    DIR* handle = ::fdopendir(fd);
    if (!handle) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!common::is_valid_utf8(name)) {
            ::closedir(handle);
            throw std::invalid_argument("path name is not valid UTF-8: " +
                                        common::drop_invalid_utf8(join(dir, std::string(name))));
        }
        DirEntry item{std::string(name)};
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
        }
        item.is_link = type == DT_LNK;
        if (item.is_link) {
            // Only to say "linked folder" or "linked file": the link is never opened.
            item.is_dir = ::fstatat(fd, item.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        } else {
            item.is_dir = type == DT_DIR;
        }
        out.push_back(std::move(item));
    }
    ::closedir(handle);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

class Walker {
  public:
    std::vector<WalkItem> items;

    void root(const std::string& root) {
        if (seen_.count(root)) return;
        struct stat st {};
        const bool exists = ::lstat(root.c_str(), &st) == 0;
        struct stat target {};
        // A link that leads nowhere (a loop) is a root that cannot be found.
        const bool dangling = exists && S_ISLNK(st.st_mode) && ::stat(root.c_str(), &target) != 0;
        if (dangling && !is_excluded(root)) {
            yield(root, FileStatus::error, MISSING_ROOT_REASON);
        } else if ((exists && S_ISLNK(st.st_mode)) || is_excluded(root)) {
            yield(root, FileStatus::excluded, EXCLUDED_ROOT_REASON);
        } else if (!exists) {
            yield(root, FileStatus::error, MISSING_ROOT_REASON);
        } else if (S_ISREG(st.st_mode)) {
            yield_candidate(root);
        } else if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> unlistable;
            directory(root, unlistable);
            for (const std::string& dir : unlistable) {
                if (!seen_.count(dir)) yield(dir, FileStatus::error, UNLISTABLE_DIR_REASON);
            }
        }
        // Devices, pipes and sockets given as roots yield nothing.
    }

  private:
    std::unordered_set<std::string> seen_;

    // A candidate the scan goes on to read: no status, no reason.
    void yield_candidate(const std::string& path) {
        seen_.insert(path);
        items.push_back(WalkItem{path, "", ""});
    }

    void yield(const std::string& path, FileStatus status, const char* reason) {
        seen_.insert(path);
        items.push_back(WalkItem{path, std::string(to_string(status)), reason});
    }

    void directory(const std::string& dir, std::vector<std::string>& unlistable) {
        std::vector<DirEntry> entries;
        if (!list_directory(dir, entries)) {
            unlistable.push_back(dir);
            return;
        }
        std::vector<std::string> subdirs;
        for (const DirEntry& entry : entries) {
            if (!entry.is_dir) continue;
            const std::string full = join(dir, entry.name);
            if (entry.is_link || is_excluded(full)) {
                if (!seen_.count(full)) yield(full, FileStatus::excluded, EXCLUDED_DIR_REASON);
            } else {
                subdirs.push_back(full);
            }
        }
        for (const DirEntry& entry : entries) {
            if (entry.is_dir) continue;
            const std::string full = join(dir, entry.name);
            if (seen_.count(full)) continue;
            if (entry.is_link || is_excluded(full)) {
                yield(full, FileStatus::excluded, EXCLUDED_FILE_REASON);
            } else {
                yield_candidate(full);
            }
        }
        for (const std::string& sub : subdirs) directory(sub, unlistable);
    }
};

}  // namespace

std::string_view path_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string path_suffix(std::string_view path) {
    const std::string_view name = path_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
    return common::to_lower(name.substr(dot));
}

bool is_excluded(std::string_view path) {
    const std::string_view name = path_name(path);
    const std::string suffix = path_suffix(path);
    if (name.starts_with("~$") && contains(LOCK_FILE_SUFFIXES, suffix)) return true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && (component.front() == '.' || is_excluded_dir_name(component))) {
            return true;
        }
        start = end + 1;
    }
    return contains(SECRET_SUFFIXES, suffix);
}

int open_without_links(std::string_view absolute_path, int flags) {
    if (absolute_path.empty() || absolute_path.front() != '/') {
        errno = EINVAL;
        return -1;
    }
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    std::size_t start = 1;
    while (true) {
        std::size_t end = absolute_path.find('/', start);
        const bool last = end == std::string_view::npos;
        if (last) end = absolute_path.size();
        const std::string component(absolute_path.substr(start, end - start));
        if (component.empty() && last) {  // "/" itself, or a trailing slash
            const int fd = ::openat(dir, ".", flags | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(dir);
            errno = saved;
            return fd;
        }
        if (component == "." || component == "..") {
            ::close(dir);
            errno = EINVAL;
            return -1;
        }
        if (!component.empty()) {
            // O_PATH needs no read permission, like plain path lookup; with
            // O_NOFOLLOW and O_DIRECTORY a link here fails instead of leading on.
            const int next = last ? ::openat(dir, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                                  : ::openat(dir, component.c_str(),
                                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(dir);
            errno = saved;
            if (next < 0 || last) return next;
            dir = next;
        }
        start = end + 1;
    }
}

std::vector<WalkItem> walk_roots(const std::vector<std::string>& roots) {
    Walker walker;
    for (const std::string& root : roots) walker.root(root);
    return std::move(walker.items);
}

}  // namespace veltrani::sources
