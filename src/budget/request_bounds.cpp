/*
 * Checks a prepared chat-completions request member by member against fixed allow-lists, rewrites
 * its body with service_tier and store pinned, and derives input and output token bounds from the
 * re-encoded bytes. Any shape outside the lists raises budget_unsupported through unsupported().
 * An input that cannot be bounded under MAX_INPUT_TOKENS raises budget_input_too_large. The o200k
 * token count is requested only when the byte-based bound is too large, and its double then
 * replaces the byte count.
 */
#include "budget/request_bounds.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "budget/budget_policy.h"
#include "budget/provider_endpoint.h"
#include "common/json.h"

namespace veltrani::budget {
namespace {

using common::ordered_json;

constexpr std::array<std::string_view, 9> ALLOWED{"model",
                                                  "store",
                                                  "messages",
                                                  "verbosity",
                                                  "temperature",
                                                  "service_tier",
                                                  "response_format",
                                                  "reasoning_effort",
                                                  "max_completion_tokens"};
constexpr std::array<std::string_view, 4> ROLES{"system", "developer", "user", "assistant"};
constexpr std::array<std::string_view, 6> REASONING_EFFORTS{"none",   "minimal", "low",
                                                            "medium", "high",    "xhigh"};
constexpr std::array<std::string_view, 3> VERBOSITIES{"low", "medium", "high"};
constexpr std::array<std::string_view, 3> FORMAT_TYPES{"json_schema", "json_object", "text"};
constexpr std::array<std::string_view, 4> JSON_SCHEMA_MEMBERS{"name", "schema", "strict",
                                                              "description"};

// Every shape refusal raises the same 422 with one fixed message, so the caller is not told which
// member failed.
[[noreturn]] void unsupported() {
    throw BudgetError("budget_unsupported", UNSUPPORTED_REQUEST_MESSAGE, 422);
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// A text member among `set` when present.
template <std::size_t N>
void check_optional_word(const ordered_json& body, const char* key,
                         const std::array<std::string_view, N>& set) {
    // An absent member passes; a present one must be a string from `set`, so a number or null is
    // refused like an unknown word.
    const auto it = body.find(key);
    if (it == body.end()) return;
    if (!it->is_string() || !one_of(set, it->get_ref<const std::string&>())) unsupported();
}

bool only_members(const ordered_json& object, std::initializer_list<std::string_view> names) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(names.begin(), names.end(), key) == names.end()) return false;
    }
    return true;
}

void check_response_format(const ordered_json& format) {
    if (!format.is_object()) unsupported();
    const auto type = format.find("type");
    if (type == format.end() || !type->is_string() ||
        !one_of(FORMAT_TYPES, type->get_ref<const std::string&>())) {
        unsupported();
    }
    // json_object and text must stand alone: {"type":"text"} passes, and any second member is
    // refused.
    if (*type != "json_schema") {
        if (format.size() != 1) unsupported();
        return;
    }
    // json_schema needs exactly type and json_schema; the inner object must hold an object schema
    // and a string name, may hold only a boolean strict, and its description is not type-checked.
    if (format.size() != 2 || !only_members(format, {"type", "json_schema"})) unsupported();
    const ordered_json& schema = format.at("json_schema");
    if (!schema.is_object()) unsupported();
    for (const auto& [key, value] : schema.items()) {
        if (!one_of(JSON_SCHEMA_MEMBERS, key)) unsupported();
    }
    const auto inner = schema.find("schema");
    const auto name = schema.find("name");
    const auto strict = schema.find("strict");
    if (inner == schema.end() || !inner->is_object()) unsupported();
    if (name == schema.end() || !name->is_string()) unsupported();
    if (strict != schema.end() && !strict->is_boolean()) unsupported();
}

// Recurses through arrays and object values; only float numbers can be non-finite, so integers,
// strings and booleans pass unchecked.
bool all_finite(const ordered_json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (!all_finite(item)) return false;
        }
    }
    return true;
}

}  // namespace

RequestGuard shipped_guard(const std::filesystem::path& resources_dir) {
    const auto& endpoint = budget::provider_endpoint();
    // An invalid endpoint yields an empty string, which bounded_request refuses for every request.
    return {endpoint ? *endpoint : std::string(), shipped_o200k(resources_dir)};
}

TokenBound large_request_token_bound(std::string_view model, std::string_view encoded_body,
                                     const O200kEncoding* encoding, std::int64_t ceiling) {
    const auto encoding_name = encoding_for_model(model);
    if (!encoding_name || encoded_body.size() > MAX_ESTIMATED_BODY_BYTES) return {};
    if (encoding == nullptr || encoding->name() != *encoding_name) return {};
    // 2 x count > ceiling exactly when count > floor(ceiling / 2).
    const std::int64_t stop_above = ceiling < 0 ? -1 : ceiling / 2;
    const TokenCount count = encoding->count(encoded_body, stop_above);
    switch (count.status) {
        case TokenCount::Status::counted:
            return {TokenBound::Kind::counted, 2 * count.tokens};
        case TokenCount::Status::above_limit:
            return {TokenBound::Kind::above_ceiling, 0};
        case TokenCount::Status::refused:
            break;
    }
    return {};
}

