// The provider's chat-completions address: base without trailing "/" plus
// "/chat/completions", the base being OPENAI_BASE_URL when set (trimmed),
// else the provider's public address. It is the only address the transport
// posts to and the only one the budget guard lets through, so both read it
// here. Only an absolute https:// address with a host, an optional port,
// printable ASCII and no user info, query or fragment is accepted: a silent
// fallback to the real provider would spend real money on a test key. The
// refusal never repeats the value (it may hold a password in its user info).
// endpoint_from_base_url is pure; provider_endpoint() reads the environment
// once per process (thread-safe).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace veltrani::common {

inline constexpr const char* DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";
inline constexpr const char* CHAT_COMPLETIONS_SUFFIX = "/chat/completions";

// The endpoint for a base address; refusal "provider_address_invalid".
Result<std::string> endpoint_from_base_url(std::string_view base_url);

// The endpoint of this process, from OPENAI_BASE_URL at first use.
const Result<std::string>& provider_endpoint();

}  // namespace veltrani::common
