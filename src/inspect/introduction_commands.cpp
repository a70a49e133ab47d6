// Subcommands of the introduction context: outline, planning, intro-context,
// date-ranges, intro-guidance.
#include "common/hashing.h"
#include "inspect/inspect.h"
#include "introduction/introduction_context.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// The input object of a record-level subcommand, which takes no arguments.
ordered_json record_input(const Args& args, std::string_view name) {
    // Like the other commands' argument checks, but it also reads stdin and requires a JSON object
    // there. Arrays, texts and null are a UsageError (exit 2) before any member is looked up.
    const ParsedArgs parsed = parse_args(args, {});
    if (!parsed.positional.empty())
        throw UsageError(std::string(name) + " takes no arguments; the record comes on stdin");
    ordered_json input = read_stdin_json();
    if (!input.is_object()) throw UsageError("the input must be a JSON object");
    return input;
}

const Registrar outline_command{{"outline", "normalise a report outline",
                                 "veltrani_inspect outline < {\"value\": report outline}\n"
                                 "  Prints {\"outline\": normalised outline or null}; a refused "
                                 "outline exits 1 with {\"error\"}.",
                                 [](const Args& args) {
                                     const ordered_json input = record_input(args, "outline");
                                     ordered_json out = ordered_json::object();
                                     // "value" is required. The normaliser's result, which may be
                                     // null, is stored as it is.
                                     out["outline"] = introduction::normalize_report_outline(
                                         required_member(input, "value"));
                                     print_json(out);
                                     return 0;
                                 }}};

const Registrar planning_command{
    {"planning", "choose the planning documents among source blocks",
     "veltrani_inspect planning < {\"blocks\": [SourceBlock...], \"selection\": null or [source "
     "ids]}\n"
     "  Prints the planning selection {\"mode\", \"documents\", \"warnings\", \"candidates\"};\n"
     "  a refused input exits 1 with {\"error\"}.",
     [](const Args& args) {
         const ordered_json input = record_input(args, "planning");
         // An absent "selection" is passed on as null, just like an explicit null, so both mean
         // the same to select_planning_documents.
         const auto selection = input.find("selection");
         print_json(introduction::select_planning_documents(
             required_member(input, "blocks"),
             selection == input.end() ? ordered_json(nullptr) : *selection));
         return 0;
     }}};

const Registrar intro_context_command{
    {"intro-context", "the introduction writer's inputs of an introduction context",
     "veltrani_inspect intro-context < {\"context\": introduction context}\n"
     "  Prints {\"methods\": methods writing context, \"writer\": the purpose's writer input}.",
     [](const Args& args) {
         const ordered_json input = record_input(args, "intro-context");
         const ordered_json& context = required_member(input, "context");
         ordered_json out = ordered_json::object();
         // Both writer inputs are derived from the same context object, so one call shows the two
         // side by side.
         out["methods"] = introduction::methods_writing_context(context);
         out["writer"] = introduction::introduction_writing_context(context);
         print_json(out);
         return 0;
     }}};

const Registrar date_ranges_command{
    {"date-ranges", "remove impossible date ranges from a JSON value",
     "veltrani_inspect date-ranges < {\"value\": any JSON}\n"
     "  Prints {\"value\": cleaned copy, \"removed\": [removed range texts]}.",
     [](const Args& args) {
         const ordered_json input = record_input(args, "date-ranges");
         // The cleaner returns a pair: the cleaned copy of the value and the texts of the ranges
         // it removed.
         auto [value, removed] =
             introduction::without_invalid_date_ranges(required_member(input, "value"));
         ordered_json out = ordered_json::object();
         out["value"] = std::move(value);
         out["removed"] = removed;
         print_json(out);
         return 0;
     }}};

const Registrar intro_guidance_command{
    {"intro-guidance", "the introduction writing instructions for a context's purpose",
     "veltrani_inspect intro-guidance < {\"context\": introduction context or null}\n"
     "  Prints {\"text\", \"pieces\": [piece keys]}; a refused context exits 1 with {\"error\"}.\n"
     "veltrani_inspect intro-guidance --dump    every piece as [{\"key\", \"text\"}...] (no "
     "input)\n"
     "veltrani_inspect intro-guidance --digest  {\"key\": SHA-256 of the piece text} (no input)",
     [](const Args& args) {
         // --dump and --digest both work without stdin. With both flags, --dump decides the output
         // shape and each piece's branch, so the list form wins.
         const ParsedArgs parsed = parse_args(args, {}, {"--dump", "--digest"});
         if (parsed.has("--dump") || parsed.has("--digest")) {
             ordered_json out =
                 parsed.has("--dump") ? ordered_json::array() : ordered_json::object();
             for (const auto& [key, text] : introduction::guidance_pieces()) {
                 if (parsed.has("--dump")) {
                     ordered_json piece = ordered_json::object();
                     piece["key"] = key;
                     piece["text"] = text;
                     out.push_back(std::move(piece));
                 } else {
                     // Keys are converted to std::string for the object member. Each value is the
                     // hex SHA-256 of that piece's text.
                     out[std::string(key)] = common::sha256_hex(text);
                 }
             }
             print_json(out);
             return 0;
         }
         // Parses the arguments a second time; flags are already excluded at this point, so this
         // mainly refuses positional words and reads the object.
         const ordered_json input = record_input(args, "intro-guidance");
         // "context" must be present but may be null. The text and piece keys come back together
         // in one Guidance value.
         const introduction::Guidance guidance =
             introduction::introduction_guidance_pieces(required_member(input, "context"));
         ordered_json out = ordered_json::object();
         out["text"] = guidance.text;
         out["pieces"] = guidance.pieces;
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
