/*
 * Deletes one file below a data directory, and prunes empty folders, through folder descriptors
 * opened with O_NOFOLLOW instead of through path strings. delete_inside splits and checks the
 * relative path first, then opens data_dir and each folder of the path relative to the one before
 * it, and finally stats and unlinks the last component in the innermost folder. prune_empty walks
 * folders the same way. System errors become DeletionOutcome values with the system's message.
 */
#include "data_subject/dsar_erasure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/file_io.h"

namespace veltrani::data_subject {
namespace {

// O_DIRECTORY rejects a non-folder and O_NOFOLLOW rejects a link, so every descriptor opened with
// these flags is a real folder.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

DeletionOutcome failure(int err) {
    return DeletionOutcome{DeletionOutcome::Kind::failed, std::generic_category().message(err)};
}

// Empty pieces are kept: "a//b" gives "a", "", "b", and "a/" gives "a", "". An empty path gives
// one empty piece, which the caller rejects.
std::vector<std::string> split_components(std::string_view relative_path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative_path.size()) {
        const auto slash = relative_path.find('/', start);
        const auto end = slash == std::string_view::npos ? relative_path.size() : slash;
        parts.emplace_back(relative_path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

void prune_empty(int dir_fd) {
    // fdopendir takes over the descriptor it is given, so it gets a duplicate and dir_fd stays
    // open for fstatat and openat below.
    common::UniqueFd list(::dup(dir_fd));
    if (!list.ok()) return;
    DIR* dir = ::fdopendir(list.get());
    if (dir == nullptr) return;
    list.release();  // closedir closes it
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            children.push_back(name);
        }
    }
    ::closedir(dir);
    // Children are recursed into before their own removal is tried, so a folder emptied by pruning
    // its children goes in the same pass.
    for (const auto& name : children) {
        const common::UniqueFd child(::openat(dir_fd, name.c_str(), DIR_FLAGS));
        if (!child.ok()) continue;
        prune_empty(child.get());
        ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);  // fails harmlessly when not empty
    }
}

}  // namespace

DeletionOutcome delete_inside(const std::filesystem::path& data_dir,
                              std::string_view relative_path) {
    const std::vector<std::string> parts = split_components(relative_path);
    for (const auto& part : parts) {
        // Rejecting these pieces turns "", "/x" and "a/../b" into EINVAL before anything is
        // opened.
        if (part.empty() || part == "." || part == "..") return failure(EINVAL);
    }
    common::UniqueFd dir(::open(data_dir.c_str(), DIR_FLAGS));
    if (!dir.ok()) return failure(errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        common::UniqueFd next(::openat(dir.get(), parts[i].c_str(), DIR_FLAGS));
        if (!next.ok()) {
            if (errno == ENOENT) return DeletionOutcome{DeletionOutcome::Kind::vanished, ""};
            return failure(errno);
        }
        dir = std::move(next);
    }
    const std::string& name = parts.back();
    struct stat st {};
    // The no-follow stat looks at the entry itself, so a final link is unlinked as a link and its
    // target is left alone.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return DeletionOutcome{DeletionOutcome::Kind::vanished, ""};
        return failure(errno);
    }
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
        // The entry can disappear between the stat and the unlink; that case is also vanished.
        if (errno == ENOENT) return DeletionOutcome{DeletionOutcome::Kind::vanished, ""};
        return failure(errno);
    }
    return DeletionOutcome{};
}

void remove_empty_dirs_below(const std::filesystem::path& root) {
    const common::UniqueFd dir(::open(root.c_str(), DIR_FLAGS));
    if (dir.ok()) prune_empty(dir.get());
}

}  // namespace veltrani::data_subject
