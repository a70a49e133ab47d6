// Subcommands of model output repair and source structure: repair FUNCTION
// and structure.
#include <map>
#include <string>

#include "inspect/inspect.h"
#include "orchestration/evidence_selection.h"
#include "orchestration/output_repair.h"
#include "orchestration/table_hygiene.h"
#include "planning/structure_signals.h"
#include "sources/catalog/source_library.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// The text of a one-text function's input: a JSON string (null reads as "").
std::string input_text(const ordered_json& input) {
    // Null is accepted as the empty text; any other non-string input is a usage error.
    if (input.is_null()) return "";
    if (!input.is_string()) throw UsageError("this function reads one JSON string");
    return input.get<std::string>();
}

// A missing member reads as a shared static null, so the returned reference stays valid after the
// call. The input itself must be an object.
const ordered_json& member_or_null(const ordered_json& input, std::string_view key) {
    static const ordered_json NONE;
    if (!input.is_object()) throw UsageError("this function reads a JSON object of its parameters");
    const auto it = input.find(std::string(key));
    return it == input.end() ? NONE : *it;
}

// Gathers the three per-table measures that the "counts" function reports for each table.
ordered_json table_counts(const ordered_json& table) {
    ordered_json out = ordered_json::object();
    out["table_data_content_count"] = orchestration::table_data_content_count(table);
    out["table_numeric_value_count"] = orchestration::table_numeric_value_count(table);
    out["table_is_graph_like"] = orchestration::table_is_graph_like(table);
    return out;
}

using Function = ordered_json (*)(const ordered_json&);

// Keyed with std::less<> so that find accepts any string-like key without building a std::string.
// Each entry takes the whole stdin document and returns the JSON to print.
const std::map<std::string, Function, std::less<>>& functions() {
    static const std::map<std::string, Function, std::less<>> all = {
        {"parse",
         [](const ordered_json& input) {
             auto parsed = orchestration::parse_json_text(input_text(input));
             ordered_json out = ordered_json::object();
             // Exactly one of value and error is non-null: value on success, the refusal message
             // on failure.
             out["value"] = parsed ? *parsed : ordered_json();
             out["error"] = parsed ? ordered_json() : ordered_json(parsed.refusal().message);
             return out;
         }},
        {"strip",
         [](const ordered_json& input) {
             return ordered_json(orchestration::strip_evidence_ids(input_text(input)));
         }},
        {"sentences",
         [](const ordered_json& input) {
             return ordered_json(orchestration::fix_sentence_boundaries(input_text(input)));
         }},
        {"corrupted",
         [](const ordered_json& input) {
             return ordered_json(orchestration::is_corrupted_text(input_text(input)));
         }},
        {"counts",
         [](const ordered_json& input) {
             const ordered_json& tables = member_or_null(input, "tables");
             ordered_json per_table = ordered_json::array();
             // A tables member that is missing or not a list yields an empty per-table list.
             // count_usable_quant_tables still receives the member as given, which is null when it
             // is missing.
             if (tables.is_array()) {
                 for (const auto& table : tables) per_table.push_back(table_counts(table));
             }
             ordered_json out = ordered_json::object();
             out["tables"] = std::move(per_table);
             out["count_usable_quant_tables"] = orchestration::count_usable_quant_tables(tables);
             return out;
         }},
        {"sanitize",
         [](const ordered_json& input) {
             // A missing or null method_text becomes the empty text; any other JSON value is
             // converted with text_form rather than refused.
             const ordered_json& method = member_or_null(input, "method_text");
             return orchestration::sanitize_tables_for_quant(
                 member_or_null(input, "tables"),
                 method.is_null() ? "" : common::text_form(method));
         }},
        {"qc-table",
         [](const ordered_json& input) {
             return ordered_json(
                 orchestration::is_question_criteria_table(member_or_null(input, "table")));
         }},
        {"collect",
         [](const ordered_json& input) {
             return ordered_json(
                 orchestration::collect_evidence_ids(member_or_null(input, "points")));
         }},
        {"evidence",
         [](const ordered_json& input) {
             const ordered_json& limit = member_or_null(input, "limit");
             // A limit such as 12.5 or "12" is refused; only an absent or null limit takes
             // DEFAULT_EVIDENCE_LIMIT.
             if (!limit.is_null() && !limit.is_number_integer())
                 throw UsageError("limit must be an integer");
             return orchestration::filter_evidence_list(
                 member_or_null(input, "evidence"), member_or_null(input, "allowed"),
                 limit.is_null() ? orchestration::DEFAULT_EVIDENCE_LIMIT
                                 : limit.get<std::int64_t>());
         }},
    };
    return all;
}

const Registrar repair_command{
    {"repair", "run one model-output repair or table hygiene function on stdin",
     "veltrani_inspect repair FUNCTION < input.json\n"
     "  One-text functions read a JSON string:\n"
     "    parse      {\"value\": parsed value or null, \"error\": error text or null}\n"
     "    strip      the text without citation markers\n"
     "    sentences  the text with sentence breaks restored\n"
     "    corrupted  true or false\n"
     "  The others read an object of their parameters:\n"
     "    counts     {\"tables\"} -> {\"tables\": [per-table counts], "
     "\"count_usable_quant_tables\"}\n"
     "    sanitize   {\"tables\", \"method_text\"} -> the cleaned tables\n"
     "    qc-table   {\"table\"} -> true or false\n"
     "    collect    {\"points\"} -> evidence identifiers\n"
     "    evidence   {\"evidence\", \"allowed\", \"limit\" (default 12)} -> the evidence list",
     [](const Args& args) {
         // No options are declared, so any "--" word other than --help, which main handles first,
         // is refused as unknown.
         const ParsedArgs parsed = parse_args(args, {});
         if (parsed.positional.size() != 1)
             throw UsageError("repair takes exactly one FUNCTION (see --help)");
         const auto& all = functions();
         // The function is looked up before stdin is read, so an unknown name fails without
         // consuming the input.
         const auto it = all.find(parsed.positional[0]);
         if (it == all.end()) throw UsageError("unknown repair function: " + parsed.positional[0]);
         print_json(it->second(read_stdin_json()));
         return 0;
     }}};

