// XLSX: worksheets in workbook order, every row of a sheet's grid as one
// table block of equal width. Values are the stored ones: shared strings are
// resolved, formulas are shown with their cached result and never evaluated,
// and no display format is applied.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office/office_readers.h"
#include "sources/extraction/office/office_xml.h"
#include "sources/extraction/office/xlsx_coordinates.h"
#include "sources/extraction/source_extraction.h"
#include "sources/extraction/tsv_row.h"

namespace veltrani::sources {

namespace {

using office::DeferringHandler;

constexpr std::string_view WORKBOOK_PART = "xl/workbook.xml";
constexpr std::string_view STORED_VALUES_WARNING =
    "Spreadsheet numbers are stored values: display formats (dates, percentages, currency) are not "
    "applied. Verify units against the original workbook before quantitative interpretation.";
constexpr std::string_view INDIRECT_FORMULA_WARNING =
    "Some formula expressions are stored indirectly and are not reconstructed.";
constexpr std::string_view UNCACHED_FORMULA_WARNING =
    "Formula cells without cached results were not calculated.";
constexpr std::string_view MERGED_CELLS_WARNING =
    "Merged cells retain their stored anchor value; covered cells remain empty.";
constexpr std::string_view INDIRECT_EXPRESSION = "=[shared/array formula expression unavailable]";

[[noreturn]] void fail(std::string_view message) { throw ExtractionFailure(std::string(message)); }

// Texts stored back to back; each is a view into one buffer.
class TextArena {
  public:
    std::uint32_t add(std::string_view text) {
        const auto start = static_cast<std::uint32_t>(buffer_.size());
        buffer_ += text;
        return start;
    }
    std::string_view view(std::uint32_t start, std::uint32_t length) const {
        return std::string_view(buffer_).substr(start, length);
    }
    std::size_t size() const { return buffer_.size(); }

  private:
    std::string buffer_;
};

class SharedStrings {
  public:
    void add(std::string_view text) {
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        text_ += text;
    }
    std::size_t count() const { return starts_.size(); }
    std::string_view at(std::size_t index) const {
        const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
        return std::string_view(text_).substr(starts_[index], end - starts_[index]);
    }

  private:
    std::string text_;
    std::vector<std::uint32_t> starts_;
};

struct SheetEntry {
    std::string name;
    std::optional<std::string> relationship;
};

class WorkbookHandler : public DeferringHandler {
  public:
    bool has_sheet_list = false;
    std::vector<SheetEntry> sheets;

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        if (depth() == 2 && name == "sheets" && !has_sheet_list) {
            has_sheet_list = in_list_ = true;
        } else if (depth() == 3 && in_list_ && name == "sheet") {
            const std::string* sheet_name = office::find_attribute(attributes, "name");
            const std::string* id = office::find_attribute(attributes, "id");
            sheets.push_back(SheetEntry{sheet_name ? *sheet_name : std::string(),
                                        id ? std::optional<std::string>(*id) : std::nullopt});
        }
    }
    void end(std::string_view) override {
        if (depth() == 2) in_list_ = false;
    }
    void text(std::string_view) override {}

  private:
    bool in_list_ = false;
};

// Relationship ids of one type in document order (the frame's map is by id).
class RelationshipOrder : public DeferringHandler {
  public:
    explicit RelationshipOrder(std::string_view type) : type_(type) {}
    std::optional<std::string> first;

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        if (first || depth() != 2 || name != "Relationship") return;
        const std::string* id = office::find_attribute(attributes, "Id");
        const std::string* type = office::find_attribute(attributes, "Type");
        if (!id || !type) return;
        const auto slash = type->rfind('/');
        const std::string_view last = slash == std::string::npos
                                          ? std::string_view(*type)
                                          : std::string_view(*type).substr(slash + 1);
        if (last == type_) first = *id;
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}

  private:
    std::string_view type_;
};

class SharedStringsHandler : public DeferringHandler {
  public:
    explicit SharedStringsHandler(SharedStrings& strings) : strings_(strings) {}

  protected:
    void start(std::string_view name, const std::vector<common::XmlAttribute>&) override {
        if (depth() == 2) {
            in_item_ = name == "si";
            current_.clear();
            run_.reset();
        }
        if (in_item_) current_ += run_.start(name);
    }
    void end(std::string_view) override {
        if (!in_item_) return;
        run_.end();
        if (depth() == 2) {
            strings_.add(current_);
            in_item_ = false;
        }
    }
    void text(std::string_view piece) override {
        if (in_item_ && run_.in_text()) current_ += piece;
    }

