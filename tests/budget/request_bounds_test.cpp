/*
 * Exercises bounded_request and large_request_token_bound, which check a prepared chat completions
 * request against a RequestGuard, re-encode its body and work out the input and output token
 * bounds. Table tests change one member of a known-good body and expect either acceptance or the
 * single budget_unsupported error, always with status 422. Other tests pin the exact re-encoded
 * bytes and the byte-based input bound. They also cover the token estimate that can lower that
 * bound for the gpt-5.4 models. A seeded random run checks that the bound never falls below the
 * real token count plus margin, and that a refusal happens only when the limit is really passed.
 */
#include "budget/request_bounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "budget/budget_policy.h"
#include "common/json.h"

namespace veltrani::budget {
namespace {

using common::ordered_json;

// The only endpoint the default guard accepts. The address tests show that another host, plain
// http, another path or an added query are all refused.
const std::string ENDPOINT = "https://api.openai.com/v1/chat/completions";

// Several checks call count on this result directly, so the tests depend on the shipped encoding
// loading and being non-null.
const O200kEncoding* encoding() { return shipped_o200k(VELTRANI_FIXTURES_DIR "/../../resources"); }

// Passing nullptr builds a guard without an encoding, which turns off the token estimate and
// leaves only the byte bound.
RequestGuard guard(const O200kEncoding* with = encoding()) { return {ENDPOINT, with}; }

ordered_json message(const char* role, std::string content) {
    ordered_json m;
    m["role"] = role;
    m["content"] = std::move(content);
    return m;
}

// A body that every check accepts. Each ShapeCase starts from a fresh copy and changes one member,
// so a refusal can be tied to that one change.
ordered_json valid_body() {
    ordered_json body;
    body["model"] = "gpt-5.4";
    body["messages"] = {message("system", "Olet arvioija."), message("user", "Kirjoita luku.")};
    body["response_format"] = ordered_json::parse(
        R"({"type": "json_schema", "json_schema": {"name": "subsection_analysis", "strict": true,
            "schema": {"type": "object"}, "description": "luku"}})");
    body["temperature"] = 0.2;
    body["max_completion_tokens"] = 4000;
    return body;
}

// The method is left at the struct's default. One test sets it to GET to show that any other
// method is refused.
PreparedRequest request_for(const std::string& body, const std::string& url = ENDPOINT) {
    PreparedRequest r;
    r.url = url;
    r.body = body;
    return r;
}

// The code and message bounded_request raises, or "" when it accepts.
std::pair<std::string, std::string> refusal_of(const PreparedRequest& r,
                                               const RequestGuard& g = guard()) {
    // Any other exception type escapes and fails the test. Acceptance returns an empty pair, which
    // the boundary tests compare against.
    try {
        (void)bounded_request(r, g);
    } catch (const BudgetError& e) {
        // Every refusal must carry status 422, whether it is for shape, address or size.
        EXPECT_EQ(e.status(), 422);
        return {e.code(), e.message()};
    }
    return {"", ""};
}

// The why text labels the case in assertion output, because the loops run many cases under one
// test name.
struct ShapeCase {
    const char* why;
    std::function<void(ordered_json&)> change;
};

