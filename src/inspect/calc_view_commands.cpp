// Subcommands of the model's view of calculations: scope, view, pack,
// unpack, likert-groups and scope-guidance. Each reads one JSON document on
// stdin through the depth-guarded parse and prints the record; pack prints
// exactly the text that would be sent to the model.
#include <cstdio>

#include "calculations/model_view/prompt_packing.h"
#include "calculations/model_view/question_scope.h"
#include "calculations/model_view/scope_guidance.h"
#include "calculations/model_view/statistics_view.h"
#include "inspect/inspect.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Calls parse_args with no value options and no flag names, so any "--x" word is refused there,
// and any positional word is refused here as a UsageError (exit 2). Every subcommand in this file
// that reads stdin shares this check.
void no_arguments(const Args& args, const char* name) {
    const ParsedArgs parsed = parse_args(args, {});
    if (!parsed.positional.empty())
        throw UsageError(std::string(name) + " takes no arguments; it reads stdin");
}

// {"envelope": {...}, "plan": [...]} with the plan optional (null or absent
// stands for no plan).
struct ScopeInput {
    ordered_json envelope;
    ordered_json plan;
    // The whole stdin object, kept so that a subcommand can read members beyond envelope and plan;
    // view reads "scopes" from it.
    ordered_json input;
};

// Reads stdin once and checks its shape. The input must be an object, and "envelope" must be an
// object. A null or absent "plan" becomes an empty array, so build_scope always receives a list. A
// "plan" that is present and not null must be an array, even for view when it goes on to use
// "scopes".
ScopeInput scope_input() {
    ScopeInput in;
    in.input = read_stdin_json();
    if (!in.input.is_object()) throw UsageError("stdin must be an object {\"envelope\", \"plan\"}");
    in.envelope = required_member(in.input, "envelope");
    if (!in.envelope.is_object()) throw UsageError("\"envelope\" must be an object");
    const auto plan = in.input.find("plan");
    if (plan != in.input.end() && !plan->is_null()) {
        if (!plan->is_array()) throw UsageError("\"plan\" must be a list of questions");
        in.plan = *plan;
    } else {
        in.plan = ordered_json::array();
    }
    return in;
}

// Writes the bytes as they are instead of going through print_json, so the packed text is not
// quoted or escaped a second time. Flushing pushes the buffered text out to stdout at once.
void print_text(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const Registrar scope_command{
    {"scope", "the question scope of a calculation envelope for a question plan",
     "veltrani_inspect scope < {\"envelope\": {...}, \"plan\": [{\"id\", \"text\", "
     "\"criteria\"}]}\n"
     "  Prints the computed scope: per question its mode, requested codes, matches,\n"
     "  prioritised and selected calculation ids.",
     [](const Args& args) {
         no_arguments(args, "scope");
         const ScopeInput in = scope_input();
         // The scope record goes out as JSON with the usual print_json separators.
         print_json(calculations::build_scope(in.envelope, in.plan));
         return 0;
     }}};

const Registrar view_command{
    {"view", "the model's view of the results a question plan selects",
     "veltrani_inspect view < {\"envelope\": {...}, \"plan\": [...]}\n"
     "  Prints the model view (results, empty tables, analysis_focus, policies) for the\n"
     "  scope of the plan. With \"scopes\" (a list of question scopes) instead of a plan,\n"
     "  the view of those scopes.",
     [](const Args& args) {
         no_arguments(args, "view");
         const ScopeInput in = scope_input();
         // When "scopes" is present it takes priority, and the plan is not turned into a scope at
         // all. It must still be an array; the shape of its elements is left to model_statistics.
         const auto scopes = in.input.find("scopes");
         if (scopes != in.input.end()) {
             if (!scopes->is_array()) throw UsageError("\"scopes\" must be a list");
             print_json(calculations::model_statistics(in.envelope, *scopes));
         } else {
             // Builds the scope from the plan and passes on only its "questions" member, which is
             // the same list of per-question scopes that the "scopes" input supplies directly.
             const ordered_json scope = calculations::build_scope(in.envelope, in.plan);
             print_json(calculations::model_statistics(in.envelope, scope["questions"]));
         }
         return 0;
     }}};

const Registrar pack_command{
    {"pack", "the JSON text of a model prompt, its calculation context packed",
     "veltrani_inspect pack < prompt.json\n"
     "  Prints exactly the compact text that would be sent (packed when the prompt is\n"
     "  long enough and packing makes it shorter), then a line feed. A packed form that\n"
     "  does not unpack to the prompt is an error (exit 1).",
     [](const Args& args) {
         no_arguments(args, "pack");
         const ordered_json prompt = read_stdin_json();
         // Only CalculationTransportError, raised when the packed form fails to unpack to the
         // prompt, is turned into exit 1 with {"error": message}. Any other exception passes up to
         // the command frame.
         try {
             print_text(calculations::serialize_model_prompt(prompt));
         } catch (const calculations::CalculationTransportError& error) {
             fail(error.what());
         }
         return 0;
     }}};

const Registrar unpack_command{
    {"unpack", "the plain prompt of a packed one",
     "veltrani_inspect unpack < packed.json\n"
     "  Prints the prompt with references and record tables expanded and the transport\n"
     "  removed; a malformed packed form is an error (exit 1).",
     [](const Args& args) {
         no_arguments(args, "unpack");
         const auto unpacked = calculations::unpack_model_prompt(read_stdin_json());
         // fail never returns, so the dereference below runs only when unpacking succeeded.
         if (!unpacked.ok()) fail(unpacked.refusal().message);
         print_json(*unpacked);
         return 0;
     }}};

const Registrar likert_groups_command{
    {"likert-groups", "combined shares of the two ends of a numbered agreement scale",
     "veltrani_inspect likert-groups < result.json\n"
     "  Prints the list of 0 to 2 category groups of one calculation result.",
     [](const Args& args) {
         no_arguments(args, "likert-groups");
         print_json(calculations::likert_category_groups(read_stdin_json()));
         return 0;
     }}};

const Registrar scope_guidance_command{
    {"scope-guidance", "the guidance text that goes with the calculation view",
     "veltrani_inspect scope-guidance\n"
     "  Prints {\"text\": guidance}.",
     [](const Args& args) {
         // Does its own argument check because it reads no stdin, and the shared helper's message
         // would claim that it does.
         const ParsedArgs parsed = parse_args(args, {});
         if (!parsed.positional.empty()) throw UsageError("scope-guidance takes no arguments");
         // The guidance constant is wrapped as the "text" member of a one-member object.
         print_json({{"text", std::string(calculations::SCOPE_GUIDANCE)}});
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
