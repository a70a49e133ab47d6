// The one address of the model provider's chat-completions endpoint. The base
// is OPENAI_BASE_URL when set (trimmed), else the provider's public API base;
// the endpoint is that base without a trailing "/" followed by
// "/chat/completions". Only an absolute https:// address with a host and no
// user info, query or fragment is accepted: a silent fallback to the real
// provider would spend real money on a test key. The transport sends to it
// and the budget guard dispatches nothing else.
// (It lives with the budget guard until the transport lands; both use it.)
// provider_endpoint() reads the environment once per process (thread-safe);
// the parse function is pure.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace veltrani::budget {

inline constexpr std::string_view DEFAULT_PROVIDER_BASE = "https://api.openai.com/v1";

// The endpoint for a base address; refusal "provider_address_invalid" with an
// English message naming what is wrong.
common::Result<std::string> endpoint_for_base(std::string_view base);

// The endpoint of this process, from OPENAI_BASE_URL at first use.
const common::Result<std::string>& provider_endpoint();

}  // namespace veltrani::budget
