/*
 * Builds the source context for one chapter request. It optionally reads the project's shared
 * library and rescans the chapter's attached files. It then drops excluded content wherever a copy
 * of it appears, keeps one record per block id, and rewrites each inventory's statuses to match
 * the copies that actually supply blocks. A role-specific pool (finding partition, literature
 * scope or all retained blocks) feeds retrieval. The chosen blocks are numbered E1, E2 and so on
 * into digests and evidence. The report carries counts, issues and warnings, and the full corpus
 * is added when the options ask for it. An outdated or changed library, or an inventory that
 * yields nothing selectable, ends the call with a SourceError.
 */
#include "sources/context/chapter_context.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/file_io.h"
#include "common/paths.h"
#include "common/text.h"
#include "planning/classification.h"
#include "planning/structure_signals.h"
#include "sources/file_status.h"
#include "sources/retrieval/retrieval.h"
#include "sources/retrieval/retrieval_queries.h"
#include "sources/roles/literature_sources.h"
#include "sources/roles/source_roles.h"

namespace veltrani::sources {
namespace {

using common::json;
using common::ordered_json;

// Catalog namespace of the shared library. Chapter catalogs use "chapter:" plus the chapter id, so
// the two never share a catalog.
constexpr const char* SHARED_NAMESPACE = "project";
// Opening text of the single warning line that sums up issue counts (see the loop over
// ISSUE_LABELS near the end of build_context).
constexpr const char* READ_LIMITS_PREFIX = "Aineiston lukurajoitteet: ";

// Issue statuses in the order (and with the labels) the warning lists them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ISSUE_LABELS{{
    {to_string(FileStatus::partial), "osittain luettu"},
    {to_string(FileStatus::needs_ocr), "vaatii tekstintunnistuksen"},
    {to_string(FileStatus::unsupported), "tiedostomuotoa ei tueta"},
    {to_string(FileStatus::encrypted), "salattu"},
    {to_string(FileStatus::error), "lukuvirhe"},
}};

// Matches by exact string equality against the five labelled statuses. Any status text other than
// those five is not an issue.
bool is_issue_status(std::string_view status) {
    return std::any_of(ISSUE_LABELS.begin(), ISSUE_LABELS.end(),
                       [&](const auto& label) { return label.first == status; });
}

// The text of an identity member: absent, null and "" give the fallback.
std::string identity(const json& request, std::string_view object, std::string_view key,
                     const char* fallback) {
    // An empty object name reads the key from the request itself. Otherwise it reads from the
    // named member, so ("subsection", "id") reads request.subsection.id, and a missing or
    // non-object subsection gives the fallback.
    const json* holder = object.empty() ? &request : common::object_member(request, object);
    if (holder == nullptr || !holder->is_object()) return fallback;
    const auto it = holder->find(std::string(key));
    if (it == holder->end() || it->is_null()) return fallback;
    std::string text = common::text_form(*it);
    // A present value whose text form is empty also falls back, so "" and null behave like a
    // missing key.
    return text.empty() ? std::string(fallback) : text;
}

// enabled starts true, so a request without project.source_library counts as enabled. With no
// roots, build_context still skips the shared read.
struct LibrarySettings {
    bool enabled = true;
    std::vector<std::string> roots;  // normalised
    std::set<std::string> excluded_ids;
};

// Reads project.source_library. A missing project or library object returns the defaults: enabled,
// no roots, no exclusions.
LibrarySettings library_settings(const json& request) {
    LibrarySettings settings;
    const json* library = nullptr;
    if (const json* project = common::object_member(request, "project"))
        library = common::object_member(*project, "source_library");
    if (library == nullptr) return settings;
    // Only a JSON false, null or zero turns the library off; the text "false" does not.
    if (const auto it = library->find("enabled"); it != library->end()) {
        const json& value = *it;
        // Examples: enabled: 0 or 0.0 turns the library off, while enabled: "false" or 1 leaves it
        // on. A missing key also leaves it on.
        if (value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
            (value.is_number() && value.get<double>() == 0.0))
            settings.enabled = false;
    }
    // Roots are normalised here so that the comparison with the stored inventory roots in
    // read_shared_library compares like with like.
    if (const auto it = library->find("roots"); it != library->end() && !it->is_null())
        settings.roots = normalized_roots(*it);
    // An excluded_ids member that is not an array is ignored and excludes nothing.
    if (const auto it = library->find("excluded_ids"); it != library->end() && it->is_array())
        for (const auto& id : *it) settings.excluded_ids.insert(common::text_form(id));
    return settings;
}

