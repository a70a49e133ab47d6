/*
 * Checks endpoint_from_base_url against a table of base addresses. Each address either gives the
 * full chat completions endpoint or is refused with the provider_address_invalid code. Blank input
 * gives the default endpoint. Surrounding spaces and a trailing slash are dropped, and the scheme
 * is lowercased. Plain http, a missing scheme or host, credentials, a query, a fragment, spaces,
 * line breaks and a port without a host are all refused.
 */
#include "budget/provider_endpoint.h"

#include <gtest/gtest.h>

namespace veltrani::budget {
namespace {

TEST(ProviderEndpoint, BaseAddressesGiveTheEndpointOrARefusal) {
    struct Case {
        const char* base;
        const char* endpoint;  // nullptr: refused
    };
    const std::vector<Case> cases{
        {"", "https://api.openai.com/v1/chat/completions"},
        {"  ", "https://api.openai.com/v1/chat/completions"},
        {"https://api.openai.com/v1", "https://api.openai.com/v1/chat/completions"},
        {" https://127.0.0.1:8443/v1/ ", "https://127.0.0.1:8443/v1/chat/completions"},
        {"HTTPS://[::1]:9000",
         "https://[::1]:9000/chat/completions"},  // one spelling, as the transport posts
        {"http://api.openai.com/v1", nullptr},
        {"api.openai.com/v1", nullptr},
        {"https://", nullptr},
        {"https:///v1", nullptr},
        {"https://user:pw@host/v1", nullptr},
        {"https://host/v1?x=1", nullptr},
        {"https://host/v1#f", nullptr},
        {"https://ho st/v1", nullptr},
        {"https://host/v1\r\nX: y", nullptr},
        {"https://:443/v1", nullptr},
    };
    for (const Case& c : cases) {
        const auto endpoint = endpoint_from_base_url(c.base);
        // A refusal is checked by its code alone, so its message text can change without breaking
        // this table. An accepted address must match the expected endpoint byte for byte.
        if (c.endpoint == nullptr) {
            ASSERT_FALSE(endpoint.ok()) << c.base;
            EXPECT_EQ(endpoint.refusal().code, "provider_address_invalid");
        } else {
            ASSERT_TRUE(endpoint.ok()) << c.base;
            EXPECT_EQ(*endpoint, c.endpoint);
        }
    }
}

}  // namespace
}  // namespace veltrani::budget
