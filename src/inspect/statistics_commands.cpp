// The statistics subcommand: compute_statistics over a project's whole
// catalog for the given selected sources, or over a request read on stdin
// (hostile shapes included: they are answered inside the envelope).
#include "calculations/quantitative_analysis.h"
#include "inspect/inspect.h"
#include "service/settings.h"
#include "sources/catalog/source_library.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

int run_statistics(const Args& args) {
    const ParsedArgs parsed = parse_args(args, {"--project"}, {"--stdin"});
    if (parsed.has("--stdin")) {
        if (parsed.has("--project") || !parsed.positional.empty())
            throw UsageError("statistics --stdin takes no other arguments");
        const ordered_json input = read_stdin_json();
        if (!input.is_object()) throw UsageError("stdin must be a JSON object");
        print_json(calculations::compute_statistics(required_member(input, "blocks"),
                                                    required_member(input, "inventories"),
                                                    required_member(input, "selected_source_ids")));
        return 0;
    }
    if (!parsed.has("--project")) throw UsageError("statistics needs --project ID or --stdin");
    // Every block and every inventory entry of the project: the exclusions
    // cover the whole catalog, whatever is selected.
    const sources::SourceLibrary library(service::load_settings().data_dir,
                                         parsed.value("--project"));
    const std::vector<sources::SourceInventory> inventories{library.status()};
    const std::vector<sources::SourceBlock> blocks = library.blocks();
    print_json(calculations::compute_statistics(blocks, inventories, parsed.positional));
    return 0;
}

const Registrar statistics_command{
    {"statistics", "the calculation envelope of selected sources over a whole catalog",
     "veltrani_inspect statistics --project ID SOURCE_ID...\n"
     "  Computes the statistics of the selected sources (inventory entry ids) over all blocks\n"
     "  and the stored inventory of the project's catalog in QUINDORA_DATA_DIR, and prints the\n"
     "  CalculationEnvelope; no SOURCE_ID gives the exclusion list alone.\n"
     "veltrani_inspect statistics --stdin < {\"blocks\", \"inventories\", "
     "\"selected_source_ids\"}\n"
     "  The same over records given as JSON; wrong shapes are answered inside the envelope.",
     run_statistics}};

}  // namespace
}  // namespace veltrani::inspect
