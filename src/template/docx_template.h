// Reading a Word report template (.docx) into its outline. The file is opened
// for reading only and goes through the same bounded archive and XML layer as
// document extraction (member count and expansion limits, no DTDs or
// entities) and element counts are bounded, so any file a user names ends in
// an outline or a clear error, never in unbounded work or memory. The file is
// opened once without blocking and read from that descriptor, so a path
// swapped for a pipe cannot hang the reader. Pure apart from reading the
// file; thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "template/template_outline.h"

namespace veltrani::template_import {

// Largest template file read; larger ones are refused before reading.
inline constexpr std::size_t MAX_TEMPLATE_BYTES = 67'108'864;
// Bound on the paragraph text gathered from one template (nested paragraphs
// repeat their inner text in the outer one, so this is not the part size).
inline constexpr std::size_t MAX_TEMPLATE_TEXT_BYTES = 33'554'432;
// Bounds on what one part's walk may meet: elements of any kind, and
// paragraphs (or styles). A few kilobytes of compressed XML can expand into
// millions of empty paragraphs, each of which would otherwise be kept.
inline constexpr std::size_t MAX_TEMPLATE_ELEMENTS = 2'000'000;
inline constexpr std::size_t MAX_TEMPLATE_PARAGRAPHS = 100'000;

// A template whose walk passed one of the bounds above; what() names the bound.
class TemplateTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct StyleInfo {
    std::string name;
    std::optional<int> outline_level;
};
using StyleMap = std::map<std::string, StyleInfo, std::less<>>;

// Styles of "word/styles.xml" by style id. Throws TemplateTooLarge past
// MAX_TEMPLATE_ELEMENTS elements or MAX_TEMPLATE_PARAGRAPHS styles.
StyleMap read_style_map(std::string_view styles_xml);

// One item per paragraph with text, in document order (paragraphs in tables
// and text boxes included). Throws TemplateTooLarge past
// MAX_TEMPLATE_TEXT_BYTES, MAX_TEMPLATE_ELEMENTS or MAX_TEMPLATE_PARAGRAPHS and
// common::ArchiveError (kind `malformed`) for malformed XML.
std::vector<ParagraphItem> read_paragraph_items(std::string_view document_xml,
                                                const StyleMap& styles);

struct TemplateParseResult {
    std::optional<TemplateOutline> outline;
    std::string error;  // set when outline is not
};

TemplateParseResult parse_template_docx(const std::filesystem::path& path);

}  // namespace veltrani::template_import