// Every refused shape gives the one unsupported error, before anything else.
TEST(RequestBounds, EveryRefusedShapeRaisesTheUnsupportedError) {
    // Each bound is tested from both sides, with BoundaryValuesAreAccepted giving the accepting
    // side. The pairs are 257 versus 256 messages, max_completion_tokens 0 and 16001 versus 1 and
    // 16000, and temperature -0.1 and 2.5 versus 0 and 2. Members that are wrong in type count as
    // unsupported too: 100.0 and true for an integer, and "0.2", true and null for temperature.
    const std::vector<ShapeCase> cases{
        {"streaming", [](ordered_json& b) { b["stream"] = true; }},
        {"tools", [](ordered_json& b) { b["tools"] = ordered_json::array(); }},
        {"several choices", [](ordered_json& b) { b["n"] = 2; }},
        {"log probabilities", [](ordered_json& b) { b["logprobs"] = true; }},
        {"a message with a name", [](ordered_json& b) { b["messages"][1]["name"] = "x"; }},
        {"a message without content", [](ordered_json& b) { b["messages"][1].erase("content"); }},
        {"no messages", [](ordered_json& b) { b["messages"] = ordered_json::array(); }},
        {"257 messages",
         [](ordered_json& b) {
             b["messages"] = ordered_json::array();
             for (int i = 0; i < 257; ++i) b["messages"].push_back(message("user", "x"));
         }},
        {"messages not a list", [](ordered_json& b) { b["messages"] = message("user", "x"); }},
        {"content parts",
         [](ordered_json& b) { b["messages"][1]["content"] = ordered_json::array({"x"}); }},
        {"null content", [](ordered_json& b) { b["messages"][1]["content"] = nullptr; }},
        {"the tool role", [](ordered_json& b) { b["messages"][1]["role"] = "tool"; }},
        {"a message that is a text", [](ordered_json& b) { b["messages"][1] = "x"; }},
        {"max_completion_tokens 0", [](ordered_json& b) { b["max_completion_tokens"] = 0; }},
        {"max_completion_tokens 16001",
         [](ordered_json& b) { b["max_completion_tokens"] = 16001; }},
        {"max_completion_tokens 100.0",
         [](ordered_json& b) { b["max_completion_tokens"] = 100.0; }},
        {"max_completion_tokens true", [](ordered_json& b) { b["max_completion_tokens"] = true; }},
        {"max_completion_tokens -5", [](ordered_json& b) { b["max_completion_tokens"] = -5; }},
        {"max_completion_tokens missing",
         [](ordered_json& b) { b.erase("max_completion_tokens"); }},
        {"store true", [](ordered_json& b) { b["store"] = true; }},
        {"store 0", [](ordered_json& b) { b["store"] = 0; }},
        {"another service tier", [](ordered_json& b) { b["service_tier"] = "flex"; }},
        {"temperature 2.5", [](ordered_json& b) { b["temperature"] = 2.5; }},
        {"temperature -0.1", [](ordered_json& b) { b["temperature"] = -0.1; }},
        {"temperature as text", [](ordered_json& b) { b["temperature"] = "0.2"; }},
        {"temperature true", [](ordered_json& b) { b["temperature"] = true; }},
        {"temperature null", [](ordered_json& b) { b["temperature"] = nullptr; }},
        {"unknown reasoning effort", [](ordered_json& b) { b["reasoning_effort"] = "extreme"; }},
        {"unknown verbosity", [](ordered_json& b) { b["verbosity"] = "loud"; }},
        {"schema format with an extra member",
         [](ordered_json& b) { b["response_format"]["strict"] = true; }},
        {"schema that is not an object",
         [](ordered_json& b) { b["response_format"]["json_schema"]["schema"] = "x"; }},
        {"schema missing",
         [](ordered_json& b) { b["response_format"]["json_schema"].erase("schema"); }},
        {"schema name missing",
         [](ordered_json& b) { b["response_format"]["json_schema"].erase("name"); }},
        {"schema name not a text",
         [](ordered_json& b) { b["response_format"]["json_schema"]["name"] = 1; }},
        {"strict not a boolean",
         [](ordered_json& b) { b["response_format"]["json_schema"]["strict"] = "yes"; }},
        {"unknown json_schema member",
         [](ordered_json& b) { b["response_format"]["json_schema"]["x"] = 1; }},
        {"json_schema not an object",
         [](ordered_json& b) { b["response_format"]["json_schema"] = "x"; }},
        {"json_object with a member",
         [](ordered_json& b) {
             // A json_object format takes no members besides type. A text format likewise refuses
             // a json_schema member, even an empty one.
             b["response_format"] = ordered_json::parse(R"({"type": "json_object", "x": 1})");
         }},
        {"text with a schema",
         [](ordered_json& b) {
             b["response_format"] = ordered_json::parse(R"({"type": "text", "json_schema": {}})");
         }},
        {"unknown format type",
         [](ordered_json& b) { b["response_format"] = ordered_json::parse(R"({"type": "xml"})"); }},
        {"format not an object", [](ordered_json& b) { b["response_format"] = "json_object"; }},
        {"unknown model", [](ordered_json& b) { b["model"] = "gpt-4o"; }},
        {"model missing", [](ordered_json& b) { b.erase("model"); }},
        {"model not a text", [](ordered_json& b) { b["model"] = 5; }},
    };
    // A fresh copy for each case keeps changes from piling up. The message must equal
    // UNSUPPORTED_REQUEST_MESSAGE, so every shape refusal reads the same whichever rule failed.
    for (const ShapeCase& c : cases) {
        ordered_json body = valid_body();
        c.change(body);
        const auto [code, message] = refusal_of(request_for(common::spaced_dump(body)));
        EXPECT_EQ(code, "budget_unsupported") << c.why;
        EXPECT_EQ(message, UNSUPPORTED_REQUEST_MESSAGE) << c.why;
    }
}

