// Subcommands of question-aware retrieval: queries, chapter-context and
// retrieve. Each reads one JSON document on stdin.
#include <limits>
#include <map>

#include "inspect/inspect.h"
#include "sources/retrieval/record_bytes.h"
#include "sources/retrieval/retrieval.h"
#include "sources/retrieval/retrieval_queries.h"
#include "sources/roles/block_records.h"
#include "sources/source_error.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// The request as the query builders read it (member order does not matter to them).
common::json unordered(const ordered_json& value) {
    // Round-trips through compact text to drop member order. A failure to read it back is reported
    // as a usage error.
    auto parsed = common::parse_json(common::compact_dump(value));
    if (!parsed) throw UsageError("input could not be read back");
    return std::move(parsed).value();
}

// A missing or null member reads as no texts; a non-list, or a list with any non-text item, is
// refused.
std::vector<std::string> texts_member(const ordered_json& input, const char* key) {
    std::vector<std::string> out;
    const auto found = input.find(key);
    if (found == input.end() || found->is_null()) return out;
    if (!found->is_array())
        throw UsageError(std::string("\"") + key + "\" must be a list of texts");
    for (const ordered_json& item : *found) {
        if (!item.is_string())
            throw UsageError(std::string("\"") + key + "\" must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A missing or null member takes the fallback. Unsigned values above the int64 maximum are
// clamped: 18446744073709551615 becomes 9223372036854775807. Negative integers pass through
// unchanged, while fractions and other types are refused.
std::int64_t budget_member(const ordered_json& input, const char* key, std::int64_t fallback) {
    const auto found = input.find(key);
    if (found == input.end() || found->is_null()) return fallback;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        const auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(value, top));
    }
    if (!found->is_number_integer())
        throw UsageError(std::string("\"") + key + "\" must be an integer");
    return found->get<std::int64_t>();
}

std::optional<std::map<std::string, std::vector<std::string>>> profiles_member(
    const ordered_json& input) {
    const auto found = input.find("profiles");
    // A missing or null member gives nullopt, which differs from an empty object (an empty map);
    // retrieve receives that difference through options.profiles.
    if (found == input.end() || found->is_null()) return std::nullopt;
    const char* message = "\"profiles\" must map source ids to lists of method codes";
    if (!found->is_object()) throw UsageError(message);
    std::map<std::string, std::vector<std::string>> profiles;
    // Each value must be a list of texts; any other shape refuses the whole member.
    for (auto it = found->begin(); it != found->end(); ++it) {
        if (!it.value().is_array()) throw UsageError(message);
        std::vector<std::string>& codes = profiles[it.key()];
        for (const ordered_json& code : it.value()) {
            if (!code.is_string()) throw UsageError(message);
            codes.push_back(code.get<std::string>());
        }
    }
    return profiles;
}

void refuse_arguments(const Args& args, const char* name) {
    // No option names are allowed either, so any "--" word is refused as an unknown option.
    if (!parse_args(args, {}).positional.empty()) {
        throw UsageError(std::string(name) + " takes no arguments");
    }
}

const Registrar queries_command{
    {"queries", "the retrieval queries of a chapter request",
     "veltrani_inspect queries < AnalysisPayload\n"
     "  Prints the list of queries: [{\"text\", \"topic\", \"excluded_terms\", "
     "\"heading_terms\"}...].\n"
     "  A malformed chapter_context is the user's error (exit 1).",
     [](const Args& args) {
         refuse_arguments(args, "queries");
         const ordered_json input = read_stdin_json();
         if (!input.is_object()) throw UsageError("the input must be a chapter request object");
         std::vector<sources::RetrievalQuery> queries;
         // A malformed chapter request raises SourceError, which becomes the exit-1 JSON error
         // rather than a usage error.
         try {
             queries = sources::chapter_queries(unordered(input));
         } catch (const sources::SourceError& error) {
             fail(error.what());
         }
         ordered_json out = ordered_json::array();
         for (const auto& query : queries) out.push_back(sources::to_json(query));
         print_json(out);
         return 0;
     }}};

const Registrar chapter_context_command{
    {"chapter-context", "check a chapter context and show its prompt guidance",
     "veltrani_inspect chapter-context < {\"value\": chapter_context, \"target\": chapter id}\n"
     "  Prints {\"context\": normalised context or null, \"guidance\": text};\n"
     "  a malformed context is the user's error (exit 1).",
     [](const Args& args) {
         refuse_arguments(args, "chapter-context");
         const ordered_json input = read_stdin_json();
         if (!input.is_object()) throw UsageError("the input must be an object");
         const common::json request = unordered(input);
         const common::json none;
         // A missing value or target is passed on as JSON null.
         const auto value = request.find("value");
         const auto target = request.find("target");
         std::optional<sources::ChapterContext> context;
         try {
             context = sources::normalize_chapter_context(value == request.end() ? none : *value,
                                                          target == request.end() ? none : *target);
         } catch (const sources::SourceError& error) {
             fail(error.what());
         }
         ordered_json out;
         // The guidance is computed even when no context results (nullopt).
         out["context"] = context ? sources::to_json(*context) : ordered_json(nullptr);
         out["guidance"] = sources::chapter_context_guidance(context);
         print_json(out);
         return 0;
     }}};

const Registrar retrieve_command{
    {"retrieve", "select excerpts for queries under a byte and block budget",
     "veltrani_inspect retrieve < {\"blocks\": [SourceBlock...], \"queries\": [texts or query "
     "records],\n"
     "    \"max_bytes\": 48000, \"max_blocks\": 36, \"pinned\": [source ids], \"preferred\": "
     "[...],\n"
     "    \"profiles\": {source id: [method codes]} or null, \"preferred_cases\": [...]}\n"
     "  Prints {\"selected\": [block ids in selection order], \"report\": retrieval report}.\n"
     "  Each block costs the bytes of its record as given (every member it carries).",
     [](const Args& args) {
         refuse_arguments(args, "retrieve");
         const ordered_json input = read_stdin_json();
         if (!input.is_object()) throw UsageError("the input must be an object");
         const ordered_json& records = required_member(input, "blocks");
         if (!records.is_array())
             throw UsageError("\"blocks\" must be a list of SourceBlock records");
         std::vector<sources::SourceBlock> blocks;
         blocks.reserve(records.size());
         // Each record is converted by source_block_from_json; anything it throws propagates to
         // main's handlers.
         for (const ordered_json& record : records) {
             blocks.push_back(sources::source_block_from_json(record));
         }
         std::vector<sources::RetrievalBlock> views;
         views.reserve(blocks.size());
         // Views are built only after blocks is complete, so the pointers into blocks cannot be
         // invalidated by reallocation. Index i pairs each block with the byte cost of its own
         // input record.
         for (std::size_t i = 0; i < blocks.size(); ++i) {
             views.push_back({&blocks[i], sources::spaced_json_bytes(records[i])});
         }
         std::vector<sources::RetrievalQuery> queries;
         const auto query_list = input.find("queries");
         // Missing or null queries leave the list empty; each entry may be a text or a query
         // record.
         if (query_list != input.end() && !query_list->is_null()) {
             if (!query_list->is_array()) throw UsageError("\"queries\" must be a list");
             for (const ordered_json& query : *query_list) {
                 queries.push_back(sources::retrieval_query_from_json(query));
             }
         }
         sources::RetrievalOptions options;
         // Absent budgets take the retrieval defaults; present ones go through budget_member's
         // clamping and type checks.
         options.max_bytes = budget_member(input, "max_bytes", sources::DEFAULT_MAX_BYTES);
         options.max_blocks = budget_member(input, "max_blocks", sources::DEFAULT_MAX_BLOCKS);
         options.pinned = texts_member(input, "pinned");
         options.preferred = texts_member(input, "preferred");
         options.preferred_cases = texts_member(input, "preferred_cases");
         options.profiles = profiles_member(input);
         const sources::Retrieval retrieval = sources::retrieve(views, queries, options);
         ordered_json selected = ordered_json::array();
         // retrieval.selected holds indices into blocks; they are printed as block ids in
         // selection order.
         for (std::size_t i : retrieval.selected) selected.push_back(blocks[i].id);
         ordered_json out;
         out["selected"] = std::move(selected);
         out["report"] = sources::to_json(retrieval.report);
         print_json(out);
         return 0;
     }}};

}  // namespace
}  // namespace veltrani::inspect