  private:
    SharedStrings& strings_;
    office::RunTextTracker run_;
    std::string current_;
    bool in_item_ = false;
};

// Where a cell's text is: a slice of the sheet's arena or a shared string.
struct ValueRef {
    std::uint32_t start = 0;  // arena offset, or the shared-string index
    std::uint32_t length = 0;
    bool shared = false;
};

enum class FormulaMode : std::uint8_t { none, cached, uncached };

struct StoredCell {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    ValueRef value;
    ValueRef expression;  // "=..." in the arena, or the indirect placeholder
    FormulaMode formula = FormulaMode::none;
    bool indirect = false;

    std::uint64_t key() const { return (static_cast<std::uint64_t>(row) << 32) | column; }
};

std::uint32_t parse_row_number(std::string_view text) {
    // An integer as the format writes it, tolerating blanks and a sign.
    std::size_t begin = 0, end = text.size();
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
    if (begin == end) throw MalformedInput("worksheet_row_number");
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') throw MalformedInput("worksheet_row_number");
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[i] - '0'),
                                        std::uint64_t{MAX_SHEET_ROWS} + 1);
    }
    if (negative || value == 0 || value > MAX_SHEET_ROWS)
        fail("Spreadsheet coordinate exceeds format limits.");
    return static_cast<std::uint32_t>(value);
}

class WorksheetHandler : public DeferringHandler {
  public:
    explicit WorksheetHandler(const SharedStrings& strings) : strings_(strings) {}

    // After a well-formed parse: the checks, the rows and the warnings.
    void finish(std::string_view prefix, ResultAccumulator& result) {
        if (!seen_sheet_data_) fail("Worksheet cell data is missing.");
        for (std::string_view warning : warnings_) result.warn(warning);
        rethrow_if_failed();
        if (std::uint64_t{rows_} * columns_ > MAX_GRID_CELLS) {
            fail("Worksheet alignment exceeds MAX_GRID_CELLS; remaining sheets were not read.");
        }
        if (columns_ > 0) emit_rows(prefix, result);
        if (merged_) result.warn(MERGED_CELLS_WARNING, false);
        visuals_.warn(result);
    }

  protected:
    void start(std::string_view name,
               const std::vector<common::XmlAttribute>& attributes) override {
        visuals_.start(name);
        const std::size_t d = depth();
        if (d == 2) {
            if (name == "sheetData" && !seen_sheet_data_) {
                seen_sheet_data_ = in_sheet_data_ = true;
            } else if (name == "dimension" && !seen_dimension_) {
                seen_dimension_ = true;
                const std::string* ref = office::find_attribute(attributes, "ref");
                if (ref && !ref->empty()) {
                    const auto colon = ref->rfind(':');
                    const CellCoordinate corner = parse_cell_coordinate(
                        colon == std::string::npos ? std::string_view(*ref)
                                                   : std::string_view(*ref).substr(colon + 1));
                    rows_ = std::max(rows_, corner.row);
                    columns_ = std::max(columns_, corner.column);
                }
            } else if (name == "mergeCells") {
                merged_ = true;
            }
        } else if (d == 3 && in_sheet_data_ && name == "row") {
            start_row(attributes);
        } else if (d == 4 && in_row_ && name == "c") {
            in_cell_ = true;
            cell_ref_ = attr_or_null(attributes, "r");
            cell_type_ = attr_or_null(attributes, "t");
            has_v_ = has_f_ = has_is_ = false;
            v_text_.clear();
            f_text_.clear();
            is_text_.clear();
        } else if (d == 5 && in_cell_) {
            if (name == "v" && !has_v_) {
                has_v_ = true;
                capture_ = Capture::v;
            } else if (name == "f" && !has_f_) {
                has_f_ = true;
                capture_ = Capture::f;
            } else if (name == "is" && !has_is_) {
                has_is_ = true;
                capture_ = Capture::inline_string;
                run_.reset();
            }
        }
        if (capture_ == Capture::inline_string) is_text_ += run_.start(name);
    }

    void end(std::string_view name) override {
        const std::size_t d = depth();
        if (capture_ == Capture::inline_string) run_.end();
        if (d == 5) capture_ = Capture::none;
        if (d == 4 && in_cell_) {
            in_cell_ = false;
            finish_cell();
        } else if (d == 3 && in_row_) {
            in_row_ = false;
        } else if (d == 2 && in_sheet_data_) {
            in_sheet_data_ = false;
        }
        visuals_.end(name);
    }

    void text(std::string_view piece) override {
        switch (capture_) {
            case Capture::v:
                if (depth() == 5) v_text_ += piece;
                break;
            case Capture::f:
                if (depth() == 5) f_text_ += piece;
                break;
            case Capture::inline_string:
                if (run_.in_text()) is_text_ += piece;
                break;
            case Capture::none:
                break;
        }
    }

