#include "template/docx_template.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/file_io.h"
#include "common/result.h"
#include "common/safe_archive.h"
#include "common/xml_reader.h"

namespace veltrani::template_import {
namespace {

constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view DOCUMENT_PART = "word/document.xml";
constexpr std::string_view STYLES_PART = "word/styles.xml";
// The same bounds as document extraction: a template is an Office file like any other.
constexpr common::ArchiveLimits TEMPLATE_ARCHIVE_LIMITS{10'000, 33'554'432, 268'435'456};

bool is_w(std::string_view ns, std::string_view local, std::string_view wanted) {
    return ns == W_NS && local == wanted;
}

const std::string* w_attribute(const std::vector<common::XmlAttribute>& attributes,
                               std::string_view local) {
    for (const auto& a : attributes) {
        if (a.ns_uri == W_NS && a.local_name == local) return &a.value;
    }
    return nullptr;
}

// An integer as Word writes it ("0", " 2 ", "+1"); nullopt for anything else.
std::optional<int> parse_integer(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view s = *text;
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Counts the elements a walker meets and refuses past the bound, so that a
// small archive that expands into millions of elements ends in an error
// instead of in memory.
class ElementBudget {
  public:
    void count(std::size_t limit, const char* what) {
        if (++used_ > limit) throw TemplateTooLarge(what);
    }

  private:
    std::size_t used_ = 0;
};

// Element kinds the readers track on their stacks.
enum class Kind { other, style, style_name, ppr, paragraph, run_text };

class StyleWalker : public common::XmlHandler {
  public:
    StyleMap styles;

    void on_start(std::string_view ns, std::string_view local,
                  const std::vector<common::XmlAttribute>& attributes) override {
        const std::size_t depth = stack_.size();  // depth of the new element's parent
        elements_.count(MAX_TEMPLATE_ELEMENTS, "Template styles exceed MAX_TEMPLATE_ELEMENTS.");
        Kind kind = Kind::other;
        if (depth == 1 && is_w(ns, local, "style")) {
            styles_.count(MAX_TEMPLATE_PARAGRAPHS,
                          "Template styles exceed MAX_TEMPLATE_PARAGRAPHS.");
            kind = Kind::style;
            const std::string* id = w_attribute(attributes, "styleId");
            current_id_ = id ? *id : std::string();
            current_ = StyleInfo{};
            seen_name_ = seen_outline_ = false;
        } else if (depth == 2 && stack_.back() == Kind::style && !current_id_.empty()) {
            if (is_w(ns, local, "name") && !seen_name_) {
                seen_name_ = true;
                const std::string* val = w_attribute(attributes, "val");
                current_.name = val ? *val : std::string();
            } else if (is_w(ns, local, "pPr")) {
                kind = Kind::ppr;
            }
        } else if (depth == 3 && stack_.back() == Kind::ppr && is_w(ns, local, "outlineLvl") &&
                   !seen_outline_) {
            seen_outline_ = true;
            current_.outline_level = parse_integer(w_attribute(attributes, "val"));
        }
        stack_.push_back(kind);
    }

    void on_end(std::string_view, std::string_view) override {
        if (stack_.back() == Kind::style && !current_id_.empty()) {
            styles[current_id_] = std::move(current_);
        }
        stack_.pop_back();
    }

    void on_text(std::string_view) override {}

  private:
    ElementBudget elements_;
    ElementBudget styles_;
    std::vector<Kind> stack_;
    std::string current_id_;
    StyleInfo current_;
    bool seen_name_ = false;
    bool seen_outline_ = false;
};

struct RawParagraph {
    std::string text;
    bool has_text_element = false;
    std::optional<std::string> style_id;
    std::optional<std::optional<int>> outline_level;  // present when the paragraph sets one
};

class DocumentWalker : public common::XmlHandler {
  public:
    std::vector<RawParagraph> paragraphs;  // in order of their start tags

    void on_start(std::string_view ns, std::string_view local,
                  const std::vector<common::XmlAttribute>& attributes) override {
        Kind kind = Kind::other;
        const Kind parent = stack_.empty() ? Kind::other : stack_.back();
        elements_.count(MAX_TEMPLATE_ELEMENTS, "Template document exceeds MAX_TEMPLATE_ELEMENTS.");
        if (is_w(ns, local, "p")) {
            paragraph_budget_.count(MAX_TEMPLATE_PARAGRAPHS,
                                    "Template document exceeds MAX_TEMPLATE_PARAGRAPHS.");
            kind = Kind::paragraph;
            open_.push_back(paragraphs.size());
            paragraphs.emplace_back();
        } else if (is_w(ns, local, "t")) {
            kind = Kind::run_text;
            for (std::size_t index : open_) paragraphs[index].has_text_element = true;
        } else if (parent == Kind::paragraph && is_w(ns, local, "pPr")) {
            kind = Kind::ppr;
        } else if (parent == Kind::ppr && !open_.empty()) {
            RawParagraph& p = paragraphs[open_.back()];
            if (is_w(ns, local, "pStyle") && !p.style_id) {
                const std::string* val = w_attribute(attributes, "val");
                p.style_id = val ? *val : std::string();
            } else if (is_w(ns, local, "outlineLvl") && !p.outline_level) {
                p.outline_level = parse_integer(w_attribute(attributes, "val"));
            }
        }
        stack_.push_back(kind);
    }

    void on_end(std::string_view, std::string_view) override {
        if (stack_.back() == Kind::paragraph) open_.pop_back();
        stack_.pop_back();
    }

    void on_text(std::string_view text) override {
        if (stack_.empty() || stack_.back() != Kind::run_text) return;
        // An outer paragraph's text includes that of paragraphs nested in it
        // (text boxes), so the text counts once per open paragraph.
        gathered_ += text.size() * open_.size();
        if (gathered_ > MAX_TEMPLATE_TEXT_BYTES) {
            throw TemplateTooLarge("Template text exceeds MAX_TEMPLATE_TEXT_BYTES.");
        }
        for (std::size_t index : open_) paragraphs[index].text.append(text);
    }

  private:
    ElementBudget elements_;
    ElementBudget paragraph_budget_;
    std::vector<Kind> stack_;
    std::vector<std::size_t> open_;  // indices of the open paragraphs, outermost first
    std::size_t gathered_ = 0;
};

// The whole template behind an open descriptor, refused unless it is a
// regular file of at most MAX_TEMPLATE_BYTES.
common::Result<std::string> read_template(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return common::Refusal{"unreadable", "Template could not be read: " + path.string()};
    // Reading a FIFO or a device would block or never end.
    if (!S_ISREG(st.st_mode)) {
        return common::Refusal{"not_regular", "Template is not a regular file: " + path.string()};
    }
    if (static_cast<std::uint64_t>(st.st_size) > MAX_TEMPLATE_BYTES) {
        return common::Refusal{"too_large",
                               "Template exceeds MAX_TEMPLATE_BYTES; it was not read."};
    }
    common::BoundedRead read =
        common::read_to_end(fd, MAX_TEMPLATE_BYTES, static_cast<std::size_t>(st.st_size));
    // A file that grew past the bound while read is refused like an unreadable one.
    if (read.status != common::BoundedReadStatus::ok) {
        return common::Refusal{"unreadable", "Template could not be read: " + path.string()};
    }
    return std::move(read.bytes);
}

TemplateParseResult failure(std::string message) {
    TemplateParseResult result;
    result.error = std::move(message);
    return result;
}

}  // namespace

StyleMap read_style_map(std::string_view styles_xml) {
    StyleWalker walker;
    if (!common::walk_xml(styles_xml, walker).ok) return {};
    return std::move(walker.styles);
}

std::vector<ParagraphItem> read_paragraph_items(std::string_view document_xml,
                                                const StyleMap& styles) {
    DocumentWalker walker;
    const common::XmlParseStatus status = common::walk_xml(document_xml, walker);
    if (!status.ok) throw common::ArchiveError(common::ArchiveFailure::malformed, status.kind);

    std::vector<ParagraphItem> items;
    for (RawParagraph& raw : walker.paragraphs) {
        if (!raw.has_text_element) continue;
        ParagraphItem item;
        item.text = clean_paragraph_text(raw.text);
        if (item.text.empty()) continue;
        item.style_id = raw.style_id.value_or("");
        std::optional<int> outline_level;
        if (const auto style = styles.find(item.style_id); style != styles.end()) {
            item.style_name = style->second.name;
            outline_level = style->second.outline_level;
        }
        // The paragraph's own outline level replaces the style's only when it is a number.
        if (raw.outline_level && *raw.outline_level) outline_level = *raw.outline_level;
        const std::string compact = compact_style_text(item.style_id, item.style_name);
        item.table_of_contents = is_table_of_contents_style(compact);
        item.heading_level = heading_level(compact, outline_level);
        items.push_back(std::move(item));
    }
    return items;
}

TemplateParseResult parse_template_docx(const std::filesystem::path& path) {
    // One descriptor serves every check and the read: a path swapped for a
    // named pipe or another file after a check cannot block the thread or
    // change what is read. Non-blocking, so opening a pipe returns at once.
    const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.ok()) {
        // Classified by metadata only, as the answer names what went wrong.
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status))
            return failure("Template not found: " + path.string());
        if (!std::filesystem::is_regular_file(status)) {
            return failure("Template is not a regular file: " + path.string());
        }
        return failure("Template could not be read: " + path.string());
    }
    const common::Result<std::string> bytes = read_template(fd.get(), path);
    if (!bytes) return failure(bytes.refusal().message);

    try {
        const common::SafeArchive archive(*bytes, TEMPLATE_ARCHIVE_LIMITS);
        if (!archive.has_member(DOCUMENT_PART)) {
            return failure("Template is not a Word document: word/document.xml is missing.");
        }
        StyleMap styles;
        if (archive.has_member(STYLES_PART)) {
            try {
                styles = read_style_map(archive.read_part(STYLES_PART));
            } catch (const common::ArchiveError&) {
                // Without styles, headings still come from style ids and outline levels.
            } catch (const TemplateTooLarge&) {
            }
        }
        const std::vector<ParagraphItem> items =
            read_paragraph_items(archive.read_part(DOCUMENT_PART), styles);
        TemplateParseResult result;
        result.outline = build_template_outline(items);
        return result;
    } catch (const common::ArchiveError& e) {
        if (e.kind() == common::ArchiveFailure::malformed) {
            return failure(std::string("Template is not a readable Word document (") + e.what() +
                           ").");
        }
        return failure(std::string("Template could not be read: ") + e.what());
    } catch (const TemplateTooLarge& e) {
        return failure(std::string("Template could not be read: ") + e.what());
    }
}

}  // namespace veltrani::template_import
