// Planning documents: the report's own tender or proposal, work plan and
// terms of reference, found among a chapter's source blocks (after raw-data
// sources were removed) and cut into bounded, diverse excerpts for the
// introduction writer. Recognition is a text heuristic and input order is
// the only tie-breaker; a hand choice (a list of source ids) overrides it,
// but never brings back a source that is absent, excluded, shows respondent
// or table signals, or has no prose. Pure and thread-safe.
//
// Every block's fields are validated and every block takes part in the
// respondent and table signals (one linear pass), but the size limits and
// the text-character test apply only to the prose blocks of sources that are
// not unsafe: those are the only texts that are split, fingerprinted and
// excerpted, so a large library (table rows, PDF pages with form feeds) does
// not make every introduction impossible.
#pragma once

#include <cstddef>

#include "common/json.h"

namespace veltrani::introduction {

inline constexpr std::size_t MAX_DOCUMENTS = 8;
inline constexpr std::size_t MAX_CANDIDATES = 300;
inline constexpr std::size_t MAX_EXCERPT_CHARS = 24000;
inline constexpr std::size_t MAX_BLOCKS = 100000;
inline constexpr std::size_t MAX_BLOCK_CHARS = 100000;
inline constexpr std::size_t MAX_INPUT_CHARS = 33554432;
inline constexpr std::size_t MAX_PASSAGES = 12;

// The PlanningSelection {mode, documents, warnings, candidates} of the blocks
// (a JSON list of SourceBlock-shaped objects) and the selection (null for
// automatic choice, or a list of source ids). Throws SourceError.
common::ordered_json select_planning_documents(const common::ordered_json& blocks,
                                               const common::ordered_json& selection);

// The excerpt window of a text for an allowance of `allowance` code points:
// the whole text when it fits, else windows around the first match of each
// theme in `themes` (SignalBit theme bits) joined with " […] ".
std::string excerpt_window(std::string_view text, std::size_t allowance, std::uint32_t themes);

}  // namespace veltrani::introduction
