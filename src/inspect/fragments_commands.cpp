// The fragments subcommand: runs one guidance builder, or prints the digest
// or every piece for review.
#include <functional>
#include <map>

#include "inspect/inspect.h"
#include "writing/prompt_fragments.h"
#include "writing/prompt_texts_fi.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;
using writing::Fragment;

// A read-only view of the builder's "args" object. Each accessor gives a default for an absent
// member (flag false or the fallback, value null, text "", integer 0) and throws a UsageError
// (exit 2) for a member of the wrong type. It holds a reference, so the object must outlive the
// reader.
struct ArgReader {
    // A reference, not a copy. In the command below it points at either the input's "args" member
    // or a local empty object.
    const ordered_json& args;
    bool flag(const char* name, bool fallback = false) const {
        auto it = args.find(name);
        if (it == args.end()) return fallback;
        if (!it->is_boolean())
            throw UsageError(std::string("\"") + name + "\" must be true or false");
        return it->get<bool>();
    }
    ordered_json value(const char* name) const {
        auto it = args.find(name);
        return it == args.end() ? ordered_json(nullptr) : *it;
    }
    std::string text(const char* name) const {
        auto it = args.find(name);
        // An explicit null reads as an empty text, just like an absent member.
        if (it == args.end() || it->is_null()) return "";
        if (!it->is_string()) throw UsageError(std::string("\"") + name + "\" must be a text");
        return it->get<std::string>();
    }
    std::int64_t integer(const char* name) const {
        auto it = args.find(name);
        if (it == args.end()) return 0;
        // Accepts any JSON integer, signed or unsigned; a fraction or a numeric text is refused.
        if (!it->is_number_integer())
            throw UsageError(std::string("\"") + name + "\" must be a whole number");
        return it->get<std::int64_t>();
    }
};

using BuilderFn = std::function<std::vector<Fragment>(const ArgReader&)>;

// A function-local static map, built on first use. Its keys are exactly the names accepted in
// "builder". Builders that return a single Fragment are wrapped in a one-element vector, so every
// entry has the same BuilderFn type. Lambdas that take no parameters ignore the reader.
const std::map<std::string, BuilderFn>& builders() {
    static const std::map<std::string, BuilderFn> all{
        {"build_evaluator_voice_guidance",
         [](const ArgReader&) { return std::vector{writing::build_evaluator_voice_guidance()}; }},
        {"build_criteria_target_guidance",
         [](const ArgReader&) { return std::vector{writing::build_criteria_target_guidance()}; }},
        {"build_qc_guidance",
         [](const ArgReader& a) {
             // This builder already returns a list of fragments, so its result is passed through
             // unwrapped.
             return writing::build_qc_guidance(a.flag("force_qc_table"), a.flag("uses_lit_review"),
                                               a.flag("disable_qc"));
         }},
        {"build_method_intro_guidance",
         [](const ArgReader& a) {
             return writing::build_method_intro_guidance(a.text("method_sentence"));
         }},
        {"build_derived_scope_guidance",
         [](const ArgReader& a) {
             // derived_sources is passed as raw JSON (null when absent); its shape is checked by
             // the builder, not by ArgReader.
             return std::vector{writing::build_derived_scope_guidance(
                 a.value("derived_sources"), a.flag("is_recommendation_mode"))};
         }},
        {"build_derived_guidance",
         [](const ArgReader& a) {
             // doc_count defaults to 0 when absent, and the five flags default to false.
             return std::vector{writing::build_derived_guidance(
                 a.value("derived_sources"), a.flag("is_recommendation_mode"),
                 a.integer("doc_count"), a.flag("uses_survey"), a.flag("uses_stats"),
                 a.flag("is_conclusion_mode"), a.flag("uses_lit_review"))};
         }},
        {"build_method_guidance",
         [](const ArgReader& a) {
             return std::vector{writing::build_method_guidance(
                 a.value("method_types"), a.text("methods_text"), a.value("survey_questions"),
                 a.text("method_intro_guidance"))};
         }},
        {"build_question_criteria_guidance",
         [](const ArgReader& a) {
             return writing::build_question_criteria_guidance(
                 a.value("questions"), a.value("criteria"), a.flag("uses_lit_review"));
         }},
        {"build_recommendation_rationale_guidance",
         [](const ArgReader&) {
             return std::vector{writing::build_recommendation_rationale_guidance()};
         }},
        {"build_prose_format_guidance",
         [](const ArgReader& a) {
             return std::vector{
                 writing::build_prose_format_guidance(a.flag("is_recommendation_mode"))};
         }},
        {"build_mode_guidance",
         [](const ArgReader& a) {
             return writing::build_mode_guidance(a.flag("is_conclusion_mode"),
                                                 a.flag("is_recommendation_mode"),
                                                 a.flag("uses_survey"), a.flag("uses_stats"));
         }},
        {"build_summary_body_guidance",
         [](const ArgReader&) { return std::vector{writing::build_summary_body_guidance()}; }},
        {"build_report_goal_guidance",
         [](const ArgReader& a) {
             return writing::build_report_goal_guidance(a.text("section_kind"),
                                                        a.value("method_types"));
         }},
        {"build_tables_method_guidance",
         [](const ArgReader& a) {
             return std::vector{writing::build_tables_method_guidance(a.value("method_types"),
                                                                      a.text("methods_text"))};
         }},
        {"build_chapter_task_guidance",
         [](const ArgReader& a) {
             return std::vector{writing::build_chapter_task_guidance(a.value("subsection"))};
         }},
    };
    return all;
}

