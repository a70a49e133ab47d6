// Streaming pieces shared by the DOCX, PPTX and XLSX readers: run text, the
// paragraph/table walk of word-processing and slide parts, the scan for
// visual content that is not read, and the staging of one part's blocks.
//
// A part is walked once with Expat. Its blocks are staged in PendingBlocks
// and its failures are deferred (DeferringHandler) until the whole part has
// parsed, so a part that turns out to be malformed XML adds nothing, exactly
// as if it had been parsed before being read. Staging checks the output
// limits as it goes, so memory stays bounded by MAX_OUTPUT_CHARS.
//
// Every object here belongs to one extraction; none is thread-safe.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xml_reader.h"
#include "sources/extraction/office_package.h"
#include "sources/extraction/result_accumulator.h"

namespace veltrani::sources::office {

inline constexpr std::string_view IMAGES_WARNING =
    "Embedded images are not interpreted; no OCR was performed.";
inline constexpr std::string_view UNREAD_VISUALS_WARNING =
    "Charts or embedded objects could not be read completely.";

// Value of the first attribute with this local name, whatever its namespace.
const std::string* find_attribute(const std::vector<common::XmlAttribute>& attributes,
                                  std::string_view local_name);

// True when the text has a character other than Unicode white space.
bool has_visible_text(std::string_view utf8);

// One to seven ASCII digits, as chart indices and counts are written.
bool is_short_index(std::string_view text);

// Run text of a streamed subtree: the character content of `t` elements, a
// tab for every `tab` and a line feed for every `br` or `cr`.
class RunTextTracker {
  public:
    // Returns the text an element contributes at its start ("\t", "\n" or "").
    std::string_view start(std::string_view local_name);
    void end();
    // True when character data now belongs to a `t` element.
    bool in_text() const { return !stack_.empty() && stack_.back(); }
    void reset() { stack_.clear(); }

  private:
    std::vector<bool> stack_;  // per open element: is it a `t`
};

// Whether a part holds images (informational) or visual content that was
// not read: chartEx, altChunk, OLE objects, charts where charts are not read,
// and pict/drawing containers with nothing recognisable inside.
class VisualScan {
  public:
    explicit VisualScan(bool charts_read) : charts_read_(charts_read) {}
    void start(std::string_view local_name);
    void end(std::string_view local_name);
    void warn(ResultAccumulator& result) const;
    bool images() const { return images_; }

  private:
    bool charts_read_;
    bool images_ = false;
    bool unread_ = false;
    // Open pict/drawing containers; the bottom `satisfied_` of them have met
    // a picture, chart or text box. Marking always covers every open
    // container, so the satisfied ones are always a prefix of the stack.
    std::size_t open_containers_ = 0;
    std::size_t satisfied_ = 0;
};

// A TSV row built field by field, with the text encode_tsv_row() gives for
// the same fields; runs of empty fields cost one tab each, not a string.
class TsvRowBuilder {
  public:
    void field(std::string_view value);
    void empty_fields(std::size_t count);
    std::size_t size() const { return fields_; }
    std::size_t text_chars() const;  // code points so far
    std::string finish();

  private:
    std::string text_;
    std::size_t fields_ = 0;
};

// Blocks of one part waiting for the part to finish parsing.
class PendingBlocks {
  public:
    explicit PendingBlocks(const ResultAccumulator& result) : result_(result) {}

    // Stages one logical block. Throws the accumulator's own limit failure as
    // soon as committing would certainly fail, so staging never outgrows the
    // limits.
    void add(std::string locator, std::string text, std::string_view kind);
    // Characters that may still be staged before the output limit fails.
    std::size_t remaining_chars() const;
    bool any_visible_text() const { return any_visible_; }
    // Adds the staged blocks to the result in order (limits apply there).
    void commit(ResultAccumulator& result);

  private:
    struct Block {
        std::string locator;
        std::string text;
        std::string_view kind;
    };
    const ResultAccumulator& result_;
    std::vector<Block> blocks_;
    std::size_t chars_ = 0;
    bool any_visible_ = false;
};

// Which branch of each mc:AlternateContent is read: the first Choice whose
// Requires prefixes all name namespaces these readers understand, else the
// Fallback; every other child is skipped with its whole subtree. Producers
// put the same text box or shape in several branches, so reading more than
// one repeats its text. Feed it every element event in order, and the
// namespace declarations in scope.
class AlternateContentBranches {
  public:
    void declare(std::string_view prefix, std::string_view uri);
    void undeclare(std::string_view prefix);
    void start(std::size_t depth, std::string_view local_name,
               const std::vector<common::XmlAttribute>& attributes);
    void end(std::size_t depth);
    // True from the start of a skipped branch to its end, both included.
    bool skipping() const { return skip_depth_ != 0; }

  private:
    bool understood(std::string_view requires_attribute) const;

