// Subcommands of the calculations' shared survey readers: layout, preview,
// header, trusted-text, likert, reconstruct. Each reads one JSON document on
// stdin and prints the reader's record, or null where the reader answers
// "not this layout / not a header / no scale".
#include <limits>

#include "calculations/survey_layout.h"
#include "calculations/survey_questions.h"
#include "calculations/survey_scales.h"
#include "calculations/table_rows.h"
#include "inspect/inspect.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Same check as in the other command files. It refuses every flag and every positional word with a
// UsageError (exit 2) that names the subcommand.
void no_arguments(const Args& args, const char* name) {
    const ParsedArgs parsed = parse_args(args, {});
    if (!parsed.positional.empty())
        throw UsageError(std::string(name) + " takes no arguments; it reads stdin");
}

// Turns an empty optional into a default-constructed ordered_json, which is JSON null. A present
// value goes through the to_json overload for its type, so each reader record needs one.
template <class T>
ordered_json json_or_null(const std::optional<T>& value) {
    return value ? to_json(*value) : ordered_json();
}

// An optional limit member: a positive integer, else a usage error.
std::size_t limit_member(const ordered_json& input, const char* key, std::size_t fallback) {
    // An absent member keeps the caller's default. A present one must be a non-negative JSON
    // integer other than zero; a negative number, fraction, text or 0 is a UsageError naming the
    // key.
    const auto it = input.find(key);
    if (it == input.end()) return fallback;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0) {
        throw UsageError(std::string("\"") + key + "\" must be a positive integer");
    }
    const auto value = it->get<std::uint64_t>();
    // Values beyond what size_t can hold are clamped instead of wrapping. With a 32-bit size_t,
    // 8589934592 becomes 4294967295.
    return value > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                           : static_cast<std::size_t>(value);
}

const Registrar layout_command{
    {"layout", "recognise a two-header survey export from rows of cell texts",
     "veltrani_inspect layout < rows.json\n"
     "  stdin: a JSON list of rows, each a list of cell texts (at least three rows).\n"
     "  Prints the export schema, or null when the rows are not a survey export.",
     [](const Args& args) {
         no_arguments(args, "layout");
         // The reader's answer is printed, or null when the rows are not recognised as an export.
         print_json(json_or_null(calculations::parse_export_header_json(read_stdin_json())));
         return 0;
     }}};

const Registrar preview_command{
    {"preview", "the export schema from a table's first blocks (routing preview)",
     "veltrani_inspect preview < blocks.json\n"
     "  stdin: a JSON list of SourceBlock records in source order.\n"
     "  Prints the export schema read from the first three rows, or null.",
     [](const Args& args) {
         no_arguments(args, "preview");
         print_json(json_or_null(calculations::preview_export_header(read_stdin_json())));
         return 0;
     }}};

const Registrar header_command{
    {"header", "question code and wording of one table header cell",
     "veltrani_inspect header < {\"text\": \"Q1: Kuinka tyytyväinen olet?\"}\n"
     "  Prints [code, wording], [code, null] for a bare code, or null.",
     [](const Args& args) {
         no_arguments(args, "header");
         const ordered_json input = read_stdin_json();
         const ordered_json& text = required_member(input, "text");
         if (!text.is_string()) throw UsageError("\"text\" must be a text");
         // parse_header yields nothing when the cell is not a header. Otherwise it yields a code
         // and an optional wording.
         const auto header = calculations::parse_header(text.get<std::string>());
         ordered_json out;
         if (header) {
             // Starts as [code, null], and the second slot is filled only when a wording was
             // found. If no header was found, `out` stays default-constructed and prints as null.
             out = ordered_json::array({header->code, nullptr});
             if (header->wording) out[1] = *header->wording;
         }
         print_json(out);
         return 0;
     }}};

const Registrar trusted_text_command{
    {"trusted-text", "the question wording a calculation result may display",
     "veltrani_inspect trusted-text < result.json\n"
     "  stdin: one calculation result. Prints the display wording, or null when\n"
     "  its trace to the table header is incomplete.",
     [](const Args& args) {
         no_arguments(args, "trusted-text");
         const auto wording = calculations::trusted_question_text(read_stdin_json());
         // An absent wording prints as null, which the help text ties to an incomplete trace back
         // to the table header.
         print_json(wording ? ordered_json(*wording) : ordered_json());
         return 0;
     }}};

const Registrar likert_command{
    {"likert", "recognise a numbered five-point scale in one column's values",
     "veltrani_inspect likert < {\"values\": [\"1 Täysin eri mieltä\", ...]}\n"
     "  Prints {\"values\", \"scale\"} with the recoded values and the scale\n"
     "  descriptor, or null when no known scale fits every value.",
     [](const Args& args) {
         no_arguments(args, "likert");
         const ordered_json input = read_stdin_json();
         const ordered_json& values = required_member(input, "values");
         // Only the list shape is checked here; the element types are left to
         // numbered_likert_json.
         if (!values.is_array()) throw UsageError("\"values\" must be a list");
         print_json(json_or_null(calculations::numbered_likert_json(values)));
         return 0;
     }}};

const Registrar reconstruct_command{
    {"reconstruct", "whole table rows from one source's blocks, with the completeness proof",
     "veltrani_inspect reconstruct < {\"blocks\": [...], \"entry\": {...}}\n"
     "  Optional members \"row_limit\" (65536), \"block_limit\" (100000) and\n"
     "  \"char_limit\" (33554432). Prints {\"rows\": [logical rows]}; a refusal\n"
     "  exits 1 with {\"error\": message, \"reason\": reason}.",
     [](const Args& args) {
         no_arguments(args, "reconstruct");
         const ordered_json input = read_stdin_json();
         const ordered_json& blocks = required_member(input, "blocks");
         const ordered_json& entry = required_member(input, "entry");
         // Starts from the library's defaults, and each member replaces one field only when
         // present. The JSON names differ from the field names: row_limit sets row_chars,
         // block_limit sets blocks and char_limit sets total_chars.
         calculations::ReconstructionLimits limits;
         limits.row_chars = limit_member(input, "row_limit", limits.row_chars);
         limits.blocks = limit_member(input, "block_limit", limits.blocks);
         limits.total_chars = limit_member(input, "char_limit", limits.total_chars);
         auto rows = calculations::reconstruct_table_rows(blocks, entry, limits);
         // A refusal becomes a SystemFailure, so the frame exits 1 with {"error", "reason"} on
         // stdout instead of exit 2.
         if (!rows) {
             ordered_json body = ordered_json::object();
             body["error"] = rows.refusal().message;
             body["reason"] = rows.refusal().reason;
             throw SystemFailure(std::move(body));
         }
         ordered_json out = ordered_json::object();
         // Moves the rows out of the result instead of copying them into the output object.
         out["rows"] = std::move(rows).value();
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