BoundedRequest bounded_request(const PreparedRequest& request, const RequestGuard& guard) {
    // The URL must equal the guard's endpoint byte for byte, so only that one address is ever
    // dispatched; an empty endpoint matches nothing.
    if (guard.endpoint.empty() || request.url != guard.endpoint || request.method != "POST")
        unsupported();

    auto parsed = common::parse_ordered_json(request.body);  // invalid UTF-8 is refused here
    if (!parsed || !parsed->is_object()) unsupported();
    ordered_json body = std::move(parsed).value();
    for (const auto& [key, value] : body.items()) {
        if (!one_of(ALLOWED, key)) unsupported();
    }
    const auto model = body.find("model");
    // A model for which rates_for finds nothing is refused here, before any reservation is
    // computed.
    if (model == body.end() || !model->is_string() ||
        !rates_for(model->get_ref<const std::string&>())) {
        unsupported();
    }

    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array() || messages->empty() ||
        messages->size() > MAX_MESSAGES) {
        unsupported();
    }
    for (const ordered_json& message : *messages) {
        // Exactly two members, role and content, with content a string, so content arrays and any
        // extra member such as a name are refused.
        if (!message.is_object() || message.size() != 2) unsupported();
        const auto role = message.find("role");
        const auto content = message.find("content");
        if (role == message.end() || content == message.end()) unsupported();
        if (!role->is_string() || !one_of(ROLES, role->get_ref<const std::string&>()))
            unsupported();
        if (!content->is_string()) unsupported();
    }

    const auto max_tokens = body.find("max_completion_tokens");
    if (max_tokens == body.end()) unsupported();
    // The optional from whole_number becomes the output bound; an empty one refuses the request.
    const auto output_bound = whole_number(*max_tokens, 1, MAX_COMPLETION_TOKENS);
    if (!output_bound) unsupported();

    // Only an absent value or "default" passes; absent members are filled in below, so the sent
    // body always names both service_tier and store.
    if (const auto tier = body.find("service_tier"); tier != body.end() && *tier != "default")
        unsupported();
    if (const auto store = body.find("store"); store != body.end() && *store != false)
        unsupported();
    if (const auto t = body.find("temperature"); t != body.end()) {
        if (!t->is_number()) unsupported();
        const double value = t->get<double>();
        // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
        if (!(value >= 0.0 && value <= 2.0)) unsupported();
    }
    check_optional_word(body, "reasoning_effort", REASONING_EFFORTS);
    check_optional_word(body, "verbosity", VERBOSITIES);
    if (const auto format = body.find("response_format"); format != body.end())
        check_response_format(*format);

    BoundedRequest bounded;
    bounded.model = model->get<std::string>();
    bounded.output_bound = *output_bound;
    bounded.messages = messages->size();
    // Present members keep their place; absent ones are appended in this
    // order. (Appending moves the members: no iterator into `body` is used
    // after this point.)
    body["service_tier"] = "default";
    body["store"] = false;
    // Checked on the final body just before encoding, so no non-finite float reaches the bytes
    // that are sent and measured.
    if (!all_finite(body)) unsupported();
    bounded.encoded_body = common::spaced_dump(body);

    // Example: 3 messages give a margin of 16384 + 3 × 64 = 16576, and a 10000-byte body then gets
    // an input bound of 26576.
    const std::int64_t margin =
        MARGIN_BASE + MARGIN_PER_MESSAGE * static_cast<std::int64_t>(bounded.messages);
    bounded.input_bound = static_cast<std::int64_t>(bounded.encoded_body.size()) + margin;
    if (bounded.input_bound > MAX_INPUT_TOKENS) {
        // The ceiling is MAX_INPUT_TOKENS less the margin, so counting stops once doubled tokens
        // plus margin must exceed the limit; above_ceiling and none both end in
        // budget_input_too_large.
        bounded.estimate = large_request_token_bound(bounded.model, bounded.encoded_body,
                                                     guard.encoding, MAX_INPUT_TOKENS - margin);
        if (bounded.estimate.kind != TokenBound::Kind::counted) {
            throw BudgetError("budget_input_too_large", INPUT_TOO_LARGE_MESSAGE, 422);
        }
        // From here the bound is twice the counted tokens plus the same margin: 40000 tokens and 3
        // messages give 96576.
        bounded.input_bound = bounded.estimate.bound + margin;
        if (bounded.input_bound > MAX_INPUT_TOKENS) {
            throw BudgetError("budget_input_too_large", INPUT_TOO_LARGE_MESSAGE, 422);
        }
    }
    return bounded;
}

}  // namespace veltrani::budget
