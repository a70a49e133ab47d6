// Subcommands of the registry calculations: `registry FILE` runs the funding
// distribution recipe on one workbook; `derived validate`, `derived
// model-sources` and `derived guidance` read stored registry aggregates.
#include <filesystem>

#include "calculations/registry/derived_registry.h"
#include "calculations/registry/registry_analysis.h"
#include "inspect/inspect.h"
#include "sources/catalog/source_library.h"
#include "sources/source_error.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// No options are declared either, so any "--" word is an unknown option; any positional word is
// refused here.
void no_arguments(const Args& args, const char* name) {
    const ParsedArgs parsed = parse_args(args, {});
    if (!parsed.positional.empty())
        throw UsageError(std::string(name) + " takes no arguments; it reads stdin");
}

const Registrar registry_command{
    {"registry", "the funding distribution of one registry workbook",
     "veltrani_inspect registry FILE [--source-id ID] [--expected-hash HEX]\n"
     "  Runs the distinct-project distribution on FILE (an .xlsx registry) and prints\n"
     "  the registry envelope. --source-id defaults to the catalog id of the absolute\n"
     "  path, --expected-hash to the file's own SHA-256 (so only a change during the\n"
     "  run is caught). Refusals are records: exit 0.",
     [](const Args& args) {
         // Both options take a value; if one is repeated, ParsedArgs::value returns the last.
         const ParsedArgs parsed = parse_args(args, {"--source-id", "--expected-hash"});
         if (parsed.positional.size() != 1) throw UsageError("registry takes one FILE");
         // Made absolute so that the default source id, a hash of the path text, is the same
         // whatever directory the command is run from.
         const std::filesystem::path path = std::filesystem::absolute(parsed.positional[0]);
         std::string source_id = parsed.value("--source-id");
         // An empty --source-id is treated as not given.
         if (source_id.empty()) source_id = sources::text_hash(path.string());
         std::string expected = parsed.value("--expected-hash");
         // An empty --expected-hash is treated as not given. The file's digest is then taken
         // before compute_registry_file runs.
         if (expected.empty())
             expected =
                 calculations::registry::registry_file_digest(path).value_or(std::string(64, '0'));
         // Refusals come back inside the printed envelope, so this path returns 0 for them too.
         print_json(calculations::registry::compute_registry_file(path, source_id, expected));
         return 0;
     }}};

const Registrar derived_validate_command{
    {"derived validate", "validate a stored registry aggregate",
     "veltrani_inspect derived validate < aggregate.json\n"
     "  stdin: a stored aggregate ({\"version\": \"derived-registry-v1\", \"results\": [...]}).\n"
     "  Prints the validated copy, or exits 1 with {\"error\": message}.",
     [](const Args& args) {
         no_arguments(args, "derived validate");
         const ordered_json input = read_stdin_json();
         // A SourceError from validation becomes the {"error"} body through fail (exit 1).
         // Non-JSON stdin has already failed as a usage error (exit 2) in read_stdin_json.
         try {
             print_json(calculations::registry::validate_statistics(input));
         } catch (const sources::SourceError& e) {
             fail(e.what());
         }
         return 0;
     }}};

const Registrar derived_sources_command{
    {"derived model-sources", "the model's copy of derived sources with registry aggregates",
     "veltrani_inspect derived model-sources < sources.json\n"
     "  stdin: a JSON list of derived sources. Prints the copy in which every stored\n"
     "  aggregate is validated and carries the policy texts, or exits 1 with the error.",
     [](const Args& args) {
         no_arguments(args, "derived model-sources");
         const ordered_json input = read_stdin_json();
         // Only a list is accepted here; a single aggregate object is a usage error.
         if (!input.is_array()) throw UsageError("stdin must be a JSON list of sources");
         try {
             print_json(calculations::registry::model_sources(input));
         } catch (const sources::SourceError& e) {
             fail(e.what());
         }
         return 0;
     }}};

const Registrar derived_guidance_command{
    {"derived guidance", "the model guidance for stored registry aggregates",
     "veltrani_inspect derived guidance\n  Prints the guidance paragraph as a JSON text.",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {});
         if (!parsed.positional.empty()) throw UsageError("derived guidance takes no arguments");
         // GUIDANCE is wrapped in a std::string so it prints as one JSON string.
         print_json(std::string(calculations::registry::GUIDANCE));
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