  private:
    enum class Capture { none, v, f, inline_string };

    static std::optional<std::string> attr_or_null(
        const std::vector<common::XmlAttribute>& attributes, std::string_view name) {
        const std::string* value = office::find_attribute(attributes, name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

    void start_row(const std::vector<common::XmlAttribute>& attributes) {
        const std::string* number = office::find_attribute(attributes, "r");
        // The previous row's number plus one when absent (0 before the first).
        row_number_ =
            number ? parse_row_number(*number) : parse_row_number(std::to_string(row_number_ + 1));
        rows_ = std::max(rows_, row_number_);
        previous_column_ = 0;
        in_row_ = true;
    }

    ValueRef store(std::string_view text) {
        return ValueRef{arena_.add(text), static_cast<std::uint32_t>(text.size()), false};
    }

    void warn(std::string_view message) {
        if (std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end()) {
            warnings_.push_back(message);
        }
    }

    bool is_duplicate(std::uint64_t key) {
        // Cells almost always come in row and column order, where a larger
        // key than every earlier one cannot repeat; only other orders pay
        // for a set of every key.
        if (!seen_keys_ && (cells_.empty() || key > max_key_)) {
            max_key_ = key;
            return false;
        }
        if (!seen_keys_) {
            seen_keys_.emplace();
            seen_keys_->reserve(cells_.size() * 2);
            for (const auto& cell : cells_) seen_keys_->insert(cell.key());
        }
        return !seen_keys_->insert(key).second;
    }

    void finish_cell() {
        CellCoordinate at;
        if (cell_ref_) {
            at = parse_cell_coordinate(*cell_ref_);
        } else {
            at = CellCoordinate{row_number_, previous_column_ + 1};
            if (at.column > MAX_SHEET_COLUMNS)
                fail("Spreadsheet coordinate exceeds format limits.");
        }
        StoredCell cell;
        cell.row = at.row;
        cell.column = at.column;
        if (at.row != row_number_ || is_duplicate(cell.key())) {
            fail("Worksheet has inconsistent or duplicate cell coordinates.");
        }
        previous_column_ = at.column;
        columns_ = std::max(columns_, at.column);

        const std::string_view type = cell_type_ ? std::string_view(*cell_type_) : "n";
        std::size_t value_length = 0;
        if (type == "inlineStr") {
            cell.value = store(is_text_);
            value_length = is_text_.size();
        } else if (type == "s" && !v_text_.empty()) {
            std::size_t index = 0;
            for (char c : v_text_) {
                if (c < '0' || c > '9') fail("Worksheet has an invalid shared-string reference.");
                index = std::min<std::size_t>(index * 10 + static_cast<std::size_t>(c - '0'),
                                              std::numeric_limits<std::uint32_t>::max());
            }
            if (index >= strings_.count())
                fail("Worksheet has an invalid shared-string reference.");
            cell.value = ValueRef{static_cast<std::uint32_t>(index), 0, true};
            value_length = strings_.at(index).size();
        } else {
            cell.value = store(v_text_);
            value_length = v_text_.size();
        }

        if (has_f_) {
            if (f_text_.empty()) {
                cell.indirect = true;
                warn(INDIRECT_FORMULA_WARNING);
            } else {
                const std::uint32_t start = arena_.add("=");
                arena_.add(f_text_);
                cell.expression =
                    ValueRef{start, static_cast<std::uint32_t>(f_text_.size() + 1), false};
            }
            if (!has_v_ || (value_length == 0 && type != "str")) {
                cell.formula = FormulaMode::uncached;
                warn(UNCACHED_FORMULA_WARNING);
            } else {
                cell.formula = FormulaMode::cached;
            }
        }
        cells_.push_back(cell);
    }

    std::string_view view(const ValueRef& ref) const {
        return ref.shared ? strings_.at(ref.start) : arena_.view(ref.start, ref.length);
    }

    void emit_rows(std::string_view prefix, ResultAccumulator& result) {
        // Without the key set every cell came in increasing key order.
        if (seen_keys_) {
            std::sort(cells_.begin(), cells_.end(),
                      [](const StoredCell& a, const StoredCell& b) { return a.key() < b.key(); });
        }
        const std::string last_column = column_letters(columns_);
        std::size_t next = 0;
        std::string formula;
        for (std::uint32_t r = 1; r <= rows_; ++r) {
            const std::size_t budget = MAX_OUTPUT_CHARS - std::min(result.size(), MAX_OUTPUT_CHARS);
            office::TsvRowBuilder row;
            std::size_t chars = columns_ - 1;  // the tabs
            std::uint32_t column = 1;
            for (; next < cells_.size() && cells_[next].row == r; ++next) {
                const StoredCell& cell = cells_[next];
                row.empty_fields(cell.column - column);
                std::string_view text = view(cell.value);
                if (cell.formula != FormulaMode::none) {
                    formula.assign(cell.indirect ? INDIRECT_EXPRESSION : view(cell.expression));
                    if (cell.formula == FormulaMode::uncached) {
                        formula += " [cached result unavailable]";
                    } else {
                        formula += " [cached: ";
                        formula += text;
                        formula += ']';
                    }
                    text = formula;
                }
                // A shared string may be referenced by every cell; stop as
                // soon as the row's text alone must fail the output limit.
                chars += common::code_point_count(text);
                if (chars > budget) throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
                row.field(text);
                column = cell.column + 1;
            }
            row.empty_fields(columns_ + 1 - column);
            const std::string number = std::to_string(r);
            result.add(std::string(prefix) + "A" + number + ":" + last_column + number,
                       row.finish(), "table");
        }
    }

    const SharedStrings& strings_;
    office::VisualScan visuals_{false};
    office::RunTextTracker run_;
    TextArena arena_;
    std::vector<StoredCell> cells_;
    std::optional<std::unordered_set<std::uint64_t>> seen_keys_;
    std::uint64_t max_key_ = 0;
    std::vector<std::string_view> warnings_;

    bool seen_sheet_data_ = false, in_sheet_data_ = false, seen_dimension_ = false, merged_ = false;
    bool in_row_ = false, in_cell_ = false;
    std::uint32_t rows_ = 0, columns_ = 0;
    std::uint32_t row_number_ = 0, previous_column_ = 0;

    std::optional<std::string> cell_ref_, cell_type_;
    bool has_v_ = false, has_f_ = false, has_is_ = false;
    std::string v_text_, f_text_, is_text_;
    Capture capture_ = Capture::none;
};

std::string doubled_quotes(std::string_view name) {
    std::string out;
    for (char c : name) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

}  // namespace

CellCoordinate parse_cell_coordinate(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$') ++i;
    std::uint32_t column = 0;
    std::size_t letters = 0;
    for (; i < text.size() && letters < 4; ++i, ++letters) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            column = column * 26 + static_cast<std::uint32_t>(c - 'a' + 1);
        } else {
            break;
        }
    }
    if (i < text.size() && text[i] == '$') ++i;
    const std::size_t digits_from = i;
    std::uint32_t row = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        row = row * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (i - digits_from >= 7) break;
    }
    const std::size_t digits = i - digits_from;
    if (letters == 0 || letters > 3 || digits == 0 || digits > 7 || text[digits_from] == '0' ||
        i != text.size()) {
        fail("Invalid spreadsheet cell coordinate.");
    }
    if (column > MAX_SHEET_COLUMNS || row > MAX_SHEET_ROWS)
        fail("Spreadsheet coordinate exceeds format limits.");
    return CellCoordinate{row, column};
}

