/*
 * Turns one source, given as a path, an open descriptor or bytes in memory, into an
 * ExtractionResult. Each entry point lower-cases the last suffix and answers "unsupported" without
 * reading when that suffix is not listed. Otherwise it runs read_by_suffix inside run_guarded with
 * a fresh ResultAccumulator. The byte loader runs inside the guard too, so a missing, non-regular
 * or oversized input becomes a warning and a status rather than an exception. run_guarded maps the
 * exception type, if any, and the number of blocks kept to the final status.
 */
#include "sources/extraction/source_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "common/file_io.h"
#include "sources/extraction/csv_reader.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office/office_readers.h"
#include "sources/extraction/office_package.h"
#include "sources/extraction/pdf_reader.h"
#include "sources/extraction/result_accumulator.h"
#include "sources/extraction/text_decoding.h"
#include "sources/file_status.h"

namespace veltrani::sources {
namespace {

constexpr std::string_view INPUT_LIMIT_MESSAGE =
    "Input exceeds MAX_INPUT_BYTES; no content was read.";

// Only A-Z changes, without any locale, so ".PDF" becomes ".pdf" and non-ASCII bytes pass through
// unchanged.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Reads at most MAX_INPUT_BYTES + 1 bytes of a regular file. The descriptor
// is opened non-blocking and checked with fstat, so a path swapped for a pipe
// or device after the check cannot block or feed the reader.
std::string read_descriptor(int fd);

std::string read_input(const std::filesystem::path& path) {
    struct stat st {};
    // This early check rejects non-regular and oversized files before any open; read_descriptor
    // repeats it on the opened descriptor.
    if (::stat(path.c_str(), &st) != 0) throw MalformedInput("file_access");
    if (!S_ISREG(st.st_mode)) throw ExtractionFailure("Source is not a regular file.");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_INPUT_BYTES) {
        throw ExtractionFailure(std::string(INPUT_LIMIT_MESSAGE));
    }
    const common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.ok()) throw MalformedInput("file_access");
    return read_descriptor(file.get());
}

// The same over a descriptor already open, read from its start whatever its
// current offset.
std::string read_descriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw MalformedInput("file_access");
    if (!S_ISREG(st.st_mode)) throw ExtractionFailure("Source is not a regular file.");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_INPUT_BYTES) {
        throw ExtractionFailure(std::string(INPUT_LIMIT_MESSAGE));
    }
    // The read is capped at MAX_INPUT_BYTES. A too_large status gets the same input-limit message
    // as an oversized st_size, and a failed read counts as a file access failure.
    common::BoundedRead read =
        common::read_from_start(fd, MAX_INPUT_BYTES, static_cast<std::size_t>(st.st_size));
    if (read.status == common::BoundedReadStatus::failed) throw MalformedInput("file_access");
    if (read.status == common::BoundedReadStatus::too_large) {
        throw ExtractionFailure(std::string(INPUT_LIMIT_MESSAGE));
    }
    return std::move(read.bytes);
}

bool is_compound_file(std::string_view data) {
    static constexpr std::string_view OLE_MAGIC = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // Input shorter than the signature yields a shorter prefix and never matches.
    return data.substr(0, OLE_MAGIC.size()) == OLE_MAGIC;
}

// Puts a zero byte after each character, giving the UTF-16LE form of an ASCII name for a raw byte
// search.
std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void read_office(std::string_view suffix, std::string_view data, ResultAccumulator& result) {
    if (is_compound_file(data)) {
        // Password-protected OOXML is stored inside a compound file with these two streams.
        static const std::string PACKAGE = utf16le("EncryptedPackage");
        static const std::string INFO = utf16le("EncryptionInfo");
        // Both stream names must occur somewhere in the bytes. Any other compound file is refused
        // as a failure with no blocks, so its status becomes error.
        if (data.find(PACKAGE) != std::string_view::npos &&
            data.find(INFO) != std::string_view::npos) {
            throw EncryptedInput("Office file contains an encrypted package.");
        }
        throw ExtractionFailure("Legacy OLE content is not supported as OOXML.");
    }
    // Only .docx, .pptx and .xlsx reach here, so every suffix that is not .docx or .pptx is read
    // as a spreadsheet.
    const OfficePackage archive(data);
    if (suffix == ".docx") {
        read_docx(archive, result);
    } else if (suffix == ".pptx") {
        read_pptx(archive, result);
    } else {
        read_xlsx(archive, result);
    }
}

