// SourceLibrary: the per-project catalog of source files. A scan walks the
// chosen roots, records every file it meets in an inventory, extracts each
// readable file once per distinct content and extraction version, and keeps
// the results in a SQLite database keyed by content; later requests read the
// stored blocks without touching the extractor.
//
// Thread-safety: any number of SourceLibrary objects, on any threads, may
// work on the same catalog. Every operation holds a process-wide re-entrant
// lock for its catalog database for its whole duration (a scan including all
// extraction) and runs in one SQLite transaction, so concurrent operations on
// one catalog serialise and a killed process leaves the previous or the new
// inventory, never a mixture. Different catalogs proceed in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "sources/extraction/source_extraction.h"
#include "sources/source_error.h"

namespace veltrani::sources {

inline constexpr const char* EXTRACTION_VERSION = "1";
inline constexpr const char* DOCX_EXTRACTION_VERSION = "2";
inline constexpr const char* PPTX_EXTRACTION_VERSION = "3";
// Files above this are refused by the catalog; between the extractor's own
// input limit and this they are hashed and the extractor refuses them.
inline constexpr std::uint64_t SCAN_MAX_BYTES = 104857600;

// One file or excluded folder met by a scan. The optional members are
// present only where the scan set them (extracted files, duplicates).
struct InventoryEntry {
    std::string id;
    std::string path;
    std::string name;
    std::string status;
    std::vector<std::string> warnings;
    std::int64_t block_count = 0;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime_ns;
    std::optional<std::string> content_hash;
    std::optional<std::string> duplicate_of;
};

// The result of a scan or a status query.
struct SourceInventory {
    std::string project_id;
    std::string state;  // "ready" or "unscanned"
    std::vector<std::string> roots;
    std::string revision;
    std::optional<std::string> scanned_at;
    std::vector<std::pair<std::string, std::int64_t>> counts;  // per status, then "total"
    std::vector<InventoryEntry> files;
    std::vector<std::string> warnings;
    std::optional<std::int64_t> cache_hits;  // present after a scan
};

// One stored block with its content-derived identity.
struct SourceBlock {
    std::string locator;
    std::string text;
    std::string kind;
    std::string source_id;
    std::string name;
    std::string path;
    std::string content_hash;
    std::string extraction_version;
    std::string id;
    std::int64_t ordinal = 0;
};

common::ordered_json to_json(const InventoryEntry& entry);
common::ordered_json to_json(const SourceInventory& inventory);
common::ordered_json to_json(const SourceBlock& block);
InventoryEntry inventory_entry_from_json(const common::ordered_json& value);
SourceInventory source_inventory_from_json(const common::ordered_json& value);

// Entries per status in order of first occurrence, then "total".
std::vector<std::pair<std::string, std::int64_t>> status_counts(
    const std::vector<InventoryEntry>& files);

// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
std::string text_hash(std::string_view text);

// "1", "2" (".docx") or "3" (".pptx") by the path's last suffix in lower case.
std::string extraction_version(std::string_view path);

// Sorted distinct absolute real paths. The value must be a list of texts
// (SourceError otherwise); blank entries are dropped, "~" is expanded.
std::vector<std::string> normalized_roots(const common::json& roots);

// The extractor a catalog calls; tests substitute one that counts calls.
// It reads the open descriptor; the path gives the suffix.
using Extractor = std::function<ExtractionResult(int fd, const std::filesystem::path&)>;

struct CatalogOptions {
    Extractor extractor = extract_open_file;
    // Extraction threads of a scan; 0 uses every core. The inventory, block
    // order and stored results do not depend on it.
    unsigned threads = 0;
};

class SourceLibrary {
  public:
    // Creates the catalog directory (0700), database (0600) and tables when
    // missing. SourceError "Projektin tunniste puuttuu." for a blank project id.
    SourceLibrary(const std::filesystem::path& data_dir, const std::string& project_id,
                  const std::string& catalog_namespace = "project", CatalogOptions options = {});

    // The stored inventory, or the unscanned default.
    SourceInventory status() const;

    // Walks and extracts the roots and replaces the stored inventory.
    SourceInventory scan(const common::json& roots);

    // Every non-blank block of the catalog, one copy per distinct content,
    // files in the order of their entry ids. SourceError when a stored
    // extraction was made by another extraction version.
    std::vector<SourceBlock> blocks(const std::set<std::string>& excluded_ids = {},
                                    const std::set<std::string>& preferred_ids = {}) const;

    // Holds this catalog's lock until the returned lock is released, so that
    // several operations in a row see one state of the catalog (a scan and
    // the blocks it produced; an inventory, its freshness check and its
    // blocks). Operations on the holding thread re-enter it; others wait.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold() const;

    // Empties every catalog of the project (shared and chapter catalogs);
    // returns how many were cleared. Files and folders stay.
    static int clear_project(const std::filesystem::path& data_dir, const std::string& project_id);

    const std::filesystem::path& database_path() const { return database_path_; }
    const std::string& project_id() const { return project_id_; }

  private:
    std::string project_id_;
    std::filesystem::path database_path_;
    CatalogOptions options_;
};

}  // namespace veltrani::sources