TEST(RequestBounds, UnreadableBodiesAndOtherAddressesAreRefused) {
    const std::string ok = common::spaced_dump(valid_body());
    std::string invalid_utf8 = ok;
    // Replaces the first letter of the user text with the byte 0xFF, which never occurs in valid
    // UTF-8.
    invalid_utf8.replace(invalid_utf8.find("Kirjoita"), 1, "\xFF");
    std::string lone_surrogate = ok;
    // Inserts the JSON escape for a high surrogate with no low partner. The bytes are plain ASCII,
    // but the decoded text is not valid Unicode.
    lone_surrogate.replace(lone_surrogate.find("Kirjoita"), 1, "\\ud800");
    // Six hundred nested open brackets. The test needs only a budget_unsupported refusal here,
    // with no crash from the depth.
    std::string deep(600, '[');
    const std::vector<std::pair<const char*, PreparedRequest>> cases{
        {"invalid UTF-8", request_for(invalid_utf8)},
        {"a lone surrogate escape", request_for(lone_surrogate)},
        {"not JSON", request_for("{model")},
        {"a list", request_for("[]")},
        {"too deep", request_for(deep)},
        {"empty body", request_for("")},
        {"another host", request_for(ok, "https://api.example.com/v1/chat/completions")},
        {"plain http", request_for(ok, "http://api.openai.com/v1/chat/completions")},
        {"another path", request_for(ok, "https://api.openai.com/v1/responses")},
        {"a query", request_for(ok, ENDPOINT + "?x=1")},
    };
    for (const auto& [why, r] : cases) {
        EXPECT_EQ(refusal_of(r).first, "budget_unsupported") << why;
    }
    // The method and the guard's own endpoint are checked as well. A GET request, or a guard whose
    // endpoint is empty, refuses an otherwise good body.
    PreparedRequest get = request_for(ok);
    get.method = "GET";
    EXPECT_EQ(refusal_of(get).first, "budget_unsupported");
    EXPECT_EQ(refusal_of(request_for(ok), RequestGuard{"", encoding()}).first,
              "budget_unsupported");
    // Control case: the same body through the default guard is accepted, so each refusal above
    // comes from its one changed input.
    EXPECT_EQ(refusal_of(request_for(ok)).first, "");
}