// --- structure ------------------------------------------------------------------

sources::SourceBlock block_from_json(const ordered_json& value) {
    // Text members are read with member_text. ordinal is set only when it is present as an
    // integer; otherwise the block keeps its default.
    if (!value.is_object()) throw UsageError("every block must be a SourceBlock object");
    sources::SourceBlock b;
    b.locator = common::member_text(value, "locator");
    b.text = common::member_text(value, "text");
    b.kind = common::member_text(value, "kind");
    b.source_id = common::member_text(value, "source_id");
    b.name = common::member_text(value, "name");
    b.path = common::member_text(value, "path");
    b.content_hash = common::member_text(value, "content_hash");
    b.extraction_version = common::member_text(value, "extraction_version");
    b.id = common::member_text(value, "id");
    const auto ordinal = value.find("ordinal");
    if (ordinal != value.end() && ordinal->is_number_integer())
        b.ordinal = ordinal->get<std::int64_t>();
    return b;
}

// The diagnostic view of a routing digest. Only this command writes one:
// the service keeps routing material out of every response and prompt.
ordered_json routing_view(const planning::RoutingDigest& d) {
    ordered_json out = ordered_json::object();
    out["source_id"] = d.source_id;
    out["name"] = d.name;
    // A missing ordinal is written as null. The routing_* members appear only when the digest
    // carries routing data.
    out["ordinal"] = d.ordinal ? ordered_json(*d.ordinal) : ordered_json();
    out["locator"] = d.locator;
    out["excerpt"] = d.excerpt;
    if (d.routing) {
        ordered_json exports = ordered_json::array();
        for (const auto& e : d.routing->survey_exports)
            exports.push_back({{"categorical", e.categorical}, {"open", e.open}});
        out["routing_survey_exports"] = std::move(exports);
        out["routing_folder_method"] =
            d.routing->folder_method ? ordered_json(*d.routing->folder_method) : ordered_json();
        out["routing_context"] = d.routing->context;
        // Provenance is left out entirely when absent, whereas folder_method is written as null.
        if (d.routing->provenance) out["routing_provenance"] = *d.routing->provenance;
    }
    return out;
}

const Registrar structure_command{
    {"structure", "routing digests, source types, reasons and numeric flags, and method profiles",
     "veltrani_inspect structure < {\"digests\": [SourceDigest...], \"blocks\": [SourceBlock...]}\n"
     "  Prints {\"routing_digests\": [...], \"sources\": {id: {\"types\", \"reasons\", "
     "\"numeric\"}},\n"
     "  \"profiles\": {id: [method codes]}}. Routing digests hold raw table rows and nearby\n"
     "  text for diagnosis only.",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {});
         // Only --help, which main handles, may follow the subcommand; any positional word is
         // refused.
         if (!parsed.positional.empty()) throw UsageError("structure takes no arguments");
         const ordered_json input = read_stdin_json();
         const ordered_json& digests = required_member(input, "digests");
         const ordered_json& block_list = required_member(input, "blocks");
         // Both members are known to be present from required_member; here each must also be a
         // list.
         if (!digests.is_array() || !block_list.is_array())
             throw UsageError("\"digests\" and \"blocks\" must be lists");
         std::vector<sources::SourceBlock> blocks;
         blocks.reserve(block_list.size());
         for (const auto& b : block_list) blocks.push_back(block_from_json(b));

         // The combined results drive all three output sections. The converted blocks are reused
         // below for the method profiles.
         const auto routed = planning::with_source_structure(digests, blocks);
         ordered_json out = ordered_json::object();
         out["routing_digests"] = ordered_json::array();
         std::vector<std::string> order;
         std::map<std::string, std::vector<planning::RoutingDigest>> by_source;
         for (const auto& d : routed) {
             out["routing_digests"].push_back(routing_view(d));
             // by_source is a std::map and would give sorted ids, so order keeps first appearance
             // instead. For example, digests from "b", "a", "b" give order ["b", "a"], and the
             // sources object is filled in that order.
             if (!by_source.count(d.source_id)) order.push_back(d.source_id);
             by_source[d.source_id].push_back(d);
         }
         out["sources"] = ordered_json::object();
         for (const auto& id : order) {
             // classify_source sees all digests of one source together, as grouped above.
             const auto c = planning::classify_source(by_source[id]);
             out["sources"][id] = {
                 {"types", c.types}, {"reasons", c.reasons}, {"numeric", c.numeric_evidence}};
         }
         out["profiles"] = ordered_json::object();
         // Profiles are derived from the blocks alone, not from the routed digests.
         for (const auto& [id, methods] : planning::source_method_profiles(blocks))
             out["profiles"][id] = methods;
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