// Whether the extracted file is still the one the scan read: no link has
// appeared on its path, and its size and modification time are unchanged.
// realpath(path) == path is decided as "the file itself is no link and its
// folder resolves to itself", the folder resolved once per distinct folder
// (a library has far fewer folders than files).
class FreshnessCheck {
  public:
    // Requires entry.mtime_ns to be set, since it is dereferenced below; check_freshness skips
    // entries without it. lstat is used rather than stat, so a link at the file's own path fails
    // the check. Size is compared only when the entry recorded one.
    bool unchanged(const InventoryEntry& entry) {
        struct stat st {};
        if (::lstat(entry.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
        if (common::mtime_ns(st) != *entry.mtime_ns) return false;
        if (entry.size && static_cast<std::int64_t>(st.st_size) != *entry.size) return false;
        const std::size_t slash = entry.path.rfind('/');
        // A path with no slash, or a file directly under "/", cannot be split into folder and
        // name, so the whole path is resolved.
        if (slash == std::string::npos || slash == 0) return resolves_to_itself(entry.path);
        const std::string_view folder = std::string_view(entry.path).substr(0, slash);
        const std::string_view name = std::string_view(entry.path).substr(slash + 1);
        // A name that is empty (trailing slash), "." or ".." would make folder plus name misstate
        // the path, so the whole path is resolved instead.
        if (name.empty() || name == "." || name == "..") return resolves_to_itself(entry.path);
        // Files of one folder come together: the last folder's answer first.
        if (last_ != nullptr && last_->first == folder) return last_->second;
        auto it = folders_.find(std::string(folder));
        if (it == folders_.end()) {
            // The node is inserted first and its answer filled in afterwards, so the key string
            // that is resolved is the one stored in the map.
            it = folders_.emplace(std::string(folder), false).first;
            it->second = resolves_to_itself(it->first);
        }
        last_ = &*it;
        return it->second;
    }

  private:
    // realpath called with a null buffer allocates its result, which the unique_ptr frees.
    // Example: if /a is a link to /c, "/a/b" resolves to "/c/b" and the check fails. A missing
    // path makes realpath return null, which also counts as changed.
    static bool resolves_to_itself(const std::string& path) {
        std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                          &::free);
        return resolved != nullptr && path == resolved.get();
    }
    std::unordered_map<std::string, bool> folders_;
    const std::pair<const std::string, bool>* last_ = nullptr;  // node pointers stay valid
};

// One consistent snapshot of the shared library: its status and the blocks taken under the same
// hold.
struct SharedRead {
    SourceInventory inventory;
    std::vector<SourceBlock> blocks;
};

// Inventory, freshness and blocks of the shared library under one hold of
// its lock: a concurrent rescan waits instead of mixing two states.
SharedRead read_shared_library(const std::filesystem::path& data_dir, const std::string& project_id,
                               const LibrarySettings& settings) {
    SourceLibrary library(data_dir, project_id, SHARED_NAMESPACE);
    // The hold lives until return, so status, the freshness check and the block read all see one
    // state.
    const auto hold = library.hold();
    SharedRead read;
    read.inventory = library.status();
    // A library that is not "ready", or whose stored roots differ from the requested ones, needs a
    // rescan before it can serve blocks.
    if (read.inventory.state != "ready" || read.inventory.roots != settings.roots)
        throw SourceError(LIBRARY_OUTDATED);
    // Throws LIBRARY_CHANGED on the first file that moved or changed since the scan. Excluded
    // files are not checked.
    check_freshness(read.inventory, settings.excluded_ids);
    read.blocks = library.blocks(settings.excluded_ids);
    return read;
}

struct ChapterRead {
    SourceInventory inventory;
    std::vector<SourceBlock> blocks;
};

// The attached files scanned into the chapter's own catalog and their blocks
// under one hold of its lock, so a concurrent request for the same chapter
// with other attachments cannot swap files in between.
ChapterRead read_chapter_catalog(const std::filesystem::path& data_dir,
                                 const std::string& project_id, const std::string& chapter_id,
                                 const ContextOptions& options) {
    // Each chapter has its own catalog namespace, opened with the caller's catalog options.
    SourceLibrary chapter(data_dir, project_id, "chapter:" + chapter_id, options.catalog);
    const auto hold = chapter.hold();
    ChapterRead read;
    json paths = json::array();
    for (const auto& path : options.manual_paths) paths.push_back(path);
    // Unlike the shared library, which only reads its stored status, the attachments are scanned
    // on every call.
    read.inventory = chapter.scan(paths);
    // The attached files themselves, not files found inside an attached folder.
    const std::set<std::string> roots(read.inventory.roots.begin(), read.inventory.roots.end());
    std::set<std::string> preferred;
    for (const auto& entry : read.inventory.files)
        if (roots.count(entry.path) != 0) preferred.insert(entry.id);
    // No exclusions are passed here; library exclusions are applied to these blocks later, in
    // build_context.
    read.blocks = chapter.blocks({}, preferred);
    return read;
}

// Later inventories' entries replace earlier ones with the same id; the
// first position stays.
std::vector<const InventoryEntry*> entries_by_id(const std::vector<SourceInventory>& inventories) {
    // Returns pointers into the given inventories, which must outlive the result. Example: [shared
    // {a, b}, chapter {b2 with id b, c}] gives [a, b2, c].
    std::vector<const InventoryEntry*> out;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& inventory : inventories) {
        for (const auto& entry : inventory.files) {
            const auto [it, fresh] = position.emplace(entry.id, out.size());
            if (fresh)
                out.push_back(&entry);
            else
                out[it->second] = &entry;
        }
    }
    return out;
}

