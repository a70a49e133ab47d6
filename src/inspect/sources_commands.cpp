// Subcommands of the source library: extract, scan, status, blocks.
#include <filesystem>
#include <iostream>
#include <set>

#include "inspect/inspect.h"
#include "service/settings.h"
#include "sources/catalog/source_library.h"
#include "sources/catalog/source_routes.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Exposes a project's source catalog on the command line. extract runs document extraction on one
// file. scan and status forward a request to the same /sources route handler the service uses, and
// blocks reads SourceBlock records straight from a SourceLibrary. data_dir rereads the settings on
// each call, and project_of enforces the --project option shared by scan, status and blocks. The
// route-backed commands print whatever body the handler answers and map its HTTP status to the
// exit code.
std::filesystem::path data_dir() { return service::load_settings().data_dir; }

// Runs a /sources route in-process and prints its body; a refusal is exit 1.
int run_sources_route(std::string_view path, const ordered_json& request) {
    // The request is serialised and handed to the in-process handler with the configured data
    // directory, so the route works on the same catalog the service would.
    const common::HttpResponse response =
        sources::handle_sources(path, common::spaced_dump(request), data_dir());
    auto body = common::parse_ordered_json(response.body);
    // A non-JSON body is a runtime error rather than a usage error, since the command line itself
    // was valid.
    if (!body) throw std::runtime_error("the route answered a body that is not JSON");
    print_json(*body);
    // The body is printed whatever the status; only 200 gives exit 0, so a refusal still shows its
    // JSON explanation.
    return response.status == 200 ? 0 : 1;
}

std::string project_of(const ParsedArgs& parsed) {
    // value is only called after has has confirmed the option is present.
    if (!parsed.has("--project")) throw UsageError("--project ID is required");
    return parsed.value("--project");
}

const Registrar extract_command{
    {"extract", "the extraction result of one file, as the catalog stores it",
     "veltrani_inspect extract FILE\n  Prints {\"status\", \"blocks\": [{\"locator\", \"text\", "
     "\"kind\"}...], \"warnings\"}.",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {});
         // Zero or several paths are refused; the single path goes straight to extract_document.
         if (parsed.positional.size() != 1) throw UsageError("extract takes exactly one FILE");
         print_json(sources::to_json(sources::extract_document(parsed.positional[0])));
         return 0;
     }}};

const Registrar scan_command{
    {"scan", "scan folders into a project's catalog (as POST /sources/scan)",
     "veltrani_inspect scan --project ID ROOT...\n  Prints the answer of POST /sources/scan for "
     "these roots.",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {"--project"});
         ordered_json request;
         request["project_id"] = project_of(parsed);
         // Every positional word becomes a root in the order given; with none, an empty list is
         // sent and the route decides what that means.
         request["roots"] = parsed.positional;
         // The progress line goes to stderr, and only on a terminal, so stdout holds just the
         // route's JSON.
         if (stderr_is_terminal())
             std::cerr << "scanning " << parsed.positional.size() << " root(s)...\n";
         return run_sources_route("/sources/scan", request);
     }}};

const Registrar status_command{{"status",
                                "the stored inventory of a project (as POST /sources/status)",
                                "veltrani_inspect status --project ID", [](const Args& args) {
                                    const ParsedArgs parsed = parse_args(args, {"--project"});
                                    if (!parsed.positional.empty())
                                        throw UsageError("status takes no paths");
                                    ordered_json request;
                                    request["project_id"] = project_of(parsed);
                                    return run_sources_route("/sources/status", request);
                                }}};

const Registrar blocks_command{
    {"blocks", "the catalog's SourceBlock records",
     "veltrani_inspect blocks --project ID [--exclude ID]... [--prefer ID]...",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {"--project", "--exclude", "--prefer"});
         if (!parsed.positional.empty()) throw UsageError("blocks takes no paths");
         // --exclude and --prefer may repeat; each collects all its values, which are then copied
         // by iterator range into the containers library.blocks takes.
         const auto excluded = parsed.values("--exclude");
         const auto preferred = parsed.values("--prefer");
         sources::SourceLibrary library(data_dir(), project_of(parsed));
         ordered_json out = ordered_json::array();
         for (const auto& block : library.blocks({excluded.begin(), excluded.end()},
                                                 {preferred.begin(), preferred.end()})) {
             out.push_back(sources::to_json(block));
         }
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
