// The status vocabulary of a source file, as extraction results, catalog
// entries and their stored JSON carry it. Records keep the status as text
// (stored entries are read back as they were written, unknown values
// included); this enum names each value once so that every writer and reader
// spells it alike. Pure; thread-safe.
#pragma once

#include <string_view>

namespace veltrani::sources {

enum class FileStatus {
    read,         // every part was read
    partial,      // some content read, some not
    error,        // nothing usable was read
    encrypted,    // protected by a password; nothing read
    needs_ocr,    // a PDF without extractable text
    unsupported,  // a format the extractors do not read
    image,        // an image file, listed but not read
    excluded,     // left out by the walk (exclusion rule or link)
    duplicate,    // the same content as an earlier entry
};

constexpr std::string_view to_string(FileStatus status) {
    switch (status) {
        case FileStatus::read:
            return "read";
        case FileStatus::partial:
            return "partial";
        case FileStatus::error:
            return "error";
        case FileStatus::encrypted:
            return "encrypted";
        case FileStatus::needs_ocr:
            return "needs_ocr";
        case FileStatus::unsupported:
            return "unsupported";
        case FileStatus::image:
            return "image";
        case FileStatus::excluded:
            return "excluded";
        case FileStatus::duplicate:
            return "duplicate";
    }
    return "error";
}

// Whether a stored status text is `status`.
constexpr bool has_status(std::string_view text, FileStatus status) {
    return text == to_string(status);
}

}  // namespace veltrani::sources
