// Question-aware retrieval: chooses, from the readable blocks of a chapter's
// sources, the excerpts the model will see, under a budget of bytes and
// blocks. Coverage comes first (every query gets its best block that fits),
// then diversity (sources not yet represented first), with fixed priorities
// for sources pinned by hand, case material, the main method families and
// recognised publications. A block is taken whole or not at all; a table
// row always brings its table's first two rows and a chart point every
// series' value for its category. Every omission shows in the report.
//
// Terms are indexed once per call in one pass over the texts (postings only
// for the queries' terms), scores are summed in ascending term order so that
// equal scores are exactly equal, and the result depends only on the inputs.
// Pure functions over records; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"
#include "sources/retrieval/retrieval_queries.h"
#include "sources/roles/source_roles.h"

namespace veltrani::sources {

inline constexpr std::int64_t DEFAULT_MAX_BYTES = 48000;
inline constexpr std::int64_t DEFAULT_MAX_BLOCKS = 36;

// In the order in which they take their turn and are reported.
inline constexpr std::array<std::string_view, 4> METHOD_FAMILIES{"interviews", "survey",
                                                                 "statistics", "workshop"};

inline constexpr const char* BASIS_TOPIC = "topic";
inline constexpr const char* BASIS_EXPLICIT = "explicit";
inline constexpr const char* BASIS_FALLBACK = "fallback";

struct RetrievalOptions {
    std::int64_t max_bytes = DEFAULT_MAX_BYTES;
    std::int64_t max_blocks = DEFAULT_MAX_BLOCKS;
    std::vector<std::string> pinned;     // sources the user attached by hand
    std::vector<std::string> preferred;  // recognised publications
    // Method codes per source id; null when the caller has no profiles.
    std::optional<std::map<std::string, std::vector<std::string>>> profiles;
    // Case sources; only for case chapters, after role filtering.
    std::vector<std::string> preferred_cases;
};

// Per family (in METHOD_FAMILIES order), sorted source ids.
using FamilySources = std::array<std::vector<std::string>, METHOD_FAMILIES.size()>;

struct RetrievalReport {
    std::int64_t available_blocks = 0;
    std::int64_t selected_blocks = 0;
    std::int64_t selected_sources = 0;
    std::int64_t context_bytes = 0;
    std::vector<std::pair<std::string, std::string>> selection_basis;  // in selection order
    FamilySources coverage_available;
    FamilySources coverage_matched;
    FamilySources coverage_selected;
    bool budget_limited = false;
    std::vector<std::string> queries_without_matches;
    std::vector<std::string> queries_without_selected_matches;
};

// Members in order: available_blocks, selected_blocks, selected_sources,
// context_bytes, selection_basis, method_coverage {available, matched,
// selected}, budget_limited, queries_without_matches,
// queries_without_selected_matches.
common::ordered_json to_json(const RetrievalReport& report);

// A block as retrieval sees it: the catalog block and the byte cost of the
// record that carries it (its spaced JSON text, whatever members it has).
struct RetrievalBlock {
    const SourceBlock* block = nullptr;
    std::uint64_t cost = 0;
};

struct Retrieval {
    std::vector<std::size_t> selected;  // indexes into the input, in selection order
    RetrievalReport report;
};

Retrieval retrieve(const std::vector<RetrievalBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries,
                   const RetrievalOptions& options = {});
// Where the time of one call went, in CPU seconds of the calling thread
// (for the benchmark); filling it changes nothing in the result.
struct RetrievalProfile {
    // In: how many best entries a ranking keeps when first scored (0: the
    // usual number). Reads past them score the query again; the result is
    // the same at any depth.
    std::size_t kept_depth = 0;
    double setup_seconds = 0;               // positions, terms, postings, bundles
    std::vector<double> ranking_seconds;    // per distinct ranking, in query order
    double selection_seconds = 0;           // the phases and the report, rescoring included
    std::size_t rankings_scored_again = 0;  // reads past the kept entries
};
Retrieval retrieve(const std::vector<RetrievalBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries, const RetrievalOptions& options,
                   RetrievalProfile* profile);

// Each query's ranking: (input index, score), best first, positive scores
// only, the later block first at equal scores.
using QueryRanking = std::vector<std::pair<std::size_t, double>>;
std::vector<QueryRanking> query_rankings(const std::vector<RetrievalBlock>& blocks,
                                         const std::vector<RetrievalQuery>& queries);
// The best `depth` entries (at least one) of each ranking as scoring first
// keeps them, before any read past them: always the first of query_rankings.
std::vector<QueryRanking> kept_rankings(const std::vector<RetrievalBlock>& blocks,
                                        const std::vector<RetrievalQuery>& queries,
                                        std::size_t depth);

// Catalog records: each costs record_bytes(block).
Retrieval retrieve(const std::vector<SourceBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries,
                   const RetrievalOptions& options = {});
// Records with their role: each costs record_bytes(block, role).
Retrieval retrieve(const std::vector<EligibleBlock>& blocks,
                   const std::vector<RetrievalQuery>& queries,
                   const RetrievalOptions& options = {});

// The group a table block's row belongs to within its source: "table 2" for
// "table 2, row 5", "sheet 'Data'" for "sheet 'Data'!A5:F5" (a sheet name is
// read to its closing quote, so "!" or " row 5" inside it never cuts it),
// "csv" for a CSV row "row N, columns A-X".
std::string table_group_name(std::string_view locator);
// The locator without a trailing chunk suffix "; chars a-b".
std::string_view logical_row(std::string_view locator);

}  // namespace veltrani::sources
