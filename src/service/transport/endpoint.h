// The provider's chat-completions address as the transport sees it: the one
// parser lives in common/provider_endpoint.h (the budget guard uses it too);
// the resolved value lives in the settings record, written once before
// threads. Pure; thread-safe.
#pragma once

#include "common/provider_endpoint.h"

namespace veltrani::service {

using common::CHAT_COMPLETIONS_SUFFIX;
using common::DEFAULT_OPENAI_BASE_URL;
using common::endpoint_from_base_url;

}  // namespace veltrani::service
