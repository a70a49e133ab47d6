// Erasure inside the data directory without following symbolic links: a
// file is reached by opening each folder of its relative path in turn with
// links refused, so a folder swapped for a link between the search and the
// deletion makes the deletion fail instead of reaching outside the area.
// Stateless and thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrani::data_subject {

struct DeletionOutcome {
    enum class Kind { deleted, vanished, failed } kind = Kind::deleted;
    std::string error;  // the system's reason for a failure
};

// Deletes the file at `relative_path` ("/" separators, no "." or ".."
// components) below the real data directory `data_dir`. A file that is no
// longer there is `vanished`; a folder, or a path with a link in its folders,
// is `failed`.
DeletionOutcome delete_inside(const std::filesystem::path& data_dir,
                              std::string_view relative_path);

// Removes every empty folder below `root` (not `root` itself), deepest
// first, so that folders emptied by an erasure go with their parents. Links
// are never followed; failures are ignored.
void remove_empty_dirs_below(const std::filesystem::path& root);

}  // namespace veltrani::data_subject
