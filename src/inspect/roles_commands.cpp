// Subcommands of source roles, chart excerpts and literature scope: roles,
// chart-view, literature. Each reads one JSON document on stdin.
#include <map>

#include "inspect/inspect.h"
#include "sources/roles/block_records.h"
#include "sources/roles/literature_sources.h"
#include "sources/roles/source_presentation.h"
#include "sources/roles/source_roles.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Registers three subcommands that each read one JSON request on stdin, hand it to the sources
// library and print one JSON result. blocks_member pulls the required "blocks" list and converts
// it to SourceBlock records for roles and literature; chart-view instead takes a single block
// text. roles prints the eligible side of an evidence partition with its report. chart-view prints
// a block's publication excerpt and reported value. literature prints the selected block ids, the
// selection report with its warning and model context view, and anchors per reported source.
std::vector<sources::SourceBlock> blocks_member(const ordered_json& input) {
    // The array check rejects an object or scalar before conversion, so source_blocks_from_json is
    // only ever handed a list.
    const ordered_json& blocks = required_member(input, "blocks");
    if (!blocks.is_array()) throw UsageError("\"blocks\" must be a list of SourceBlock records");
    return sources::source_blocks_from_json(blocks);
}

const Registrar roles_command{
    {"roles", "evidence eligibility of blocks by source role",
     "veltrani_inspect roles < {\"blocks\": [SourceBlock...]}\n"
     "  Prints {\"eligible\": [blocks with source_role], \"report\": role report}.",
     [](const Args& args) {
         // No options are accepted and any positional word is refused, so stray arguments fail
         // before stdin is read.
         if (!parse_args(args, {}).positional.empty()) throw UsageError("roles takes no arguments");
         const ordered_json input = read_stdin_json();
         const std::vector<sources::SourceBlock> blocks = blocks_member(input);
         // The partition yields both the eligible blocks and a report over the whole input; only
         // the eligible side is printed as blocks, in the order the partition holds them.
         const sources::EvidencePartition partition = sources::partition_evidence(blocks);
         ordered_json eligible = ordered_json::array();
         for (const auto& block : partition.eligible) eligible.push_back(sources::to_json(block));
         ordered_json out;
         out["eligible"] = std::move(eligible);
         out["report"] = sources::to_json(partition.report);
         print_json(out);
         return 0;
     }}};

const Registrar chart_view_command{
    {"chart-view", "the publication view of a chart block",
     "veltrani_inspect chart-view < {\"text\": chart block text}\n"
     "  Prints {\"excerpt\": view JSON text or \"\", \"reported_value\": text or null}.",
     [](const Args& args) {
         if (!parse_args(args, {}).positional.empty())
             throw UsageError("chart-view takes no arguments");
         const ordered_json input = read_stdin_json();
         const ordered_json& text = required_member(input, "text");
         if (!text.is_string()) throw UsageError("\"text\" must be a text");
         const std::string& block_text = text.get_ref<const std::string&>();
         ordered_json out;
         // The excerpt is taken from the raw text, so it is printed even when the text is not a
         // JSON object.
         out["excerpt"] = sources::chart_publication_excerpt(block_text);
         // The text is parsed a second time only to look for a reported value: "plain words" fails
         // to parse and a JSON array is not an object, so in both cases value stays empty and
         // reported_value prints null.
         auto record = common::parse_ordered_json(block_text);
         std::optional<std::string> value;
         if (record && record->is_object()) value = sources::reported_value(*record);
         out["reported_value"] = value ? ordered_json(*value) : ordered_json(nullptr);
         print_json(out);
         return 0;
     }}};

const Registrar literature_command{
    {"literature", "the literature-review scope of blocks",
     "veltrani_inspect literature < {\"blocks\": [SourceBlock...], \"pinned\": [source ids]}\n"
     "  Prints {\"selected\": [block ids], \"report\", \"warning\", \"prompt_view\", "
     "\"anchors\"};\n"
     "  anchors are given per recognised publication, over its selected blocks.",
     [](const Args& args) {
         if (!parse_args(args, {}).positional.empty())
             throw UsageError("literature takes no arguments");
         const ordered_json input = read_stdin_json();
         const std::vector<sources::SourceBlock> blocks = blocks_member(input);
         std::vector<std::string> pinned;
         // "pinned" is optional; when it is absent the selection runs with an empty pin list.
         if (input.contains("pinned")) {
             const ordered_json& list = input["pinned"];
             if (!list.is_array()) throw UsageError("\"pinned\" must be a list of source ids");
             for (const ordered_json& id : list) {
                 // A single non-string entry rejects the whole list rather than being skipped.
                 if (!id.is_string()) throw UsageError("\"pinned\" must be a list of source ids");
                 pinned.push_back(id.get<std::string>());
             }
         }
         const sources::LiteratureSelection selection =
             sources::literature_selection(blocks, pinned);
         ordered_json selected = ordered_json::array();
         // positions index into blocks, so selected lists block ids in the order the selection
         // returns them.
         for (std::size_t i : selection.positions) selected.push_back(blocks[i].id);
         // The report is serialised once and reused for the printed report and for prompt_view, so
         // both show the same content.
         const ordered_json report = sources::to_json(selection.report);
         ordered_json anchors = ordered_json::object();
         // For each reported source, candidates are the selected positions whose block has that
         // source_id: a selection [0, 2, 3] where blocks 0 and 3 belong to "s1" gives candidates
         // [0, 3], and publication_body_anchors chooses among those alone.
         for (const auto& source : selection.report.sources) {
             std::vector<std::size_t> candidates;
             for (std::size_t i : selection.positions) {
                 if (blocks[i].source_id == source.id) candidates.push_back(i);
             }
             ordered_json ids = ordered_json::array();
             for (std::size_t i : sources::publication_body_anchors(blocks, candidates))
                 ids.push_back(blocks[i].id);
             anchors[source.id] = std::move(ids);
         }
         ordered_json out;
         out["selected"] = std::move(selected);
         out["report"] = report;
         out["warning"] = sources::selection_warning(selection.report);
         out["prompt_view"] =
             sources::model_source_context(ordered_json{{"literature_selection", report}});
         out["anchors"] = std::move(anchors);
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
