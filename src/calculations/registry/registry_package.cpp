/*
 * Turns a snapshot into a Package and streams its single worksheet into a sink built by the
 * caller. read_workbook first runs the archive checks. It then parses every other part in name
 * order, reading relationship parts into per-member maps and checking the rest only for
 * well-formedness. apply_package_rules then checks the root and workbook relationships, the
 * workbook content type and the single visible sheet, and loads the shared strings. The worksheet
 * is parsed once, last, and failures are ordered so the reported code belongs to the earliest
 * failing part by name.
 */
#include "calculations/registry/registry_package.h"

#include <algorithm>
#include <set>

#include "calculations/registry/registry_limits.h"
#include "calculations/registry/registry_rejection.h"
#include "common/safe_archive.h"

namespace veltrani::calculations::registry {
namespace {

constexpr std::string_view WORKBOOK_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Discards every event, so parsing through it only shows that a part passes parse_events.
class NullSink : public EventSink {
  public:
    void on_start(XmlName, XmlAttrs) override {}
    void on_end(XmlName) override {}
    void on_text(std::string_view) override {}
};

void parse_only(const StrictArchive& archive, const StrictMember& member) {
    NullSink sink;
    parse_events(archive, member, sink);
}

// The folder that relative targets of a ".rels" member start from.
std::string base_folder(std::string_view rels_name) {
    if (rels_name == "_rels/.rels") return "";
    const std::size_t slash = rels_name.rfind('/');
    if (slash == std::string_view::npos) reject("unsupported_schema");
    const std::string_view parent = rels_name.substr(0, slash);
    if (parent == "_rels") return "";
    if (!ends_with(parent, "/_rels")) reject("unsupported_schema");
    // Drops the five characters "_rels" and keeps the slash, so "xl/_rels/workbook.xml.rels" gives
    // "xl/" and targets can be appended directly.
    return std::string(parent.substr(0, parent.size() - 5));
}

// Stricter than the Office readers: percent escapes are refused, not decoded.
std::string resolve_target(const std::string& base, std::string_view target) {
    // Backslash, percent, query, fragment and scheme characters are refused before any joining.
    if (target.empty() || target.find_first_of("\\%?#:") != std::string_view::npos)
        reject("unsafe_relationship");
    // A leading '/' makes the target package-absolute; otherwise it is joined to the base.
    // Example: "worksheets/sheet1.xml" under "xl/" becomes "xl/worksheets/sheet1.xml" before
    // normalisation, and a failed normalisation rejects.
    std::optional<std::string> resolved = common::normalized_member_path(
        target.front() == '/' ? std::string(target.substr(1)) : base + std::string(target));
    if (!resolved) reject("unsafe_relationship");
    return std::move(*resolved);
}

// The whole type must be REL_TYPE_PREFIX followed by exactly last, so a longer or differently
// prefixed type does not match.
bool is_rel_type(const std::string& type, std::string_view last) {
    return type.size() == REL_TYPE_PREFIX.size() + last.size() &&
           starts_with(type, REL_TYPE_PREFIX) &&
           std::string_view(type).substr(REL_TYPE_PREFIX.size()) == last;
}

bool is_property_element(std::string_view local) {
    static const std::set<std::string_view> PROPS = {
        "b",      "i",      "u",       "sz",        "color",  "rFont",    "family", "charset",
        "scheme", "strike", "outline", "vertAlign", "shadow", "condense", "extend"};
    return PROPS.count(local) == 1;
}

// A rich-text run must hold exactly one t and at most one rPr. Only its text is kept; the listed
// formatting is checked and then dropped.
void check_run(const Record& run, std::string& out) {
    std::size_t texts = 0;
    std::size_t props = 0;
    for (const auto& c : run.children) {
        if (c.ns != NS_MAIN) reject("unsupported_schema");
        if (c.local == "t") {
            if (!c.children.empty()) reject("unsupported_schema");
            ++texts;
            out += c.text;
        } else if (c.local == "rPr") {
            ++props;
            for (const auto& p : c.children) {
                if (p.ns != NS_MAIN || !is_property_element(p.local) || !p.children.empty())
                    reject("unsupported_schema");
            }
        } else {
            reject("unsupported_schema");
        }
    }
    if (texts != 1 || props > 1) reject("unsupported_schema");
}

// Relationships, content types and shared strings read as records; the
// workbook's sheets as metadata records.
RecordRules relationship_rules() {
    return {NS_PKG_REL, "Relationships", "Relationship", "", {"Relationship"}, 2, false};
}

// Collects every record of a part and refuses more than MAX_MEMBERS of them.
std::vector<Record> metadata_records(const StrictArchive& archive, const StrictMember& member,
                                     const RecordRules& rules) {
    std::vector<Record> out;
    read_records(archive, member, rules, [&](Record&& r) {
        if (out.size() >= MAX_MEMBERS) limit();
        out.push_back(std::move(r));
    });
    return out;
}

const StrictMember& member_named(const StrictArchive& archive, std::string_view name) {
    const StrictMember* m = archive.find(name);
    if (m == nullptr) reject("unsupported_schema");
    return *m;
}

// Package rules and shared strings, after every part has been parsed.
void apply_package_rules(const StrictArchive& archive, Package& pkg) {
    // This part exists because check_members requires it, and every .rels part was put in
    // pkg.relationships before this runs.
    const RelationshipMap& root = pkg.relationships.at("_rels/.rels");
    std::size_t office = 0;
    // There must be exactly one officeDocument relationship, and it must point at xl/workbook.xml.
    for (const auto& [id, rel] : root) {
        if (is_rel_type(rel.type, "officeDocument")) {
            ++office;
            if (rel.target != "xl/workbook.xml") reject("unsupported_schema");
        }
    }
    if (office != 1) reject("unsupported_schema");

    const auto types = metadata_records(
        archive, member_named(archive, "[Content_Types].xml"),
        {NS_CONTENT_TYPES, "Types", "Override", "", {"Default", "Override"}, 2, false});
    std::size_t workbook_overrides = 0;
    for (const auto& r : types) {
        const std::string* part = r.attr("PartName");
        if (part != nullptr && *part == "/xl/workbook.xml") {
            ++workbook_overrides;
            const std::string* type = r.attr("ContentType");
            if (type == nullptr || *type != WORKBOOK_TYPE) reject("unsupported_schema");
        }
    }
    if (workbook_overrides != 1) reject("unsupported_schema");

    const RelationshipMap& wb_rels = pkg.relationships.at("xl/_rels/workbook.xml.rels");
    std::size_t worksheets = 0;
    std::size_t shared = 0;
    // Only worksheet, sharedStrings, styles, theme and calcChain relationships are allowed. A
    // relationship without a Type has an empty type and so rejects.
    for (const auto& [id, rel] : wb_rels) {
        if (is_rel_type(rel.type, "worksheet")) {
            ++worksheets;
        } else if (is_rel_type(rel.type, "sharedStrings")) {
            ++shared;
            // Keeps the last target seen; a second sharedStrings relationship is rejected further
            // down.
            pkg.shared_strings = rel.target;
        } else if (!is_rel_type(rel.type, "styles") && !is_rel_type(rel.type, "theme") &&
                   !is_rel_type(rel.type, "calcChain")) {
            reject("unsupported_schema");
        }
    }

    const auto sheets = metadata_records(archive, member_named(archive, "xl/workbook.xml"),
                                         {NS_MAIN, "workbook", "sheet", "sheets", {}, 0, true});
    if (sheets.size() != 1) reject("ambiguous_sheet");
    const std::string* state = sheets[0].attr("state");
    if (state != nullptr && *state != "visible") reject("ambiguous_sheet");
    const std::string* rid = sheets[0].attr(NS_DOC_REL, "id");
    if (rid == nullptr) reject("ambiguous_sheet");
    const auto found = wb_rels.find(*rid);
    // The sheet's id must name the workbook's only worksheet relationship, and that relationship
    // must target a member under xl/worksheets/.
    if (found == wb_rels.end() || !is_rel_type(found->second.type, "worksheet") ||
        !starts_with(found->second.target, "xl/worksheets/") || worksheets != 1)
        reject("ambiguous_sheet");
    // No other XML member may exist under xl/worksheets/, even an unreferenced one.
    for (const auto& m : archive.members()) {
        if (starts_with(m.name, "xl/worksheets/") && ends_with(m.name, ".xml") &&
            m.name != found->second.target)
            reject("ambiguous_sheet");
    }
    pkg.worksheet = found->second.target;
    // Checked after the sheet, so a sheet problem is reported as ambiguous_sheet first.
    if (shared > 1) reject("unsupported_schema");

    if (!pkg.shared_strings.empty()) {
        std::uint64_t chars = 0;
        read_records(archive, member_named(archive, pkg.shared_strings),
                     {NS_MAIN, "sst", "si", "", {"si"}, 0, false}, [&](Record&& item) {
                         if (pkg.strings.size() >= MAX_SHARED_STRINGS) limit();
                         std::string text = literal_string(item);
                         // Code points are counted across the whole table, on top of each item's
                         // own limit in literal_string.
                         chars += utf8_chars(text.data(), text.size());
                         if (chars > MAX_SHARED_TEXT) limit();
                         pkg.strings.push_back(std::move(text));
                     });
    }
}

}  // namespace

// Maps each Id to its resolved target and type. Every target must resolve to an existing member of
// the package.
RelationshipMap read_relationships(const StrictArchive& archive, const StrictMember& member) {
    const std::string base = base_folder(member.name);
    RelationshipMap map;
    std::size_t count = 0;
    read_records(archive, member, relationship_rules(), [&](Record&& r) {
        if (++count > MAX_MEMBERS) limit();
        const std::string* id = r.attr("Id");
        if (id == nullptr || id->empty() || map.count(*id) != 0) reject("unsafe_relationship");
        const std::string* mode = r.attr("TargetMode");
        // Any TargetMode other than Internal gets its own refusal code.
        if (mode != nullptr && *mode != "Internal") reject("external_relationship");
        const std::string* target = r.attr("Target");
        if (target == nullptr) reject("unsafe_relationship");
        std::string resolved = resolve_target(base, *target);
        if (archive.find(resolved) == nullptr) reject("unsafe_relationship");
        const std::string* type = r.attr("Type");
        map.emplace(*id,
                    Relationship{std::move(resolved), type != nullptr ? *type : std::string()});
    });
    return map;
}

// Flattens an si or is item into literal text from either one direct t or a sequence of runs,
// never both. An item with neither yields "".
std::string literal_string(const Record& item) {
    if (item.ns != NS_MAIN || (item.local != "si" && item.local != "is"))
        reject("unsupported_schema");
    std::string out;
    std::size_t texts = 0;
    std::size_t runs = 0;
    for (const auto& c : item.children) {
        if (c.ns != NS_MAIN) reject("unsupported_schema");
        if (c.local == "t") {
            if (!c.children.empty()) reject("unsupported_schema");
            ++texts;
            out += c.text;
        } else if (c.local == "r") {
            ++runs;
            check_run(c, out);
        } else {
            reject("unsupported_schema");
        }
    }
    if (texts > 1 || (texts == 1 && runs > 0)) reject("unsupported_schema");
    if (utf8_chars(out.data(), out.size()) > MAX_TEXT_CHARS) limit();
    return out;
}

// Parses an A1-style reference. Example: "AB12" gives column 1*26+2 = 28 and row 12.
CellRef coordinate(std::string_view text) {
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') {
        column = column * 26 + static_cast<std::uint64_t>(text[i] - 'A' + 1);
        ++i;
    }
    const std::size_t letters = i;
    std::uint64_t row = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
    }
    const std::size_t digits = i - letters;
    // Only one to three upper-case letters followed by one to seven digits with no leading zero
    // are accepted, so "A0", "a1" and "A01" are invalid.
    if (i != text.size() || letters < 1 || letters > 3 || digits < 1 || digits > 7 ||
        text[letters] == '0')
        reject("invalid_coordinates");
    if (row > MAX_ROWS || column > MAX_COLUMNS) limit();
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column)};
}

