// DOCX: the document body, then the header, footer, footnote, endnote and
// comment parts in name order, each walked as paragraphs and table rows.
#include <set>
#include <string>
#include <string_view>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office/office_readers.h"
#include "sources/extraction/office/office_xml.h"

namespace veltrani::sources {

namespace {

using office::BlockSink;
using office::BlockWalker;
using office::DeferringHandler;
using office::PendingBlocks;
using office::VisualScan;

constexpr std::string_view DOCUMENT_PART = "word/document.xml";
constexpr std::string_view STYLES_PART = "word/styles.xml";
// Caps each gridBefore or gridSpan value as it is parsed, so the digit loop in bounded_digits
// cannot overflow; a row's total may still exceed it, and that total is checked against the
// remaining output instead.
constexpr std::size_t MAX_GRID_COLUMNS = 16'384;

using HeadingStyles = std::set<std::string, std::less<>>;

// "heading" or "otsikko" (any letter case), optional white space, a digit:
// English and Finnish built-in heading names and ids ("Heading 1", "otsikko2").
bool is_heading_name(std::string_view name) {
    // A name shorter than eight bytes cannot hold the seven-letter prefix plus a digit.
    if (name.size() < 8) return false;
    const std::string head = common::to_lower(name.substr(0, 7));
    if (head != "heading" && head != "otsikko") return false;
    // Invalid UTF-8 after the prefix is dropped, and only the first non-space code point decides:
    // "Heading 1" and "otsikko2" match, while "Heading x" and "heading   " do not.
    const std::u32string rest = common::utf8_to_u32_dropping_invalid(name.substr(7));
    for (char32_t cp : rest) {
        if (common::is_space(cp)) continue;
        return cp >= U'0' && cp <= U'9';
    }
    return false;
}

// Decimal digits no larger than `max`; nullopt otherwise (the empty text too).
std::optional<std::size_t> bounded_digits(std::string_view text, std::size_t max) {
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The bound is checked after every digit, so "99999" stops at its fifth digit with no
        // overflow; leading zeros pass, and "007" gives 7.
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

// Collects the ids of heading styles from the styles part.
class StylesHandler : public DeferringHandler {
  public:
    HeadingStyles headings;

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        const std::size_t d = depth();
        // Each style element at depth 2 resets the per-style flags; its styleId is kept only if
        // the attribute is present.
        if (d == 2 && name == "style") {
            in_style_ = true;
            seen_name_ = false;
            heading_ = false;
            const std::string* id = office::find_attribute(attributes, "styleId");
            style_id_ = id ? std::optional<std::string>(*id) : std::nullopt;
            return;
        }
        if (!in_style_) return;
        // Only the first name child of a style is tested. An outlineLvl element at any depth
        // inside the style marks it a heading unless its val is exactly "9", and a missing val
        // counts as a heading too.
        if (d == 3 && name == "name" && !seen_name_) {
            seen_name_ = true;
            const std::string* value = office::find_attribute(attributes, "val");
            if (value && is_heading_name(*value)) heading_ = true;
        } else if (name == "outlineLvl") {
            const std::string* value = office::find_attribute(attributes, "val");
            if (!value || *value != "9") heading_ = true;
        }
    }
    void end(std::string_view) override {
        // The style's end at depth 2 records the id; a heading style without a styleId is dropped.
        if (depth() != 2 || !in_style_) return;
        in_style_ = false;
        if (heading_ && style_id_) headings.insert(*style_id_);
    }
    void text(std::string_view) override {}

  private:
    bool in_style_ = false;
    bool seen_name_ = false;
    bool heading_ = false;
    std::optional<std::string> style_id_;
};

// Walks one part: the body of the document part, or the root of a header,
// footer, note or comment part. Locators carry the part's prefix.
class PartHandler : public DeferringHandler, private BlockSink {
  public:
    PartHandler(std::string prefix, const HeadingStyles& headings, PendingBlocks& pending,
                bool document)
        : prefix_(std::move(prefix)),
          headings_(headings),
          pending_(pending),
          document_(document),
          walker_(*this, pending),
          visuals_(false) {}

    bool saw_body() const { return seen_body_; }
    bool body_images() const { return body_images_; }
    const VisualScan& visuals() const { return visuals_; }

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        // The visual scan sees every element, including those outside the body and in skipped
        // branches.
        visuals_.start(name);
        const std::size_t d = depth();
        if (document_) {
            // Only the first body element counts. The body element itself is not passed to the
            // walker, and a later body at depth 2 falls into the early return below.
            if (d == 2 && name == "body" && !seen_body_) {
                seen_body_ = in_body_ = true;
                return;
            }
            if (!in_body_) return;
            // Images anywhere in the body set this flag, even inside branches the walker skips.
            if (name == "pic" || name == "imagedata") body_images_ = true;
        } else if (d < 2) {
            return;
        }
        if (!in_skipped_branch()) walker_.start(d, name, attributes);
    }

    void end(std::string_view name) override {
        const std::size_t d = depth();
        // The body's own end closes it without reaching the walker, matching its start, which also
        // bypassed the walker.
        if (document_ && in_body_ && d == 2) {
            in_body_ = false;
        } else if ((document_ ? in_body_ : d >= 2) && !in_skipped_branch()) {
            walker_.end(d);
        }
        visuals_.end(name);
    }

    void text(std::string_view piece) override {
        if ((document_ ? in_body_ : depth() >= 2) && !in_skipped_branch()) walker_.text(piece);
    }

