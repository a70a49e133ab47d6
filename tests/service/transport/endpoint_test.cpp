#include "service/transport/endpoint.h"

#include <gtest/gtest.h>

#include "support/service_process.h"

namespace veltrani::service {
namespace {

TEST(EndpointTest, BaseAddressesGiveTheEndpointOrARefusal) {
    const struct {
        const char* base;
        const char* endpoint;  // nullptr: refused
    } cases[] = {
        {"", "https://api.openai.com/v1/chat/completions"},
        {"  \t", "https://api.openai.com/v1/chat/completions"},
        {"https://api.openai.com/v1", "https://api.openai.com/v1/chat/completions"},
        {" https://127.0.0.1:8443/v1/ ", "https://127.0.0.1:8443/v1/chat/completions"},
        {"https://proxy.example//", "https://proxy.example/chat/completions"},
        {"HTTPS://Example.org/openai/v1", "https://Example.org/openai/v1/chat/completions"},
        {"https://[::1]:9443/v1", "https://[::1]:9443/v1/chat/completions"},
        {"https://h:65535", "https://h:65535/chat/completions"},
        {"http://127.0.0.1:8080/v1", nullptr},
        {"api.openai.com/v1", nullptr},
        {"/v1", nullptr},
        {"https://", nullptr},
        {"https:///v1", nullptr},
        {"https://:443/v1", nullptr},
        {"https://user:secret@api.openai.com/v1", nullptr},
        {"https://@api.openai.com/v1", nullptr},
        {"https://api.openai.com/v1?key=x", nullptr},
        {"https://api.openai.com/v1#frag", nullptr},
        {"https://api.openai.com:0/v1", nullptr},
        {"https://api.openai.com:65536/v1", nullptr},
        {"https://api.openai.com:/v1", nullptr},
        {"https://api.openai.com:44a/v1", nullptr},
        {"https://api.open ai.com/v1", nullptr},
        {"https://api.openai.com/v1\r\nX-Injected: 1", nullptr},
        {"https://api.openai.com/v\xc3\xa4", nullptr},
        {"https://[::1/v1", nullptr},
        {"https://h\\@evil/v1", nullptr},
    };
    for (const auto& c : cases) {
        const auto result = endpoint_from_base_url(c.base);
        if (c.endpoint) {
            ASSERT_TRUE(result.ok()) << c.base << ": " << result.refusal().message;
            EXPECT_EQ(*result, c.endpoint) << c.base;
        } else {
            ASSERT_FALSE(result.ok()) << c.base << " gave " << *result;
            EXPECT_EQ(result.refusal().message.rfind("OPENAI_BASE_URL must be", 0), 0u);
            EXPECT_EQ(result.refusal().message.find("secret"), std::string::npos)
                << "repeats the password";
        }
    }
}

TEST(EndpointTest, AnUnusableBaseAddressStopsTheStartWithoutEchoingIt) {
    testing::ServiceProcess service({{"OPENAI_BASE_URL", "https://user:hunter2@127.0.0.1/v1"}},
                                    false);
    EXPECT_EQ(service.wait_exit(), 2);
    EXPECT_NE(service.stderr_text().find("OPENAI_BASE_URL must be an absolute https:// address"),
              std::string::npos)
        << service.stderr_text();
    EXPECT_EQ(service.stderr_text().find("hunter2"), std::string::npos);
    EXPECT_EQ(service.stdout_text().find("Veltrani API running on"), std::string::npos);
}

TEST(EndpointTest, AConfiguredBaseAddressStartsAndStaysOutOfTheConfigurationLine) {
    testing::ServiceProcess service(
        std::map<std::string, std::string>{{"OPENAI_BASE_URL", "https://127.0.0.1:9/custom/v1"}});
    ASSERT_TRUE(service.started()) << service.stderr_text();
    const std::string out = service.stdout_text();
    const std::size_t line = out.find("Retention config: {\"env\": ");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(out.find("custom"), std::string::npos) << out;
}

}  // namespace
}  // namespace veltrani::service
