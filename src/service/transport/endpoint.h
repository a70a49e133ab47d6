// The provider's chat-completions address. It is fixed once at start-up from
// OPENAI_BASE_URL (else the provider's public address) and is the only address
// the transport and the budget guard ever post to. Pure functions; the
// resolved value lives in the settings record, written once before threads.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace veltrani::service {

// The provider's public API base and the path appended to any base.
inline constexpr const char* DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";
inline constexpr const char* CHAT_COMPLETIONS_SUFFIX = "/chat/completions";

// Turns a base address (trimmed; empty means the public base) into the full
// endpoint: base without trailing "/" + "/chat/completions". Only an absolute
// https:// address with a host, an optional port, printable ASCII and no user
// info, query or fragment is accepted: a silent fallback to the real provider
// would spend real money on a test key. The refusal never repeats the value
// (it may hold a password in its user info).
common::Result<std::string> endpoint_from_base_url(std::string_view base_url);

}  // namespace veltrani::service
