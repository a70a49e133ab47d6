/*
 * Implements the streaming helpers that the Office readers feed with Expat events: run text, the
 * unread-visual scan, TSV rows, block staging, alternate-content branch choice and the
 * paragraph/table walk. DeferringHandler counts element depth and passes each event to
 * AlternateContentBranches before the subclass callback, so in_skipped_branch() is already set for
 * a skipped branch's own start element. It also stores the first ExtractionFailure or
 * MalformedInput that a callback throws instead of letting it leave the parse. BlockWalker gathers
 * p and tbl subtrees into captures for a BlockSink, checking each buffer against the PendingBlocks
 * budget. walk_part commits the staged blocks only if walk_xml_part returns, and rethrows the
 * stored failure after that.
 */
#include "sources/extraction/office/office_xml.h"

#include <utility>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/source_extraction.h"
#include "sources/extraction/tsv_row.h"

namespace veltrani::sources::office {

// Scans in document order and returns a pointer into `attributes`, valid only while that vector
// lives; nullptr when no attribute has the name.
const std::string* find_attribute(const std::vector<common::XmlAttribute>& attributes,
                                  std::string_view local_name) {
    for (const auto& attribute : attributes) {
        if (attribute.local_name == local_name) return &attribute.value;
    }
    return nullptr;
}

// Returns true at the first ASCII byte that is not white space, false for an empty or all-space
// string, and hands the whole string to common::trim at the first non-ASCII byte. For example, "
// \tx" is true at 'x' and "\n\r" is false.
bool has_visible_text(std::string_view utf8) {
    for (unsigned char byte : utf8) {
        // Non-ASCII needs decoding; plain ASCII settles it byte by byte.
        if (byte >= 0x80) return !common::trim(utf8).empty();
        // Tab through carriage return, the four separator controls 0x1C to 0x1F, and space.
        const bool space = (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
        if (!space) return true;
    }
    return false;
}

// "1234567" passes, while "12345678", "", "-1" and "1.0" fail; seven digits keep the value below
// 10,000,000.
bool is_short_index(std::string_view text) {
    if (text.empty() || text.size() > 7) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Pushes one entry for every element, not only `t`, so each end() pops the entry of the element
// that is closing. The returned views point at string literals and stay valid.
std::string_view RunTextTracker::start(std::string_view local_name) {
    stack_.push_back(local_name == "t");
    if (local_name == "tab") return "\t";
    if (local_name == "br" || local_name == "cr") return "\n";
    return {};
}

void RunTextTracker::end() {
    if (!stack_.empty()) stack_.pop_back();
}

// A picture, chart or text box marks every container open at that moment as satisfied. A chart
// counts as recognised even when charts are not read, but it then flags unread content. chartEx,
// altChunk and OLE objects flag it without satisfying anything.
void VisualScan::start(std::string_view name) {
    bool satisfies = false;
    if (name == "pic" || name == "imagedata") {
        images_ = true;
        satisfies = true;
    } else if (name == "chart") {
        if (!charts_read_) unread_ = true;
        satisfies = true;
    } else if (name == "txbxContent") {
        satisfies = true;
    } else if (name == "chartEx" || name == "altChunk" || name == "OLEObject" ||
               name == "oleObject") {
        unread_ = true;
    }
    if (satisfies) satisfied_ = open_containers_;
    // Counted after the marking, so a container opened here is not covered by marks made earlier.
    if (name == "pict" || name == "drawing") ++open_containers_;
}

// For drawing > pict > pic, the pic sets satisfied_ to 2, and both containers close without a
// flag. An empty drawing closes with open 1 and satisfied 0, which flags unread content.
void VisualScan::end(std::string_view name) {
    if (name != "pict" && name != "drawing") return;
    if (open_containers_ == 0) return;  // unbalanced events cannot happen; stay safe
    if (open_containers_ > satisfied_) unread_ = true;
    --open_containers_;
    // Clamping keeps satisfied_ no larger than the stack, so the satisfied containers stay a
    // prefix of the open ones.
    if (satisfied_ > open_containers_) satisfied_ = open_containers_;
}

void VisualScan::warn(ResultAccumulator& result) const {
    if (images_) result.warn(IMAGES_WARNING, false);
    if (unread_) result.warn(UNREAD_VISUALS_WARNING, true);
}

// Every field except the first is preceded by one tab.
void TsvRowBuilder::field(std::string_view value) {
    if (fields_++ > 0) text_.push_back('\t');
    append_tsv_field(text_, value);
}

// count empty fields add count separators after an existing field, or count - 1 on a fresh row
// because the first field has none. A fresh builder with empty_fields(3) holds "\t\t" and three
// fields; "a" followed by empty_fields(2) gives "a\t\t".
void TsvRowBuilder::empty_fields(std::size_t count) {
    if (count == 0) return;
    text_.append(fields_ > 0 ? count : count - 1, '\t');
    fields_ += count;
}

std::size_t TsvRowBuilder::text_chars() const { return common::code_point_count(text_); }

std::string TsvRowBuilder::finish() {
    // One empty field must differ from a row without fields.
    if (fields_ == 1 && text_.empty()) text_ = "\"\"";
    // The builder is reset so it can take the next row. clear() after the move is needed because a
    // moved-from string is valid but its contents are unspecified.
    fields_ = 0;
    std::string out = std::move(text_);
    text_.clear();
    return out;
}

void PendingBlocks::add(std::string locator, std::string text, std::string_view kind) {
    // The same two tests add() makes, against what the result will hold once
    // every staged block before this one has been committed.
    const std::size_t length = common::code_point_count(text);
    // Lengths are code points, and the strict > lets the result fill exactly to MAX_OUTPUT_CHARS.
    if (result_.size() + chars_ + length > MAX_OUTPUT_CHARS) {
        throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
    }
    // The >= counts the block being added. If the limit were 10, 9 committed blocks plus 1 staged
    // block throw here.
    if (result_.block_count() + blocks_.size() >= MAX_BLOCKS) {
        throw ExtractionFailure(std::string(BLOCK_LIMIT_MESSAGE));
    }
    // Both checks run before any state changes, so a throw leaves the staged blocks as they were.
    chars_ += length;
    // The flag never goes back to false, and once it is set the remaining texts are not scanned.
    if (!any_visible_ && has_visible_text(text)) any_visible_ = true;
    blocks_.push_back(Block{std::move(locator), std::move(text), kind});
}

std::size_t PendingBlocks::remaining_chars() const {
    const std::size_t used = result_.size() + chars_;
    // Saturates at zero instead of wrapping when the used count reaches or passes the limit.
    return used >= MAX_OUTPUT_CHARS ? 0 : MAX_OUTPUT_CHARS - used;
}

void PendingBlocks::commit(ResultAccumulator& result) {
    // The staged state is emptied first, so if result.add throws partway through, the blocks not
    // yet added are dropped rather than left staged.
    std::vector<Block> blocks = std::move(blocks_);
    blocks_.clear();
    chars_ = 0;
    for (auto& block : blocks) {
        result.add(block.locator, block.text, block.kind);
        std::string().swap(block.text);  // release as we go: peak stays one copy
    }
}

namespace {

// Namespaces of the alternate-content requirements whose content these
// readers can take apart: the drawing, shape, group, canvas and 2010/2012
// word-processing and presentation extensions that carry text boxes and
// shapes. Chart extensions (chartex) and anything unknown are not among them.
constexpr std::string_view UNDERSTOOD_NAMESPACES[] = {
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingInk",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/word/2012/wordml",
    "http://schemas.microsoft.com/office/drawing/2010/main",
    "http://schemas.microsoft.com/office/powerpoint/2010/main",
    "http://schemas.microsoft.com/office/powerpoint/2012/main",
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://schemas.openxmlformats.org/presentationml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "urn:schemas-microsoft-com:vml",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
};

// The four XML white-space bytes, which separate the prefixes in a Requires list.
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void AlternateContentBranches::declare(std::string_view prefix, std::string_view uri) {
    // Later declarations go at the back, so a reverse search finds the innermost binding of a
    // prefix.
    scope_.emplace_back(std::string(prefix), std::string(uri));
}

void AlternateContentBranches::undeclare(std::string_view prefix) {
    // Removes only the innermost binding of the prefix; std::next(it).base() is the forward
    // iterator to that same element. A prefix with no binding is ignored.
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
        if (it->first == prefix) {
            scope_.erase(std::next(it).base());
            return;
        }
    }
}

// Splits the value on white space into prefixes. Each prefix must resolve in the current scope to
// a listed URI; an unbound prefix or an unlisted URI gives false. An empty or all-space value
// names no prefix and gives true. For example, "wps wp14" is true only when both prefixes are
// bound to listed namespaces.
bool AlternateContentBranches::understood(std::string_view requires_attribute) const {
    std::size_t at = 0;
    while (at < requires_attribute.size()) {
        if (is_space_byte(requires_attribute[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < requires_attribute.size() && !is_space_byte(requires_attribute[end])) ++end;
        const std::string_view prefix = requires_attribute.substr(at, end - at);
        at = end;
        const std::string* uri = nullptr;
        for (auto it = scope_.rbegin(); it != scope_.rend() && !uri; ++it) {
            if (it->first == prefix) uri = &it->second;
        }
        if (!uri) return false;
        bool known = false;
        for (std::string_view candidate : UNDERSTOOD_NAMESPACES) known = known || *uri == candidate;
        if (!known) return false;
    }
    return true;
}

void AlternateContentBranches::start(std::size_t depth, std::string_view name,
                                     const std::vector<common::XmlAttribute>& attributes) {
    // Nothing inside a skipped branch is judged, including any nested AlternateContent, which is
    // therefore never pushed.
    if (skip_depth_ != 0) return;
    // Only the direct children of the innermost open group are judged. Once a branch is chosen,
    // every later child is skipped, and so is any child that is neither Choice nor Fallback.
    if (!open_.empty() && open_.back().depth + 1 == depth) {
        Open& alternate = open_.back();
        bool take = false;
        if (!alternate.chosen && name == "Choice") {
            const std::string* requirement = find_attribute(attributes, "Requires");
            // A Choice without Requires is judged by an empty string, which understood() accepts.
            take = understood(requirement ? std::string_view(*requirement) : std::string_view());
        } else if (!alternate.chosen && name == "Fallback") {
            take = true;
        }
        if (!take) {
            // Depth is at least 1 because the root is 1, which leaves 0 free as the marker for
            // "not skipping".
            skip_depth_ = depth;
            return;
        }
        alternate.chosen = true;
    }
    // Matched by local name only. A group nested in a chosen branch is pushed so that its own
    // children are judged against it.
    if (name == "AlternateContent") open_.push_back(Open{depth, false});
}

void AlternateContentBranches::end(std::size_t depth) {
    if (skip_depth_ != 0) {
        // Skipping ends when the element that started it closes; ends inside the branch are
        // ignored.
        if (skip_depth_ == depth) skip_depth_ = 0;
        return;
    }
    if (!open_.empty() && open_.back().depth == depth) open_.pop_back();
}

void ParagraphLines::clear() {
    text_.clear();
    lines_ = chars_ = 0;
    in_line_ = false;
    opened_at_.clear();
}

void ParagraphLines::new_line() {
    if (lines_++ > 0) {
        text_.push_back('\n');
        ++chars_;
    }
}

void ParagraphLines::open() {
    in_line_ = false;
    opened_at_.push_back(lines_);
}

void ParagraphLines::close() {
    if (opened_at_.empty()) return;
    if (opened_at_.back() == lines_) new_line();  // an empty paragraph is an empty line
    opened_at_.pop_back();
    in_line_ = false;
}

void ParagraphLines::append(std::string_view piece) {
    if (piece.empty()) return;
    if (!in_line_) {
        new_line();
        in_line_ = true;
    }
    text_ += piece;
    chars_ += common::code_point_count(piece);
}

std::string ParagraphLines::take() {
    std::string out = std::move(text_);
    clear();
    return out;
}

namespace {

// Runs one callback, keeping the first reader failure it throws.
template <typename Callback>
void keep_first_failure(std::exception_ptr& failure, Callback&& callback) {
    // After the first failure, every later callback is skipped. Exceptions other than these two
    // propagate out of the parse.
    if (failure) return;
    try {
        callback();
    } catch (const ExtractionFailure&) {
        failure = std::current_exception();
    } catch (const MalformedInput&) {
        failure = std::current_exception();
    }
}

}  // namespace

void DeferringHandler::on_start(std::string_view, std::string_view local_name,
                                const std::vector<common::XmlAttribute>& attributes) {
    // Expat reports namespace declarations before the element that carries them, so a Requires
    // prefix declared on the group or the Choice itself is already in scope here.
    ++depth_;
    branches_.start(depth_, local_name, attributes);
    keep_first_failure(failure_, [&] { start(local_name, attributes); });
}

void DeferringHandler::on_end(std::string_view, std::string_view local_name) {
    // The callback runs before branches_.end and before the decrement, so end() sees the same
    // depth() and skip state as the matching start().
    keep_first_failure(failure_, [&] { end(local_name); });
    branches_.end(depth_);
    --depth_;
}

void DeferringHandler::on_namespace_start(std::string_view prefix, std::string_view uri) {
    branches_.declare(prefix, uri);
}

void DeferringHandler::on_namespace_end(std::string_view prefix) { branches_.undeclare(prefix); }

void DeferringHandler::on_text(std::string_view piece) {
    keep_first_failure(failure_, [&] { text(piece); });
}

void DeferringHandler::rethrow_if_failed() const {
    if (failure_) std::rethrow_exception(failure_);
}

void BlockWalker::start(std::size_t depth, std::string_view name,
                        const std::vector<common::XmlAttribute>& attributes) {
    switch (mode_) {
        case Mode::idle:
            // Only p or tbl starts a capture, and all per-block state is reset here. run_ also
            // sees the base element, so the run_.end() that end() calls for every element, the
            // base one included, stays balanced.
            if (name == "p") {
                mode_ = Mode::paragraph;
                base_ = depth;
                paragraph_ = ParagraphCapture{};
                lines_.clear();
                p_depth_.clear();
                seen_ppr_ = in_ppr_ = seen_style_ = false;
                run_.reset();
                run_.start(name);
            } else if (name == "tbl") {
                mode_ = Mode::table;
                base_ = depth;
                in_row_ = in_cell_ = false;
                run_.reset();
                run_.start(name);
                sink_.table_start();
            }
            return;
        case Mode::paragraph:
            // Only the first pPr that is a direct child is read, and within it the first pStyle
            // and the first outlineLvl that are its direct children.
            if (depth == base_ + 1 && name == "pPr" && !seen_ppr_) {
                seen_ppr_ = in_ppr_ = true;
            } else if (in_ppr_ && depth == base_ + 2) {
                if (name == "pStyle" && !seen_style_) {
                    seen_style_ = true;
                    const std::string* value = find_attribute(attributes, "val");
                    // A pStyle without val leaves the style empty, and an outlineLvl without val
                    // sets has_outline_level but leaves outline_level empty.
                    paragraph_.style = value ? *value : std::string();
                } else if (name == "outlineLvl" && !paragraph_.has_outline_level) {
                    paragraph_.has_outline_level = true;
                    if (const std::string* value = find_attribute(attributes, "val")) {
                        paragraph_.outline_level = *value;
                    }
                }
            }
            // Only nested paragraphs open a line group. The outer p is never opened, so its own
            // run text forms the lines around them.
            if (name == "p") {
                lines_.open();
                p_depth_.push_back(depth);
            }
            append(run_.start(name));
            return;
        case Mode::table:
            table_start(depth, name, attributes);
            return;
    }
}

void BlockWalker::end(std::size_t depth) {
    switch (mode_) {
        case Mode::idle:
            return;
        case Mode::paragraph:
            run_.end();
            // Any element ending one level below the paragraph ends pPr.
            if (depth == base_ + 1) in_ppr_ = false;
            if (!p_depth_.empty() && p_depth_.back() == depth) {
                p_depth_.pop_back();
                lines_.close();
                // Closing can add a line feed for an empty nested paragraph, so the budget is
                // checked again.
                check_budget(lines_.chars());
            }
            if (depth == base_) {
                mode_ = Mode::idle;
                paragraph_.text = lines_.take();
                // The sink receives a non-const reference and may move from the capture, which the
                // next p resets.
                sink_.paragraph(paragraph_);
            }
            return;
        case Mode::table:
            table_end(depth);
            return;
    }
}

void BlockWalker::text(std::string_view piece) {
    if (run_.in_text()) append(piece);
}

void BlockWalker::table_start(std::size_t depth, std::string_view name,
                              const std::vector<common::XmlAttribute>& attributes) {
    // Levels are relative to the tbl. With the tbl at depth 5, a tr is at 6, a tc at 7, a tcPr at
    // 8 and a gridSpan at 9.
    const std::size_t level = depth - base_;
    if (level == 1 && name == "tr") {
        in_row_ = true;
        row_ = RowCapture{};
        seen_trpr_ = in_trpr_ = seen_grid_before_ = false;
        row_chars_ = 0;
    } else if (level == 2 && in_row_ && name == "trPr" && !seen_trpr_) {
        seen_trpr_ = in_trpr_ = true;
    } else if (level == 2 && in_row_ && name == "tc") {
        in_cell_ = true;
        cell_span_.reset();
        seen_tcpr_ = in_tcpr_ = seen_grid_span_ = false;
        lines_.clear();
        p_depth_.clear();
    } else if (level == 3 && in_trpr_ && name == "gridBefore" && !seen_grid_before_) {
        seen_grid_before_ = true;
        if (const std::string* value = find_attribute(attributes, "val")) row_.grid_before = *value;
    } else if (level == 3 && in_cell_ && name == "tcPr" && !seen_tcpr_) {
        seen_tcpr_ = in_tcpr_ = true;
    } else if (level == 4 && in_tcpr_ && name == "gridSpan" && !seen_grid_span_) {
        seen_grid_span_ = true;
        if (const std::string* value = find_attribute(attributes, "val")) cell_span_ = *value;
    }
    // Paragraphs at any depth in the cell, those of nested tables included, become lines of that
    // cell.
    if (in_cell_ && level >= 3 && name == "p") {
        lines_.open();
        p_depth_.push_back(depth);
    }
    append(run_.start(name));
}

void BlockWalker::table_end(std::size_t depth) {
    run_.end();
    const std::size_t level = depth - base_;
    if (in_cell_ && !p_depth_.empty() && p_depth_.back() == depth) {
        p_depth_.pop_back();
        lines_.close();
        // row_chars_ covers the row's finished cells, so the check bounds the whole buffered row
        // rather than one cell.
        check_budget(row_chars_ + lines_.chars());
    }
    if (level == 3 && in_tcpr_) in_tcpr_ = false;
    if (level == 2 && in_trpr_) {
        in_trpr_ = false;
    } else if (level == 2 && in_cell_) {
        CellCapture cell;
        row_chars_ += lines_.chars();
        cell.text = lines_.take();
        cell.grid_span = std::move(cell_span_);
        row_.cells.push_back(std::move(cell));
        in_cell_ = false;
    } else if (level == 1 && in_row_) {
        in_row_ = false;
        // No sink call reports the end of the table; the next idle p or tbl simply starts a new
        // capture.
        sink_.table_row(row_);
    } else if (level == 0) {
        mode_ = Mode::idle;
    }
}

void BlockWalker::append(std::string_view piece) {
    if (piece.empty()) return;
    // In a paragraph every contributed piece is kept. In a table, only pieces inside an open
    // paragraph of a cell are kept.
    if (mode_ == Mode::paragraph) {
        lines_.append(piece);
        check_budget(lines_.chars());
    } else if (mode_ == Mode::table && in_cell_ && lines_.open_count() > 0) {
        // Text of a cell outside its paragraphs is not read.
        lines_.append(piece);
        check_budget(row_chars_ + lines_.chars());
    }
}

void BlockWalker::check_budget(std::size_t chars) const {
    // A block's text is at least as long as everything buffered for it, so
    // once that passes the output budget its add() is certain to fail: fail
    // now, before a hostile part (millions of empty nested paragraphs, each
    // a line feed) makes the buffer large.
    if (chars > budget_.remaining_chars()) {
        throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
    }
}

void walk_part(const OfficePackage& archive, std::string_view name, DeferringHandler& handler,
               PendingBlocks& pending, ResultAccumulator& result) {
    archive.walk_xml_part(name, handler);
    // Commit runs before the rethrow, so the blocks staged before a deferred failure stay in the
    // result.
    pending.commit(result);
    handler.rethrow_if_failed();
}

}  // namespace veltrani::sources::office
