// PPTX: slides in presentation order, each as paragraphs and table rows,
// then its native charts as point records. Speaker notes, layouts and
// masters are not read.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office/office_readers.h"
#include "sources/extraction/office/office_xml.h"
#include "sources/extraction/office/pptx_chart.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {

namespace {

using office::DeferringHandler;
using office::PendingBlocks;

// The presentation part whose sldIdLst sets the order of the slides.
constexpr std::string_view PRESENTATION_PART = "ppt/presentation.xml";

// The relationship ids of the slide list, in order; nullopt for a slide
// entry without a namespaced id attribute.
class PresentationHandler : public DeferringHandler {
  public:
    bool has_slide_list = false;
    std::vector<std::optional<std::string>> slides;

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        // Only the first sldIdLst at depth 2 is read; a later one is ignored.
        if (depth() == 2 && name == "sldIdLst" && !has_slide_list) {
            has_slide_list = in_list_ = true;
        } else if (depth() == 3 && in_list_ && name == "sldId") {
            std::optional<std::string> id;
            for (const auto& attribute : attributes) {
                // The relationship id, not the plain numeric `id`.
                if (!attribute.ns_uri.empty() && attribute.local_name == "id") {
                    id = attribute.value;
                    break;
                }
            }
            slides.push_back(std::move(id));
        }
    }
    void end(std::string_view) override {
        // Ending any depth-2 element closes the slide list, so sldId entries outside it are never
        // collected.
        if (depth() == 2) in_list_ = false;
    }
    void text(std::string_view) override {}

  private:
    bool in_list_ = false;
};

// The slide context: run texts of every paragraph of the slide with
// visible text, joined by line feeds. Only a context that fits in one chart
// record is kept; beyond CHUNK_CHARS it is only known to be too long.
class SlideContext {
  public:
    // A p opens a paragraph numbered in start order. Any text the run tracker returns for the
    // element itself goes to every open paragraph.
    void start(std::size_t depth, std::string_view name) {
        if (overflow_) return;
        if (name == "p") open_.push_back(Open{sequence_++, depth, {}, 0, false});
        const std::string_view piece = run_.start(name);
        if (!piece.empty()) append(piece);
    }
    void end(std::size_t depth) {
        if (overflow_) return;
        run_.end();
        // Only the innermost open paragraph can close, and only when the closing depth matches the
        // one it opened at.
        if (open_.empty() || open_.back().depth != depth) return;
        Open closed = std::move(open_.back());
        open_.pop_back();
        if (!closed.visible) return;
        // The running total counts one line feed for each kept paragraph after the first. Visible
        // paragraphs of 10 and 5 characters give 10 + 5 + 1 = 16.
        total_ += closed.chars + (closed_.empty() ? 0 : 1);
        if (closed.chars > CHUNK_CHARS || total_ > CHUNK_CHARS) {
            // Once the limit is passed the context can only be reported as too long, so all
            // collected text is dropped and later events are ignored.
            overflow_ = true;
            open_.clear();
            closed_.clear();
            return;
        }
        closed_.emplace_back(closed.sequence, std::move(closed.text));
    }
    void text(std::string_view piece) {
        // Only text inside a run text element counts; other character data on the slide is
        // ignored.
        if (!overflow_ && run_.in_text()) append(piece);
    }

