/*
 * Takes a multipart upload by spooling the raw request entity to a hidden file, parsing that file
 * with GMime, and storing each file part under inputs/<project>/<chapter>/. While the body streams
 * in, a DelimiterCounter counts boundary lines, so an upload with too many parts stops before
 * parsing. Parsed parts split into plain fields, which name the project and chapter folders, and
 * file parts, which become FileToStore writers copying their decoded content from the spooled
 * file. store_files writes every file under a temporary name and renames them only once all are
 * written, and the answer lists each name with its inputs/ path.
 */
#include "service/upload.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/file_io.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/names.h"
#include "common/text.h"
#include "service/handler.h"
#include "service/retention.h"

namespace veltrani::service {
namespace fs = std::filesystem;
namespace {

using common::HttpResponse;

// Deletes a path when the scope ends unless released.
struct TempFile {
    fs::path path;
    explicit TempFile(fs::path p) : path(std::move(p)) {}
    // The moved-from object's path is cleared so only the new owner unlinks the file.
    TempFile(TempFile&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        // An empty path marks a released file, one renamed into place or moved away.
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// GObject references released at scope end.
template <typename T>
struct GRef {
    // Owns one reference, taken over from a call that returned a new one.
    T* ptr = nullptr;
    explicit GRef(T* p) : ptr(p) {}
    ~GRef() {
        if (ptr) g_object_unref(ptr);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

int open_new(const fs::path& path, int mode) {
    // O_EXCL fails when the name exists, so an existing file is never opened for writing; mode
    // bits are further narrowed by the umask.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open upload file");
    return fd;
}

// Loops because write may store fewer bytes than asked, and restarts on EINTR.
void write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write upload");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Writes the decoded content of a part to a stream; false on failure.
bool write_content(GMimePart* part, GMimeStream* out) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    // An empty part counts as written, since nothing needs to reach the stream.
    if (!content) return true;  // an empty part has no content object
    if (g_mime_data_wrapper_write_to_stream(content, out) < 0) return false;
    // Flushing reports buffered write errors here instead of dropping them at unref.
    return g_mime_stream_flush(out) == 0;
}

struct FilePart {
    std::string name;
    GMimePart* part;
};

// Reads a form field's value into memory; a write failure gives an empty value.
std::string part_bytes(GMimePart* part) {
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    if (!write_content(part, mem.ptr)) return {};
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.ptr));
    // The byte array belongs to the memory stream, so its bytes are copied before mem is released.
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

std::string base_name(const std::string& name) {
    // Only '/' separates: "dir/sub/a.txt" becomes "a.txt", and a name ending in '/' becomes empty
    // before sanitize_name sees it.
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool vanished(const std::system_error& e) {
    // Only a missing-path error, as left by a folder removed mid-store, counts as vanished.
    return e.code() == std::errc::no_such_file_or_directory;
}

// Counts the delimiter lines of one boundary in a body that arrives in pieces.
class DelimiterCounter {
  public:
    // The tail starts as "\n" so a delimiter at the very start of the body, with no line break
    // before it, still matches.
    explicit DelimiterCounter(const std::string& boundary)
        : pattern_("\n--" + boundary), tail_("\n") {}

    void feed(std::string_view piece) {
        // The tail is shorter than the pattern, so every match found here is new.
        std::string window = tail_;
        window.append(piece);
        for (std::size_t at = window.find(pattern_); at != std::string::npos;
             at = window.find(pattern_, at + 1)) {
            ++count_;
        }
        // Keeping one byte less than the pattern lets a delimiter split across pieces be found
        // next time; with boundary "xy" the pattern "\n--xy" is 5 bytes, 4 are kept, and "..\n--"
        // then "xy.." meet in the window.
        const std::size_t keep = std::min(window.size(), pattern_.size() - 1);
        tail_ = window.substr(window.size() - keep);
    }

    // Parts so far: every delimiter but the closing one opens a part.
    std::size_t parts() const { return count_ == 0 ? 0 : count_ - 1; }

  private:
    std::string pattern_;
    std::string tail_;
    std::size_t count_ = 0;
};

// Returns an empty string when the header does not parse or has no boundary parameter.
std::string boundary_of(const std::string& content_type) {
    GMimeContentType* type = g_mime_content_type_parse(nullptr, content_type.c_str());
    if (!type) return {};
    const char* boundary = g_mime_content_type_get_parameter(type, "boundary");
    std::string out = boundary ? boundary : "";
    g_object_unref(type);
    return out;
}

// A position of 0 leaves the number out; ("The name of uploaded file", 3, 300) gives "The name of
// uploaded file 3 is 300 bytes long after cleaning; ...".
HttpResponse name_too_long(const char* what, std::size_t position, std::size_t bytes) {
    return common::error_response(
        400, std::string(what) + (position ? " " + std::to_string(position) : std::string()) +
                 " is " + std::to_string(bytes) +
                 " bytes long after cleaning; names may have at most " +
                 std::to_string(MAX_UPLOAD_NAME_BYTES) + " bytes. Nothing was stored.");
}

}  // namespace

void store_files(const fs::path& folder, const std::vector<FileToStore>& files) {
    // Only vanished-folder errors are retried; each try starts afresh, since a failed try's
    // temporaries are unlinked when its vector is destroyed.
    constexpr int ATTEMPTS = 5;
    for (int attempt = 1;; ++attempt) {
        std::vector<TempFile> temporaries;
        try {
            // Runs on every try, so a folder pruned between tries is made again; an empty list
            // still leaves the folder.
            fs::create_directories(folder);
            // Short names whatever the final name's length, so a final name
            // of the largest allowed size still fits.
            for (const FileToStore& file : files) {
                temporaries.push_back(
                    TempFile{folder / (".upload-" + common::random_hex(8) + ".part")});
                const common::UniqueFd fd(open_new(temporaries.back().path, 0666));
                // fsync puts the bytes on disk before a rename makes them visible; a writer runs
                // once per try, so it must write the whole content each time.
                if (!file.write(fd.get()) || ::fsync(fd.get()) != 0) {
                    throw std::runtime_error("could not write uploaded file");
                }
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                // rename replaces a file of that name in one step, so a reader sees the old file
                // or the new one, never a partial one.
                if (::rename(temporaries[i].path.c_str(), (folder / files[i].name).c_str()) != 0) {
                    throw std::system_error(errno, std::generic_category(), "rename upload");
                }
                // The temporary name is gone after the rename, so it is released rather than
                // unlinked.
                temporaries[i].path.clear();
            }
            return;
        } catch (const std::system_error& e) {
            // A runtime_error from a writer is not caught here and ends the store at once.
            if (!vanished(e) || attempt == ATTEMPTS) throw;
        }
    }
}

void init_mime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

HttpResponse handle_upload(const common::HttpRequest& request, BodyReader& reader,
                           const Settings& settings) {
    // Runs first, also for requests refused below.
    maybe_run_retention_cleanup("upload");
    const std::string content_type = request.header("Content-Type").value_or("");
    // A substring test: parameters and their order in the header do not matter.
    if (content_type.find("multipart/form-data") == std::string::npos) {
        HttpResponse r;
        r.status = 400;
        r.body = "{\"error\":\"expected multipart/form-data\"}";
        return r;
    }
    // read_exact reads exactly this many bytes, so the length must be known up front.
    const DeclaredLength length = declared_length(request);
    if (length.kind != DeclaredLength::Kind::ok) {
        return common::error_response(400, "invalid_content_length");
    }
    init_mime();

    // The raw entity (header line, empty line, body) goes to a hidden file in
    // inputs/ so that even a huge upload costs disk, not memory.
    fs::create_directories(settings.inputs_dir);
    // Deleted on every return; declared before the stream, so the stream is released and the
    // descriptor closed before the unlink.
    TempFile raw{settings.inputs_dir / (".upload-" + common::random_hex(12) + ".tmp")};
    const int raw_fd = open_new(raw.path, 0600);
    GRef<GMimeStream> stream(g_mime_stream_fs_new(raw_fd));  // owns raw_fd
    write_all(raw_fd, "Content-Type: " + content_type + "\r\n\r\n");
    const std::string boundary = boundary_of(content_type);
    // With no boundary nothing is counted, and GMime decides later whether any part exists.
    DelimiterCounter delimiters(boundary);
    bool too_many_parts = false;
    const bool complete = reader.read_exact(length.value, [&](std::string_view piece) {
        if (!boundary.empty()) {
            delimiters.feed(piece);
            // Stop reading at once: the connection closes after the refusal.
            if (delimiters.parts() > MAX_UPLOAD_PARTS) {
                too_many_parts = true;
                return false;
            }
        }
        write_all(raw_fd, piece);
        return true;
    });
    if (too_many_parts) {
        return common::error_response(413, "Too many parts in one upload; at most " +
                                               std::to_string(MAX_UPLOAD_PARTS) + " are allowed.");
    }
    if (!complete) return common::error_response(400, "incomplete_body");
    // The descriptor was written to directly, so both it and the stream's own position are rewound
    // before parsing starts at the header.
    if (::lseek(raw_fd, 0, SEEK_SET) != 0)
        throw std::system_error(errno, std::generic_category(), "seek");
    g_mime_stream_reset(stream.ptr);

    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    // Part contents stay as windows onto the file instead of being copied in.
    g_mime_parser_set_persist_stream(parser.ptr, TRUE);
    GRef<GMimeObject> entity(g_mime_parser_construct_part(parser.ptr, nullptr));

    std::map<std::string, std::string> fields;
    std::vector<FilePart> files;
    // A body that is not multipart gives no fields or files and still answers 200 with an empty
    // list.
    if (entity.ptr && GMIME_IS_MULTIPART(entity.ptr)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(entity.ptr);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* object = g_mime_multipart_get_part(multipart, i);
            GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
            // Parts without Content-Disposition, and nested multiparts, are skipped.
            if (!disposition || !GMIME_IS_PART(object)) continue;
            GMimePart* part = GMIME_PART(object);
            const char* filename =
                g_mime_content_disposition_get_parameter(disposition, "filename");
            // When the disposition names no file, the Content-Type name parameter is used instead.
            if (!filename || !*filename) {
                GMimeContentType* type = g_mime_object_get_content_type(object);
                filename = type ? g_mime_content_type_get_parameter(type, "name") : nullptr;
            }
            if (filename && *filename) {
                files.push_back({filename, part});
                continue;
            }
            const char* name = g_mime_content_disposition_get_parameter(disposition, "name");
            // A repeated field name keeps the last value; invalid UTF-8 is dropped before the
            // value names a folder.
            if (name) fields[name] = common::drop_invalid_utf8(part_bytes(part));
        }
    }

    // A missing or empty field takes the fallback, and both are cleaned alike, so an upload
    // without fields goes to default/subsection.
    auto field = [&](const char* key, const char* fallback) {
        const auto it = fields.find(key);
        return common::sanitize_name(it == fields.end() || it->second.empty() ? fallback
                                                                              : it->second);
    };
    const std::string project = field("projectId", "default");
    const std::string chapter = field("subsectionId", "subsection");
    // Every name is checked before anything is stored, so a refused upload
    // leaves nothing behind.
    if (project.size() > MAX_UPLOAD_NAME_BYTES)
        return name_too_long("The projectId folder name", 0, project.size());
    if (chapter.size() > MAX_UPLOAD_NAME_BYTES)
        return name_too_long("The subsectionId folder name", 0, chapter.size());
    std::vector<FileToStore> to_store;
    for (const FilePart& file : files) {
        std::string name = common::sanitize_name(base_name(file.name));
        if (name.size() > MAX_UPLOAD_NAME_BYTES) {
            // The position counts file parts from 1 in upload order.
            return name_too_long("The name of uploaded file", to_store.size() + 1, name.size());
        }
        GMimePart* part = file.part;
        // The writer keeps a raw pointer into entity, which stays alive until store_files returns.
        to_store.push_back({std::move(name), [part](int fd) {
                                GRef<GMimeStream> out(g_mime_stream_fs_new(fd));
                                // The descriptor belongs to store_files' UniqueFd, so the stream
                                // must not close it.
                                g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out.ptr), FALSE);
                                return write_content(part, out.ptr);
                            }});
    }
    const fs::path folder = settings.inputs_dir / project / chapter;
    store_files(folder, to_store);

    common::ordered_json listed = common::ordered_json::array();
    for (const FileToStore& file : to_store) {
        common::ordered_json entry;
        entry["name"] = file.name;
        // Two file parts with one cleaned name are both listed, though the later rename leaves one
        // file.
        entry["saved_path"] = "inputs/" + project + "/" + chapter + "/" + file.name;
        listed.push_back(entry);
    }
    common::ordered_json body;
    body["ok"] = true;
    body["files"] = listed;
    // Non-ASCII names are sent as escapes.
    return common::json_response(200, body, /*escape_non_ascii=*/true);
}

}  // namespace veltrani::service
