// The funding distribution recipe over a registry workbook: the number and
// share of distinct projects per funding category, released only when every
// category with projects has at least five projects and five distinct known
// applicants. The file is hash-locked to the catalog's version, read once,
// validated whole and reduced row by row; every outcome is an envelope whose
// refusals carry static codes only, never text, names or paths from the file.
// Pure apart from read-only file access; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::calculations::registry {

inline constexpr std::string_view VERSION = "1.1.0";
inline constexpr std::string_view RECIPE = "distinct_project_distribution";
inline constexpr std::string_view TITLE = "Distinct projects by funding category";
inline constexpr std::string_view POPULATION =
    "complete selected source worksheet; no population inference";
inline constexpr std::string_view DEDUPLICATION =
    "Each case-sensitive trimmed Hanketunnus counts once across all decision rows. Literal "
    "unsigned integer IDs match identical text IDs; display formatting is not inferred. "
    "Conflicting categories or nonmissing applicant IDs reject the source. No latest decision is "
    "selected.";
inline constexpr std::string_view FORMULA_TEXT =
    "percentage = 100 * distinct_category_projects / all_distinct_projects";
inline constexpr std::string_view DENOMINATOR_POLICY =
    "All distinct projects in the complete selected worksheet; every project must have one "
    "supported category. Not applications, decisions or beneficiaries.";
inline constexpr std::string_view MISSING_POLICY =
    "Missing project/category rejects the source. Blank or '-' applicant IDs are unknown, "
    "excluded from privacy applicant sets but not from project counts or the denominator.";
inline constexpr std::string_view PRIVACY_POLICY =
    "Every positive category must meet both distinct-project and distinct-known-applicant "
    "thresholds; otherwise the whole distribution is suppressed. No applicant counts are "
    "published.";
inline constexpr std::string_view CLASSIFICATION_POLICY =
    "Same-row Hakemustyyppi literal text classified by the source table's verified nested IF "
    "equality rule, including its declared default. Recomputed locally; every cached category "
    "must agree. No general formula evaluation.";
inline constexpr std::string_view CATEGORY_SCHEME = "funding_registry_exact_labels_v1";
inline constexpr std::string_view LOCATOR =
    "worksheet index 1; header row 1; columns Hanketunnus/Rahoitus/Y-tunnus; complete sheet";
inline constexpr std::uint32_t MAX_PROJECTS = 100000;
inline constexpr std::size_t MAX_ID_CHARS = 128;
inline constexpr std::uint64_t MAX_ID_TEXT = 16777216;
inline constexpr std::uint32_t MIN_GROUP_SIZE = 5;
inline constexpr std::array<std::string_view, 4> CATEGORIES = {"Hankerahoitus", "Neuvontakorvaus",
                                                               "Rakennetuki", "Yritystuki"};

// What the worksheet reduces to: distinct projects and distinct known
// applicants per category (in CATEGORIES order).
struct RegistryCounts {
    std::array<std::uint32_t, 4> projects{};
    std::array<std::uint32_t, 4> known_applicants{};
    std::uint32_t total = 0;
    bool formula_mode = false;
};

// Validates and reduces one workbook snapshot; throws Rejection.
RegistryCounts reduce_registry(std::string_view snapshot);

// The registry envelope for the counts (computed, or no_results when a
// category is too small).
common::ordered_json registry_envelope(const RegistryCounts& counts, std::string_view source_id,
                                       std::string_view file_hash);

// The result-less envelope of a refusal code.
common::ordered_json refusal_envelope(std::string_view code);

// SHA-256 of a file read the recipe's way (regular files only, never
// blocking, within the archive limit), or nullopt.
std::optional<std::string> registry_file_digest(const std::filesystem::path& path);

// The whole recipe on one authorised, explicitly selected file.
common::ordered_json compute_registry_file(const std::filesystem::path& path,
                                           std::string_view source_id,
                                           std::string_view expected_hash);

}  // namespace veltrani::calculations::registry