    // Returns the visible paragraphs joined by line feeds, or nullopt after an overflow. An empty
    // string means the slide had no visible paragraph text.
    std::optional<std::string> finish() {
        if (overflow_) return std::nullopt;
        // Nested paragraphs close before the one around them; order by start.
        std::sort(closed_.begin(), closed_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out;
        for (std::size_t i = 0; i < closed_.size(); ++i) {
            if (i > 0) out.push_back('\n');
            out += closed_[i].second;
        }
        return out;
    }

  private:
    struct Open {
        std::size_t sequence;
        std::size_t depth;
        std::string text;
        std::size_t chars;
        bool visible;
    };

    void append(std::string_view piece) {
        if (open_.empty()) return;
        const bool visible = office::has_visible_text(piece);
        const std::size_t chars = common::code_point_count(piece);
        // Text goes to every open paragraph, so an outer paragraph also holds the text of any
        // paragraph nested in it.
        for (Open& paragraph : open_) {
            paragraph.visible = paragraph.visible || visible;
            // Past CHUNK_CHARS the text no longer matters, only its length.
            if (paragraph.chars <= CHUNK_CHARS) paragraph.text += piece;
            paragraph.chars += chars;
        }
    }

    office::RunTextTracker run_;
    std::vector<Open> open_;
    std::vector<std::pair<std::size_t, std::string>> closed_;
    std::size_t sequence_ = 0;
    std::size_t total_ = 0;
    bool overflow_ = false;
};

struct ChartReference {
    // Set for a chartEx reference, which read_charts always rejects.
    bool extended = false;
    std::optional<std::string> id;
};

class SlideHandler : public DeferringHandler, private office::BlockSink {
  public:
    SlideHandler(std::size_t slide, PendingBlocks& pending)
        : slide_(slide), pending_(pending), walker_(*this, pending), visuals_(true) {}

    const std::vector<ChartReference>& charts() const { return charts_; }
    std::optional<std::string> context() { return context_.finish(); }
    const office::VisualScan& visuals() const { return visuals_; }

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        // The visual scan sees every element, including those in skipped branches; context, chart
        // references and blocks see only the rest.
        visuals_.start(name);
        if (in_skipped_branch()) return;
        context_.start(depth(), name);
        if (name == "chart" || name == "chartEx") {
            // A chart reference without an id is still recorded, so it later yields a
            // missing-relationship warning rather than being dropped.
            const std::string* id = office::find_attribute(attributes, "id");
            charts_.push_back(ChartReference{name == "chartEx",
                                             id ? std::optional<std::string>(*id) : std::nullopt});
        }
        // The shallowest depths are not walked for blocks.
        if (depth() >= 2) walker_.start(depth(), name, attributes);
    }
    void end(std::string_view name) override {
        if (!in_skipped_branch()) {
            if (depth() >= 2) walker_.end(depth());
            context_.end(depth());
        }
        visuals_.end(name);
    }
    void text(std::string_view piece) override {
        if (in_skipped_branch()) return;
        walker_.text(piece);
        context_.text(piece);
    }

  private:
    std::string prefix() const { return "slide " + std::to_string(slide_) + ", "; }

    void paragraph(office::ParagraphCapture& p) override {
        // blocks_ numbers paragraphs and table rows together across the slide, while rows_
        // restarts with each table.
        ++blocks_;
        pending_.add(prefix() + "paragraph " + std::to_string(blocks_), std::move(p.text),
                     "paragraph");
    }
    void table_start() override { rows_ = 0; }
    void table_row(office::RowCapture& row) override {
        ++blocks_;
        ++rows_;
        office::TsvRowBuilder text;
        // Each cell becomes one tab-separated field of the row's text.
        for (const auto& cell : row.cells) text.field(cell.text);
        pending_.add(
            prefix() + "block " + std::to_string(blocks_) + ", table row " + std::to_string(rows_),
            text.finish(), "table");
    }

    std::size_t slide_;
    PendingBlocks& pending_;
    office::BlockWalker walker_;
    office::VisualScan visuals_;
    SlideContext context_;
    std::vector<ChartReference> charts_;
    std::size_t blocks_ = 0;
    std::size_t rows_ = 0;
};

std::string slide_chart_warning(std::size_t slide, std::size_t chart, std::string_view message) {
    return "Slide " + std::to_string(slide) + ", chart " + std::to_string(chart) + ": " +
           std::string(message);
}

