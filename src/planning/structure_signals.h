// Source structure signals: what kind of material a source is (interview
// talk, workshop notes, survey response rows, finished survey results, open
// survey answers, a numeric table, survey or statistical material by folder,
// or a plain document), judged from the excerpts retrieval chose and a little
// structural context around them. The results are explainable hints for the
// method proposal and for retrieval's preference of primary sources.
//
// Routing digests carry raw material (a table's first rows, up to 16,000
// characters of nearby text, the source's local path): they are for routing
// only. RoutingDigest therefore has no JSON form; nothing here writes one
// into a response, a stored request or a prompt. Pure functions; safe from
// any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "planning/export_preview.h"
#include "planning/method_planner.h"
#include "sources/catalog/source_library.h"

namespace veltrani::planning {

inline constexpr std::size_t ROUTING_CONTEXT_CHARS =
    16000;  // whole routing text, separators included
inline constexpr std::size_t ROUTING_CONTRIBUTION_CHARS = 1500;
inline constexpr std::size_t ROUTING_OPENING_BLOCKS = 40;
inline constexpr std::size_t ROUTING_NEAR_BLOCKS = 20;
inline constexpr std::size_t TABLE_SAMPLE_ROWS = 3;

// The structural additions of the first routing digest of each source.
struct SourceRouting {
    std::vector<ExportSummary> survey_exports;
    std::optional<std::string> folder_method;  // report folders included
    std::string context;                       // non-table text around the chosen excerpts
    std::optional<std::string>
        provenance;  // last four path components (sources with non-table blocks)
};

// One excerpt as routing sees it: a retrieved digest, or a structural
// sample row of one of its tables. Internal: deliberately not serialisable.
struct RoutingDigest {
    std::string source_id;
    std::string name;
    std::optional<std::int64_t> ordinal;  // integer ordinals only
    bool has_ordinal = false;             // present (any type)
    std::string locator;
    std::string excerpt;
    std::optional<SourceRouting> routing;
};

// The table a locator names within its source: the sheet of a worksheet
// locator, "table N" of a document table row, "csv" for a CSV row; nullopt
// for anything else.
std::optional<std::string> table_key(std::string_view locator);

// The retrieved digests (SourceDigest records) as routing digests, in order,
// without routing additions.
std::vector<RoutingDigest> routing_digests_of(const common::ordered_json& digests);

// The digests followed by up to three table-row blocks of every table that a
// digest selected (walked in source id and ordinal order).
std::vector<RoutingDigest> with_table_structure(std::span<const RoutingDigest> digests,
                                                std::span<const sources::SourceBlock> blocks);

// Routing digests of the digests not chosen as fallback, with the routing
// additions on the first digest of each source.
std::vector<RoutingDigest> with_source_structure(const common::ordered_json& digests,
                                                 std::span<const sources::SourceBlock> blocks);
std::vector<RoutingDigest> with_source_structure(std::span<const RoutingDigest> relevant,
                                                 std::span<const sources::SourceBlock> blocks);

using TableRows = std::vector<std::vector<std::string>>;

// The tables among excerpts that hold tabs, read leniently as TSV, parts of
// one (source, table key) joined in ordinal order; in order of first appearance.
std::vector<TableRows> table_groups(std::span<const RoutingDigest> digests);

struct TableSignals {
    bool raw = false;         // respondent rows: questions named, two or more respondent ids
    std::size_t numeric = 0;  // numeric data cells outside the label and respondent columns
    std::size_t length = 0;   // rows, header included
};
TableSignals table_signals(const TableRows& rows);

// Whether folded text holds at least two questions answered in the next line.
bool answered_questions(std::string_view folded_text);

// The kind of one source from its routing digests.
SourceClassification classify_source(std::span<const RoutingDigest> digests);

// Retrieval's method profile per source id (interviews, survey, statistics,
// workshop), judged from each source's first block; sources without a
// profile are left out. The pointer form reads a pool the caller holds
// scattered (the pointed-to blocks must outlive the call); both give the
// same profiles for the same blocks in the same order.
std::map<std::string, std::vector<std::string>> source_method_profiles(
    std::span<const sources::SourceBlock> blocks);
std::map<std::string, std::vector<std::string>> source_method_profiles(
    std::span<const sources::SourceBlock* const> blocks);

}  // namespace veltrani::planning
