// The walk over a catalog's roots: which paths a scan meets, in which order,
// and which of them it must not open (hidden, temporary, build and secret
// paths, symbolic links, folders that cannot be listed). Symbolic links below
// a root are never followed, not even when a folder is swapped for a link
// while the walk or the scan runs: every folder and file is opened component
// by component without following links. Pure functions over the file
// system; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrani::sources {

inline constexpr const char* EXCLUDED_ROOT_REASON =
    "Piilotettu tai väliaikainen tiedosto, salaisuus tai symbolinen linkki jätetty lukematta.";
inline constexpr const char* MISSING_ROOT_REASON = "Valittua aineistopolkua ei löydy.";
inline constexpr const char* EXCLUDED_DIR_REASON =
    "Hakemisto jätetty lukematta (rajaus tai symbolinen linkki).";
inline constexpr const char* EXCLUDED_FILE_REASON =
    "Tiedosto jätetty lukematta (rajaus, väliaikainen lukkotiedosto tai symbolinen linkki).";
inline constexpr const char* UNLISTABLE_DIR_REASON =
    "Hakemiston lukeminen epäonnistui. Tarkista käyttöoikeudet.";

// One path met by the walk. An empty status marks a candidate file that the
// scan goes on to read; otherwise status is "excluded" or "error" and
// reason says why.
struct WalkItem {
    std::string path;
    std::string status;
    std::string reason;
};

// The last suffix of a file name in lower case (".pdf"), or the empty text
// when the name has none (".profile", "notes", "notes.").
std::string path_suffix(std::string_view path);

// The last component of a path.
std::string_view path_name(std::string_view path);

// Whether a full path must never be opened: an Office lock file ("~$x.docx"),
// a component that is hidden or names an excluded folder, or a secret suffix.
bool is_excluded(std::string_view path);

// Opens an absolute path without following a symbolic link in any of its
// components: each folder is opened from its parent's descriptor, refusing
// links, and `flags` (plus O_NOFOLLOW and O_CLOEXEC) opens the last one.
// Returns the descriptor, or -1 with errno set (ELOOP or ENOTDIR where a link
// stands, EINVAL for a relative path or a "." or ".." component).
int open_without_links(std::string_view absolute_path, int flags);

// Walks the normalised roots in order; each path is yielded at most once.
// Throws std::invalid_argument for a name that is not valid UTF-8, since such
// a path cannot be recorded faithfully.
std::vector<WalkItem> walk_roots(const std::vector<std::string>& roots);

}  // namespace veltrani::sources
