// The chapter's source context: the one road from a chapter request to the
// material the model may see. It checks that the project's shared library is
// still the one the user scanned and unchanged on disk, gathers its blocks and
// those of the files attached to this chapter, applies the user's exclusions,
// filters by the chapter's role, retrieves the excerpts that answer the
// chapter's questions, and returns them as digests (for the writing pipeline)
// and evidence entries (for the result) with a report that shows every limit
// and omission; on request also the whole retained corpus.
//
// Digests carry file names only: full paths, statuses and issue details are
// in the report only when details are asked for, and never go to prompts.
// Thread-safety: safe from any thread. The shared library's inventory,
// freshness check and blocks are read under one hold of its catalog lock, and
// the chapter catalog's scan and blocks under one hold of its own (never one
// inside the other), so concurrent requests never mix states or attachments.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::sources {

inline constexpr const char* LIBRARY_OUTDATED =
    "Päivitä projektin aineistokirjasto ennen analyysiä.";
inline constexpr const char* LIBRARY_CHANGED =
    "Aineisto on muuttunut tai poistunut. Päivitä aineistokirjasto ennen analyysiä.";
inline constexpr const char* NOTHING_SELECTABLE =
    "Valitusta aineistosta ei löytynyt luettavaa sisältöä. Tarkista aineistokirjasto ja lähteet.";
inline constexpr const char* QUERIES_UNMATCHED_WARNING =
    "Kaikille kysymyksille tai kriteereille ei löytynyt hakuosumia; tämä ei yksin todista "
    "aineiston puuttumista.";

// Every retained block (after exclusions and de-duplication, before role or
// literature filtering) with what the calculation and approval steps need.
struct AnalysisCorpus {
    std::vector<SourceBlock> blocks;
    std::vector<SourceInventory> inventories;  // projected
    std::set<std::string> pinned_sources;      // attached sources that kept blocks
    std::vector<InventoryEntry> calculation_files;
};
// {"blocks", "inventories", "pinned_sources" (sorted), "calculation_files"}.
common::ordered_json to_json(const AnalysisCorpus& corpus);

struct ChapterSourceContext {
    common::ordered_json digests = common::ordered_json::array();
    common::ordered_json evidence = common::ordered_json::array();
    common::ordered_json report = common::ordered_json::object();
    std::optional<AnalysisCorpus> corpus;  // only when asked for
};

struct ContextOptions {
    std::vector<std::string> manual_paths;  // files and folders attached to the chapter
    bool include_corpus = false;
    bool include_details = false;
    CatalogOptions catalog;  // how the chapter catalog extracts (tests substitute)
};

// The chapter's source context. SourceError with the user's message when the
// library is unscanned, outdated or changed, the chapter request is malformed,
// or nothing readable was selected.
ChapterSourceContext build_context(const std::filesystem::path& data_dir,
                                   const common::json& request, const ContextOptions& options = {});

// Whether every extracted, not excluded entry of the inventory is still the
// file the scan read: same size and modification time, and no symbolic link
// on its path. SourceError(LIBRARY_CHANGED) otherwise.
void check_freshness(const SourceInventory& inventory, const std::set<std::string>& excluded_ids);

// The inventories as the retained blocks show them: the copy that supplied a
// content's blocks is its representative (with the status it or the entry it
// duplicates had), every other entry of that content a "duplicate" of it;
// counts recomputed. The inputs are not changed.
std::vector<SourceInventory> context_inventories(const std::vector<SourceInventory>& inventories,
                                                 const std::vector<SourceBlock>& retained);

}  // namespace veltrani::sources