void read_xlsx(const OfficePackage& archive, ResultAccumulator& result) {
    WorkbookHandler workbook;
    archive.walk_xml_part(WORKBOOK_PART, workbook);
    workbook.rethrow_if_failed();
    result.warn(STORED_VALUES_WARNING, false);

    const Relationships relationships = archive.relationships(WORKBOOK_PART);
    SharedStrings strings;
    RelationshipOrder shared("sharedStrings");
    archive.walk_xml_part(relationships_part_name(WORKBOOK_PART), shared);
    if (shared.first) {
        const auto found = relationships.find(*shared.first);
        if (found != relationships.end() && found->second.target) {
            SharedStringsHandler handler(strings);
            archive.walk_xml_part(*found->second.target, handler);
            handler.rethrow_if_failed();
        }
    }

    if (!workbook.has_sheet_list) fail("Workbook sheet list is missing.");
    for (const SheetEntry& sheet : workbook.sheets) {
        const std::string prefix = "sheet '" + doubled_quotes(sheet.name) + "'!";
        const auto found =
            sheet.relationship ? relationships.find(*sheet.relationship) : relationships.end();
        if (found == relationships.end() || !found->second.target ||
            found->second.type != "worksheet") {
            result.warn("Workbook contains a sheet with an unsupported or missing relationship.");
            continue;
        }
        WorksheetHandler handler(strings);
        archive.walk_xml_part(*found->second.target, handler);
        handler.finish(prefix, result);
    }
}

}  // namespace veltrani::sources