TEST(RequestBounds, BoundaryValuesAreAccepted) {
    // Each case sits just inside a bound that EveryRefusedShapeRaisesTheUnsupportedError crosses.
    const std::vector<ShapeCase> cases{
        {"one message", [](ordered_json& b) { b["messages"] = {message("user", "")}; }},
        {"256 messages",
         [](ordered_json& b) {
             b["messages"] = ordered_json::array();
             // Alternating the assistant and developer roles shows that both are accepted, along
             // with the system and user roles of valid_body.
             for (int i = 0; i < 256; ++i)
                 b["messages"].push_back(message(i % 2 ? "assistant" : "developer", "x"));
         }},
        {"max_completion_tokens 1", [](ordered_json& b) { b["max_completion_tokens"] = 1; }},
        {"max_completion_tokens 16000",
         [](ordered_json& b) { b["max_completion_tokens"] = 16000; }},
        {"temperature 0", [](ordered_json& b) { b["temperature"] = 0; }},
        {"temperature 2", [](ordered_json& b) { b["temperature"] = 2.0; }},
        {"no temperature", [](ordered_json& b) { b.erase("temperature"); }},
        {"store false and the default tier",
         [](ordered_json& b) {
             b["store"] = false;
             b["service_tier"] = "default";
         }},
        {"every reasoning effort and verbosity",
         [](ordered_json& b) {
             b["reasoning_effort"] = "xhigh";
             b["verbosity"] = "low";
         }},
        {"json_object",
         [](ordered_json& b) {
             b["response_format"] = ordered_json::parse(R"({"type": "json_object"})");
         }},
        {"text",
         [](ordered_json& b) {
             b["response_format"] = ordered_json::parse(R"({"type": "text"})");
         }},
        {"schema without strict or description",
         [](ordered_json& b) {
             // strict and description are optional, while name and schema are required, as the
             // refused cases show.
             b["response_format"]["json_schema"].erase("strict");
             b["response_format"]["json_schema"].erase("description");
         }},
        {"every model of the rates", [](ordered_json& b) { b["model"] = "gpt-6.1-sol"; }},
    };
    for (const ShapeCase& c : cases) {
        ordered_json body = valid_body();
        c.change(body);
        EXPECT_EQ(refusal_of(request_for(common::spaced_dump(body))).first, "") << c.why;
    }
}

TEST(RequestBounds, ReEncodesWithTheDefaultTierAndNoStorage) {
    const std::string raw =
        "{\"model\":\"gpt-5.4-mini\",\n \"messages\":[{\"content\":\"Hei \\u00e4iti "
        "\xE2\x82\xAC\",\"role\":\"user\"}],"
        "\"temperature\":0.20,\"max_completion_tokens\":100}";
    const BoundedRequest b = bounded_request(request_for(raw), guard());
    // The re-encoding uses ", " and ": " separators and writes the escaped character as raw UTF-8.
    // It prints 0.20 as 0.2, keeps the member order, and adds service_tier default and store false
    // at the end.
    const std::string expected =
        "{\"model\": \"gpt-5.4-mini\", \"messages\": [{\"content\": \"Hei \xC3\xA4iti "
        "\xE2\x82\xAC\", \"role\": "
        "\"user\"}], \"temperature\": 0.2, \"max_completion_tokens\": 100, \"service_tier\": "
        "\"default\", "
        "\"store\": false}";
    EXPECT_EQ(b.encoded_body, expected);
    EXPECT_EQ(b.model, "gpt-5.4-mini");
    EXPECT_EQ(b.output_bound, 100);
    EXPECT_EQ(b.messages, 1u);
    // A small body gets no token estimate, so the input bound is the encoded byte count plus 16384
    // plus 64 for its one message.
    EXPECT_EQ(b.input_bound, static_cast<std::int64_t>(expected.size()) + 16384 + 64);
    EXPECT_EQ(b.estimate.kind, TokenBound::Kind::none);

    // Present members keep their place.
    const std::string in_place =
        R"({"store": false, "model": "gpt-5.4", "service_tier": "default", "messages": [{"role": "user", "content": "x"}], "max_completion_tokens": 5})";
    EXPECT_EQ(bounded_request(request_for(in_place), guard()).encoded_body, in_place);
}

// A body of exactly `bytes` encoded bytes with one user message of `unit` repeats.
std::string body_of_size(const char* model, std::size_t bytes, const std::string& unit) {
    // The frame already holds service_tier and store, so re-encoding adds nothing and the byte
    // size stays exactly the requested amount.
    ordered_json body;
    body["model"] = model;
    body["messages"] = {message("user", "")};
    body["max_completion_tokens"] = 1000;
    body["service_tier"] = "default";
    body["store"] = false;
    const std::size_t frame = common::spaced_dump(body).size();
    std::string content;
    while (frame + content.size() + unit.size() <= bytes) content += unit;
    content += std::string(bytes - frame - content.size(), 'x');
    body["messages"][0]["content"] = content;
    std::string text = common::spaced_dump(body);
    EXPECT_EQ(text.size(), bytes);
    return text;
}

