/*
 * Rebuilds logical table rows from a source's blocks after checking the blocks against the
 * inventory entry. Typed blocks and JSON blocks are first turned into BlockView records by
 * view_of. reconstruct_views then requires the block count, ordinals, source ids and content
 * hashes to match the entry and the size limits to hold, orders the views by ordinal and passes
 * them to reassemble_rows. That function joins the chunks of one row by comparing their
 * overlapping characters. Each row takes its metadata from its first block. Any failure returns a
 * LayoutError with a reason code and no rows.
 */
#include "calculations/table_rows.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "common/text.h"
#include "sources/extraction/csv_reader.h"
#include "sources/extraction/tsv_row.h"

namespace veltrani::calculations {

using common::ordered_json;

namespace {

constexpr const char* BLOCK_LIMIT_MESSAGE = "Source exceeds the block reconstruction limit.";
constexpr const char* CHAR_LIMIT_MESSAGE = "Source exceeds the character reconstruction limit.";
constexpr const char* ROW_LIMIT_MESSAGE = "Reconstructed row exceeds its character limit.";

// Every call in this file passes literal reason codes and messages, so no input text enters an
// error.
LayoutError error(const char* reason, const char* message) { return LayoutError{reason, message}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number of 1 to `max_digits` digits without a leading zero at `at`; the
// digits must end there (a longer run is no match). Advances `at`.
std::optional<std::int64_t> take_number(std::string_view s, std::size_t& at,
                                        std::size_t max_digits) {
    // The digit run is taken whole: with max_digits 7, "12345678" fails rather than reading
    // "1234567". A leading "0" fails at once, and `at` moves only on success. Callers allow at
    // most 8 digits, so the value fits in int64.
    if (at >= s.size() || s[at] < '1' || s[at] > '9') return std::nullopt;
    std::size_t end = at;
    while (end < s.size() && is_digit(s[end])) ++end;
    if (end - at > max_digits) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + (s[i] - '0');
    at = end;
    return value;
}

// One to three capital letters at `at` as a 1-based column. Advances `at`.
std::optional<std::size_t> take_letters(std::string_view s, std::size_t& at) {
    // Letters count in bijective base 26, as in spreadsheet columns: "A" is 1, "Z" 26, "AA" 27,
    // "ZZZ" 18278. The caller checks whatever follows the run.
    std::size_t end = at;
    while (end < s.size() && s[end] >= 'A' && s[end] <= 'Z') ++end;
    if (end == at || end - at > 3) return std::nullopt;
    std::size_t value = 0;
    for (std::size_t i = at; i < end; ++i)
        value = value * 26 + static_cast<std::size_t>(s[i] - 'A' + 1);
    at = end;
    return value;
}

// Byte length of the first `count` code points of `text` (count must fit).
std::size_t bytes_of_first(std::string_view text, std::size_t count) {
    // Each step passes one lead byte and its continuation bytes. On short or invalid text it stops
    // at the end instead of running past it.
    std::size_t i = 0;
    while (count > 0 && i < text.size()) {
        ++i;
        while (i < text.size() && common::is_utf8_continuation(text[i])) ++i;
        --count;
    }
    return i;
}

// Byte length of the last `count` code points of `text`.
std::size_t bytes_of_last(std::string_view text, std::size_t count) {
    // Walks back from the end to the lead byte of each code point, so the returned suffix always
    // starts on a code-point boundary.
    std::size_t i = text.size();
    while (count > 0 && i > 0) {
        --i;
        while (i > 0 && common::is_utf8_continuation(text[i])) --i;
        --count;
    }
    return text.size() - i;
}

// A common form of the inventory entry, so the typed and JSON paths share reconstruct_views.
struct EntryView {
    bool complete = false;  // block_count an integer >= 1 and a non-empty content hash
    std::int64_t block_count = 0;
    detail::Identity id;
    detail::Identity content_hash;
};

// Steps shared by the typed and the JSON entry: completeness proof, then
// reassembly in ordinal order.
common::Result<std::vector<detail::RowParts>, LayoutError> reconstruct_views(
    const std::vector<detail::BlockView>& views, const EntryView& entry,
    const ReconstructionLimits& limits) {
    if (views.size() > limits.blocks) return error("row_limit_exceeded", BLOCK_LIMIT_MESSAGE);
    if (!entry.complete) {
        return error("unknown_completeness",
                     "Full inventory block_count and content_hash are required.");
    }
    // Checks run in a fixed order: the block limit, completeness, coverage, ordinals, identities,
    // then the character total. The first failure decides the reason.
    const auto expected = static_cast<std::uint64_t>(entry.block_count);
    const bool all_integer = std::all_of(
        views.begin(), views.end(), [](const detail::BlockView& v) { return v.ordinal_integer; });
    // Too few or too many blocks, or any missing or non-integer ordinal, means the blocks do not
    // cover the inventory. A count clamped from the JSON entry can never equal a list size.
    if (views.size() != expected || !all_integer) {
        return error("incomplete_blocks", "Source blocks do not cover the complete inventory.");
    }
    std::vector<const detail::BlockView*> ordered(views.size(), nullptr);
    // With sizes equal, ordinals all in [0, count) and none repeated, every ordinal from 0 to
    // count-1 appears exactly once. Count 3 with ordinals 2, 0, 1 fills all slots, while 0, 0, 2
    // is refused as a duplicate.
    for (const auto& view : views) {
        if (view.ordinal < 0 || static_cast<std::uint64_t>(view.ordinal) >= expected ||
            ordered[static_cast<std::size_t>(view.ordinal)] != nullptr) {
            return error("incomplete_blocks",
                         "Source block ordinals are incomplete or duplicated.");
        }
        ordered[static_cast<std::size_t>(view.ordinal)] = &view;
    }
    std::size_t total = 0;
    // Each block's source id and content hash must equal the entry's under Identity equality, so
    // blocks with another hash are refused before any text is joined.
    for (const auto& view : views) {
        if (!(view.content_hash == entry.content_hash) || !(view.source_id == entry.id)) {
            return error("source_version_mismatch",
                         "Source identities or hashes disagree with the inventory.");
        }
        // A JSON block may lack text here; reassemble_rows refuses it later.
        if (view.text != nullptr) total += common::code_point_count(*view.text);
    }
    // The total is counted in code points over all blocks before any joining, so an oversized
    // source is refused after one scan and no row allocation.
    if (total > limits.total_chars) return error("row_limit_exceeded", CHAR_LIMIT_MESSAGE);
    std::vector<detail::BlockView> in_order;
    in_order.reserve(ordered.size());
    // Copies only the views, which hold pointers, into ordinal order; block texts are not copied.
    for (const auto* view : ordered) in_order.push_back(*view);
    return detail::reassemble_rows(in_order, limits.row_chars);
}

const ordered_json* member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An absent member and JSON null both give an empty identity. A string is compared as text, and
// any other JSON value by JSON equality.
detail::Identity identity_of(const ordered_json* value) {
    detail::Identity out;
    if (value == nullptr || value->is_null()) return out;
    if (value->is_string()) {
        out.text = &value->get_ref<const std::string&>();
    } else {
        out.other = value;
    }
    return out;
}

// The first block with the row's locator and text, without copying the block's own text.
sources::SourceBlock row_block(const sources::SourceBlock& first, detail::RowParts&& parts) {
    // The row's id, ordinal and other metadata are those of its first block; only the locator and
    // the text belong to the joined row.
    sources::SourceBlock out;
    out.locator = std::move(parts.locator);
    out.text = std::move(parts.text);
    out.kind = first.kind;
    out.source_id = first.source_id;
    out.name = first.name;
    out.path = first.path;
    out.content_hash = first.content_hash;
    out.extraction_version = first.extraction_version;
    out.id = first.id;
    out.ordinal = first.ordinal;
    return out;
}

}  // namespace

namespace detail {

// If either side holds text, both must: a string id never equals a numeric id with the same
// digits. Two empty identities are equal.
bool Identity::operator==(const Identity& that) const {
    if (text != nullptr || that.text != nullptr) {
        return text != nullptr && that.text != nullptr && *text == *that.text;
    }
    if (other == nullptr || that.other == nullptr) return other == that.other;
    return *other == *that.other;
}

// Typed blocks always carry an integer ordinal, and their ids and hashes compare as text. `index`
// is the block's position in the caller's list, which later selects the row's first block.
BlockView view_of(const sources::SourceBlock& block, std::size_t index) {
    BlockView view;
    view.locator = &block.locator;
    view.text = &block.text;
    view.is_table = block.kind == "table";
    view.source_id.text = &block.source_id;
    view.content_hash.text = &block.content_hash;
    view.has_ordinal = true;
    view.ordinal_integer = true;
    view.ordinal = block.ordinal;
    view.index = index;
    return view;
}

// Members of the wrong type are left null here, not refused; reconstruct_views and reassemble_rows
// reject them with their own reasons.
BlockView view_of(const ordered_json& block, std::size_t index) {
    BlockView view;
    view.index = index;
    if (!block.is_object()) return view;
    if (const auto* locator = member(block, "locator"); locator && locator->is_string()) {
        view.locator = &locator->get_ref<const std::string&>();
    }
    if (const auto* text = member(block, "text"); text && text->is_string()) {
        view.text = &text->get_ref<const std::string&>();
    }
    const auto* kind = member(block, "kind");
    view.is_table = kind && kind->is_string() && kind->get_ref<const std::string&>() == "table";
    view.source_id = identity_of(member(block, "source_id"));
    view.content_hash = identity_of(member(block, "content_hash"));
    // A non-integer ordinal such as 1.5 sets has_ordinal but not ordinal_integer, so coverage
    // fails.
    if (const auto* ordinal = member(block, "ordinal"); ordinal && !ordinal->is_null()) {
        view.has_ordinal = true;
        if (ordinal->is_number_unsigned()) {
            view.ordinal_integer = true;
            const auto value = ordinal->get<std::uint64_t>();
            // Beyond any block count; kept out of range rather than wrapped.
            view.ordinal =
                value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(value);
        } else if (ordinal->is_number_integer()) {
            // A negative ordinal is kept as it is and later refused as out of range.
            view.ordinal_integer = true;
            view.ordinal = ordinal->get<std::int64_t>();
        }
    }
    return view;
}

common::Result<std::vector<RowParts>, LayoutError> reassemble_rows(
    std::span<const BlockView> ordered, std::size_t row_char_limit) {
    // A block is either a whole row or a chunk ending in "; chars S-E". The chunks of one row must
    // be consecutive, and the first must start at character 1.
    std::vector<RowParts> rows;
    std::unordered_set<std::string_view> seen;  // row locators already started
    std::size_t current_length = 0;             // code points of rows.back().text
    for (const BlockView& view : ordered) {
        if (!view.is_table)
            return error("unsupported_layout", "Every source block must describe a table row.");
        if (view.locator == nullptr || view.text == nullptr) {
            return error("invalid_input", "Table text and locators must be strings.");
        }
        const auto chunk = split_chunk_locator(*view.locator);
        const std::string_view base = chunk ? chunk->base : std::string_view(*view.locator);
        // Only the base locator is checked against the row grammar; split_chunk_locator has
        // already parsed the chunk suffix.
        if (!parse_row_locator(base))
            return error("unsupported_locator", "Unrecognized table row locator.");
        const std::size_t length = common::code_point_count(*view.text);
        const std::size_t start = chunk ? chunk->start : 1;
        // An unchunked block covers its own text, characters 1 to its length.
        const std::size_t end = chunk ? chunk->end : length;
        // A chunk "chars 1-4000" must hold exactly 4000 code points, and a reversed range is
        // refused.
        if (chunk && (end < start || length != end - start + 1)) {
            return error("unsupported_locator",
                         "Chunk text length disagrees with its character range.");
        }
        // The limit applies to the row's end character, so a row is refused as soon as any chunk
        // reaches past it.
        if (end > row_char_limit) return error("row_limit_exceeded", ROW_LIMIT_MESSAGE);
        // A new row starts whenever the base differs from the previous row's. `seen` catches a row
        // that comes back after another, as in rows 1, 2, 1.
        if (rows.empty() || base != rows.back().locator) {
            if (start != 1 || seen.contains(base)) {
                return error("invalid_chunk_ranges",
                             "Rows must be contiguous and chunks must start at character 1.");
            }
            seen.insert(base);
            RowParts row;
            row.first = view.index;
            row.locator = std::string(base);
            row.text = *view.text;
            row.source_locators.push_back(*view.locator);
            row.chunked = chunk.has_value();
            rows.push_back(std::move(row));
            current_length = length;
            continue;
        }
        RowParts& row = rows.back();
        // Continuation rules: the row must already be chunked and this block must be a chunk. The
        // chunk may overlap but may leave no gap (start at most length+1), and it must add at
        // least one character (end beyond length). A repeated unchunked block of a row fails here.
        if (!chunk || !row.chunked || start > current_length + 1 || end <= current_length) {
            return error("invalid_chunk_ranges",
                         "Chunk ranges contain a gap, duplicate, or non-advancing range.");
        }
        // The overlap is found from the row's end, so each chunk costs its own
        // length whatever the row's length (no rescans from the row start).
        const std::size_t overlap = current_length - start + 1;
        // Worked example: the row holds characters 1-100 and the chunk is "chars 91-150" with 60
        // code points. The overlap is 10, the row's last 10 must equal the chunk's first 10, and
        // the other 50 are appended, leaving current_length at 150. With start 101 the overlap is
        // 0 and the whole chunk is appended.
        const std::size_t tail = bytes_of_last(row.text, overlap);
        const std::size_t head = bytes_of_first(*view.text, overlap);
        if (std::string_view(row.text).substr(row.text.size() - tail) !=
            std::string_view(*view.text).substr(0, head)) {
            return error("chunk_overlap_mismatch", "Overlapping source characters disagree.");
        }
        row.text.append(*view.text, head);
        row.source_locators.push_back(*view.locator);
        current_length = end;
    }
    return rows;
}

}  // namespace detail

ordered_json to_json(const LayoutError& error) {
    ordered_json out = ordered_json::object();
    out["reason"] = error.reason;
    out["message"] = error.message;
    return out;
}

// Two grammars are accepted. "row 12, columns A-C" gives row and end row 12 and last column 3. The
// worksheet form is parsed below.
std::optional<RowLocator> parse_row_locator(std::string_view s) {
    RowLocator out;
    std::size_t at = 0;
    if (s.starts_with("row ")) {
        at = 4;
        const auto row = take_number(s, at, 7);
        if (!row || s.substr(at, 12) != ", columns A-") return std::nullopt;
        at += 12;
        const auto column = take_letters(s, at);
        if (!column || at != s.size()) return std::nullopt;
        out.row = out.end_row = *row;
        out.last_column = *column;
        return out;
    }
    // Example: "sheet 'Q''s'!A2:AB2" gives sheet "Q's", row 2, last column 28 and end row 2. Name
    // bytes are copied as they stand.
    if (!s.starts_with("sheet '")) return std::nullopt;
    at = 7;
    // The name runs to the first quote that is not doubled; that quote must
    // open "'!A". A lone quote anywhere else makes the locator unrecognised.
    while (true) {
        if (at >= s.size()) return std::nullopt;
        if (s[at] != '\'') {
            out.sheet.push_back(s[at++]);
            continue;
        }
        if (at + 1 < s.size() && s[at + 1] == '\'') {
            out.sheet.push_back('\'');
            at += 2;
            continue;
        }
        if (s.substr(at, 3) != "'!A") return std::nullopt;
        at += 3;
        break;
    }
    // An empty name, as in "sheet ''!A1:B1", is refused.
    if (out.sheet.empty()) return std::nullopt;
    const auto row = take_number(s, at, 7);
    if (!row || at >= s.size() || s[at] != ':') return std::nullopt;
    ++at;
    const auto column = take_letters(s, at);
    if (!column) return std::nullopt;
    const auto end_row = take_number(s, at, 7);
    if (!end_row || at != s.size()) return std::nullopt;
    out.worksheet = true;
    out.row = *row;
    out.end_row = *end_row;
    out.last_column = *column;
    return out;
}

// rfind takes the last suffix, so "; chars " inside a sheet name stays in the base. "row 5,
// columns A-D; chars 1-4000" gives base "row 5, columns A-D", start 1 and end 4000. Start ≤ end is
// left to reassemble_rows.
std::optional<ChunkLocator> split_chunk_locator(std::string_view locator) {
    static constexpr std::string_view SUFFIX = "; chars ";
    const std::size_t at = locator.rfind(SUFFIX);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + SUFFIX.size();
    const auto start = take_number(locator, i, 8);
    if (!start || i >= locator.size() || locator[i] != '-') return std::nullopt;
    ++i;
    const auto end = take_number(locator, i, 8);
    if (!end || i != locator.size()) return std::nullopt;
    return ChunkLocator{locator.substr(0, at), static_cast<std::size_t>(*start),
                        static_cast<std::size_t>(*end)};
}

std::string column_name(std::size_t number) { return sources::column_letters(number); }

// The text must parse as exactly one tab-separated record with double-quoted fields; a second
// record makes the answer nullopt.
std::optional<std::vector<std::string>> parse_tsv_record(std::string_view text) {
    class Collect : public sources::CsvRecordSink {
      public:
        std::vector<std::string> fields;
        std::size_t records = 0;
        void field(std::string_view value) override {
            if (records == 0) fields.emplace_back(value);
        }
        void end_record() override { ++records; }
    } collect;
    static const sources::CsvDialect TSV{"\t", '"', false};
    if (sources::parse_csv(text, TSV, collect) != sources::CsvParseStatus::ok ||
        collect.records != 1) {
        return std::nullopt;
    }
    return std::move(collect.fields);
}

// The row's block JSON plus the locators of its pieces and whether it was chunked.
ordered_json to_json(const LogicalRow& row) {
    ordered_json out = sources::to_json(row.block);
    out["source_locators"] = row.source_locators;
    out["chunked"] = row.chunked;
    return out;
}

common::Result<std::vector<LogicalRow>, LayoutError> reconstruct_table_rows(
    std::span<const sources::SourceBlock> blocks, const sources::InventoryEntry& entry,
    const ReconstructionLimits& limits) {
    // Checked before any view is built, so an oversized list is refused without allocating.
    if (blocks.size() > limits.blocks) return error("row_limit_exceeded", BLOCK_LIMIT_MESSAGE);
    std::vector<detail::BlockView> views;
    views.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) views.push_back(detail::view_of(blocks[i], i));
    EntryView view;
    // Complete needs a positive block_count and a present, non-empty hash. The entry's id always
    // compares as text.
    view.complete = entry.block_count >= 1 && entry.content_hash && !entry.content_hash->empty();
    view.block_count = entry.block_count;
    view.id.text = &entry.id;
    if (entry.content_hash) view.content_hash.text = &*entry.content_hash;
    auto parts = reconstruct_views(views, view, limits);
    if (!parts) return parts.refusal();
    std::vector<LogicalRow> rows;
    rows.reserve(parts->size());
    for (auto& part : *parts) {
        LogicalRow row;
        row.source_locators = std::move(part.source_locators);
        row.chunked = part.chunked;
        // part.first is the index of the row's first block in `blocks`, so kind, source and
        // ordinal come from that block.
        row.block = row_block(blocks[part.first], std::move(part));
        rows.push_back(std::move(row));
    }
    return rows;
}

common::Result<ordered_json, LayoutError> reconstruct_table_rows(
    const ordered_json& blocks, const ordered_json& entry, const ReconstructionLimits& limits) {
    // Anything but a list holds no blocks, which the count check then refuses.
    static const ordered_json NO_BLOCKS = ordered_json::array();
    const ordered_json& list = blocks.is_array() ? blocks : NO_BLOCKS;
    if (list.size() > limits.blocks) return error("row_limit_exceeded", BLOCK_LIMIT_MESSAGE);
    std::vector<detail::BlockView> views;
    views.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) views.push_back(detail::view_of(list[i], i));
    EntryView view;
    const auto* count = member(entry, "block_count");
    const auto* hash = member(entry, "content_hash");
    // Only an integer count with a non-empty text hash can mark the entry complete. A float count,
    // a text count or 0 leaves it incomplete, and reconstruct_views answers
    // "unknown_completeness".
    if (count && count->is_number_integer() && hash && hash->is_string() &&
        !hash->get_ref<const std::string&>().empty()) {
        // The sign is checked in the count's own type, so a very large unsigned count is never
        // read as negative.
        const bool positive = count->is_number_unsigned() ? count->get<std::uint64_t>() >= 1
                                                          : count->get<std::int64_t>() >= 1;
        if (positive) {
            view.complete = true;
            // A count past int64 cannot match any list we hold.
            view.block_count =
                count->is_number_unsigned() &&
                        count->get<std::uint64_t>() >
                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : count->get<std::int64_t>();
        }
    }
    // An entry without an id matches only blocks whose source_id is also absent or null.
    view.id = identity_of(member(entry, "id"));
    view.content_hash = identity_of(hash);
    auto parts = reconstruct_views(views, view, limits);
    if (!parts) return parts.refusal();
    ordered_json rows = ordered_json::array();
    for (auto& part : *parts) {
        // Each row is a copy of its first block's JSON, extra members included, with locator and
        // text replaced by the joined row.
        ordered_json row = list[part.first];
        row["locator"] = std::move(part.locator);
        row["text"] = std::move(part.text);
        row["source_locators"] = std::move(part.source_locators);
        row["chunked"] = part.chunked;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace veltrani::calculations
