// /import-template through the built service: session check, the shipped
// default template, a template the user names, and a missing one.
#include <gtest/gtest.h>

#include "common/json.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace veltrani::testing {
namespace {

namespace fs = std::filesystem;
using common::json;

// The service is started with this token in QUINDORA_SESSION_TOKEN, so only requests that carry it
// in the session header pass the check.
constexpr const char* TOKEN = "template-session";
const Headers SESSION = {{"X-Quindora-Session", TOKEN}};

TEST(ImportTemplateEndToEnd, SessionDefaultNamedAndMissingTemplates) {
    ServiceProcess service(std::map<std::string, std::string>{{"QUINDORA_SESSION_TOKEN", TOKEN}});
    ASSERT_TRUE(service.started()) << service.stderr_text();

    // Without the session header the request is refused with 403 and a Finnish error body, before
    // any template is read.
    HttpReply reply = http_request(service.port(), "POST", "/import-template");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(json::parse(reply.body),
              json({{"error", "Paikallisen sovellusistunnon varmennus puuttuu."}}));

    // No variable names a template: the one shipped beside the program is read.
    reply = http_request(service.port(), "POST", "/import-template", "", SESSION);
    // ASSERT rather than EXPECT, because the JSON checks below would fail confusingly on an error
    // body.
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // Searching the raw body for the Finnish phrase shows that non-ASCII text is written directly
    // rather than as escapes.
    EXPECT_NE(reply.body.find("Arvioinnin tulokset"), std::string::npos);  // not \u-escaped
    json body = json::parse(reply.body);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["template"]["sections"].size(), 4u);

    // An absolute path to a fixture document, sent as template_path in the JSON request body.
    const fs::path named =
        fs::path(VELTRANI_FIXTURES_DIR) / "template" / "libreoffice_outline.docx";
    reply = http_request(service.port(), "POST", "/import-template",
                         json({{"template_path", named.string()}}).dump(), SESSION);
    ASSERT_EQ(reply.status, 200) << reply.body;
    body = json::parse(reply.body);
    EXPECT_EQ(body["template"]["report_name"], "Kuntakokeilun arviointi");
    EXPECT_EQ(body["template"]["sections"][1]["subsections"][1]["title"], "Kustannukset");

    // A relative path that exists nowhere. The 400 reply reports it resolved under the service's
    // data directory, both in the message and in a separate path field.
    reply = http_request(service.port(), "POST", "/import-template",
                         R"({"template_path": "pohjat/raportti.docx"})", SESSION);
    ASSERT_EQ(reply.status, 400) << reply.body;
    const std::string missing = (service.data_dir() / "pohjat/raportti.docx").string();
    EXPECT_EQ(json::parse(reply.body),
              json({{"error", "Template not found: " + missing}, {"path", missing}}));
}

}  // namespace
}  // namespace veltrani::testing