    struct Open {
        std::size_t depth;
        bool chosen;
    };
    std::vector<std::pair<std::string, std::string>> scope_;  // prefix, URI; innermost last
    std::vector<Open> open_;
    std::size_t skip_depth_ = 0;
};

// An XML handler that keeps the first ExtractionFailure or MalformedInput
// thrown by its callbacks and ignores the rest of the part; the caller
// rethrows it once the parse has ended well-formed.
class DeferringHandler : public common::XmlHandler {
  public:
    void on_start(std::string_view ns_uri, std::string_view local_name,
                  const std::vector<common::XmlAttribute>& attributes) final;
    void on_end(std::string_view ns_uri, std::string_view local_name) final;
    void on_text(std::string_view text) final;
    void on_namespace_start(std::string_view prefix, std::string_view uri) final;
    void on_namespace_end(std::string_view prefix) final;

    void rethrow_if_failed() const;
    bool failed() const { return failure_ != nullptr; }

  protected:
    virtual void start(std::string_view local_name,
                       const std::vector<common::XmlAttribute>& attributes) = 0;
    virtual void end(std::string_view local_name) = 0;
    virtual void text(std::string_view text) = 0;
    // Element depth while inside a callback: the root is 1.
    std::size_t depth() const { return depth_; }
    // True inside an alternate-content branch that is not read (the branch
    // element included): text and blocks come from one branch only, while
    // the scan for unread visual content still sees them all.
    bool in_skipped_branch() const { return branches_.skipping(); }

  private:
    std::size_t depth_ = 0;
    AlternateContentBranches branches_;
    std::exception_ptr failure_;
};

// What the paragraph/table walk reports.
struct ParagraphCapture {
    std::string text;
    std::string style;                         // pPr/pStyle val, empty when absent
    bool has_outline_level = false;            // pPr has an outlineLvl child
    std::optional<std::string> outline_level;  // its val, when it has one
};

// Text of a paragraph that may hold further paragraphs (a text box or a
// shape inside a run), or of a cell's paragraphs. The paragraph's own run
// text between nested paragraphs and each nested paragraph are separate
// lines joined by line feeds, as a cell's paragraphs are; own text that is
// empty adds no line, a nested paragraph adds at least one (maybe empty).
// Each nested paragraph's text is therefore taken exactly once.
class ParagraphLines {
  public:
    void clear();
    void open();   // a nested paragraph starts
    void close();  // the innermost open nested paragraph ends
    void append(std::string_view piece);
    std::size_t open_count() const { return opened_at_.size(); }
    std::size_t chars() const { return chars_; }  // code points so far
    std::string take();

  private:
    void new_line();

    std::string text_;
    std::size_t lines_ = 0;
    std::size_t chars_ = 0;
    bool in_line_ = false;
    std::vector<std::size_t> opened_at_;  // lines_ when each open paragraph started
};

struct CellCapture {
    std::string text;                      // its paragraphs' lines, joined by line feeds
    std::optional<std::string> grid_span;  // tcPr/gridSpan val
};

struct RowCapture {
    std::optional<std::string> grid_before;  // trPr/gridBefore val
    std::vector<CellCapture> cells;
};

class BlockSink {
  public:
    virtual ~BlockSink() = default;
    virtual void paragraph(ParagraphCapture& paragraph) = 0;
    virtual void table_start() = 0;
    virtual void table_row(RowCapture& row) = 0;
};

// The walk of a container's children: a `p` or `tbl` is taken whole, every
// other element is entered. Feed it the events of the container's
// descendants with their depths (the root is 1).
class BlockWalker {
  public:
    BlockWalker(BlockSink& sink, const PendingBlocks& budget) : sink_(sink), budget_(budget) {}
    void start(std::size_t depth, std::string_view local_name,
               const std::vector<common::XmlAttribute>& attributes);
    void end(std::size_t depth);
    void text(std::string_view text);

  private:
    enum class Mode { idle, paragraph, table };

    void table_start(std::size_t depth, std::string_view local_name,
                     const std::vector<common::XmlAttribute>& attributes);
    void table_end(std::size_t depth);
    void append(std::string_view piece);
    void check_budget(std::size_t chars) const;

    BlockSink& sink_;
    const PendingBlocks& budget_;
    Mode mode_ = Mode::idle;
    std::size_t base_ = 0;  // depth of the p or tbl being taken
    RunTextTracker run_;

    // Paragraph.
    ParagraphCapture paragraph_;
    ParagraphLines lines_;              // the paragraph's, or the current cell's
    std::vector<std::size_t> p_depth_;  // depths of the open nested paragraphs
    bool seen_ppr_ = false;
    bool in_ppr_ = false;
    bool seen_style_ = false;

    // Table.
    bool in_row_ = false;
    bool seen_trpr_ = false, in_trpr_ = false, seen_grid_before_ = false;
    bool in_cell_ = false;
    bool seen_tcpr_ = false, in_tcpr_ = false, seen_grid_span_ = false;
    RowCapture row_;
    std::optional<std::string> cell_span_;
    std::size_t row_chars_ = 0;  // characters of the row's finished cells
};

// Walks one part with a deferring handler, then commits its staged blocks
// and rethrows a deferred failure. Malformed XML throws before anything of
// the part is added.
void walk_part(const OfficePackage& archive, std::string_view name, DeferringHandler& handler,
               PendingBlocks& pending, ResultAccumulator& result);

}  // namespace veltrani::sources::office
