// Subcommands of chapter writing's deterministic base: report-context,
// question-plan, citations, citation-schema, check-answer, prose-edits.
#include "inspect/inspect.h"
#include "writing/deep_analysis.h"
#include "writing/report_context.h"
#include "writing/synthesis_prose.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;
using writing::CitationSet;

// Provides six stdin commands over chapter writing's deterministic helpers, each reading one JSON
// object and printing one JSON result. allowed_set turns a required "allowed" list of strings into
// a CitationSet for citation-schema and for every check-answer stage, and citation_list turns a
// CitationSet back into a JSON array. report-context, question-plan and citations wrap a single
// helper each. check-answer dispatches on a stage name and reports a rejected answer as {accepted:
// false, message} with exit 0. prose-edits applies a list of corrections to a draft text.
CitationSet allowed_set(const ordered_json& input) {
    const ordered_json& allowed = required_member(input, "allowed");
    // The list is required and every entry must be a string; a single number anywhere refuses the
    // whole input.
    if (!allowed.is_array()) throw UsageError("\"allowed\" must be a list of texts");
    CitationSet out;
    for (const auto& id : allowed) {
        if (!id.is_string()) throw UsageError("\"allowed\" must be a list of texts");
        // Entries go through insert, so the set's own rules decide duplicates and order.
        out.insert(id.get<std::string>());
    }
    return out;
}

ordered_json citation_list(const CitationSet& ids) {
    ordered_json out = ordered_json::array();
    // Ids are emitted in the set's iteration order.
    for (const auto& id : ids) out.push_back(id);
    return out;
}

const Registrar report_context_command{
    {"report-context", "normalise a report context and show its guidance",
     "veltrani_inspect report-context < {\"value\": report_context or null, \"chapter_id\": any}\n"
     "  Prints {\"record\", \"guidance\"}; a refused value exits 1 with its message.",
     [](const Args& args) {
         // Called only for its option checks; nothing from the command line is used.
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         const ordered_json& value = required_member(input, "value");
         const auto record = writing::normalize_report_context(value);
         const ordered_json chapter_id =
             input.contains("chapter_id") ? input["chapter_id"] : ordered_json(nullptr);
         ordered_json out;
         // An empty normalised record prints as null, and guidance is still produced from it.
         out["record"] = record ? *record : ordered_json(nullptr);
         out["guidance"] = writing::report_context_guidance(record, chapter_id).text;
         print_json(out);
         return 0;
     }}};

const Registrar question_plan_command{
    {"question-plan", "the question plan with stable question and criterion identifiers",
     "veltrani_inspect question-plan < {\"questions\": [...], \"criteria\": [...]}",
     [](const Args& args) {
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         // Both members are required and are passed as they came to question_plan.
         const auto plan = writing::question_plan(required_member(input, "questions"),
                                                  required_member(input, "criteria"));
         print_json(ordered_json{{"plan", writing::to_json(plan)}});
         return 0;
     }}};

const Registrar citations_command{
    {"citations", "the citation tokens of any JSON value (decoded strings and keys)",
     "veltrani_inspect citations < {\"value\": any JSON}\n  Prints {\"citations\": [sorted unique "
     "ids]}.",
     [](const Args& args) {
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         print_json(ordered_json{
             {"citations", citation_list(writing::citation_ids(required_member(input, "value")))}});
         return 0;
     }}};

const Registrar citation_schema_command{
    {"citation-schema", "narrow an answer schema's evidence_ids to the allowed references",
     "veltrani_inspect citation-schema < {\"schema\": schema or \"THEME_SCHEMA\", \"allowed\": "
     "[...]}",
     [](const Args& args) {
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         const ordered_json& schema = required_member(input, "schema");
         // Only the exact JSON string "THEME_SCHEMA" selects the built-in theme schema; any other
         // value, string or object, is used as the schema itself.
         const ordered_json& base = schema == "THEME_SCHEMA" ? writing::theme_schema() : schema;
         print_json(ordered_json{{"schema", writing::citation_schema(base, allowed_set(input))}});
         return 0;
     }}};

