// Subcommand of method planning: plan. Reads one JSON document on stdin and
// prints the method plan, the request with the plan applied and the guidance.
#include <map>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "planning/method_planner.h"

namespace veltrani::inspect {
namespace {

using common::json;
using common::ordered_json;

// A null list reads as no texts. A non-list value, or a list holding any non-text item, is refused
// with where naming the member.
std::vector<std::string> texts_of(const json& list, const std::string& where) {
    std::vector<std::string> out;
    if (list.is_null()) return out;
    if (!list.is_array()) throw UsageError(where + " must be a list of texts");
    for (const json& item : list) {
        if (!item.is_string()) throw UsageError(where + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The per-source classification, keyed by the digests' group key (source_id,
// else name, else "source"). The structure classifier plugs in here once it
// exists; until then the input carries what it would say.
planning::SourceClassifier classifier_from(const json& input) {
    std::map<std::string, planning::SourceClassification> table;
    // Without "classifications" the table stays empty, so every source gets a default-constructed
    // classification.
    if (const auto it = input.find("classifications"); it != input.end()) {
        if (!it->is_object()) throw UsageError("classifications must be an object keyed by source");
        for (const auto& [key, value] : it->items()) {
            if (!value.is_object())
                throw UsageError("classifications." + key + " must be an object");
            planning::SourceClassification c;
            c.types = texts_of(value.value("types", json()), "classifications." + key + ".types");
            c.reasons =
                texts_of(value.value("reasons", json()), "classifications." + key + ".reasons");
            // numeric_evidence defaults to false when absent but must be a boolean when present.
            const json flag = value.value("numeric_evidence", json(false));
            if (!flag.is_boolean())
                throw UsageError("classifications." + key +
                                 ".numeric_evidence must be true or false");
            c.numeric_evidence = flag.get<bool>();
            table.emplace(key, std::move(c));
        }
    }
    // The table is captured by value, so the classifier keeps its own copy after this function
    // returns. Only the first digest of a group is read to choose the key.
    return [table](const std::vector<json>& digests) {
        for (const char* member : {"source_id", "name"}) {
            const auto it = digests.front().find(member);
            // The first truthy member decides. A digest with source_id "s1" looks up only "s1"; if
            // that key is missing it gets an empty classification without trying name. "source" is
            // tried only when neither member is truthy.
            if (it != digests.front().end() && common::is_truthy(*it)) {
                const auto found = table.find(common::text_form(*it));
                return found == table.end() ? planning::SourceClassification{} : found->second;
            }
        }
        const auto found = table.find("source");
        return found == table.end() ? planning::SourceClassification{} : found->second;
    };
}

const Registrar plan_command{
    {"plan", "the method plan of one chapter",
     "veltrani_inspect plan\n"
     "  stdin: {\"request\", \"routing_digests\", \"source_context\"?, \"registry_results\"?,\n"
     "          \"classifications\"?: {SOURCE: {\"types\", \"reasons\", \"numeric_evidence\"}}}\n"
     "  Prints {\"plan\", \"request\" (with the plan applied), \"guidance\"}. A source missing "
     "from\n"
     "  \"classifications\" counts as classified with no types.",
     [](const Args& args) {
         // The plan command declares no options, so only stdin input is used.
         const ParsedArgs parsed = parse_args(args, {});
         if (!parsed.positional.empty())
             throw UsageError("plan takes no arguments; the input comes on stdin");
         const ordered_json input = read_stdin_json();
         if (!input.is_object()) throw UsageError("the input must be a JSON object");
         const ordered_json& request = required_member(input, "request");
         const ordered_json& digests = required_member(input, "routing_digests");
         if (!digests.is_array()) throw UsageError("routing_digests must be a list");
         // The classification rules read the sorted-key form; the request's own
         // member order is kept for the applied copy.
         const json plain = json::parse(input.dump());
         // none stands in for each optional member absent from the input.
         const json none;
         const ordered_json plan = planning::plan_methods(
             plain["request"], plain["routing_digests"],
             plain.contains("source_context") ? plain["source_context"] : none,
             plain.contains("registry_results") ? plain["registry_results"] : none,
             classifier_from(plain));
         ordered_json out;
         out["plan"] = plan;
         // The plan is applied to the original ordered request, not the sorted copy, so the
         // printed request keeps its member order.
         out["request"] = planning::apply_plan(request, plan);
         out["guidance"] = planning::plan_guidance(plan);
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
