// Subcommand of the chapter source context: context, against the catalogs of
// QUINDORA_DATA_DIR under the same locks as the service.
#include "inspect/inspect.h"
#include "service/settings.h"
#include "sources/context/chapter_context.h"

namespace veltrani::inspect {
namespace {

using common::json;
using common::ordered_json;

const Registrar context_command{
    {"context", "the chapter source context from the project's catalogs",
     "veltrani_inspect context < {\"request\": chapter request, \"manual_paths\": [...], "
     "\"corpus\": bool, \"details\": bool}\n"
     "  Prints {\"digests\", \"evidence\", \"report\"} and \"corpus\" when asked for; a refused\n"
     "  request exits 1 with its message. Uses QUINDORA_DATA_DIR.",
     [](const Args& args) {
         // The result is discarded; the call is kept for its refusal of any "--x" flag, since none
         // is listed. Positional words are not checked here.
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         const ordered_json& request = required_member(input, "request");
         if (!request.is_object()) throw UsageError("\"request\" must be an object");
         sources::ContextOptions options;
         // "manual_paths" is optional. When present it must be an array of strings, and any
         // non-string element is refused with the same message as a non-array.
         if (input.contains("manual_paths")) {
             const ordered_json& paths = input["manual_paths"];
             if (!paths.is_array()) throw UsageError("\"manual_paths\" must be a list of texts");
             for (const auto& path : paths) {
                 if (!path.is_string())
                     throw UsageError("\"manual_paths\" must be a list of texts");
                 options.manual_paths.push_back(path.get<std::string>());
             }
         }
         // Both switches are read through common::truthy_member; each decides whether one optional
         // part is produced.
         options.include_corpus = common::truthy_member(input, "corpus");
         options.include_details = common::truthy_member(input, "details");
         // The request is converted to the plain json type by serializing it and parsing the text
         // again. The catalogs come from the data directory in the loaded service settings.
         const auto context = sources::build_context(service::load_settings().data_dir,
                                                     json::parse(request.dump()), options);
         ordered_json out = ordered_json::object();
         out["digests"] = context.digests;
         out["evidence"] = context.evidence;
         out["report"] = context.report;
         // "corpus" appears in the output only when build_context produced one; the other three
         // members are always written.
         if (context.corpus) out["corpus"] = sources::to_json(*context.corpus);
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