TEST(RequestBounds, LargeBodiesAreBoundedByTheirTokensOrRefused) {
    const std::string too_large = INPUT_TOO_LARGE_MESSAGE;
    // 240000 bytes and one message: the byte bound is 256448.
    const std::string prose_unit = "Arvioinnin tavoitteena oli selvittää hankkeen vaikutukset. ";
    // No estimate exists for gpt-6.1-sol, so its byte bound stands. The request is refused with
    // the input-too-large code and INPUT_TOO_LARGE_MESSAGE.
    const std::string sol = body_of_size("gpt-6.1-sol", 240000, prose_unit);
    EXPECT_EQ(refusal_of(request_for(sol)),
              std::make_pair(std::string("budget_input_too_large"), too_large));

    // For gpt-5.4 the token estimate decides: twice the count plus the margin.
    const std::string prose = body_of_size("gpt-5.4", 240000, prose_unit);
    const BoundedRequest b = bounded_request(request_for(prose), guard());
    ASSERT_EQ(b.estimate.kind, TokenBound::Kind::counted);
    // The 16448 here is the one-message margin, 16384 + 64. The counted bound is used because it
    // comes out below the byte bound.
    EXPECT_EQ(b.input_bound, 2 * encoding()->count(prose).tokens + 16448);
    EXPECT_LT(b.input_bound, 256448);

    // Without the verified encoding the same body is refused.
    EXPECT_EQ(refusal_of(request_for(prose), guard(nullptr)).first, "budget_input_too_large");

    // Dense text: " x" is one token per two bytes, so twice the count passes the limit.
    const std::string dense = body_of_size("gpt-5.4-mini", 240000, " x");
    EXPECT_EQ(refusal_of(request_for(dense)).first, "budget_input_too_large");
    // Given a ceiling of 250000 - 16448, the estimate itself reports above_ceiling for the dense
    // body, so the refusal comes from the estimate and not from a failed count.
    EXPECT_EQ(large_request_token_bound("gpt-5.4-mini", dense, encoding(), 250000 - 16448).kind,
              TokenBound::Kind::above_ceiling);

    // Over 2000000 bytes no estimate is made at all.
    const std::string huge = body_of_size("gpt-5.4", 2000001, prose_unit);
    EXPECT_EQ(large_request_token_bound("gpt-5.4", huge, encoding()).kind, TokenBound::Kind::none);
    EXPECT_EQ(refusal_of(request_for(huge)).first, "budget_input_too_large");
    // The size cut-off is inclusive: exactly 2000000 bytes is still counted, while one byte more
    // gives none.
    const std::string at_limit = body_of_size("gpt-5.4", 2000000, prose_unit);
    EXPECT_EQ(large_request_token_bound("gpt-5.4", at_limit, encoding()).kind,
              TokenBound::Kind::counted);
}

TEST(RequestBounds, TokenEstimateOnlyForTheMappedModels) {
    // A short text well under any size threshold still gets an estimate. The bound is exactly
    // twice the token count, and large_request_token_bound adds no margin itself.
    const std::string text = "{\"messages\": \"Hei maailma\"}";
    const TokenBound counted = large_request_token_bound("gpt-5.4", text, encoding());
    ASSERT_EQ(counted.kind, TokenBound::Kind::counted);
    EXPECT_EQ(counted.bound, 2 * encoding()->count(text).tokens);
    EXPECT_EQ(large_request_token_bound("gpt-5.4-mini", text, encoding()).kind,
              TokenBound::Kind::counted);
    EXPECT_EQ(large_request_token_bound("gpt-6.1-sol", text, encoding()).kind,
              TokenBound::Kind::none);
    // A missing encoding, or text that is not valid UTF-8 such as a lone 0xFF byte, gives no
    // estimate instead of an error.
    EXPECT_EQ(large_request_token_bound("gpt-5.4", text, nullptr).kind, TokenBound::Kind::none);
    EXPECT_EQ(large_request_token_bound("gpt-5.4", "\xFF", encoding()).kind,
              TokenBound::Kind::none);
}

