// Subcommands of model output repair and source structure: repair FUNCTION.
#include <map>
#include <string>

#include "inspect/inspect.h"
#include "orchestration/evidence_selection.h"
#include "orchestration/output_repair.h"
#include "orchestration/table_hygiene.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// The text of a one-text function's input: a JSON string (null reads as "").
std::string input_text(const ordered_json& input) {
    if (input.is_null()) return "";
    if (!input.is_string()) throw UsageError("this function reads one JSON string");
    return input.get<std::string>();
}

const ordered_json& member_or_null(const ordered_json& input, std::string_view key) {
    static const ordered_json NONE;
    if (!input.is_object()) throw UsageError("this function reads a JSON object of its parameters");
    const auto it = input.find(std::string(key));
    return it == input.end() ? NONE : *it;
}

ordered_json table_counts(const ordered_json& table) {
    ordered_json out = ordered_json::object();
    out["table_data_content_count"] = orchestration::table_data_content_count(table);
    out["table_numeric_value_count"] = orchestration::table_numeric_value_count(table);
    out["table_is_graph_like"] = orchestration::table_is_graph_like(table);
    return out;
}

using Function = ordered_json (*)(const ordered_json&);

const std::map<std::string, Function, std::less<>>& functions() {
    static const std::map<std::string, Function, std::less<>> all = {
        {"parse",
         [](const ordered_json& input) {
             auto parsed = orchestration::parse_json_text(input_text(input));
             ordered_json out = ordered_json::object();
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
         const ParsedArgs parsed = parse_args(args, {});
         if (parsed.positional.size() != 1)
             throw UsageError("repair takes exactly one FUNCTION (see --help)");
         const auto& all = functions();
         const auto it = all.find(parsed.positional[0]);
         if (it == all.end()) throw UsageError("unknown repair function: " + parsed.positional[0]);
         print_json(it->second(read_stdin_json()));
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
