// The provider endpoint as the budget guard sees it: the one parser lives in
// common/provider_endpoint.h, shared with the transport, so the address the
// guard lets through is exactly the address the transport posts to.
// Pure; provider_endpoint() reads the environment once (thread-safe).
#pragma once

#include "common/provider_endpoint.h"

namespace veltrani::budget {

using common::endpoint_from_base_url;
using common::provider_endpoint;

}  // namespace veltrani::budget
