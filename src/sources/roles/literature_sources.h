// Literature scope: the retrieval pool of a literature-review chapter.
// Publications are recognised by their content (never by file name); drafts
// of the report itself, tables of contents, bare chapter headings, reference
// lists and context-only material are left out, and repeated texts are
// collapsed, while every readable unrecognised source stays a candidate.
// A local retrieval aid, not a literature search and not a quality verdict.
//
// "Blocks of one source" are the blocks that share a source id; functions
// that take them order them by ordinal themselves (stable, 0 when absent).
// Pure functions over records; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::sources {

inline constexpr int LITERATURE_VERSION = 1;
inline constexpr const char* LITERATURE_BASIS = "local_content_signals_not_scientific_validation";
inline constexpr const char* PROFILE_SECONDARY_REVIEW = "secondary_review";
inline constexpr const char* PROFILE_RESEARCH_PUBLICATION = "research_publication_candidate";

using SourceBlocks = std::vector<const SourceBlock*>;

struct PublicationProfile {
    std::string kind;   // PROFILE_SECONDARY_REVIEW or PROFILE_RESEARCH_PUBLICATION
    std::string title;  // at most 240 code points
    bool operator==(const PublicationProfile&) const = default;
};

struct ProfiledSource {
    std::string id;
    PublicationProfile profile;
};

struct DuplicateExcerpt {
    std::string kept_block_id;
    std::string duplicate_block_id;
    std::string source_id;
    std::string locator;
};

struct LiteratureReport {
    std::string mode;                     // "publication_priority" or "unclassified_fallback"
    std::vector<ProfiledSource> sources;  // profiled eligible sources, by id
    std::vector<std::string> manual_source_ids;  // pins as given, distinct and sorted
    std::int64_t available_sources = 0;
    std::int64_t eligible_sources = 0;
    std::int64_t bibliography_blocks = 0;
    std::int64_t context_only_blocks = 0;
    std::vector<DuplicateExcerpt> duplicate_excerpts;
};
// The report's members in order: version, basis, mode, sources, manual_source_ids,
// available_sources, eligible_sources, bibliography_blocks, context_only_blocks,
// duplicate_excerpts.
common::ordered_json to_json(const LiteratureReport& report);

// One of the first twelve lines of the source is wholly "raporttiluonnos",
// "draft report" or "report draft" (any case).
bool draft_report(const SourceBlocks& source);

// A heading block, a table of contents (dot leaders or numbered chapter
// names on most lines), or a bare "Kirjallisuuskatsaus"/"Literature review"
// chapter heading. A short block that goes on as a sentence after the
// keyword ("Kirjallisuuskatsaus perustuu 24 tutkimukseen.") is content.
bool outline_only(const SourceBlock& block);

// A review ("secondary_review") or a research publication, or nullopt.
std::optional<PublicationProfile> publication_profile(const SourceBlocks& source);

// Which blocks of the source (by position in `source` as given) belong to a
// reference list. A list starts at a references heading line and runs while
// its blocks read as references; a heading block, an appendix line or the
// first block that is not a reference ends it, so one stray "Lähteet:" line
// never swallows the body that follows.
std::vector<bool> reference_list_flags(const SourceBlocks& source);
// The ids of those blocks.
std::set<std::string> bibliography_blocks(const SourceBlocks& source);

// Positions (indexes into `blocks`) among `candidates` whose block has a
// short line starting with a conclusions/results/abstract/discussion word,
// best anchor first, then by position, each once.
std::vector<std::size_t> publication_body_anchors(const std::vector<SourceBlock>& blocks,
                                                  const std::vector<std::size_t>& candidates);
// The same over blocks held by reference (retrieval's view of a corpus).
std::vector<std::size_t> publication_body_anchors(const std::vector<const SourceBlock*>& blocks,
                                                  const std::vector<std::size_t>& candidates);

struct LiteratureSelection {
    std::vector<std::size_t>
        positions;  // selected blocks (indexes into the input), in selection order
    LiteratureReport report;
};

// The scope over all blocks; `pinned` are source ids the caller keeps first
// (manually attached sources and library roots). Selection order: pinned
// sources first, then source id, then ordinal.
LiteratureSelection literature_selection(const std::vector<SourceBlock>& blocks,
                                         const std::vector<std::string>& pinned = {});
// The same with copies of the selected blocks (unchanged, no role member).
std::pair<std::vector<SourceBlock>, LiteratureReport> literature_scope(
    const std::vector<SourceBlock>& blocks, const std::vector<std::string>& pinned = {});

// The Finnish warning that tells the writer and the user what the scope did.
std::string selection_warning(const LiteratureReport& report);

// A source context for prompts: when it holds a non-empty
// "literature_selection", a copy whose selection has "duplicate_excerpt_count"
// (last) in place of "duplicate_excerpts"; anything else comes back unchanged.
common::ordered_json model_source_context(const common::ordered_json& context);

// The Finnish method-guidance paragraph for literature reviews (begins and
// ends with a blank); appended after the literature-review method paragraph.
extern const std::string LITERATURE_SOURCE_GUIDANCE;

}  // namespace veltrani::sources