// Accepts "A1:C10" or a lone "A1". The start must be A1, and the end cell is returned: row 10,
// column 3, which is 30 cells against MAX_CELLS.
CellRef dimension(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view first = text.substr(0, colon);
    const std::string_view last = colon == std::string_view::npos ? first : text.substr(colon + 1);
    auto parse = [](std::string_view t) {
        try {
            return coordinate(t);
        } catch (const Rejection& r) {
            // Limit rejections pass through unchanged; every other coordinate failure becomes
            // invalid_dimension.
            if (r.is_limit()) throw;
            reject("invalid_dimension");
        }
    };
    const CellRef a = parse(first);
    if (a.row != 1 || a.column != 1) reject("invalid_dimension");
    const CellRef b = parse(last);
    if (static_cast<std::uint64_t>(b.row) * b.column > MAX_CELLS) limit();
    return b;
}

std::unique_ptr<WorksheetSink> read_workbook(
    std::string_view snapshot,
    const std::function<std::unique_ptr<WorksheetSink>(const Package&)>& make_sink) {
    // The archive lives only for this call, so pkg.archive is valid while make_sink and the
    // worksheet parse run. The checks must keep this order because check_local_records sets the
    // offsets that verify_expansion reads.
    StrictArchive archive(snapshot);
    archive.check_members();
    archive.check_local_records();
    archive.verify_expansion();

    Package pkg;
    pkg.archive = &archive;
    std::vector<const StrictMember*> ordered;
    for (const auto& m : archive.members()) ordered.push_back(&m);
    std::sort(ordered.begin(), ordered.end(),
              [](const StrictMember* a, const StrictMember* b) { return a->name < b->name; });

    // The worksheet is parsed once, last; a failure of a part that sorts
    // after it only counts when the worksheet itself parses cleanly.
    const StrictMember* sheet = nullptr;
    std::size_t candidates = 0;
    for (const auto* m : ordered) {
        if (starts_with(m->name, "xl/worksheets/") && ends_with(m->name, ".xml")) {
            ++candidates;
            sheet = m;
        }
    }
    // With zero or several candidates, no sheet is deferred: every part failure throws at once,
    // and the sheet selection is refused later.
    if (candidates != 1) sheet = nullptr;

    std::exception_ptr later;
    for (const auto* m : ordered) {
        if (m == sheet) continue;
        try {
            if (ends_with(m->name, ".rels")) {
                pkg.relationships.emplace(m->name, read_relationships(archive, *m));
            } else {
                parse_only(archive, *m);
            }
        } catch (const Rejection&) {
            // Failures in parts that sort before the worksheet throw at once. The first failure
            // after it is held until the worksheet has been parsed.
            if (sheet == nullptr || m->name < sheet->name) throw;
            later = std::current_exception();
            break;
        }
    }
    if (later) {
        // A worksheet failure propagates instead, because it sorts earlier; otherwise the held
        // failure is rethrown.
        parse_only(archive, *sheet);
        std::rethrow_exception(later);
    }
    try {
        apply_package_rules(archive, pkg);
    } catch (const Rejection&) {
        // The same order applies to package-rule failures: a worksheet parse error takes their
        // place.
        if (sheet != nullptr) parse_only(archive, *sheet);
        throw;
    }
    // The rules leave exactly one worksheet member, the candidate.
    if (sheet == nullptr || sheet->name != pkg.worksheet) reject("ambiguous_sheet");
    // The sink is built from the finished Package, so it has the shared strings before any
    // worksheet event arrives.
    auto sink = make_sink(pkg);
    parse_events(archive, *sheet, *sink);
    sink->finish();
    return sink;
}

}  // namespace veltrani::calculations::registry
