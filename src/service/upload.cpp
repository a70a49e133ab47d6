#include "service/upload.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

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
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// GObject references released at scope end.
template <typename T>
struct GRef {
    T* ptr = nullptr;
    explicit GRef(T* p) : ptr(p) {}
    ~GRef() {
        if (ptr) g_object_unref(ptr);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

int open_new(const fs::path& path, int mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open upload file");
    return fd;
}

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
    if (!content) return true;  // an empty part has no content object
    if (g_mime_data_wrapper_write_to_stream(content, out) < 0) return false;
    return g_mime_stream_flush(out) == 0;
}

struct FilePart {
    std::string name;
    GMimePart* part;
};

std::string part_bytes(GMimePart* part) {
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    if (!write_content(part, mem.ptr)) return {};
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.ptr));
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// Stores one decoded part under `target`: a temporary sibling first, then
// rename, so that readers and concurrent uploads never see half a file.
void store_part(GMimePart* part, const fs::path& target) {
    TempFile tmp{common::temporary_sibling(target)};
    const int fd = open_new(tmp.path, 0666);
    {
        GRef<GMimeStream> out(g_mime_stream_fs_new(fd));  // owns fd
        if (!write_content(part, out.ptr)) {
            throw std::runtime_error("could not write uploaded file");
        }
        if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
    }
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "rename upload");
    }
    tmp.path.clear();
}

std::string base_name(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

void init_mime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

HttpResponse handle_upload(const common::HttpRequest& request, BodyReader& reader,
                           const Settings& settings) {
    maybe_run_retention_cleanup("upload");
    const std::string content_type = request.header("Content-Type").value_or("");
    if (content_type.find("multipart/form-data") == std::string::npos) {
        HttpResponse r;
        r.status = 400;
        r.body = "{\"error\":\"expected multipart/form-data\"}";
        return r;
    }
    const DeclaredLength length = declared_length(request);
    if (length.kind != DeclaredLength::Kind::ok) {
        return common::error_response(400, "invalid_content_length");
    }
    init_mime();

    // The raw entity (header line, empty line, body) goes to a hidden file in
    // inputs/ so that even a huge upload costs disk, not memory.
    fs::create_directories(settings.inputs_dir);
    TempFile raw{settings.inputs_dir / (".upload-" + common::random_hex(12) + ".tmp")};
    const int raw_fd = open_new(raw.path, 0600);
    GRef<GMimeStream> stream(g_mime_stream_fs_new(raw_fd));  // owns raw_fd
    write_all(raw_fd, "Content-Type: " + content_type + "\r\n\r\n");
    const bool complete = reader.read_exact(length.value, [&](std::string_view piece) {
        write_all(raw_fd, piece);
        return true;
    });
    if (!complete) return common::error_response(400, "incomplete_body");
    if (::lseek(raw_fd, 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category(), "seek");
    g_mime_stream_reset(stream.ptr);

    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    // Part contents stay as windows onto the file instead of being copied in.
    g_mime_parser_set_persist_stream(parser.ptr, TRUE);
    GRef<GMimeObject> entity(g_mime_parser_construct_part(parser.ptr, nullptr));

    std::map<std::string, std::string> fields;
    std::vector<FilePart> files;
    if (entity.ptr && GMIME_IS_MULTIPART(entity.ptr)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(entity.ptr);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* object = g_mime_multipart_get_part(multipart, i);
            GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
            if (!disposition || !GMIME_IS_PART(object)) continue;
            GMimePart* part = GMIME_PART(object);
            const char* filename = g_mime_content_disposition_get_parameter(disposition, "filename");
            if (!filename || !*filename) {
                GMimeContentType* type = g_mime_object_get_content_type(object);
                filename = type ? g_mime_content_type_get_parameter(type, "name") : nullptr;
            }
            if (filename && *filename) {
                files.push_back({filename, part});
                continue;
            }
            const char* name = g_mime_content_disposition_get_parameter(disposition, "name");
            if (name) fields[name] = common::drop_invalid_utf8(part_bytes(part));
        }
    }

    auto field = [&](const char* key, const char* fallback) {
        const auto it = fields.find(key);
        return common::sanitize_name(it == fields.end() || it->second.empty() ? fallback : it->second);
    };
    const std::string project = field("projectId", "default");
    const std::string chapter = field("subsectionId", "subsection");
    const fs::path folder = settings.inputs_dir / project / chapter;
    fs::create_directories(folder);

    common::ordered_json listed = common::ordered_json::array();
    for (const FilePart& file : files) {
        const std::string name = common::sanitize_name(base_name(file.name));
        store_part(file.part, folder / name);
        common::ordered_json entry;
        entry["name"] = name;
        entry["saved_path"] = "inputs/" + project + "/" + chapter + "/" + name;
        listed.push_back(entry);
    }
    common::ordered_json body;
    body["ok"] = true;
    body["files"] = listed;
    return common::json_response(200, body, /*escape_non_ascii=*/true);
}

}  // namespace veltrani::service