  private:
    void paragraph(office::ParagraphCapture& p) override {
        ++paragraphs_;
        // A paragraph is a heading when its style id is a collected heading style, when the style
        // value itself looks like a heading name, or when it carries an outline level other than
        // "9". Headings and paragraphs share one counter, so the locators run "paragraph 1",
        // "heading 2", "paragraph 3".
        const bool heading = headings_.count(p.style) > 0 || is_heading_name(p.style) ||
                             (p.has_outline_level && p.outline_level != "9");
        pending_.add(prefix_ + (heading ? "heading " : "paragraph ") + std::to_string(paragraphs_),
                     std::move(p.text), heading ? "heading" : "paragraph");
    }

    void table_start() override {
        // Tables are numbered across the whole part, and rows restart at each table.
        ++tables_;
        rows_ = 0;
    }

    void table_row(office::RowCapture& row) override {
        ++rows_;
        // A missing gridBefore counts as 0 and a missing gridSpan as 1; a span of 0 is refused.
        const auto before = bounded_digits(row.grid_before.value_or("0"), MAX_GRID_COLUMNS);
        if (!before) throw ExtractionFailure("Invalid DOCX table grid.");
        std::size_t fields = *before;
        for (const auto& cell : row.cells) {
            const auto span = bounded_digits(cell.grid_span.value_or("1"), MAX_GRID_COLUMNS);
            if (!span || *span == 0) throw ExtractionFailure("Invalid DOCX table cell span.");
            fields += *span;
        }
        // Spans can ask for millions of empty fields from a few bytes of XML;
        // their tabs alone would pass the output limit, which add() reports.
        if (fields > 0 && fields - 1 > pending_.remaining_chars()) {
            throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
        }
        office::TsvRowBuilder text;
        text.empty_fields(*before);
        for (const auto& cell : row.cells) {
            // Each cell gives its text, then one empty field for every extra column it spans.
            // gridBefore 2 with spans 1 and 3 gives 2 + 1 + 1 + 2 = 6 fields. The dereference is
            // safe because the loop above already validated every span.
            text.field(cell.text);
            text.empty_fields(*bounded_digits(cell.grid_span.value_or("1"), MAX_GRID_COLUMNS) - 1);
        }
        // In extra parts the locator reads like "header1: table 1, row 2".
        pending_.add(
            prefix_ + "table " + std::to_string(tables_) + ", row " + std::to_string(rows_),
            text.finish(), "table");
    }

    std::string prefix_;
    const HeadingStyles& headings_;
    PendingBlocks& pending_;
    bool document_;
    BlockWalker walker_;
    VisualScan visuals_;
    bool seen_body_ = false;
    bool in_body_ = false;
    bool body_images_ = false;
    std::size_t paragraphs_ = 0;
    std::size_t tables_ = 0;
    std::size_t rows_ = 0;
};

// "word/header{digits}.xml", "word/footer{digits}.xml", the notes and the
// comments part; returns the locator prefix's part name or "".
std::string_view extra_part_stem(std::string_view member) {
    if (!member.starts_with("word/") || !member.ends_with(".xml")) return {};
    // Strips the five bytes of "word/" and the four of ".xml", so "word/header12.xml" gives
    // "header12" and "word/sub/header1.xml" gives "sub/header1", which matches nothing.
    const std::string_view stem = member.substr(5, member.size() - 9);
    if (stem == "footnotes" || stem == "endnotes" || stem == "comments") return stem;
    for (std::string_view kind : {std::string_view("header"), std::string_view("footer")}) {
        // A bare "header" or "footer" is rejected, as is any stem whose tail is not all digits,
        // such as "headerA".
        if (!stem.starts_with(kind) || stem.size() == kind.size()) continue;
        const std::string_view digits = stem.substr(kind.size());
        bool all_digits = true;
        for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
        if (all_digits) return stem;
    }
    return {};
}

}  // namespace

void read_docx(const OfficePackage& archive, ResultAccumulator& result) {
    // The document part is read (and refused) before the styles, as its
    // absence or a DTD in it is the first thing to report.
    const std::string document = archive.read_part(DOCUMENT_PART);

    StylesHandler styles;
    if (archive.has_member(STYLES_PART)) {
        archive.walk_xml_part(STYLES_PART, styles);
        styles.rethrow_if_failed();
    }

    PendingBlocks pending(result);
    PartHandler body("", styles.headings, pending, true);
    // The document bytes already read are parsed directly, so the part is not inflated a second
    // time.
    const common::XmlParseStatus parsed = common::walk_xml(document, body);
    if (!parsed.ok) throw MalformedInput(parsed.kind);
    if (!body.saw_body()) throw ExtractionFailure("DOCX document body is missing.");
    // Visible text is measured on the pending body blocks before they are committed. Committing
    // comes before the deferred failure is rethrown, so body blocks read before a handler failure
    // stay in the result.
    const bool body_text = pending.any_visible_text();
    pending.commit(result);
    body.rethrow_if_failed();
    body.visuals().warn(result);
    // The image warning is given only when the body produced no visible text but did contain
    // images.
    if (!body_text && body.body_images()) {
        result.warn(
            "Document body has no extractable text; images were not read. No OCR was performed.");
    }

    // Names come in byte order, so extra parts follow as comments, endnotes, footer1, footer10,
    // footer2, footnotes, header1, and so on. Every part shares the same pending buffer and the
    // same heading styles.
    for (const std::string& member : archive.member_names()) {
        const std::string_view stem = extra_part_stem(member);
        if (stem.empty()) continue;
        PartHandler part(std::string(stem) + ": ", styles.headings, pending, false);
        office::walk_part(archive, member, part, pending, result);
        part.visuals().warn(result);
    }
}

}  // namespace veltrani::sources
