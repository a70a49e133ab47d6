// Stored registry aggregates that earlier chapters carry as derived sources:
// strict validation of their compact stored form (structure and arithmetic
// only; no source file is reopened) and the copy for the model with the
// recipe's fixed policy texts added. Inputs are never changed. Pure and
// thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace veltrani::calculations::registry {

inline constexpr std::size_t MAX_RESULTS = 8;
inline constexpr std::string_view DERIVED_VERSION = "derived-registry-v1";
inline constexpr std::string_view DERIVED_ERROR =
    "Valitun lähdeluvun rekisterilaskenta on virheellinen. Aiempi analyysi säilyy.";
inline constexpr std::string_view LITERAL_CLASSIFICATION =
    "Exact literal funding category labels from the stored registry recipe; no formula "
    "classification.";
inline constexpr std::string_view VALIDATION_BASIS =
    "stored_aggregate_schema_and_arithmetic_only; source_file_not_revalidated";

// The guidance paragraph for the model (ends in a space).
extern const std::string_view GUIDANCE;

// A validated deep copy of a stored aggregate; an empty object gives the
// version with no results. Throws SourceError(DERIVED_ERROR) when invalid.
common::ordered_json validate_statistics(const common::ordered_json& aggregate);

// A deep copy of the derived sources in which every present aggregate is
// validated again and each record gains the policy texts for the model.
common::ordered_json model_sources(const common::ordered_json& sources);

}  // namespace veltrani::calculations::registry
