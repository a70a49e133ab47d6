#include "sources/extraction/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/source_extraction.h"
#include "sources/file_status.h"

namespace veltrani::sources {
namespace {

// Poppler prints parser complaints to standard error by default; they carry
// document text at times and would clutter the service log, so they are dropped.
void ignore_poppler_message(const std::string&, void*) {}

void silence_poppler() {
    static std::once_flag once;
    std::call_once(once,
                   [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });
}

// Poppler's UTF-8 conversion of page text, made strictly valid.
std::string page_text(const poppler::page& page) {
    const poppler::byte_array utf8 =
        page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    const std::string_view raw(utf8.data(), utf8.size());
    if (common::is_valid_utf8(raw)) return std::string(raw);
    return common::drop_invalid_utf8(raw);
}

}  // namespace

std::string read_pdf(std::string_view bytes, ResultAccumulator& result) {
    silence_poppler();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw MalformedInput("pdf_too_large");
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc) throw MalformedInput("pdf_unreadable");
    if (doc->is_encrypted() || doc->is_locked()) {
        throw EncryptedInput("PDF is encrypted; no password was attempted.");
    }
    const int pages = doc->pages();
    if (pages < 0) throw MalformedInput("pdf_unreadable");
    const std::size_t count = static_cast<std::size_t>(pages);
    const std::size_t readable = std::min(count, MAX_PDF_PAGES);
    std::size_t read = 0, failed = 0;
    for (std::size_t i = 0; i < readable; ++i) {
        const std::string number = std::to_string(i + 1);
        std::string text;
        std::string failure;
        try {
            std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(i)));
            if (!page) {
                failure = "page_unavailable";
            } else {
                text = page_text(*page);
            }
        } catch (const std::bad_alloc&) {
            failure = "memory";
        }
        if (!failure.empty()) {
            ++failed;
            result.warn("Page " + number + " text extraction failed (" + failure +
                        "); no OCR was performed.");
        } else if (!common::trim(text).empty()) {  // anything but white space
            ++read;
            result.add("page " + number, text, "page");
        } else {
            result.warn(
                "Page " + number +
                " has no extractable text; it may be blank or image-only. No OCR was performed.");
        }
    }
    if (count > MAX_PDF_PAGES) {
        result.warn("PDF exceeds MAX_PDF_PAGES; remaining pages were not read.");
        return std::string(to_string(read > 0 ? FileStatus::partial : FileStatus::error));
    }
    if (count == 0) {
        result.warn("PDF contains no pages.");
        return std::string(to_string(FileStatus::error));
    }
    if (read == 0) {
        return std::string(to_string(failed > 0 ? FileStatus::error : FileStatus::needs_ocr));
    }
    return std::string(to_string(read < count ? FileStatus::partial : FileStatus::read));
}

}  // namespace veltrani::sources
