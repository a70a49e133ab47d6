/*
 * Tests the access checks of Handler. local_session_valid compares a request's session header with
 * the configured token. project_sources_authorized reads a request body to decide whether it needs
 * that session, returning a 403 refusal when it does and none when it is allowed.
 */
#include <gtest/gtest.h>

#include "service/handler.h"

namespace veltrani::service {
namespace {

using common::HttpRequest;
using common::json;

// A null value leaves the header out entirely, so an absent header and an empty one can be tested
// separately.
HttpRequest with_session(const char* value) {
    HttpRequest r;
    r.method = "POST";
    r.path = "/analysis";
    if (value) r.headers.emplace_back("X-Quindora-Session", value);
    return r;
}

// Only the configured token passes, apart from a trailing blank. A changed last character, a
// prefix, or a non-ASCII character in place of one letter all fail. With no token configured,
// neither an empty nor an absent header passes.
TEST(SessionCheck, ExactTokenOnly) {
    Settings s;
    s.local_session_token = "s3cret-token";
    const Handler handler(s, RouteHandlers{});
    const struct {
        const char* header;
        bool valid;
    } cases[] = {
        {"s3cret-token", true},  {"s3cret-tokem", false},
        {"s3cret-token ", true},  // header values are trimmed
        {"s3cret-toke", false},  {"", false},
        {nullptr, false},        {"s3cret-tokän", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handler.local_session_valid(with_session(c.header)), c.valid)
            << (c.header ? c.header : "<absent>");
    }
    Settings unset;
    const Handler no_token(unset, RouteHandlers{});
    EXPECT_FALSE(no_token.local_session_valid(with_session("")));
    EXPECT_FALSE(no_token.local_session_valid(with_session(nullptr)));
}

// Any budget_id key, even null, needs the session. A source library with roots needs the library
// message unless enabled is false, 0 or an empty string. Non-empty subsection files or sources
// need it even with the library disabled, while empty lists, non-object fields and a top-level
// array pass.
TEST(SourcesConditionalCheck, DecidesByBudgetAndLocalMaterial) {
    Settings s;
    s.local_session_token = "tok";
    const Handler handler(s, RouteHandlers{});
    constexpr const char* NEED_SESSION = "Paikallisen sovellusistunnon varmennus puuttuu.";
    constexpr const char* NEED_LIBRARY =
        "Aineistokirjasto edellyttää paikallisen sovellusistunnon varmennusta.";
    const struct {
        const char* body;
        const char* refusal;  // nullptr: allowed without a session
    } cases[] = {
        {R"({})", nullptr},
        {R"({"budget_id": null})", NEED_SESSION},
        {R"({"budget_id": "b1", "subsection": {"files": ["a"]}})", NEED_SESSION},
        {R"({"project": {"source_library": {"roots": ["C:/x"]}}})", NEED_LIBRARY},
        {R"({"project": {"source_library": {"enabled": true, "roots": ["C:/x"]}}})", NEED_LIBRARY},
        {R"({"project": {"source_library": {"enabled": false, "roots": ["C:/x"]}}})", nullptr},
        {R"({"project": {"source_library": {"enabled": 0, "roots": ["C:/x"]}}})", nullptr},
        {R"({"project": {"source_library": {"enabled": "", "roots": ["C:/x"]}}})", nullptr},
        {R"({"project": {"source_library": {"roots": []}}})", nullptr},
        {R"({"project": {"source_library": {"enabled": false, "roots": ["x"]}}, "subsection": {"files": ["f"]}})",
         NEED_LIBRARY},
        {R"({"subsection": {"sources": ["s"]}})", NEED_LIBRARY},
        {R"({"subsection": {"sources": [], "files": []}})", nullptr},
        {R"({"project": "not an object", "subsection": null})", nullptr},
        {R"([1, 2])", nullptr},
    };
    for (const auto& c : cases) {
        const auto refused =
            handler.project_sources_authorized(with_session(nullptr), json::parse(c.body));
        if (!c.refusal) {
            EXPECT_FALSE(refused.has_value()) << c.body;
            continue;
        }
        ASSERT_TRUE(refused.has_value()) << c.body;
        EXPECT_EQ(refused->status, 403);
        EXPECT_EQ(json::parse(refused->body)["error"], c.refusal) << c.body;
        // With the session every one of them is allowed.
        EXPECT_FALSE(handler.project_sources_authorized(with_session("tok"), json::parse(c.body)));
    }
}

}  // namespace
}  // namespace veltrani::service
