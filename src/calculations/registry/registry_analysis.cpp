/*
 * Reduces one registry workbook snapshot to counts of distinct projects per funding category, then
 * renders either the counts or a refusal as a JSON envelope. compute_registry_file checks its
 * inputs, hashes the file, and reads it into memory. It hashes that snapshot again and passes it
 * to reduce_registry, and it hashes the file once more after parsing. reduce_registry drives
 * RegistrySheet as a streaming sink over worksheet XML events. RegistrySheet checks sheet
 * structure, finds its columns in the header row, folds each data row into a map of projects, and
 * in finish ranks the failures it recorded before tallying. registry_envelope suppresses the whole
 * distribution when any non-empty category is too small, and otherwise emits counts, percentages
 * and a table.
 */
#include "calculations/registry/registry_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "calculations/calculation_ids.h"
#include "calculations/percentages.h"
#include "calculations/registry/funding_rule.h"
#include "calculations/registry/registry_limits.h"
#include "calculations/registry/registry_package.h"
#include "calculations/registry/registry_rejection.h"
#include "common/file_io.h"
#include "common/hashing.h"
#include "common/text.h"

namespace veltrani::calculations::registry {
namespace {

using common::ordered_json;

// One cell as read from the row record; buffers are reused between cells.
struct Cell {
    // Coordinate parsed from the cell's r attribute; start_cell fails the row when it is absent or
    // malformed.
    CellRef ref;
    std::string type;
    // Number of direct f children seen; any count above zero outside the funding column is
    // rejected, and the funding column needs exactly one.
    int formulas = 0;
    bool formula_attrs_ok = true;
    bool formula_children = false;
    std::string formula;
    int values = 0;
    bool value_children = false;
    std::string value;
    int inline_strings = 0;
    // Open elements under the cell's is child, innermost last; the bottom entry is the is element
    // itself and text is appended to the back entry.
    std::vector<Record> inline_stack;
    // The first completed is element with its nested children; a second is child is rejected
    // through inline_strings instead.
    std::optional<Record> inline_string;
    // Set for any direct child other than f, v or is; read_cell turns it into unsupported_schema.
    bool bad_child = false;

