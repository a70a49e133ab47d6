// The strict shape of a budgeted chat-completions request and the bounds
// reserved for it. `bounded_request` checks a prepared request, re-encodes its
// body (the exact bytes that will be sent) and bounds its input and output
// tokens; every refusal is a BudgetError raised before anything is reserved
// or sent. Input is bounded by bytes (every o200k_base token covers at least
// one byte) plus a per-message margin; only when that passes MAX_INPUT_TOKENS
// is the body's token count asked for, and it is then doubled.
// Pure functions: thread-safe (the encoding they are given is immutable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/budget_error.h"
#include "budget/tokenizer/o200k_counter.h"

namespace veltrani::budget {

// The request a caller would send: full address, method, headers, body bytes.
struct PreparedRequest {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What the checks compare against: the one address that may be dispatched
// and the verified encoding for token estimates (nullptr: no estimate).
struct RequestGuard {
    std::string endpoint;
    const O200kEncoding* encoding = nullptr;
};

// The guard of this process: the provider endpoint (empty, so nothing
// matches, when OPENAI_BASE_URL is invalid) and the rank file shipped in
// `resources_dir`.
RequestGuard shipped_guard(const std::filesystem::path& resources_dir);

// Bodies of more bytes than this never get a token estimate.
inline constexpr std::size_t MAX_ESTIMATED_BODY_BYTES = 2000000;
inline constexpr std::size_t MAX_MESSAGES = 256;
inline constexpr std::int64_t MARGIN_BASE = 16384;
inline constexpr std::int64_t MARGIN_PER_MESSAGE = 64;

// The outcome of the token estimate.
struct TokenBound {
    enum class Kind {
        none,     // no estimate: unsupported model, body too large, no verified encoding, error
        counted,  // `bound` is twice the body's token count
        above_ceiling  // counting stopped once twice the count certainly passed the ceiling
    };
    Kind kind = Kind::none;
    std::int64_t bound = 0;  // meaningful only when counted
};

// Twice the o200k_base token count of the whole body text (ordinary text:
// no special tokens), for gpt-5.4 and gpt-5.4-mini and bodies of at most
// MAX_ESTIMATED_BODY_BYTES. Counting stops early once twice the count passes
// `ceiling`, since the request is then refused whatever the rest holds.
TokenBound large_request_token_bound(std::string_view model, std::string_view encoded_body,
                                     const O200kEncoding* encoding,
                                     std::int64_t ceiling = INT64_MAX);

struct BoundedRequest {
    std::string model;
    std::int64_t input_bound = 0;
    std::int64_t output_bound = 0;  // max_completion_tokens
    std::string encoded_body;       // exactly what is sent
    // For diagnostics: message count and what the token estimate gave (none
    // when the byte bound was small enough not to ask for one).
    std::size_t messages = 0;
    TokenBound estimate;
};

// Checks `request` and returns its bounds, or raises budget_unsupported or
// budget_input_too_large (both 422).
BoundedRequest bounded_request(const PreparedRequest& request, const RequestGuard& guard);

}  // namespace veltrani::budget