// The money invariant: whatever the body holds, the input bound is at least
// the body's real token count plus the margin, so the reservation covers the
// prompt; and what is returned is exactly what is sent.
TEST(RequestBounds, InputBoundNeverUnderCountsGeneratedBodies) {
    // The atoms mix multi-byte letters, CJK and emoji, characters that JSON escapes, a
    // special-token spelling, whitespace, a no-break space and a combining mark. This makes bytes
    // per token vary widely across the generated bodies.
    const std::vector<std::string> atoms{"a",
                                         "ä",
                                         "Ä",
                                         " ",
                                         "\n",
                                         "1",
                                         "!",
                                         "\u4E2D",
                                         "\U0001F600",
                                         "\"",
                                         "\\",
                                         "\t",
                                         "<|endoftext|>",
                                         "ssa",
                                         " x",
                                         "\u00A0",
                                         "\u0301"};
    const std::vector<const char*> models{"gpt-5.4", "gpt-5.4-mini", "gpt-6.1-sol"};
    // The fixed seed repeats the same 40 rounds every run, so a failure can be reproduced.
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        ordered_json body;
        body["model"] = models[rng() % models.size()];
        body["messages"] = ordered_json::array();
        const int count = 1 + static_cast<int>(rng() % 5);
        // Some rounds are large enough to need the estimate.
        const std::size_t length = round % 4 == 0 ? 50000 + rng() % 50000 : rng() % 2000;
        for (int m = 0; m < count; ++m) {
            std::string content;
            while (content.size() < length) content += atoms[rng() % atoms.size()];
            body["messages"].push_back(message("user", content));
        }
        body["max_completion_tokens"] = 1 + static_cast<int>(rng() % 16000);
        const std::string raw = common::spaced_dump(body, rng() % 2 == 0);
        try {
            const BoundedRequest b = bounded_request(request_for(raw), guard());
            // The margin is 16384 plus 64 per message, the same formula as the byte bound. Tokens
            // are counted on encoded_body, the bytes actually sent.
            const std::int64_t margin = 16384 + 64 * count;
            const std::int64_t tokens = encoding()->count(b.encoded_body).tokens;
            EXPECT_GE(b.input_bound, tokens + margin);
            EXPECT_LE(b.input_bound, MAX_INPUT_TOKENS);
            // The output bound is the requested max_completion_tokens unchanged. The messages must
            // come back equal as JSON values after re-encoding.
            EXPECT_EQ(b.output_bound, body["max_completion_tokens"].get<std::int64_t>());
            auto sent = common::parse_ordered_json(b.encoded_body);
            ASSERT_TRUE(sent.ok());
            EXPECT_EQ((*sent)["messages"], body["messages"]);
            EXPECT_EQ((*sent)["service_tier"], "default");
            EXPECT_EQ((*sent)["store"], false);
        } catch (const BudgetError& e) {
            // Refused only when the bound really passes the limit.
            EXPECT_EQ(e.code(), "budget_input_too_large");
            // Rebuilds the bytes that would have been sent by adding the two appended members. The
            // byte bound must then pass MAX_INPUT_TOKENS, and for models with an estimate the
            // doubled count plus margin must pass it too, so a refusal only happens when both ways
            // of bounding fail.
            ordered_json sent = body;
            sent["service_tier"] = "default";
            sent["store"] = false;
            const std::string bytes = common::spaced_dump(sent);
            const std::int64_t margin = 16384 + 64 * count;
            EXPECT_GT(static_cast<std::int64_t>(bytes.size()) + margin, MAX_INPUT_TOKENS);
            if (body["model"] != "gpt-6.1-sol") {
                EXPECT_GT(2 * encoding()->count(bytes).tokens + margin, MAX_INPUT_TOKENS);
            }
        }
    }
}

}  // namespace
}  // namespace veltrani::budget
