// POST /upload: multipart form files stored under inputs/<project>/<chapter>/.
// The body streams to disk and is parsed from there, so memory stays bounded
// whatever the upload's size; each stored file appears whole or not at all,
// and a request that cannot store every file stores none. The route is open
// by design (no session), so any local web page can post to it. Thread
// safety: any number of uploads may run at once, also into one folder, once
// init_mime has run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/http_types.h"
#include "service/http_server.h"
#include "service/settings.h"

namespace veltrani::service {

// Call once per process before any upload is parsed.
void init_mime();

// Parts of one upload; more are refused with 413 before any is parsed, since
// every parsed part costs memory that is not given back.
inline constexpr std::size_t MAX_UPLOAD_PARTS = 1000;
// Longest folder or file name, in bytes, that a file system takes.
inline constexpr std::size_t MAX_UPLOAD_NAME_BYTES = 255;

// One file to store: its final name and a writer of its bytes to a descriptor
// (false on failure). A writer may be called more than once.
struct FileToStore {
    std::string name;
    std::function<bool(int fd)> write;
};

// Stores every file in `folder`: each is first written and synced under a
// short temporary name in the folder, and only once all are written are they
// renamed to their names (replacing files of the same name), so a failure
// while writing stores none. The folder is created
// with missing parents; when it vanishes meanwhile (a concurrent sweep prunes
// empty folders) the whole store starts again, a few times at most. Throws
// std::system_error or std::runtime_error on failure, leaving no temporary file.
void store_files(const std::filesystem::path& folder, const std::vector<FileToStore>& files);

common::HttpResponse handle_upload(const common::HttpRequest& request, BodyReader& reader,
                                   const Settings& settings);

}  // namespace veltrani::service
