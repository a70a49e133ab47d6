// Subcommands of the budget guard's policy half: tokens and bound.
#include <fstream>
#include <iostream>

#include "budget/budget_policy.h"
#include "budget/provider_endpoint.h"
#include "budget/request_bounds.h"
#include "budget/tokenizer/o200k_counter.h"
#include "common/text.h"
#include "inspect/inspect.h"
#include "service/settings.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Loads the service settings on each call and keeps only the resources folder, where the shipped
// rank file lies.
std::filesystem::path resources_dir() { return service::load_settings().resources_dir; }

// The verified encoding, or exit 1 naming why there is none.
const budget::O200kEncoding& encoding_or_fail() {
    const std::filesystem::path dir = resources_dir();
    // shipped_o200k gives the verified encoding or null; on null the rank file is loaded again
    // only to learn the reason. A successful direct load gets a generic message, and a failed one
    // passes on the load's own refusal message.
    if (const budget::O200kEncoding* shipped = budget::shipped_o200k(dir)) return *shipped;
    const auto why = budget::O200kEncoding::load(dir / budget::O200K_RANK_FILE);
    fail(why ? "the o200k_base rank file could not be loaded" : why.refusal().message);
}

std::int64_t count_or_fail(const budget::O200kEncoding& encoding, std::string_view text) {
    // Invalid UTF-8 is a usage error, while any count status other than counted ends in fail with
    // the size message.
    if (!common::is_valid_utf8(text)) throw UsageError("input is not valid UTF-8");
    const budget::TokenCount count = encoding.count(text);
    if (count.status != budget::TokenCount::Status::counted) {
        fail("the text is larger than the token counter accepts");
    }
    return count.tokens;
}

// Turns a budget refusal into a SystemFailure carrying {error, code, status}, the shape the bound
// help text gives for exit 1.
[[noreturn]] void budget_failure(const budget::BudgetError& error) {
    ordered_json body;
    body["error"] = error.message();
    body["code"] = error.code();
    body["status"] = error.status();
    throw SystemFailure(std::move(body));
}

const Registrar tokens_command{
    {"tokens", "o200k_base token count of a text (or of each text of a JSON list)",
     "veltrani_inspect tokens [--list]\n"
     "  stdin: UTF-8 text. Prints {\"encoding\": \"o200k_base\", \"tokens\": N, \"bytes\": B}.\n"
     "  --list: stdin is a JSON list of strings; prints the list of their counts.\n"
     "  Counts are of ordinary text (\"<|endoftext|>\" is counted as characters).\n"
     "  Exit 1 when the shipped rank file is missing or differs from its pinned digest.",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {}, {"--list"});
         if (!parsed.positional.empty()) throw UsageError("tokens takes no arguments");
         if (parsed.has("--list")) {
             const ordered_json input = read_stdin_json();
             if (!input.is_array()) throw UsageError("--list reads a JSON list of strings");
             // Every item is checked before the encoding is loaded, so a bad list is a usage error
             // even when the rank file is missing, and nothing is printed for a partly valid list.
             for (const auto& item : input) {
                 if (!item.is_string()) throw UsageError("--list reads a JSON list of strings");
             }
             const budget::O200kEncoding& encoding = encoding_or_fail();
             ordered_json counts = ordered_json::array();
             // Counts are pushed in input order, so position i of the output is the count of input
             // item i.
             for (const auto& item : input)
                 counts.push_back(count_or_fail(encoding, item.get_ref<const std::string&>()));
             print_json(counts);
             return 0;
         }
         const std::string text = read_stdin();
         // Checked before loading the encoding so that bad input is reported as a usage error even
         // when the rank file is unavailable.
         if (!common::is_valid_utf8(text)) throw UsageError("input is not valid UTF-8");
         const budget::O200kEncoding& encoding = encoding_or_fail();
         ordered_json out;
         out["encoding"] = std::string(encoding.name());
         out["tokens"] = count_or_fail(encoding, text);
         // bytes is the raw stdin length in bytes, not in characters.
         out["bytes"] = text.size();
         print_json(out);
         return 0;
     }}};

const Registrar bound_command{
    {"bound", "the bounds and reservation of a budgeted request body, or its budget error",
     "veltrani_inspect bound [--url URL] [--method M] [--print-body FILE]\n"
     "  stdin: a chat-completions request body. Checks it as the budget guard does\n"
     "  (address default: the provider endpoint) and prints {\"model\", \"messages\",\n"
     "  \"encoded_body_bytes\", \"input_bound\", \"output_bound\", \"reserved_units\",\n"
     "  \"estimate_used\", \"token_count\"}; a refusal is exit 1 with {\"error\", \"code\",\n"
     "  \"status\"}. --print-body writes the re-encoded body bytes to FILE.",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(args, {"--url", "--method", "--print-body"});
         if (!parsed.positional.empty()) throw UsageError("bound takes no positional arguments");
         // Without a provider endpoint there is no default URL and no guard, so the command stops
         // with the endpoint's refusal message.
         const auto& endpoint = budget::provider_endpoint();
         if (!endpoint) throw UsageError(endpoint.refusal().message);
         budget::PreparedRequest request;
         request.url = parsed.value("--url", *endpoint);
         request.method = parsed.value("--method", "POST");
         request.body = read_stdin();
         // The guard is given the shipped encoding, which may be null; bound does not call
         // encoding_or_fail, so a missing rank file does not stop it here.
         const budget::RequestGuard guard{*endpoint, budget::shipped_o200k(resources_dir())};
         try {
             const budget::BoundedRequest bounded = budget::bounded_request(request, guard);
             if (parsed.has("--print-body")) {
                 // Opened binary and truncated so that the file holds exactly the encoded body
                 // bytes; a failed flush becomes a usage error.
                 std::ofstream file(parsed.value("--print-body"),
                                    std::ios::binary | std::ios::trunc);
                 file << bounded.encoded_body;
                 if (!file.flush())
                     throw UsageError("cannot write " + parsed.value("--print-body"));
             }
             // estimate_used is true only when the estimate's kind is counted.
             const bool estimated = bounded.estimate.kind == budget::TokenBound::Kind::counted;
             ordered_json out;
             out["model"] = bounded.model;
             out["messages"] = bounded.messages;
             out["encoded_body_bytes"] = bounded.encoded_body.size();
             out["input_bound"] = bounded.input_bound;
             out["output_bound"] = bounded.output_bound;
             out["reserved_units"] =
                 *budget::cost_units(bounded.model, bounded.input_bound, bounded.output_bound);
             out["estimate_used"] = estimated;
             out["token_count"] =
                 estimated ? ordered_json(bounded.estimate.bound / 2) : ordered_json(nullptr);
             print_json(out);
             return 0;
         } catch (const budget::BudgetError& error) {
             budget_failure(error);
         }
     }}};

}  // namespace
}  // namespace veltrani::inspect