// A std::set is already ordered, so the copy is in ascending order.
std::vector<std::string> sorted(const std::set<std::string>& ids) {
    return {ids.begin(), ids.end()};
}

ordered_json text_list(const std::vector<std::string>& texts) {
    ordered_json out = ordered_json::array();
    for (const auto& text : texts) out.push_back(text);
    return out;
}

// The blocks the retrieval chose, as (block, basis) in selection order.
struct Chosen {
    // Points into retained, literature_pool or the partition, so those must stay alive and unmoved
    // while chosen is in use.
    const SourceBlock* block;
    std::string basis;
};

}  // namespace

// Entries without a recorded mtime have nothing to compare, and excluded entries do not matter, so
// both are skipped. The first changed entry aborts the whole read.
void check_freshness(const SourceInventory& inventory, const std::set<std::string>& excluded_ids) {
    FreshnessCheck check;
    for (const InventoryEntry& entry : inventory.files) {
        if (!entry.mtime_ns || excluded_ids.count(entry.id) != 0) continue;
        if (!check.unchanged(entry)) throw SourceError(LIBRARY_CHANGED);
    }
}

std::vector<SourceInventory> context_inventories(const std::vector<SourceInventory>& inventories,
                                                 const std::vector<SourceBlock>& retained) {
    std::unordered_map<std::string, std::string> representative;
    // emplace keeps the first retained block per content hash, so that block's source stands for
    // the content in every inventory.
    for (const auto& block : retained) representative.emplace(block.content_hash, block.source_id);

    std::vector<SourceInventory> out = inventories;
    for (std::size_t n = 0; n < inventories.size(); ++n) {
        const auto& original = inventories[n].files;
        std::unordered_map<std::string, const InventoryEntry*> by_id;
        for (const auto& entry : original) by_id.emplace(entry.id, &entry);
        // The status of every entry as the content it names was read.
        std::vector<std::string> effective;
        effective.reserve(original.size());
        for (const auto& entry : original) {
            std::string status = entry.status;
            // A duplicate takes the status of the entry it duplicates, but only if that entry is
            // in the same inventory and has the same hash. Example: b duplicate_of a with a "read"
            // gives b the effective status "read"; otherwise b stays "duplicate".
            if (has_status(status, FileStatus::duplicate) && entry.duplicate_of &&
                entry.content_hash) {
                const auto it = by_id.find(*entry.duplicate_of);
                if (it != by_id.end() && it->second->content_hash == entry.content_hash)
                    status = it->second->status;
            }
            effective.push_back(std::move(status));
        }
        auto& files = out[n].files;
        for (std::size_t k = 0; k < files.size(); ++k) {
            InventoryEntry& entry = files[k];
            // Entries without a hash, or whose content supplied no retained block, keep their
            // stored status.
            if (!entry.content_hash) continue;
            const auto rep = representative.find(*entry.content_hash);
            if (rep == representative.end()) continue;
            // Only content that was read or partially read is reassigned; for example, a needs_ocr
            // entry keeps its status.
            if (!has_status(effective[k], FileStatus::read) &&
                !has_status(effective[k], FileStatus::partial))
                continue;
            // The representative keeps its effective status and loses any duplicate link. Every
            // other copy, even one in another inventory, becomes a duplicate of the
            // representative.
            if (entry.id == rep->second) {
                entry.status = effective[k];
                entry.duplicate_of.reset();
            } else {
                entry.status = to_string(FileStatus::duplicate);
                entry.duplicate_of = rep->second;
            }
        }
        // Counts are recomputed from the rewritten statuses, so the report's counts match the
        // entries.
        out[n].counts = status_counts(files);
    }
    return out;
}

