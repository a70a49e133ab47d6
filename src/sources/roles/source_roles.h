// Source roles: which catalog blocks may serve as evidence for a finding
// chapter. Interview guides, collection invitations, question-framework
// pages, discussion-question sheets and working drafts of the report itself
// are context, not evidence, and are withheld; anything ambiguous stays an
// evidence candidate (which is still not verified evidence). The rules are
// plain text tests on the file name, the folders of the path and the block
// text; path and name tests belong to a whole source, text tests to one block.
//
// Pure functions over records; safe on any thread. A RoleClassifier object
// holds a per-source cache and must not be shared between threads without
// external synchronisation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::sources {

inline constexpr int ROLE_VERSION = 2;
inline constexpr const char* ROLE_BASIS = "heuristic_not_verified_authorship";
inline constexpr const char* ROLE_REPORT_BASIS = "conservative_heuristic";

inline constexpr const char* ROLE_EVIDENCE_CANDIDATE = "evidence_candidate";
inline constexpr const char* ROLE_METHOD_CONTEXT = "method_context";
inline constexpr const char* ROLE_SYNTHESIS_CONTEXT = "synthesis_context";

// The role of one block. `role` and `reason` point at static texts.
struct SourceRole {
    std::string_view role = ROLE_EVIDENCE_CANDIDATE;
    std::string_view reason = "no_context_only_marker";
    bool future_framed = false;

    bool is_evidence_candidate() const { return role == ROLE_EVIDENCE_CANDIDATE; }
    bool operator==(const SourceRole&) const = default;
};

// {"version": 2, "role", "reason", "basis", "future_framed"}.
common::ordered_json to_json(const SourceRole& role);

// An eligible block: the catalog block with its role attached. It refers to
// the block in the caller's list (never copied or changed), which must
// outlive it; to_json gives the copy with "source_role" that records carry.
struct EligibleBlock {
    const SourceBlock* block = nullptr;
    SourceRole source_role;
};
// The block's members in catalog order followed by "source_role".
common::ordered_json to_json(const EligibleBlock& block);

struct ExcludedBlock {
    std::string source_id;
    std::string name;
    std::string locator;
    std::int64_t ordinal = 0;
    SourceRole role;
};

struct RoleReport {
    std::vector<std::pair<std::string, std::int64_t>>
        counts;  // per role, in order of first occurrence
    std::vector<ExcludedBlock> excluded_blocks;
};
// {"version": 2, "basis": "conservative_heuristic", "counts", "excluded_blocks"};
// an excluded record is source_id, name, locator, ordinal, then the role fields.
common::ordered_json to_json(const RoleReport& report);

// Projection phrases ("odotetaan", "tulevina vuosina", "expected impact", ...)
// in the normalised text, compared case-insensitively. Never changes eligibility.
bool future_framed(std::string_view text);

// The role of one block, from its name, path and text.
SourceRole source_role(const SourceBlock& block);

// source_role with the name and path tests cached per source id (a source
// whose name or path differs from the cached one is tested afresh).
class RoleClassifier {
  public:
    SourceRole classify(const SourceBlock& block);

  private:
    struct SourceTests {
        std::string name;
        std::string path;
        bool interview_folder = false;  // a guide folder (filled notes may still keep a block)
        bool notes_name = false;        // the file name says the guide was filled in
        bool invitation = false;
        bool working_draft = false;
    };
    std::unordered_map<std::string, SourceTests> cache_;
    std::string buffer_;  // the folded text of the block in hand, reused
};

// The role of every block, in input order (one RoleClassifier over all).
std::vector<SourceRole> classify_blocks(const std::vector<SourceBlock>& blocks);

struct EvidencePartition {
    std::vector<EligibleBlock> eligible;  // evidence candidates, in input order
    RoleReport report;                    // counts over all blocks; the withheld ones
};

// Classifies every block in order; candidates become eligible entries with
// their role, every other block an excluded record. Inputs are not changed.
EvidencePartition partition_evidence(const std::vector<SourceBlock>& blocks);
// The eligible entries refer to the input, so a temporary list is refused.
EvidencePartition partition_evidence(std::vector<SourceBlock>&& blocks) = delete;

}  // namespace veltrani::sources