// Reads the slide's charts; a failing chart adds only its warning. Returns
// whether any chart added a block.
bool read_charts(const OfficePackage& archive, const std::string& slide_part, std::size_t slide,
                 const std::vector<ChartReference>& charts,
                 const std::optional<std::string>& context, ResultAccumulator& result) {
    // A slide without a relationships part has no relationship to find;
    // a broken one fails each of its charts with the same diagnostic.
    Relationships relationships;
    std::optional<std::string> relationships_failure;
    if (archive.has_member(relationships_part_name(slide_part))) {
        try {
            relationships = archive.relationships(slide_part);
        } catch (const EncryptedInput&) {
            throw;
        } catch (const ExtractionFailure& failure) {
            relationships_failure = failure.what();
        } catch (const MalformedInput&) {
            relationships_failure = "Chart XML is malformed.";
        }
    }

    bool added = false;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        const std::size_t number = c + 1;
        if (relationships_failure) {
            result.warn(slide_chart_warning(slide, number, *relationships_failure));
            continue;
        }
        const auto found = charts[c].id ? relationships.find(*charts[c].id) : relationships.end();
        // A chartEx reference, an id without a relationship, a relationship without a target or
        // one of another type all give the same warning.
        if (charts[c].extended || found == relationships.end() || !found->second.target ||
            found->second.type != "chart") {
            result.warn(slide_chart_warning(
                slide, number, "Chart relationship is missing, external or unsupported."));
            continue;
        }
        std::vector<ChartPoint> points;
        try {
            points = read_native_chart(
                archive, *found->second.target,
                ChartSource{slide, number, context, result.block_count(), result.size()});
        } catch (const EncryptedInput&) {
            throw;
        } catch (const ExtractionFailure& failure) {
            result.warn(slide_chart_warning(slide, number, failure.what()));
            continue;
        } catch (const MalformedInput&) {
            result.warn(slide_chart_warning(slide, number, "Chart XML is malformed."));
            continue;
        }
        // Points reach the result only after the whole chart has been read, so a failing chart
        // adds nothing but its warning.
        for (const auto& point : points) result.add(point.locator, point.text, "chart");
        added = added || !points.empty();
    }
    return added;
}

}  // namespace

void read_pptx(const OfficePackage& archive, ResultAccumulator& result) {
    PresentationHandler presentation;
    archive.walk_xml_part(PRESENTATION_PART, presentation);
    presentation.rethrow_if_failed();
    // Relationships are read before the slide-list check, so a broken presentation relationships
    // part fails even when there is no slide list.
    const Relationships relationships = archive.relationships(PRESENTATION_PART);
    // Without a slide list the presentation yields no blocks and no warnings.
    if (!presentation.has_slide_list) return;

    for (std::size_t s = 0; s < presentation.slides.size(); ++s) {
        const std::size_t slide = s + 1;
        const auto& id = presentation.slides[s];
        const auto found = id ? relationships.find(*id) : relationships.end();
        if (found == relationships.end() || !found->second.target ||
            found->second.type != "slide") {
            // Unlike a chart, a slide that cannot be resolved fails the whole presentation.
            throw ExtractionFailure("Slide relationship is missing or unsupported.");
        }
        const std::string& part = *found->second.target;

        PendingBlocks pending(result);
        SlideHandler handler(slide, pending);
        const bool text = [&] {
            archive.walk_xml_part(part, handler);
            const bool visible = pending.any_visible_text();
            // The slide's blocks are committed before any deferred parse failure is rethrown, and
            // visibility is checked before the commit.
            pending.commit(result);
            handler.rethrow_if_failed();
            return visible;
        }();

        bool charted = false;
        if (!handler.charts().empty()) {
            // Charts are read after the slide's text is committed, so the output limits already
            // count that text.
            charted =
                read_charts(archive, part, slide, handler.charts(), handler.context(), result);
        }
        handler.visuals().warn(result);
        // The no-text warning is given only when the slide had neither visible text nor any chart
        // record.
        if (!text && !charted) {
            result.warn("Slide " + std::to_string(slide) +
                        " has no extractable text; no OCR was performed.");
        }
    }
}

}  // namespace veltrani::sources
