// The one way a model prompt becomes JSON text, with lossless packing of a
// large calculation context: repeated long strings in `computed_statistics`
// and `computed_scope` become {"$ref": "Tn"} references and lists of like
// records become {"$records": ...} tables, explained to the model by a
// legend in `calculation_transport`. Every pack is unpacked again and must
// give back exactly the prompt, or the request fails; nothing else in the
// prompt changes. Pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace veltrani::calculations {

// The only packed fields, in the order their strings are numbered.
inline constexpr std::array<std::string_view, 2> FIELDS = {"computed_statistics", "computed_scope"};
// Prompts whose compact JSON is shorter than this (in characters) are never packed.
inline constexpr std::size_t MIN_PROMPT_CHARS = 64000;
inline constexpr std::string_view TRANSPORT = "calculation_transport";
// How the model is told to read the packed form.
extern const std::string_view LEGEND;

// Packing gave a form that does not unpack to the prompt: the request must
// fail rather than send altered context.
class CalculationTransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
inline constexpr const char* TRANSPORT_CHANGED = "Calculation transport changed the model context";

// The packed prompt, or an unchanged copy when the prompt is short, has
// nothing to pack, already carries a transport or `$ref`/`$records` members,
// or packing would not make it shorter. The prompt's own members keep their
// order; `calculation_transport` comes last. Throws
// CalculationTransportError when the verification fails.
common::ordered_json pack_model_prompt(const common::ordered_json& prompt);

// Compact JSON text (no whitespace, non-ASCII as is) of the packed prompt.
std::string serialize_model_prompt(const common::ordered_json& prompt);

// The plain prompt of a packed one (for local verification and diagnosis;
// never an input format of the service). Refusal messages:
// "Unknown calculation transport", "Calculation references must resolve
// directly to strings", "Unknown calculation reference", "Malformed
// calculation records", "Unknown calculation row schema", "Malformed
// calculation row".
common::Result<common::ordered_json> unpack_model_prompt(const common::ordered_json& packed);

}  // namespace veltrani::calculations