// Reads already-loaded bytes; returns an explicit status or nullopt for
// finish()'s default. Failures propagate to the caller.
std::optional<std::string> read_by_suffix(std::string_view suffix, std::string data,
                                          ResultAccumulator& result) {
    // Only the PDF reader chooses its own status; every other path returns nullopt and lets
    // finish() pick read or partial.
    if (suffix == ".pdf") return read_pdf(data, result);
    if (suffix == ".md" || suffix == ".txt") {
        // The whole decoded file goes in as one block under the locator "text"; add() splits it
        // into chunks when it is long.
        result.add("text", decode_text(std::move(data), result), "text");
    } else if (suffix == ".csv") {
        read_csv(std::move(data), result);
    } else {
        read_office(suffix, data, result);
    }
    return std::nullopt;
}

template <typename Reader>
ExtractionResult run_guarded(ResultAccumulator& result, Reader&& reader) {
    // Blocks read before a failure are kept. A reader that added three blocks and then hit a limit
    // gives "partial"; one that added none gives "error".
    auto after_failure = [&result] {
        return result.finish(
            to_string(result.block_count() > 0 ? FileStatus::partial : FileStatus::error));
    };
    try {
        return result.finish(reader());
    } catch (const EncryptedInput& e) {
        result.warn(e.what());
        return result.finish(to_string(FileStatus::encrypted));
    } catch (const ExtractionFailure& e) {
        result.warn(e.what());
        return after_failure();
    } catch (const MalformedInput& e) {
        // Only the fixed kind string goes into this warning, never the exception text or any
        // source text.
        result.warn(std::string("Document extraction failed (") + e.kind() +
                    "); unread content was not indexed.");
        return after_failure();
    } catch (const std::bad_alloc&) {
        result.warn("Document extraction failed (memory); unread content was not indexed.");
        return after_failure();
    } catch (...) {
        result.warn("Document extraction failed (internal); unread content was not indexed.");
        return after_failure();
    }
}

ExtractionResult unsupported() {
    ResultAccumulator result;
    result.warn("Document format is not supported.");
    return result.finish(to_string(FileStatus::unsupported));
}

// The reader chosen by the path's last suffix, over the bytes `read` gives
// (a whole file by path, or an already opened descriptor).
template <class Read>
ExtractionResult extract_by_path_suffix(const std::filesystem::path& path, Read&& read) {
    std::string suffix;
    try {
        // Any failure to obtain the extension as a string is treated like an unknown suffix.
        suffix = lower_ascii(path.extension().string());
    } catch (...) {
        return unsupported();
    }
    // extension() gives only the last suffix, so "notes.backup.TXT" gives ".txt". A name without a
    // dot gives an empty suffix, which is not listed.
    if (!is_supported_suffix(suffix)) return unsupported();
    ResultAccumulator result;
    return run_guarded(result, [&]() -> std::optional<std::string> {
        // read() runs here, inside the guard, so loading errors are reported like extraction
        // errors.
        return read_by_suffix(suffix, read(), result);
    });
}

}  // namespace

bool is_supported_suffix(std::string_view lower_suffix) {
    return std::find(SUPPORTED_SUFFIXES.begin(), SUPPORTED_SUFFIXES.end(), lower_suffix) !=
           SUPPORTED_SUFFIXES.end();
}

ExtractionResult extract_document(const std::filesystem::path& path) {
    return extract_by_path_suffix(path, [&] { return read_input(path); });
}

ExtractionResult extract_open_file(int fd, const std::filesystem::path& path) {
    return extract_by_path_suffix(path, [&] { return read_descriptor(fd); });
}

ExtractionResult extract_bytes(std::string_view suffix, std::string_view data) {
    const std::string lower = lower_ascii(std::string(suffix));
    if (!is_supported_suffix(lower)) return unsupported();
    ResultAccumulator result;
    return run_guarded(result, [&]() -> std::optional<std::string> {
        // The size check sits inside the guard, so oversized bytes still give an error record with
        // the input-limit warning.
        if (data.size() > MAX_INPUT_BYTES)
            throw ExtractionFailure(std::string(INPUT_LIMIT_MESSAGE));
        // Copied into an owned string because the readers take their bytes by value and may move
        // them.
        return read_by_suffix(lower, std::string(data), result);
    });
}

common::ordered_json to_json(const ExtractionResult& result) {
    // ordered_json keeps insertion order, so every record lists status, blocks and warnings in
    // that order, and each block lists locator, text and kind.
    common::ordered_json blocks = common::ordered_json::array();
    for (const ExtractedBlock& block : result.blocks) {
        blocks.push_back(common::ordered_json{
            {"locator", block.locator}, {"text", block.text}, {"kind", block.kind}});
    }
    common::ordered_json record;
    record["status"] = result.status;
    record["blocks"] = std::move(blocks);
    record["warnings"] = result.warnings;
    return record;
}

}  // namespace veltrani::sources