    // Called at the start of every cell; type falls back to "n", so a cell without a t attribute
    // is read as a number cell.
    void reset() {
        type = "n";
        formulas = 0;
        formula_attrs_ok = true;
        formula_children = false;
        formula.clear();
        values = 0;
        value_children = false;
        value.clear();
        inline_strings = 0;
        inline_stack.clear();
        inline_string.reset();
        bad_child = false;
    }
};

// What a row keeps of one read cell.
struct Slot {
    // Cleared at each row start, so a row that lacks this cell never reuses the previous row's
    // text.
    bool present = false;
    std::string text;
    std::string type;
    int formulas = 0;
    bool formula_attrs_ok = true;
    bool formula_children = false;
    std::string formula;
};

struct Project {
    // Index into CATEGORIES, 0 to 3; read_data_row rejects any category outside those four before
    // storing.
    std::uint8_t category = 0;
    std::string applicant;  // empty: unknown
};

// Accepts only 1 to 15 ASCII digits without a leading zero, e.g. "0" and "1024" pass, while
// "0123", "1e3" and "-5" fail.
bool is_canonical_uint(std::string_view t) {
    if (t.empty() || t.size() > 15) return false;
    if (t.size() > 1 && t[0] == '0') return false;
    for (const char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// The first character must be an ASCII letter or digit, and later ones may also be '_', '.' or
// '-'; e.g. "1234567-8" passes and "-12" fails.
bool is_identifier(std::string_view t) {
    auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (t.empty() || !alnum(t[0])) return false;
    for (const char c : t)
        if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

bool is_text_type(std::string_view type) { return type == "s" || type == "inlineStr"; }

// Only schema defaults may sit on a funding formula (LibreOffice writes aca="false").
bool formula_attrs_ok(XmlAttrs attrs) {
    // attrs.raw is a null-terminated array of name/value pairs, hence the step of two; any
    // namespaced attribute, or any pair other than the two listed, fails the whole set.
    for (const char** a = attrs.raw; *a != nullptr; a += 2) {
        const XmlName n = split_name(a[0]);
        const std::string_view v = a[1];
        if (!n.ns.empty()) return false;
        if (!((n.local == "aca" && v == "false") || (n.local == "t" && v == "normal")))
            return false;
    }
    return true;
}

// The only element names accepted directly under the worksheet root; check_structure_start fails
// any other with unsupported_schema.
constexpr std::array<std::string_view, 20> SHEET_CHILDREN = {"cols",
                                                             "sheetPr",
                                                             "colBreaks",
                                                             "dimension",
                                                             "pageSetup",
                                                             "rowBreaks",
                                                             "sheetData",
                                                             "autoFilter",
                                                             "phoneticPr",
                                                             "sheetViews",
                                                             "tableParts",
                                                             "pageMargins",
                                                             "headerFooter",
                                                             "printOptions",
                                                             "ignoredErrors",
                                                             "sheetFormatPr",
                                                             "dataValidations",
                                                             "protectedRanges",
                                                             "sheetProtection",
                                                             "conditionalFormatting"};

// The registry worksheet in one pass: structure (first failure kept), then
// rows reduced one record at a time. A structure failure outranks any row
// failure, as if the structure had been checked over the whole sheet first.
class RegistrySheet : public WorksheetSink {
  public:
    // Only a reference to the package is held, so the Package must outlive this sink.
    explicit RegistrySheet(const Package& pkg) : pkg_(pkg) {}

    // depth_ rises before any check, so the root is depth 1, its children 2, rows 3, cells 4 and
    // cell children 5. Structure is checked until its first failure, and rows are processed only
    // while neither kind of failure is recorded.
    void on_start(XmlName name, XmlAttrs attrs) override {
        ++depth_;
        if (structure_error_.empty()) check_structure_start(name, attrs);
        if (!rows_active()) return;
        if (depth_ == 3 && in_sheet_data_) {
            start_row(attrs);
        } else if (depth_ >= 4 && in_row_) {
            // row_nodes_ starts at 1 for the row element itself and counts every nested element,
            // so a row with too many descendants fails as a whole.
            if (++row_nodes_ > MAX_RECORD_NODES) return row_fail("limit_exceeded");
            if (depth_ == 4) {
                start_cell(attrs);
            } else if (in_cell_) {
                cell_child_start(name, attrs);
            }
        }
    }

    // The sheetData and tableParts flags are cleared even after a failure, so later structure
    // checks see the right context; depth_ falls only at the end, matching the depth at which the
    // element opened.
    void on_end(XmlName name) override {
        if (depth_ == 2 && name.is(NS_MAIN, "sheetData")) in_sheet_data_ = false;
        if (depth_ == 2 && name.is(NS_MAIN, "tableParts")) in_table_parts_ = false;
        if (rows_active() && in_row_) {
            if (depth_ == 3) {
                end_row();
            } else if (depth_ == 4 && in_cell_) {
                end_cell();
            } else if (depth_ >= 5 && in_cell_) {
                cell_child_end();
            }
        }
        --depth_;
    }

    // Text is counted in code points across the whole row, including text outside cells. Only
    // direct text of f and v is kept, and inline-string text goes to the innermost open element.
    void on_text(std::string_view text) override {
        if (!rows_active() || !in_row_) return;
        row_text_ += utf8_chars(text.data(), text.size());
        if (row_text_ > MAX_RECORD_TEXT) return row_fail("limit_exceeded");
        if (!in_cell_ || depth_ < 5) return;
        if (cell_child_ == Child::formula && depth_ == 5) {
            cell_.formula.append(text);
        } else if (cell_child_ == Child::value && depth_ == 5) {
            cell_.value.append(text);
        } else if (cell_child_ == Child::inline_string && !cell_.inline_stack.empty()) {
            cell_.inline_stack.back().text.append(text);
        }
    }

    // The order of these checks sets precedence, and each reject throws, so the first that applies
    // wins. Row failures found before the first funding formula rank ahead of table verification;
    // later ones rank after it. Example: if a row hits limit_exceeded after the first formula row
    // and the table part does not match, the result is unsupported_funding_formula.
    void finish() override {
        if (!structure_error_.empty()) reject(structure_error_);
        if (!dimension_ || !seen_sheet_data_) reject("invalid_dimension");
        if (!row_error_.empty() && !row_error_after_verification_) reject(row_error_);
        if (verification_pending_) verify_table();
        if (!row_error_.empty()) reject(row_error_);
        // dimension_ is set here because the earlier check rejects otherwise. rows_ counts every
        // row including the header, and widest_ is the highest column used by any cell; e.g. a
        // dimension ending at D10 needs exactly 10 rows and some cell in column 4.
        if (rows_ != dimension_->row || widest_ != dimension_->column) reject("invalid_dimension");
        if (projects_.empty()) reject("empty_registry");
        counts_ = tally();
    }

    const RegistryCounts& counts() const { return counts_; }

  private:
    // Applicants are counted per category as distinct values, so a project with an unknown
    // applicant adds to projects but not to known_applicants. The views point into projects_,
    // which is not modified while the sets live.
    RegistryCounts tally() const {
        RegistryCounts out;
        std::array<std::unordered_set<std::string_view>, 4> applicants;
        for (const auto& [id, p] : projects_) {
            ++out.projects[p.category];
            if (!p.applicant.empty()) applicants[p.category].insert(p.applicant);
        }
        for (std::size_t i = 0; i < 4; ++i)
            out.known_applicants[i] = static_cast<std::uint32_t>(applicants[i].size());
        out.total = static_cast<std::uint32_t>(projects_.size());
        out.formula_mode = mode_ == Mode::formula;
        return out;
    }

    enum class Child { none, formula, value, inline_string, other };
    enum class Mode { unknown, literal, formula };

    bool rows_active() const { return structure_error_.empty() && row_error_.empty(); }

    // Keeps only the first structure failure.
    void structure_fail(std::string_view code) {
        if (structure_error_.empty()) structure_error_ = code;
    }

    // Keeps only the first row failure and notes whether the funding formula had already been
    // seen, which decides whether finish ranks it before or after table verification.
    void row_fail(std::string_view code) {
        if (row_error_.empty()) {
            row_error_ = code;
            row_error_after_verification_ = verification_pending_;
        }
        in_row_ = false;
        in_cell_ = false;
    }

    // Every element must be in the main namespace. dimension may appear only at depth 2, and
    // tablePart only directly under tableParts.
    void check_structure_start(XmlName name, XmlAttrs attrs) {
        if (name.ns != NS_MAIN) return structure_fail("unsupported_schema");
        if (depth_ == 1) {
            if (name.local != "worksheet") structure_fail("unsupported_schema");
            return;
        }
        if (name.local == "dimension" && depth_ != 2) return structure_fail("invalid_dimension");
        if (name.local == "tablePart" && !(depth_ == 3 && in_table_parts_))
            return structure_fail("unsupported_schema");
        if (depth_ == 2) {
            bool allowed = false;
            for (const auto c : SHEET_CHILDREN) allowed = allowed || name.local == c;
            if (!allowed) return structure_fail("unsupported_schema");
            if (name.local == "dimension") {
                // dimension must come before sheetData and appear only once, because start_cell
                // bounds every cell by it.
                if (dimension_ || seen_sheet_data_) return structure_fail("invalid_dimension");
                const char* ref = attrs.find("", "ref");
                if (ref == nullptr) return structure_fail("invalid_dimension");
                try {
                    dimension_ = dimension(ref);
                } catch (const Rejection& r) {
                    return structure_fail(r.reason());
                }
            } else if (name.local == "sheetData") {
                if (seen_sheet_data_) return structure_fail("unsupported_schema");
                if (!dimension_) return structure_fail("invalid_dimension");
                seen_sheet_data_ = true;
                in_sheet_data_ = true;
            } else if (name.local == "tableParts") {
                in_table_parts_ = true;
            }
            return;
        }
        // Inside sheetData only row elements may sit at depth 3 and c elements at depth 4; deeper
        // elements are judged later, cell by cell.
        if (in_sheet_data_) {
            if (depth_ == 3 && name.local != "row") return structure_fail("unsupported_schema");
            if (depth_ == 4 && name.local != "c") return structure_fail("unsupported_schema");
        } else if (in_table_parts_ && depth_ == 3) {
            // Relationship ids of the table parts are collected in order; a missing id is stored
            // as an empty string, and verify_table resolves table_parts_[0].
            if (table_parts_.size() >= MAX_MEMBERS) return structure_fail("limit_exceeded");
            const char* id = attrs.find(NS_DOC_REL, "id");
            table_parts_.emplace_back(id != nullptr ? id : "");
        }
    }

    void start_row(XmlAttrs attrs) {
        // rows_ is incremented before any check, so a failing row still counts toward the total
        // that finish compares with the dimension.
        const std::uint32_t number = ++rows_;
        if (number > MAX_ROWS) return row_fail("limit_exceeded");
        const char* r = attrs.find("", "r");
        // r must be the exact decimal ordinal of the row, e.g. the third row needs r="3"; "03", a
        // gap or a missing attribute all fail.
        if (r == nullptr || std::to_string(number) != r) return row_fail("noncontiguous_rows");
        in_row_ = true;
        row_nodes_ = 1;
        row_text_ = 0;
        last_column_ = 0;
        for (auto& s : slots_) s.present = false;
        // Cleared on every row but filled only on the first row, the header.
        header_cells_.clear();
    }

    // Each cell needs a parseable r in the current row, with columns strictly increasing, e.g. B2
    // after C2 fails. cells_ counts cells across the whole sheet.
    void start_cell(XmlAttrs attrs) {
        cell_.reset();
        const char* r = attrs.find("", "r");
        if (r == nullptr) return row_fail("invalid_coordinates");
        try {
            cell_.ref = coordinate(r);
        } catch (const Rejection& e) {
            return row_fail(e.reason());
        }
        if (cell_.ref.row != rows_ || cell_.ref.column <= last_column_)
            return row_fail("invalid_coordinates");
        last_column_ = cell_.ref.column;
        if (++cells_ > MAX_CELLS) return row_fail("limit_exceeded");
        // dimension_ is known here because sheetData is refused when no dimension precedes it.
        if (cell_.ref.row > dimension_->row || cell_.ref.column > dimension_->column)
            return row_fail("invalid_dimension");
        if (cell_.ref.column > widest_) widest_ = cell_.ref.column;
        if (const char* t = attrs.find("", "t")) cell_.type = t;
        in_cell_ = true;
        cell_child_ = Child::none;
    }

    // A depth-5 child sets cell_child_. Deeper elements inside f or v only raise a flag that
    // rejects the cell later. Inside is, each element, including the is element itself, is pushed
    // so a tree can be built; other children return before any push.
    void cell_child_start(XmlName name, XmlAttrs attrs) {
        if (depth_ == 5) {
            if (name.is(NS_MAIN, "f")) {
                cell_child_ = Child::formula;
                ++cell_.formulas;
                if (!formula_attrs_ok(attrs)) cell_.formula_attrs_ok = false;
            } else if (name.is(NS_MAIN, "v")) {
                cell_child_ = Child::value;
                ++cell_.values;
            } else if (name.is(NS_MAIN, "is")) {
                cell_child_ = Child::inline_string;
                ++cell_.inline_strings;
            } else {
                cell_child_ = Child::other;
                cell_.bad_child = true;
                return;
            }
        } else if (cell_child_ == Child::formula) {
            cell_.formula_children = true;
            return;
        } else if (cell_child_ == Child::value) {
            cell_.value_children = true;
            return;
        }
        if (cell_child_ != Child::inline_string) return;
        Record r;
        r.ns = name.ns;
        r.local = name.local;
        cell_.inline_stack.push_back(std::move(r));
    }

    // Pops the finished element and attaches it to its parent. When the stack empties, which
    // happens as is closes, the tree becomes inline_string unless one is already held. Leaving
    // depth 5 resets the child kind.
    void cell_child_end() {
        if (cell_child_ == Child::inline_string && !cell_.inline_stack.empty()) {
            Record done = std::move(cell_.inline_stack.back());
            cell_.inline_stack.pop_back();
            if (cell_.inline_stack.empty()) {
                if (!cell_.inline_string) cell_.inline_string = std::move(done);
            } else {
                cell_.inline_stack.back().children.push_back(std::move(done));
            }
        }
        if (depth_ == 5) cell_child_ = Child::none;
    }

    // Columns are selected only from the second row on, after read_header has set them; cell
    // columns are always at least 1, so a column index of 0 never matches.
    bool is_selected(std::uint32_t column) const {
        return rows_ >= 2 &&
               (column == project_col_ || column == funding_col_ || column == applicant_col_);
    }

    // A Rejection thrown while reading the cell becomes the row failure, which stops all further
    // row processing.
    void end_cell() {
        in_cell_ = false;
        try {
            read_cell();
        } catch (const Rejection& e) {
            row_fail(e.reason());
        }
    }

    void read_cell() {
        const std::uint32_t column = cell_.ref.column;
        const bool selected = is_selected(column);
        const bool funding = selected && column == funding_col_;
        // Among selected columns only the funding column may hold a formula, and an error cell is
        // refused in any of them.
        if (selected && ((cell_.formulas > 0 && !funding) || cell_.type == "e"))
            reject("formula_or_error");
        if (cell_.bad_child) reject("unsupported_schema");
        // A cell may hold at most one v or one is, not both, and v must hold no elements.
        if (cell_.values > 1 || cell_.inline_strings > 1 ||
            (cell_.values > 0 && cell_.inline_strings > 0) || cell_.value_children)
            reject("malformed_cell");
        static const std::set<std::string_view> TYPES = {"b", "d",   "e",        "n",
                                                         "s", "str", "inlineStr"};
        if (TYPES.count(cell_.type) == 0) reject("malformed_cell");
        std::string text;
        if (cell_.type == "inlineStr") {
            if (cell_.values > 0) reject("malformed_cell");
            if (cell_.inline_string) text = literal_string(*cell_.inline_string);
        } else {
            if (cell_.inline_strings > 0) reject("malformed_cell");
            text = cell_.value;
        }
        // A shared-string index is 1 to 7 ASCII digits, so it stays below 10,000,000 before the
        // bounds check; e.g. "12" selects strings[12].
        if (cell_.type == "s") {
            if (text.empty() || text.size() > 7) reject("invalid_shared_string");
            std::size_t index = 0;
            for (const char c : text) {
                if (c < '0' || c > '9') reject("invalid_shared_string");
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if (index >= pkg_.strings.size()) reject("invalid_shared_string");
            text = pkg_.strings[index];
        }
        // A funding cell with a formula holds the stored result of that formula, so it skips the
        // literal rule and is checked against the parsed rule in read_data_row instead.
        const bool cached_formula = funding && cell_.formulas > 0;
        if (selected && !cached_formula && !text.empty()) literal_rule(column, cell_.type, text);
        // Every header cell is kept whatever its column, since the columns are not yet known.
        if (rows_ == 1) {
            header_cells_.push_back({column, text, cell_.type, cell_.formulas});
            return;
        }
        Slot* slot = nullptr;
        if (column == project_col_) slot = &slots_[0];
        if (column == funding_col_) slot = &slots_[1];
        if (column == applicant_col_) slot = &slots_[2];
        // The application-type slot fills only when that header was unique; otherwise type_col_ is
        // 0 and never matches a cell.
        if (column == type_col_ && type_col_ != 0) slot = &slots_[3];
        if (slot == nullptr) return;
        slot->present = true;
        slot->text = std::move(text);
        slot->type = cell_.type;
        slot->formulas = cell_.formulas;
        slot->formula_attrs_ok = cell_.formula_attrs_ok;
        slot->formula_children = cell_.formula_children;
        slot->formula = cell_.formula;
    }

    // A non-empty selected value is a text cell, or a canonical integer
    // number cell in the two identifier columns.
    void literal_rule(std::uint32_t column, std::string_view type, std::string_view text) const {
        // Text cells always pass. Numbers pass only as canonical integers in the project or
        // applicant column, e.g. "1024" passes there, while "1024.5", or any number in the funding
        // column, fails.
        if (is_text_type(type)) return;
        if ((column == project_col_ || column == applicant_col_) && type == "n" &&
            is_canonical_uint(text))
            return;
        reject("nonliteral_identifier");
    }

    // in_row_ drops first, so text or elements after the row's end are ignored.
    void end_row() {
        in_row_ = false;
        try {
            if (rows_ == 1) {
                read_header();
            } else {
                read_data_row();
            }
        } catch (const Rejection& e) {
            row_fail(e.reason());
        }
    }

    struct HeaderCell {
        std::uint32_t column;
        std::string text;
        std::string type;
        int formulas;
    };

    // Each of the three required header texts must occur exactly once in row 1. The
    // application-type header is optional and used only when unique, and the required header cells
    // must be literal text.
    void read_header() {
        std::array<std::uint32_t, 3> found{};
        std::array<int, 3> seen{};
        int type_seen = 0;
        static constexpr std::array<std::string_view, 3> HEADERS = {"Hanketunnus", "Rahoitus",
                                                                    "Y-tunnus"};
        for (const auto& c : header_cells_) {
            for (std::size_t i = 0; i < 3; ++i) {
                if (c.text == HEADERS[i]) {
                    ++seen[i];
                    found[i] = c.column;
                }
            }
            if (c.text == "Hakemustyyppi") {
                ++type_seen;
                type_col_ = c.column;
            }
        }
        for (const int s : seen)
            if (s != 1) reject("unsupported_headers");
        if (type_seen != 1) type_col_ = 0;
        type_headers_ = type_seen;
        for (const auto& c : header_cells_) {
            if (c.column != found[0] && c.column != found[1] && c.column != found[2]) continue;
            if (c.formulas > 0 || c.type == "e") reject("formula_or_error");
            if (!is_text_type(c.type)) reject("nonliteral_identifier");
        }
        project_col_ = found[0];
        funding_col_ = found[1];
        applicant_col_ = found[2];
        // Header texts of all columns are kept for verify_table, which matches them with the
        // table's column names.
        for (const auto& c : header_cells_) header_texts_[c.column] = c.text;
    }

    void read_data_row() {
        const Slot& project_cell = slots_[0];
        const Slot& funding_cell = slots_[1];
        const Slot& applicant_cell = slots_[2];
        // The first data row fixes the mode, and every later row must match it. E.g. in a formula
        // sheet, a row whose funding cell is missing reads as literal and fails with
        // unsupported_funding_formula.
        const bool formula = funding_cell.present && funding_cell.formulas > 0;
        const Mode mode = formula ? Mode::formula : Mode::literal;
        if (mode_ == Mode::unknown) mode_ = mode;
        if (mode != mode_) reject("unsupported_funding_formula");
        std::string_view category = funding_cell.present ? std::string_view(funding_cell.text) : "";
        if (formula) {
            if (funding_cell.type == "e") reject("formula_or_error");
            if (funding_cell.formulas != 1 || !funding_cell.formula_attrs_ok ||
                funding_cell.formula_children)
                reject("unsupported_funding_formula");
            // The first formula is parsed only once; a parse failure throws before
            // verification_pending_ is set, so finish ranks it ahead of table verification.
            if (!rule_) {
                rule_ = parse_funding_rule(funding_cell.formula);
                first_formula_ = funding_cell.formula;
                // The table is checked once the sheet's table parts are known;
                // failures found from here on rank after that check.
                verification_pending_ = true;
            }
            // Every later formula must have exactly the same text as the first one.
            if (funding_cell.formula != first_formula_) reject("unsupported_funding_formula");
            if (type_headers_ != 1) reject("unsupported_funding_formula");
            const Slot& type_cell = slots_[3];
            // The row's application type must be a non-empty literal text cell, since it is the
            // input the rule classifies.
            if (!type_cell.present || type_cell.formulas > 0 || type_cell.type == "e" ||
                !is_text_type(type_cell.type) || type_cell.text.empty())
                reject("unsupported_funding_formula");
            const std::string& expected = rule_->classify(type_cell.text);
            // The stored result must equal the category the parsed rule gives for this row's type,
            // or the sheet is refused.
            if (category != expected) reject("funding_formula_cache_mismatch");
        }
        // Identifiers are trimmed, but the category is compared exactly as stored.
        const std::string_view project =
            project_cell.present ? common::trim_view(project_cell.text) : std::string_view();
        std::string_view applicant =
            applicant_cell.present ? common::trim_view(applicant_cell.text) : std::string_view();
        if (project.empty() || category.empty()) reject("missing_project_or_category");
        // 4 is a sentinel for no match against the four category labels.
        std::uint8_t index = 4;
        for (std::uint8_t i = 0; i < 4; ++i)
            if (category == CATEGORIES[i]) index = i;
        if (index == 4) reject("unsupported_category");
        // An applicant of "-" is treated as unknown, the same as an empty cell.
        if (applicant == "-") applicant = {};
        for (const auto id : {project, applicant}) {
            if (id.empty()) continue;
            // Length is measured in code points, and too long an id is a limit failure rather than
            // an identifier failure.
            if (common::code_point_count(id) > MAX_ID_CHARS) limit();
            if (!is_identifier(id)) reject("unsupported_identifier");
        }
        // Repeated project rows must agree on category. A missing applicant is filled in from the
        // first later row that has one. E.g. P1 with "-", then P1 with "123", stores 123, and a
        // third row with "456" fails with conflicting_applicant.
        auto found = projects_.find(std::string(project));
        if (found != projects_.end()) {
            Project& p = found->second;
            if (p.category != index) reject("conflicting_category");
            if (!applicant.empty()) {
                if (!p.applicant.empty() && p.applicant != applicant)
                    reject("conflicting_applicant");
                if (p.applicant.empty()) {
                    // id_text_ sums the bytes of all stored identifiers, bounded by MAX_ID_TEXT.
                    id_text_ += applicant.size();
                    if (id_text_ > MAX_ID_TEXT) limit();
                    p.applicant = applicant;
                }
            }
            return;
        }
        // The project limit is checked before inserting, so the map never holds more than
        // MAX_PROJECTS entries.
        if (projects_.size() >= MAX_PROJECTS) limit();
        id_text_ += project.size() + applicant.size();
        if (id_text_ > MAX_ID_TEXT) limit();
        projects_.emplace(std::string(project), Project{index, std::string(applicant)});
    }

    // Always throws the formula refusal.
    [[noreturn]] static void unsupported() { reject("unsupported_funding_formula"); }

    // The structured reference names a table over exactly this sheet.
    void verify_table() const {
        const std::string& sheet = pkg_.worksheet;
        const std::size_t slash = sheet.rfind('/');
        const std::string rels =
            sheet.substr(0, slash + 1) + "_rels/" + sheet.substr(slash + 1) + ".rels";
        const auto map = pkg_.relationships.find(rels);
        if (map == pkg_.relationships.end() || table_parts_.size() != 1) unsupported();
        const auto rel = map->second.find(table_parts_[0]);
        // The relationship must be of the table type and point under xl/tables/.
        if (rel == map->second.end() ||
            rel->second.type != std::string(REL_TYPE_PREFIX) + "table" ||
            rel->second.target.rfind("xl/tables/", 0) != 0)
            unsupported();
        const StrictMember* member = pkg_.archive->find(rel->second.target);
        if (member == nullptr) unsupported();
        TableReader table;
        parse_events(*pkg_.archive, *member, table);
        if (!table.root_ok || table.name == nullptr) unsupported();
        // The table's name must equal the one the formula names; displayName, when present, must
        // also equal it.
        if (*table.name != rule_->table) unsupported();
        if (table.display_name && *table.display_name != rule_->table) unsupported();
        if (!table.ref) unsupported();
        CellRef ref;
        try {
            ref = dimension(*table.ref);
        } catch (const Rejection& r) {
            // Limit failures keep their own code instead of becoming a formula refusal.
            if (r.is_limit()) throw;
            unsupported();
        }
        // The table's range must end at the same cell as the sheet's dimension.
        if (ref.row != dimension_->row || ref.column != dimension_->column) unsupported();
        auto absent_or = [](const std::optional<std::string>& v, std::string_view want) {
            return !v || *v == want;
        };
        // These attributes may be absent, but when present they must show one header row and no
        // totals row.
        if (!absent_or(table.header_rows, "1") || !absent_or(table.totals_rows, "0") ||
            !absent_or(table.totals_shown, "0"))
            unsupported();
        // The table needs one column per sheet column, and column i must be named exactly like
        // header cell i+1; a sheet column without header text fails.
        if (table.columns.size() != dimension_->column) unsupported();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const auto header = header_texts_.find(static_cast<std::uint32_t>(i + 1));
            if (header == header_texts_.end() || header->second != table.columns[i]) unsupported();
        }
    }

    // Collects the root table attributes and the tableColumn names; other elements are ignored.
    // name points into this reader's own name_value, so it is valid only while the reader is not
    // copied or moved.
    struct TableReader : EventSink {
        bool root_ok = false;
        std::optional<std::string> name_value, display_name, ref, header_rows, totals_rows,
            totals_shown;
        const std::string* name = nullptr;
        std::vector<std::string> columns;
        std::size_t depth = 0;
        bool in_columns = false;

        void on_start(XmlName n, XmlAttrs attrs) override {
            ++depth;
            auto take = [&](std::string_view local) -> std::optional<std::string> {
                const char* v = attrs.find("", local);
                if (v == nullptr) return std::nullopt;
                return std::string(v);
            };
            if (depth == 1) {
                root_ok = n.is(NS_MAIN, "table");
                name_value = take("name");
                if (name_value) name = &*name_value;
                display_name = take("displayName");
                ref = take("ref");
                header_rows = take("headerRowCount");
                totals_rows = take("totalsRowCount");
                totals_shown = take("totalsRowShown");
            } else if (depth == 2 && n.is(NS_MAIN, "tableColumns")) {
                in_columns = true;
            } else if (depth == 3 && in_columns && n.is(NS_MAIN, "tableColumn")) {
                // The column limit is checked before each append.
                if (columns.size() >= MAX_COLUMNS) limit();
                const char* v = attrs.find("", "name");
                columns.emplace_back(v != nullptr ? v : "");
            }
        }
        void on_end(XmlName) override {
            // Closing any depth-2 element ends the tableColumns context.
            if (depth == 2) in_columns = false;
            --depth;
        }
        void on_text(std::string_view) override {}
    };

    const Package& pkg_;
    std::size_t depth_ = 0;
    std::string_view structure_error_;
    std::string_view row_error_;
    // True when the row failure came after the first funding formula, so finish ranks it after
    // table verification.
    bool row_error_after_verification_ = false;
    bool verification_pending_ = false;
    // The bounding cell of the dimension ref; rows, cells and the table range are all checked
    // against it.
    std::optional<CellRef> dimension_;
    bool seen_sheet_data_ = false;
    bool in_sheet_data_ = false;
    bool in_table_parts_ = false;
    std::vector<std::string> table_parts_;

    std::uint32_t rows_ = 0;
    std::uint64_t cells_ = 0;
    // Highest column index used by any cell in any row.
    std::uint32_t widest_ = 0;
    bool in_row_ = false;
    std::size_t row_nodes_ = 0;
    std::size_t row_text_ = 0;
    std::uint32_t last_column_ = 0;
    bool in_cell_ = false;
    Child cell_child_ = Child::none;
    Cell cell_;
    std::array<Slot, 4> slots_;  // project, funding, applicant, application type
    std::vector<HeaderCell> header_cells_;
    std::unordered_map<std::uint32_t, std::string> header_texts_;

    std::uint32_t project_col_ = 0;
    std::uint32_t funding_col_ = 0;
    std::uint32_t applicant_col_ = 0;
    // 0 means the application-type header was absent or repeated.
    std::uint32_t type_col_ = 0;
    // How often the application-type header appeared; formula rows need exactly one.
    int type_headers_ = 0;
    Mode mode_ = Mode::unknown;
    std::optional<FundingRule> rule_;
    // Text of the first funding formula, compared byte for byte with each later one.
    std::string first_formula_;
    // Keyed by the trimmed project id, so rows whose ids differ only in surrounding whitespace
    // merge.
    std::unordered_map<std::string, Project> projects_;
    std::uint64_t id_text_ = 0;
    RegistryCounts counts_;
};

// Codes without a specific message get the generic text.
std::string_view message_for(std::string_view code) {
    if (code == "unsupported_funding_formula")
        return "Unsupported funding classification formula. Cached values are not used.";
    if (code == "funding_formula_cache_mismatch")
        return "The locally reconstructed funding category differs from the stored result. No "
               "distribution was released.";
    if (code == "formula_or_error")
        return "Selected registry columns contain formulas or error cells. Cached values are not "
               "used; a separately verified literal-values source is required.";
    if (code == "source_version_mismatch")
        return "Source SHA256 changed or did not match the expected version. No distribution was "
               "released.";
    if (code == "limit_exceeded")
        return "The complete source exceeds a registry reader limit. No truncated or first-N "
               "distribution was released.";
    return "Registry distribution not released.";
}

// Warnings here carry no source or question reference.
ordered_json warning(std::string_view code) {
    ordered_json w = ordered_json::object();
    w["code"] = code;
    w["message"] = message_for(code);
    w["source_id"] = nullptr;
    w["question"] = nullptr;
    return w;
}

// Every envelope starts with empty results, tables and warnings, which callers then fill.
ordered_json envelope(std::string_view status) {
    ordered_json e = ordered_json::object();
    e["version"] = VERSION;
    e["status"] = status;
    e["results"] = ordered_json::array();
    e["tables"] = ordered_json::array();
    e["warnings"] = ordered_json::array();
    return e;
}

// `_open`: a regular file within the size limit, opened without blocking.
common::UniqueFd open_regular(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the S_ISREG check
    // refuses it. The size limit is applied to the fstat size; growth after this point is caught
    // in read_file.
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) reject("malformed_or_unreadable_input");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) reject("malformed_or_unreadable_input");
    if (!S_ISREG(st.st_mode)) reject("invalid_input");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_ARCHIVE_BYTES) limit();
    return fd;
}

// Reads the whole file, at most MAX_ARCHIVE_BYTES (one byte more shows growth).
template <typename Each>
void read_file(const std::filesystem::path& path, Each&& each) {
    // The limit is checked on the running total across pieces, so a file that grows after fstat
    // still fails once it passes MAX_ARCHIVE_BYTES.
    const common::UniqueFd file = open_regular(path);
    std::string buf(READ_CHUNK, '\0');
    std::uint64_t total = 0;
    const int error = common::for_each_piece(file.get(), buf, [&](std::string_view piece) {
        total += piece.size();
        if (total > MAX_ARCHIVE_BYTES) limit();
        each(piece);
        return true;
    });
    // A nonzero result from the piece reader means the file could not be read whole.
    if (error != 0) reject("malformed_or_unreadable_input");
}

std::string digest_file(const std::filesystem::path& path) {
    common::Sha256 sha;
    read_file(path, [&](std::string_view piece) { sha.update(piece); });
    return sha.hex_digest();
}

// Letters of either case pass; only the expected hash is lowered later, while source_id is used as
// given.
bool is_hex64(std::string_view t) {
    if (t.size() != 64) return false;
    for (const char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace

// The factory always builds a RegistrySheet, which is what makes the static_cast on the returned
// sink valid. A Rejection from reading or from finish propagates to the caller.
RegistryCounts reduce_registry(std::string_view snapshot) {
    const auto sink = read_workbook(snapshot, [](const Package& pkg) {
        return std::unique_ptr<WorksheetSink>(std::make_unique<RegistrySheet>(pkg));
    });
    return static_cast<const RegistrySheet&>(*sink).counts();
}

// Only these two codes get their own status; every other code is reported as "rejected".
ordered_json refusal_envelope(std::string_view code) {
    std::string_view status = "rejected";
    if (code == "limit_exceeded") status = "limit_exceeded";
    if (code == "invalid_input") status = "invalid_input";
    ordered_json e = envelope(status);
    e["warnings"].push_back(warning(code));
    return e;
}

ordered_json registry_envelope(const RegistryCounts& counts, std::string_view source_id,
                               std::string_view file_hash) {
    // The id is derived from the version, recipe, source id, file hash and locator, so the same
    // inputs give the same id.
    const std::string id = calculation_id(ordered_json::array(
        {VERSION, RECIPE, std::string(source_id), std::string(file_hash), LOCATOR}));
    ordered_json result = ordered_json::object();
    result["id"] = id;
    result["calculation_id"] = id;
    result["source_id"] = source_id;
    result["content_hash"] = file_hash;
    result["source_hash"] = file_hash;
    result["scope"] = "registry";
    result["calculation"] = RECIPE;
    result["locator"] = LOCATOR;
    result["observation_unit"] = "distinct_projects";
    result["title"] = TITLE;
    result["population"] = POPULATION;
    result["deduplication_policy"] = DEDUPLICATION;

    // Any non-empty category with fewer than MIN_GROUP_SIZE projects, or with fewer than
    // MIN_GROUP_SIZE known applicants, suppresses the whole distribution. E.g. a large category
    // whose applicants are all "-" has zero known applicants and is suppressed.
    bool small = false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (counts.projects[i] > 0 &&
            (counts.projects[i] < MIN_GROUP_SIZE || counts.known_applicants[i] < MIN_GROUP_SIZE))
            small = true;
    }
    if (small) {
        result["status"] = "suppressed";
        result["reason"] = "small_group";
        ordered_json e = envelope("no_results");
        e["results"].push_back(std::move(result));
        e["warnings"].push_back(warning("small_group"));
        return e;
    }
    result["status"] = "computed";
    ordered_json count_map = ordered_json::object();
    ordered_json distribution = ordered_json::array();
    ordered_json rows = ordered_json::array();
    // Empty categories are left out, and each percentage uses all distinct projects as its
    // denominator.
    for (std::size_t i = 0; i < 4; ++i) {
        if (counts.projects[i] == 0) continue;
        const std::string label(CATEGORIES[i]);
        const double pct = percentage(counts.projects[i], counts.total);
        count_map[label] = counts.projects[i];
        ordered_json item = ordered_json::object();
        item["category"] = label;
        item["count"] = counts.projects[i];
        item["percentage"] = pct;
        distribution.push_back(std::move(item));
        rows.push_back(
            ordered_json::array({label, std::to_string(counts.projects[i]), percent_text(pct)}));
    }
    result["counts"] = std::move(count_map);
    result["distribution"] = std::move(distribution);
    result["denominator"] = counts.total;
    result["observation_count"] = counts.total;
    result["valid"] = counts.total;
    // Missing is 0 because any row without a project or category rejects the whole sheet instead
    // of being skipped.
    result["missing"] = 0;
    result["unit"] = ordered_json{{"count", "distinct_projects"}, {"percentage", "%"}};
    result["privacy"] = ordered_json{{"status", "passed"},
                                     {"min_distinct_projects", MIN_GROUP_SIZE},
                                     {"min_distinct_known_applicants", MIN_GROUP_SIZE},
                                     {"suppression", "whole_distribution"}};
    result["category_scheme"] = CATEGORY_SCHEME;
    result["formula"] = FORMULA_TEXT;
    result["denominator_policy"] = DENOMINATOR_POLICY;
    result["missing_policy"] = MISSING_POLICY;
    result["privacy_policy"] = PRIVACY_POLICY;
    // The classification policy is added only when categories came from checked funding formulas.
    if (counts.formula_mode) result["classification_policy"] = CLASSIFICATION_POLICY;

    ordered_json table = ordered_json::object();
    table["title"] = TITLE;
    table["columns"] =
        ordered_json::array({"Funding category", "Distinct projects", "% of distinct projects"});
    table["rows"] = std::move(rows);
    table["placement"] = ordered_json{
        {"position", "end"}, {"after_question_index", nullptr}, {"after_point_index", nullptr}};
    table["calculation_id"] = id;

    ordered_json e = envelope("computed");
    e["results"].push_back(std::move(result));
    e["tables"].push_back(std::move(table));
    return e;
}

// Any standard exception, including a rejection, yields no digest.
std::optional<std::string> registry_file_digest(const std::filesystem::path& path) {
    try {
        return digest_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ordered_json compute_registry_file(const std::filesystem::path& path, std::string_view source_id,
                                   std::string_view expected_hash) {
    // Both ids must be 64 hex characters and the path must be non-empty; the extension check
    // ignores case, so ".XLSX" passes.
    if (!is_hex64(source_id) || !is_hex64(expected_hash) || path.empty())
        return refusal_envelope("invalid_input");
    if (common::to_lower(path.extension().string()) != ".xlsx")
        return refusal_envelope("unsupported_format");
    const std::string expected = common::to_lower(expected_hash);

    ordered_json outcome;
    bool hashed = false;  // the file could be read whole once
    try {
        // A streaming hash first, so a wrong version is refused before the file is held in memory.
        const std::string first = digest_file(path);
        hashed = true;
        if (first != expected) reject("source_version_mismatch");
        std::string snapshot;
        read_file(path, [&](std::string_view piece) { snapshot.append(piece); });
        // The snapshot is hashed again, so the bytes parsed are exactly the bytes verified, even
        // if the file changed between the two reads.
        if (common::sha256_hex(snapshot) != expected) reject("source_version_mismatch");
        outcome = registry_envelope(reduce_registry(snapshot), source_id, expected);
    } catch (const Rejection& r) {
        outcome = refusal_envelope(r.reason());
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a limit, not as unreadable input.
        outcome = refusal_envelope("limit_exceeded");
    } catch (const std::exception&) {
        outcome = refusal_envelope("malformed_or_unreadable_input");
    }
    // When the file could not be read even once, there is no version to recheck.
    if (!hashed) return outcome;
    // The file must still be the same version after all parsing.
    bool same = false;
    // A failure to read counts as a mismatch, and a mismatch replaces any outcome, including a
    // computed one.
    try {
        same = digest_file(path) == expected;
    } catch (const std::exception&) {
        same = false;
    }
    if (!same) return refusal_envelope("source_version_mismatch");
    return outcome;
}

}  // namespace veltrani::calculations::registry
