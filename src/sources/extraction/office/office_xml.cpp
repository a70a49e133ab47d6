#include "sources/extraction/office/office_xml.h"

#include <utility>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/source_extraction.h"
#include "sources/extraction/tsv_row.h"

namespace veltrani::sources::office {

const std::string* find_attribute(const std::vector<common::XmlAttribute>& attributes,
                                  std::string_view local_name) {
    for (const auto& attribute : attributes) {
        if (attribute.local_name == local_name) return &attribute.value;
    }
    return nullptr;
}

bool has_visible_text(std::string_view utf8) {
    for (unsigned char byte : utf8) {
        // Non-ASCII needs decoding; plain ASCII settles it byte by byte.
        if (byte >= 0x80) return !common::trim(utf8).empty();
        const bool space = (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
        if (!space) return true;
    }
    return false;
}

bool is_short_index(std::string_view text) {
    if (text.empty() || text.size() > 7) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string_view RunTextTracker::start(std::string_view local_name) {
    stack_.push_back(local_name == "t");
    if (local_name == "tab") return "\t";
    if (local_name == "br" || local_name == "cr") return "\n";
    return {};
}

void RunTextTracker::end() {
    if (!stack_.empty()) stack_.pop_back();
}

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
    if (name == "pict" || name == "drawing") ++open_containers_;
}

void VisualScan::end(std::string_view name) {
    if (name != "pict" && name != "drawing") return;
    if (open_containers_ == 0) return;  // unbalanced events cannot happen; stay safe
    if (open_containers_ > satisfied_) unread_ = true;
    --open_containers_;
    if (satisfied_ > open_containers_) satisfied_ = open_containers_;
}

void VisualScan::warn(ResultAccumulator& result) const {
    if (images_) result.warn(IMAGES_WARNING, false);
    if (unread_) result.warn(UNREAD_VISUALS_WARNING, true);
}

void TsvRowBuilder::field(std::string_view value) {
    if (fields_++ > 0) text_.push_back('\t');
    append_tsv_field(text_, value);
}

void TsvRowBuilder::empty_fields(std::size_t count) {
    if (count == 0) return;
    text_.append(fields_ > 0 ? count : count - 1, '\t');
    fields_ += count;
}

std::size_t TsvRowBuilder::text_chars() const { return common::code_point_count(text_); }

std::string TsvRowBuilder::finish() {
    // One empty field must differ from a row without fields.
    if (fields_ == 1 && text_.empty()) text_ = "\"\"";
    fields_ = 0;
    std::string out = std::move(text_);
    text_.clear();
    return out;
}

void PendingBlocks::add(std::string locator, std::string text, std::string_view kind) {
    // The same two tests add() makes, against what the result will hold once
    // every staged block before this one has been committed.
    const std::size_t length = common::code_point_count(text);
    if (result_.size() + chars_ + length > MAX_OUTPUT_CHARS) {
        throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
    }
    if (result_.block_count() + blocks_.size() >= MAX_BLOCKS) {
        throw ExtractionFailure(std::string(BLOCK_LIMIT_MESSAGE));
    }
    chars_ += length;
    if (!any_visible_ && has_visible_text(text)) any_visible_ = true;
    blocks_.push_back(Block{std::move(locator), std::move(text), kind});
}

std::size_t PendingBlocks::remaining_chars() const {
    const std::size_t used = result_.size() + chars_;
    return used >= MAX_OUTPUT_CHARS ? 0 : MAX_OUTPUT_CHARS - used;
}

void PendingBlocks::commit(ResultAccumulator& result) {
    std::vector<Block> blocks = std::move(blocks_);
    blocks_.clear();
    chars_ = 0;
    for (auto& block : blocks) {
        result.add(block.locator, block.text, block.kind);
        std::string().swap(block.text);  // release as we go: peak stays one copy
    }
}

namespace {

// Runs one callback, keeping the first reader failure it throws.
template <typename Callback>
void keep_first_failure(std::exception_ptr& failure, Callback&& callback) {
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
    ++depth_;
    keep_first_failure(failure_, [&] { start(local_name, attributes); });
}

void DeferringHandler::on_end(std::string_view, std::string_view local_name) {
    keep_first_failure(failure_, [&] { end(local_name); });
    --depth_;
}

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
            if (name == "p") {
                mode_ = Mode::paragraph;
                base_ = depth;
                paragraph_ = ParagraphCapture{};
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
            if (depth == base_ + 1 && name == "pPr" && !seen_ppr_) {
                seen_ppr_ = in_ppr_ = true;
            } else if (in_ppr_ && depth == base_ + 2) {
                if (name == "pStyle" && !seen_style_) {
                    seen_style_ = true;
                    const std::string* value = find_attribute(attributes, "val");
                    paragraph_.style = value ? *value : std::string();
                } else if (name == "outlineLvl" && !paragraph_.has_outline_level) {
                    paragraph_.has_outline_level = true;
                    if (const std::string* value = find_attribute(attributes, "val")) {
                        paragraph_.outline_level = *value;
                    }
                }
            }
            paragraph_.text += run_.start(name);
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
            if (depth == base_ + 1) in_ppr_ = false;
            if (depth == base_) {
                mode_ = Mode::idle;
                sink_.paragraph(paragraph_);
            }
            return;
        case Mode::table:
            table_end(depth);
            return;
    }
}

void BlockWalker::text(std::string_view piece) {
    if (!run_.in_text()) return;
    if (mode_ == Mode::paragraph) {
        paragraph_.text += piece;
    } else if (mode_ == Mode::table && in_cell_) {
        append_to_cell(piece);
    }
}

void BlockWalker::table_start(std::size_t depth, std::string_view name,
                              const std::vector<common::XmlAttribute>& attributes) {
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
        slots_.clear();
        open_.clear();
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
    if (in_cell_ && level >= 3 && name == "p") {
        slots_.emplace_back();
        open_.push_back(slots_.size() - 1);
        p_depth_.push_back(depth);
    }
    const std::string_view piece = run_.start(name);
    if (!piece.empty() && in_cell_) append_to_cell(piece);
}

void BlockWalker::table_end(std::size_t depth) {
    run_.end();
    const std::size_t level = depth - base_;
    if (in_cell_ && !p_depth_.empty() && p_depth_.back() == depth) {
        open_.pop_back();
        p_depth_.pop_back();
    }
    if (level == 3 && in_tcpr_) in_tcpr_ = false;
    if (level == 2 && in_trpr_) {
        in_trpr_ = false;
    } else if (level == 2 && in_cell_) {
        CellCapture cell;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i > 0) cell.text.push_back('\n');
            cell.text += slots_[i];
        }
        cell.grid_span = std::move(cell_span_);
        row_.cells.push_back(std::move(cell));
        slots_.clear();
        in_cell_ = false;
    } else if (level == 1 && in_row_) {
        in_row_ = false;
        sink_.table_row(row_);
    } else if (level == 0) {
        mode_ = Mode::idle;
    }
}

void BlockWalker::append_to_cell(std::string_view piece) {
    if (open_.empty()) return;
    for (std::size_t index : open_) slots_[index] += piece;
    // A nested paragraph repeats its text in every enclosing one, so a
    // hostile nesting could multiply a part's text. The row's text is at
    // least as long as everything buffered for it, so once that passes the
    // output budget the row's add() is certain to fail: fail now instead.
    row_chars_ += common::code_point_count(piece) * open_.size();
    if (row_chars_ > budget_.remaining_chars()) {
        throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
    }
}

void walk_part(const SafeArchive& archive, std::string_view name, DeferringHandler& handler,
               PendingBlocks& pending, ResultAccumulator& result) {
    archive.walk_xml_part(name, handler);
    pending.commit(result);
    handler.rethrow_if_failed();
}

}  // namespace veltrani::sources::office