ordered_json to_json(const AnalysisCorpus& corpus) {
    ordered_json out = ordered_json::object();
    ordered_json blocks = ordered_json::array();
    for (const auto& block : corpus.blocks) blocks.push_back(to_json(block));
    out["blocks"] = std::move(blocks);
    ordered_json inventories = ordered_json::array();
    for (const auto& inventory : corpus.inventories) inventories.push_back(to_json(inventory));
    out["inventories"] = std::move(inventories);
    // Pinned sources are emitted sorted.
    out["pinned_sources"] = text_list(sorted(corpus.pinned_sources));
    ordered_json files = ordered_json::array();
    for (const auto& entry : corpus.calculation_files) files.push_back(to_json(entry));
    out["calculation_files"] = std::move(files);
    return out;
}

ChapterSourceContext build_context(const std::filesystem::path& data_dir, const json& request,
                                   const ContextOptions& options) {
    const std::string project_id = identity(request, "", "project_id", "default");
    const std::string chapter_id = identity(request, "subsection", "id", "chapter");
    const LibrarySettings settings = library_settings(request);
    // The library is read only when it is enabled and has at least one root. Otherwise no outdated
    // or freshness check happens.
    const bool use_library = settings.enabled && !settings.roots.empty();
    const bool use_chapter = !options.manual_paths.empty();

    std::vector<SourceInventory> kept;
    std::vector<SourceBlock> blocks;
    std::set<std::string> pinned;
    // Shared blocks come first and chapter blocks after them, so in the id deduplication below an
    // attached copy replaces the shared record but keeps the shared position.
    if (use_library) {
        SharedRead shared = read_shared_library(data_dir, project_id, settings);
        kept.push_back(std::move(shared.inventory));
        blocks = std::move(shared.blocks);
    }
    std::vector<std::string> explicit_paths;
    if (use_chapter) {
        ChapterRead chapter = read_chapter_catalog(data_dir, project_id, chapter_id, options);
        for (auto& block : chapter.blocks) {
            // Every attached source is pinned here. The pins are later pruned to sources that
            // still have retained blocks.
            pinned.insert(block.source_id);
            blocks.push_back(std::move(block));
        }
        // The scan already normalised the attached paths into its roots.
        explicit_paths = chapter.inventory.roots;
        kept.push_back(std::move(chapter.inventory));
    }
    // Explicit paths are the attached roots plus the library roots when enabled. They decide only
    // which workbooks count as calculation files.
    if (settings.enabled)
        explicit_paths.insert(explicit_paths.end(), settings.roots.begin(), settings.roots.end());
    const std::set<std::string> explicit_set(explicit_paths.begin(), explicit_paths.end());

    // Every copy of excluded content goes, in both catalogs.
    std::set<std::string> excluded_hashes;
    // Example: excluding an id in the shared library also removes an attached file with the same
    // content hash, and its blocks.
    for (const auto& inventory : kept)
        for (const auto& entry : inventory.files)
            if (settings.excluded_ids.count(entry.id) != 0 && entry.content_hash)
                excluded_hashes.insert(*entry.content_hash);
    std::vector<SourceBlock> retained;
    retained.reserve(blocks.size());
    {
        // A repeated block id keeps its first position and takes the last
        // occurrence's record (the attached copy's identity).
        std::unordered_map<std::string, std::size_t> position;
        for (auto& block : blocks) {
            if (settings.excluded_ids.count(block.source_id) != 0 ||
                excluded_hashes.count(block.content_hash) != 0)
                continue;
            const auto [it, fresh] = position.emplace(block.id, retained.size());
            if (fresh)
                retained.push_back(std::move(block));
            else
                retained[it->second] = std::move(block);
        }
        // The moved-from blocks are released here to free their memory.
        blocks.clear();
        blocks.shrink_to_fit();
    }

    std::unordered_set<std::string> retained_sources;
    for (const auto& block : retained) retained_sources.insert(block.source_id);
    // The projection uses the retained blocks, so statuses name the copy that actually supplies
    // blocks.
    std::vector<SourceInventory> projected = context_inventories(kept, retained);
    // Drops pins whose source lost all its blocks to exclusion or deduplication.
    for (auto it = pinned.begin(); it != pinned.end();)
        it = retained_sources.count(*it) != 0 ? std::next(it) : pinned.erase(it);

    // When an id appears in both inventories, the chapter entry wins, since it comes later.
    const std::vector<const InventoryEntry*> projected_entries = entries_by_id(projected);
    std::vector<InventoryEntry> calculation_files;
    for (const InventoryEntry* entry : projected_entries) {
        // Only a workbook whose own path was named explicitly and whose lower_suffix is ".xlsx"
        // qualifies. A workbook found inside an attached folder does not.
        if (explicit_set.count(entry->path) == 0 || common::lower_suffix(entry->path) != ".xlsx")
            continue;
        if (settings.excluded_ids.count(entry->id) != 0 || !entry->content_hash ||
            excluded_hashes.count(*entry->content_hash) != 0)
            continue;
        // Skipping duplicates means each workbook content is listed once, under its
        // representative.
        if (has_status(entry->status, FileStatus::excluded) ||
            has_status(entry->status, FileStatus::duplicate))
            continue;
        calculation_files.push_back(*entry);
    }

    // Role filtering, then retrieval from the pool.
    const std::string role = planning::section_role(request);
    const bool finding = role == "finding";
    const bool literature = role == "literature_review";
    RetrievalOptions retrieval_options;
    retrieval_options.max_bytes = DEFAULT_MAX_BYTES;
    retrieval_options.max_blocks = DEFAULT_MAX_BLOCKS;

    std::set<std::string> pins = pinned;
    std::optional<EvidencePartition> partition;
    std::optional<LiteratureReport> literature_report;
    std::vector<SourceBlock> literature_pool;
    // Finding chapters retrieve only from the blocks partition_evidence marks as eligible.
    if (finding) {
        partition = partition_evidence(retained);
    } else if (literature) {
        // In a literature chapter, a file named directly as a library root is pinned as well,
        // provided it kept blocks.
        const std::set<std::string> roots(settings.roots.begin(), settings.roots.end());
        for (const auto& inventory : kept)
            for (const auto& entry : inventory.files)
                if (roots.count(entry.path) != 0 && retained_sources.count(entry.id) != 0)
                    pins.insert(entry.id);
        auto [pool, report] = literature_scope(retained, sorted(pins));
        literature_pool = std::move(pool);
        literature_report = std::move(report);
        std::set<std::string> preferred = pins;
        for (const auto& source : literature_report->sources) preferred.insert(source.id);
        // Preferred sources are the pins plus every source the literature report kept.
        retrieval_options.preferred = sorted(preferred);
    }
    // Outside literature chapters, the pins are only the retained attached sources.
    retrieval_options.pinned = sorted(pins);

    std::set<std::string> case_sources;
    for (const auto& block : retained)
        if (planning::is_case_source(block.path)) case_sources.insert(block.source_id);
    // case_sources is always computed for the report, but it steers retrieval only for
    // non-literature case chapters.
    if (!literature && planning::is_case_chapter(request))
        retrieval_options.preferred_cases = sorted(case_sources);

    const std::vector<RetrievalQuery> queries = chapter_queries(request);
    std::vector<Chosen> chosen;
    Retrieval retrieval;
    if (finding) {
        // Profiles read the eligible blocks where they are, through pointers.
        std::vector<const SourceBlock*> pool;
        pool.reserve(partition->eligible.size());
        for (const auto& eligible : partition->eligible) pool.push_back(eligible.block);
        retrieval_options.profiles = planning::source_method_profiles(pool);
        // Selected indexes refer to partition->eligible, so chosen stores those entries' block
        // pointers.
        retrieval = retrieve(partition->eligible, queries, retrieval_options);
        for (const std::size_t k : retrieval.selected)
            chosen.push_back({partition->eligible[k].block, ""});
    } else {
        const std::vector<SourceBlock>& pool = literature ? literature_pool : retained;
        // Method profiles are built only for the retained pool; the literature pool gets none.
        if (!literature) retrieval_options.profiles = planning::source_method_profiles(pool);
        retrieval = retrieve(pool, queries, retrieval_options);
        for (const std::size_t k : retrieval.selected) chosen.push_back({&pool[k], ""});
    }
    {
        std::unordered_map<std::string_view, std::string_view> basis;
        // Keys are views into retrieval.report, which outlives the map. operator[] gives an empty
        // basis to a block that has no entry.
        for (const auto& [id, text] : retrieval.report.selection_basis) basis[id] = text;
        for (auto& pick : chosen) pick.basis = std::string(basis[pick.block->id]);
    }

    ChapterSourceContext out;
    std::unordered_set<std::string> selected_sources;
    std::unordered_set<std::string> selected_blocks;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const SourceBlock& block = *chosen[k].block;
        // Evidence ids follow selection order starting at 1, so the third chosen block is E3.
        const std::string evidence_id = "E" + std::to_string(k + 1);
        ordered_json digest = ordered_json::object();
        digest["name"] = block.name;
        digest["path"] = block.name;  // full paths never reach the model
        digest["source_id"] = block.source_id;
        digest["block_id"] = block.id;
        digest["evidence_id"] = evidence_id;
        digest["locator"] = block.locator;
        digest["kind"] = block.kind;
        digest["ordinal"] = block.ordinal;
        digest["excerpt"] = block.text;
        digest["retrieved"] = true;
        digest["selection_basis"] = chosen[k].basis;
        out.digests.push_back(std::move(digest));
        ordered_json evidence = ordered_json::object();
        evidence["id"] = evidence_id;
        evidence["source_type"] = "document";
        // The source reference is the block name and locator joined by a dash, with no path.
        evidence["source_ref"] = block.name + " \u2014 " + block.locator;
        evidence["excerpt"] = block.text;
        evidence["tags"] = ordered_json::array();
        out.evidence.push_back(std::move(evidence));
        selected_sources.insert(block.source_id);
        selected_blocks.insert(block.id);
    }

    ordered_json report = to_json(retrieval.report);
    if (finding) {
        const ordered_json roles = to_json(partition->report);
        ordered_json summary = ordered_json::object();
        // Only version, basis and counts of the role report reach the summary.
        for (const char* key : {"version", "basis", "counts"}) summary[key] = roles[key];
        report["source_roles"] = std::move(summary);
    }
    {
        std::set<std::string> selected_cases;
        // With preferred_cases unset (literature or non-case chapters), selected is empty while
        // available still lists every case source.
        for (const auto& id : retrieval_options.preferred_cases)
            if (selected_sources.count(id) != 0) selected_cases.insert(id);
        report["case_coverage"] = {{"available", text_list(sorted(case_sources))},
                                   {"selected", text_list(sorted(selected_cases))}};
    }
    if (literature) {
        LiteratureReport shown = *literature_report;
        // A duplicate excerpt is reported only when the block it was folded into was actually
        // selected.
        std::erase_if(shown.duplicate_excerpts, [&](const DuplicateExcerpt& d) {
            return selected_blocks.count(d.kept_block_id) == 0;
        });
        report["literature_selection"] = to_json(shown);
    }
    ordered_json inventories = ordered_json::array();
    for (const auto& inventory : projected) {
        ordered_json counts = ordered_json::object();
        for (const auto& [status, count] : inventory.counts) counts[status] = count;
        // Each inventory reports only its revision and its projected counts.
        inventories.push_back({{"revision", inventory.revision}, {"counts", std::move(counts)}});
    }
    report["inventories"] = std::move(inventories);

    std::unordered_map<std::string, const InventoryEntry*> entry_of;
    for (const InventoryEntry* entry : projected_entries) entry_of[entry->id] = entry;
    ordered_json sources = ordered_json::array();
    {
        std::unordered_set<std::string> listed;
        for (const auto& pick : chosen) {
            const SourceBlock& block = *pick.block;
            // Lists each source once, in the order of its first chosen block.
            if (!listed.insert(block.source_id).second) continue;
            ordered_json source = {{"id", block.source_id}, {"name", block.name}};
            if (options.include_details) {
                const auto it = entry_of.find(block.source_id);
                // A source with no inventory entry falls back to the block's path and a null
                // status.
                source["path"] = it != entry_of.end() ? it->second->path : block.path;
                source["status"] =
                    it != entry_of.end() ? ordered_json(it->second->status) : ordered_json();
            }
            sources.push_back(std::move(source));
        }
    }
    report["sources"] = std::move(sources);

    std::map<std::string_view, std::int64_t> issue_counts;
    ordered_json issues = ordered_json::array();
    for (const InventoryEntry* entry : projected_entries) {
        // Excluded content, by id or by hash, neither counts as an issue nor is listed. Counts are
        // kept per exact status.
        if (!is_issue_status(entry->status) || settings.excluded_ids.count(entry->id) != 0)
            continue;
        if (entry->content_hash && excluded_hashes.count(*entry->content_hash) != 0) continue;
        ++issue_counts[entry->status];
        if (options.include_details)
            issues.push_back({{"id", entry->id},
                              {"name", entry->name},
                              {"path", entry->path},
                              {"status", entry->status},
                              {"warnings", text_list(entry->warnings)},
                              {"selected", selected_sources.count(entry->id) != 0}});
    }
    // Issue details appear only on request, but the counts always feed the warning line below.
    if (options.include_details) report["source_issues"] = std::move(issues);

    ordered_json notes = ordered_json::array();
    // Notes carry the scan warnings of every selected source that has any.
    for (const InventoryEntry* entry : projected_entries)
        if (selected_sources.count(entry->id) != 0 && !entry->warnings.empty())
            notes.push_back({{"name", entry->name}, {"warnings", text_list(entry->warnings)}});
    report["source_notes"] = std::move(notes);

    ordered_json warnings = ordered_json::array();
    if (literature) warnings.push_back(selection_warning(*literature_report));
    if (!issue_counts.empty()) {
        std::string line = READ_LIMITS_PREFIX;
        bool first = true;
        // Statuses follow ISSUE_LABELS order and skip absent ones. Example: partial 2 and error 1
        // give the prefix, then "<partial label>: 2, <error label>: 1."
        for (const auto& [status, label] : ISSUE_LABELS) {
            const auto it = issue_counts.find(status);
            if (it == issue_counts.end()) continue;
            if (!first) line += ", ";
            first = false;
            line += std::string(label) + ": " + std::to_string(it->second);
        }
        warnings.push_back(line + ".");
    }
    // With neither the library nor the chapter read, there is nothing to warn about and no
    // NOTHING_SELECTABLE error.
    const bool any_inventory = use_library || use_chapter;
    if (any_inventory && !retrieval.report.queries_without_selected_matches.empty())
        warnings.push_back(QUERIES_UNMATCHED_WARNING);
    report["warnings"] = std::move(warnings);
    out.report = std::move(report);

    // A chapter may rest on a workbook alone when the corpus is asked for.
    if (any_inventory && chosen.empty() && !(options.include_corpus && !calculation_files.empty()))
        throw SourceError(NOTHING_SELECTABLE);

    // The corpus takes retained by move only here, after every use of the chosen pointers into it.
    if (options.include_corpus) {
        AnalysisCorpus corpus;
        corpus.blocks = std::move(retained);
        corpus.inventories = std::move(projected);
        corpus.pinned_sources = std::move(pinned);
        corpus.calculation_files = std::move(calculation_files);
        out.corpus = std::move(corpus);
    }
    return out;
}

}  // namespace veltrani::sources
