// The method plan of one chapter: which evaluation methods it uses, which
// role it plays, what kinds of material its excerpts showed and why, and the
// limits the writing must respect. A local, explainable proposal in which the
// user's manual choices always win. The plan is bound by the approval token,
// so it is a deterministic function of its inputs: ordered containers only,
// duplicates removed keeping first positions, members in a fixed order.
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::planning {

// What the source-structure classifier says about one source.
struct SourceClassification {
    std::vector<std::string> types;    // source type codes
    std::vector<std::string> reasons;  // Finnish reasons
    bool numeric_evidence = false;
};

// Classifies the routing digests of one source (all of them share a group key).
using SourceClassifier =
    std::function<SourceClassification(const std::vector<common::json>& digests)>;

struct SourceType {
    std::string_view code;
    std::string_view label;  // the Finnish label plans show
};

// Source types in their listing order.
inline constexpr std::array<SourceType, 10> SOURCE_TYPES{{
    {"interview", "Haastattelupuhe"},
    {"workshop", "Työpajamuistiot"},
    {"survey_rows", "Kyselyn vastaajarivit"},
    {"survey_aggregate", "Kyselyn valmiit tulokset"},
    {"survey_open", "Kyselyn avovastaukset"},
    {"numeric_table", "Määrällinen taulukko tai aikasarja"},
    {"survey_material", "Kyselyaineisto"},
    {"statistical_material", "Tilastoaineisto"},
    {"document", "Dokumentin sisältö"},
    {"registry_distribution", "Rekisterin paikallisesti tarkistettu hankejakauma"},
}};

// The Finnish label of a source type; empty for an unknown code.
std::string_view source_type_label(std::string_view code);

// The MethodPlan: version, selection_mode, section_kind, method_types,
// methods, recommended_method_types, summary, reasons, warnings,
// source_types, constraints (in that order).
//   request: the chapter request; routing_digests: the chapter's routing
//   digests with registry sources already removed; source_context: the
//   source context report (only its text `warnings` are read; anything else
//   counts as none); registry_results: the registry calculation results
//   (`source_id`, `calculation`, `status`), or null; classify: the
//   source-structure classifier.
common::ordered_json plan_methods(const common::json& request, const common::json& routing_digests,
                                  const common::json& source_context,
                                  const common::json& registry_results,
                                  const SourceClassifier& classify);

// A copy of the request with the plan applied to its subsection and stored
// as `method_plan`. The input is not changed; member order is kept.
common::ordered_json apply_plan(const common::ordered_json& request,
                                const common::ordered_json& plan);

// The fixed Finnish guidance paragraph (with a leading and a trailing blank)
// for any plan; the empty text for null, a non-object or an empty object.
std::string plan_guidance(const common::ordered_json& plan);

}  // namespace veltrani::planning
