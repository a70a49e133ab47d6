// Test corpus builder for the statistics tests: table sources written as the
// catalog stores them (one TSV row block per row, CSV or worksheet row
// locators), text sources, and their inventory entries, with ids and hashes
// formed the way the catalog forms them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calculations/quantitative_analysis.h"
#include "sources/catalog/source_library.h"
#include "sources/extraction/tsv_row.h"

namespace veltrani::calculations::testing {

using Rows = std::vector<std::vector<std::string>>;

// Blocks and inventory are built together. Each add_* call appends one inventory entry and then
// its blocks. The id is text_hash(path), so adding the same path twice repeats an id.
struct Corpus {
    std::vector<sources::SourceBlock> blocks;
    sources::SourceInventory inventory;

    // A table source; `sheet` set writes worksheet row locators.
    std::string add_table(const std::string& path, const Rows& rows,
                          std::optional<std::string> sheet = std::nullopt) {
        std::string all;
        // Each encoded row ends in a newline, and the content hash is taken over that whole text.
        for (const auto& row : rows) all += sources::encode_tsv_row(row) + "\n";
        const std::string id = sources::text_hash(path);
        // Appending the extension, for example ".csv" or ".XLSX", means equal content under
        // different extensions gets different hashes.
        const std::string hash = sources::text_hash(all) + suffix(path);
        sources::InventoryEntry& e = entry(path, id, hash, static_cast<std::int64_t>(rows.size()));
        (void)e;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::string last = sources::column_letters(rows[r].size());
            const std::string n = std::to_string(r + 1);
            // In sheet form a quote in the sheet name is doubled by quoted(), so "Q's" becomes
            // 'Q''s'. Row numbers in locators start at 1, while the ordinal passed below starts at
            // 0.
            std::string locator = sheet ? "sheet '" + quoted(*sheet) + "'!A" + n + ":" + last + n
                                        : "row " + n + ", columns A-" + last;
            add_block(path, id, hash, std::move(locator), sources::encode_tsv_row(rows[r]), "table",
                      static_cast<std::int64_t>(r));
        }
        return id;
    }

    // A text source of one paragraph block per line.
    std::string add_text(const std::string& path, const std::string& text) {
        const std::string id = sources::text_hash(path);
        const std::string hash = sources::text_hash(text) + suffix(path);
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Splits on '\n'. When no newline remains, min clamps npos to the end of the text. Empty
        // lines are skipped, so "a\n\nb" yields two blocks numbered paragraph 1 and 2, and a
        // trailing newline adds none. Empty text still gets an entry, with block_count 0.
        while (start < text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            if (end > start) lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        entry(path, id, hash, static_cast<std::int64_t>(lines.size()));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            add_block(path, id, hash, "paragraph " + std::to_string(i + 1), lines[i], "paragraph",
                      static_cast<std::int64_t>(i));
        }
        return id;
    }

    // The pointer goes into inventory.files, so any later add_* call may invalidate it. It is null
    // for an unknown id.
    sources::InventoryEntry* find(const std::string& id) {
        for (auto& e : inventory.files) {
            if (e.id == id) return &e;
        }
        return nullptr;
    }

    common::ordered_json compute(const std::vector<std::string>& ids) const {
        // Wraps the single inventory in a vector. `ids` is passed through as the selection.
        const std::vector<sources::SourceInventory> inventories{inventory};
        return compute_statistics(blocks, inventories, ids);
    }

    // Builds the same blocks, inventory and selection as a JSON object.
    common::ordered_json request(const std::vector<std::string>& ids) const {
        common::ordered_json out = common::ordered_json::object();
        out["blocks"] = common::ordered_json::array();
        for (const auto& b : blocks) out["blocks"].push_back(sources::to_json(b));
        out["inventories"] = common::ordered_json::array({sources::to_json(inventory)});
        out["selected_source_ids"] = ids;
        return out;
    }

  private:
    // Everything from the last dot in the whole path, dot included, for example ".XLSX". It is
    // empty when the path has no dot.
    static std::string suffix(const std::string& path) {
        const std::size_t dot = path.rfind('.');
        return dot == std::string::npos ? "" : path.substr(dot);
    }
    static std::string quoted(const std::string& sheet) {
        std::string out;
        for (char c : sheet) {
            out.push_back(c);
            if (c == '\'') out.push_back('\'');
        }
        return out;
    }
    // The returned reference points into the vector and is valid only until the next push_back.
    // The path gets a "/projekti/" prefix, the name is taken after the last '/', and size and
    // mtime are fixed at 1.
    sources::InventoryEntry& entry(const std::string& path, const std::string& id,
                                   const std::string& hash, std::int64_t count) {
        sources::InventoryEntry e;
        e.id = id;
        e.path = "/projekti/" + path;
        e.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        e.status = "read";
        e.block_count = count;
        e.size = 1;
        e.mtime_ns = 1;
        e.content_hash = hash;
        inventory.files.push_back(e);
        return inventory.files.back();
    }
    void add_block(const std::string& path, const std::string& id, const std::string& hash,
                   std::string locator, std::string text, const char* kind, std::int64_t ordinal) {
        sources::SourceBlock b;
        b.locator = std::move(locator);
        b.text = std::move(text);
        b.kind = kind;
        b.source_id = id;
        b.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        b.path = "/projekti/" + path;
        b.content_hash = hash;
        b.extraction_version = "1";
        // The block id hashes the content hash plus the ordinal. Two sources with the same content
        // and extension therefore produce identical block ids.
        b.id = sources::text_hash(hash + std::to_string(ordinal));
        b.ordinal = ordinal;
        blocks.push_back(std::move(b));
    }
};

// A respondent table: "Vastaaja ID" then the given question headers, one
// row per respondent with the given answers (column-major input).
inline Rows respondent_rows(const std::vector<std::string>& headers,
                            const std::vector<std::vector<std::string>>& columns) {
    Rows rows;
    std::vector<std::string> header{"Vastaaja ID"};
    header.insert(header.end(), headers.begin(), headers.end());
    rows.push_back(header);
    // The row count comes from the first column, and every other column is indexed as if it were
    // at least that long. Respondent ids run R1000, R1001 and so on.
    const std::size_t n = columns.empty() ? 0 : columns.front().size();
    for (std::size_t r = 0; r < n; ++r) {
        std::vector<std::string> row{"R" + std::to_string(1000 + r)};
        for (const auto& column : columns) row.push_back(column[r]);
        rows.push_back(row);
    }
    return rows;
}

// `count` copies of each value in turn.
inline std::vector<std::string> values(std::initializer_list<std::pair<const char*, int>> design) {
    // For example, {{"a", 2}, {"b", 1}} gives a, a, b in that order.
    std::vector<std::string> out;
    for (const auto& [value, count] : design) {
        for (int i = 0; i < count; ++i) out.emplace_back(value);
    }
    return out;
}

}  // namespace veltrani::calculations::testing