const Registrar check_answer_command{
    {"check-answer", "run a stage's answer check",
     "veltrani_inspect check-answer < {\"stage\", \"answer\", \"context\"}\n"
     "  stage question_analysis: context {\"question\": planned question, \"allowed\"}\n"
     "  stage deep_report_structure: context {\"allowed\"}\n"
     "  stage case_inventory: context {\"catalog\": {source_id: [excerpt ids]}, \"allowed\"}\n"
     "  stage case_analysis: context {\"case_name\", \"allowed\"}\n"
     "  Prints {\"accepted\": true} or {\"accepted\": false, \"message\"}.",
     [](const Args& args) {
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         // text_form turns the stage value into text, so the comparisons below see a string
         // whatever JSON type was sent.
         const std::string stage = common::text_form(required_member(input, "stage"));
         const ordered_json& answer = required_member(input, "answer");
         const ordered_json& context = required_member(input, "context");
         // allowed is read before dispatch, so every stage, an unknown one included, first needs
         // context.allowed.
         const CitationSet allowed = allowed_set(context);
         ordered_json out;
         // Only AnswerRejected becomes accepted false; a UsageError, such as an unknown stage or a
         // non-object catalog, leaves the handler uncaught here.
         try {
             if (stage == "question_analysis") {
                 writing::check_theme(
                     answer,
                     writing::planned_question_from_json(required_member(context, "question")),
                     allowed);
             } else if (stage == "deep_report_structure") {
                 writing::check_report(answer, allowed);
             } else if (stage == "case_inventory") {
                 const ordered_json& catalog = required_member(context, "catalog");
                 if (!catalog.is_object()) throw UsageError("\"catalog\" must be an object");
                 std::vector<std::pair<std::string, std::vector<std::string>>> entries;
                 // Entries keep the object's key order; a value that is not an array gives that
                 // source an empty id list, so {"s2": "x"} becomes ("s2", []), and each id inside
                 // an array is converted by text_form.
                 for (auto it = catalog.begin(); it != catalog.end(); ++it) {
                     std::vector<std::string> ids;
                     if (it.value().is_array()) {
                         for (const auto& id : it.value()) ids.push_back(common::text_form(id));
                     }
                     entries.emplace_back(it.key(), std::move(ids));
                 }
                 writing::check_case_inventory(answer, entries, allowed);
             } else if (stage == "case_analysis") {
                 writing::check_case(
                     answer, common::text_form(required_member(context, "case_name")), allowed);
             } else {
                 throw UsageError("unknown stage \"" + stage + "\"");
             }
             // Reached only when the stage's check returned without throwing.
             out["accepted"] = true;
         } catch (const writing::AnswerRejected& e) {
             out["accepted"] = false;
             out["message"] = e.what();
         }
         print_json(out);
         // Accepted and rejected answers both exit 0; the verdict is carried in the printed JSON.
         return 0;
     }}};

const Registrar prose_edits_command{
    {"prose-edits", "apply synthesis prose corrections to a draft (all or nothing)",
     "veltrani_inspect prose-edits < {\"draft\": text, \"prose_edits\": [...], "
     "\"derived_sources\": [{\"id\": ...}]}\n"
     "  Prints {\"text\": corrected draft}; a list that cannot be placed exactly exits 1.",
     [](const Args& args) {
         parse_args(args, {});
         const ordered_json input = read_stdin_json();
         const ordered_json& draft = required_member(input, "draft");
         // The draft must be a string; derived_sources is required, but its shape is left to
         // apply_prose_edits.
         if (!draft.is_string()) throw UsageError("\"draft\" must be a text");
         // An answer without the field is rejected like a bad list, as the
         // chapter would be.
         const ordered_json edits =
             input.contains("prose_edits") ? input["prose_edits"] : ordered_json(nullptr);
         // Printing happens only after apply_prose_edits returns, so a list that cannot be placed
         // yields no partial text.
         const std::string text = writing::apply_prose_edits(
             draft.get_ref<const std::string&>(), edits, required_member(input, "derived_sources"));
         print_json(ordered_json{{"text", text}});
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