const Registrar fragments_command{
    {"fragments", "run a guidance builder; --digest and --dump for review",
     "veltrani_inspect fragments < {\"builder\": name, \"args\": {parameter: value, ...}}\n"
     "  Prints {\"texts\": [...], \"pieces\": [[piece keys]...]}, one entry per text.\n"
     "veltrani_inspect fragments --digest   {\"sha256\": digest over every piece in key order}\n"
     "veltrani_inspect fragments --dump     {key: text, ...} for every piece",
     [](const Args& args) {
         // --digest is tested first, so with both flags only the digest is printed. Neither flag
         // reads stdin.
         const ParsedArgs parsed = parse_args(args, {}, {"--digest", "--dump"});
         if (parsed.has("--digest")) {
             print_json(ordered_json{{"sha256", writing::prompt_pieces_digest()}});
             return 0;
         }
         if (parsed.has("--dump")) {
             ordered_json out = ordered_json::object();
             // Each piece's key becomes an object member holding its text, in the order
             // prompt_pieces yields them.
             for (const auto& [key, text] : writing::prompt_pieces()) out[key] = text;
             print_json(out);
             return 0;
         }
         const ordered_json input = read_stdin_json();
         // The "builder" member is required, and its value goes through common::text_form before
         // the lookup. A name that is not in the map is a UsageError.
         const std::string name = common::text_form(required_member(input, "builder"));
         auto it = builders().find(name);
         if (it == builders().end()) throw UsageError("unknown builder \"" + name + "\"");
         // A local empty object stands in when "args" is absent, so that builder_args always has
         // something to refer to. It lives until the end of this lambda, longer than the ArgReader
         // that uses it.
         const ordered_json empty = ordered_json::object();
         const ordered_json& builder_args = input.contains("args") ? input["args"] : empty;
         if (!builder_args.is_object()) throw UsageError("\"args\" must be an object");
         ordered_json texts = ordered_json::array();
         ordered_json pieces = ordered_json::array();
         // texts and pieces stay parallel: entry i of each comes from the same fragment, in the
         // builder's order.
         for (const Fragment& f : it->second(ArgReader{builder_args})) {
             texts.push_back(f.text);
             pieces.push_back(f.pieces);
         }
         print_json(ordered_json{{"texts", texts}, {"pieces", pieces}});
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
