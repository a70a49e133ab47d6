/*
 * Checks how chat-completion outcomes become answers or user-facing error texts. read_json_answer
 * and read_text_answer take an HttpsOutcome plus a caller name, a timeout for the time-out message
 * and an API key to mask, and return a value or text, an error and a finish reason. For JSON
 * answers, decode and HTTP failures are also written to timestamped raw log files with mode 0600
 * under the context's outputs directory when raw logs are on, and certificate failures print one
 * diagnostic line. Helpers build outcomes and answer bodies directly, so no network is used.
 */
#include "service/transport/chat_exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "common/files.h"
#include "service/transport/analysis_dispatch.h"
#include "support/temp_dir.h"

namespace veltrani::service {
namespace {

namespace fs = std::filesystem;
using common::ordered_json;
using Kind = HttpsOutcome::Kind;

// A refusal made before anything was sent passes through unchanged.
constexpr const char* REFUSED_TEXT = "Pyyntöä ei lähetetty.";

// A successful 200 outcome carrying the given body unchanged.
HttpsOutcome ok_outcome(std::string body) {
    HttpsOutcome o;
    o.kind = Kind::ok;
    o.http_status = 200;
    o.body = std::move(body);
    return o;
}

// Outcomes for the failure kinds; reason is left empty, and tests set it where the message uses
// it.
HttpsOutcome failure(Kind kind, std::string text, long status = 0, std::string body = "") {
    HttpsOutcome o;
    o.kind = kind;
    o.error_text = std::move(text);
    o.http_status = status;
    o.body = std::move(body);
    return o;
}

// The choices go in as a list: a braced single value would not make one.
std::string answer_with(const std::vector<ordered_json>& choices) {
    ordered_json list = ordered_json::array();
    for (const auto& c : choices) list.push_back(c);
    // dump() gives compact JSON, which the readers parse back.
    ordered_json answer;
    answer["choices"] = list;
    return answer.dump();
}

// Content is any JSON value, so tests can pass null or non-string content.
ordered_json choice(const ordered_json& content, const char* finish = "stop") {
    return {{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", finish}};
}

// Names of the raw logs in `dir` (no temporary files may stay behind).
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    // With an error code, a missing directory yields an empty list instead of throwing, which the
    // cases that expect no logs rely on.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    // Sorted so tests can index by name; "httperror" sorts before "jsondecode".
    std::sort(names.begin(), names.end());
    return names;
}

class ChatExchangeTest : public ::testing::Test {
  protected:
    // The endpoint is never contacted here. The non-ASCII capath lets the diagnostic test check
    // that the trust object is printed without escapes.
    ChatExchangeTest() {
        context.endpoint = "https://127.0.0.1:1/v1/chat/completions";
        context.trust = {{"source", "environment"}, {"cafile", "/tmp/ca.pem"}, {"capath", "ä"}};
        context.raw_logs_enabled = true;
        context.outputs_base_dir = dir.path() / "outputs";
    }
    testing::TempDir dir;
    TransportContext context;
};

// Only a string content in the first element of an array of choices is used; every other shape,
// including an object keyed "0", null or a number, yields "".
TEST_F(ChatExchangeTest, AnswerTextIsFirstChoiceContentOrEmpty) {
    const struct {
        const char* response;
        const char* text;
    } cases[] = {
        {R"({"choices": [{"message": {"content": "hei"}}, {"message": {"content": "toinen"}}]})",
         "hei"},
        {R"({"choices": []})", ""},
        {R"({"choices": {"0": {"message": {"content": "x"}}}})", ""},
        {R"({"choices": [{"message": {"content": null}}]})", ""},
        {R"({"choices": [{"message": {"content": 5}}]})", ""},
        {R"({"choices": [{"message": "x"}]})", ""},
        {R"({"choices": [{}]})", ""},
        {R"({"choices": ["x"]})", ""},
        {R"({})", ""},
        {R"([1, 2])", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_chat_content(ordered_json::parse(c.response)), c.text) << c.response;
    }
}

// A table of outcomes with the dumped value, error, finish reason, log suffix and exact logged
// text each should give. Success and empty-answer cases log nothing; decode and HTTP failures log
// the raw body; time-outs, connection errors and refusals only produce an error.
TEST_F(ChatExchangeTest, JsonAnswersAndTheirFailureTexts) {
    const std::string bad_content = answer_with({choice("{\"a\": ", "length")});
    const struct {
        const char* name;
        HttpsOutcome outcome;
        std::optional<std::string> value;  // dumped
        std::optional<std::string> error;
        std::optional<std::string> finish;
        std::optional<std::string> raw_log;  // suffix written, with the logged text
        std::string logged = "";
    } cases[] = {
        {"answer", ok_outcome(answer_with({choice("{\"b\": 1}")})), "{\"b\":1}", std::nullopt,
         "stop", std::nullopt},
        {"no choices", ok_outcome(answer_with({})), std::nullopt, EMPTY_ANSWER_TEXT, std::nullopt,
         std::nullopt},
        {"null content", ok_outcome(answer_with({choice(nullptr, "content_filter")})), std::nullopt,
         EMPTY_ANSWER_TEXT, "content_filter", std::nullopt},
        {"content not JSON", ok_outcome(bad_content), std::nullopt,
         "OpenAI JSONDecodeError: Invalid JSON.", "length", "analysis_jsondecode", bad_content},
        {"response not JSON", ok_outcome("<html>"), std::nullopt,
         "OpenAI JSONDecodeError: Invalid JSON.", std::nullopt, "analysis_jsondecode", "<html>"},
        {"response not UTF-8", ok_outcome("{\"x\": \"\xff\"}"), std::nullopt,
         "OpenAI JSONDecodeError: the response is not valid UTF-8", std::nullopt,
         "analysis_jsondecode", "{\"x\": \"\xff\"}"},
        {"401 with JSON body",
         failure(Kind::http_error, "", 401, R"({"error": {"code": "invalid_api_key"}})"),
         std::nullopt, R"(OpenAI HTTPError: {"error": {"code": "invalid_api_key"}})", std::nullopt,
         "analysis_httperror", R"({"error": {"code": "invalid_api_key"}})"},
        {"302 without a body", failure(Kind::http_error, "", 302, ""), std::nullopt,
         "OpenAI HTTPError: HTTP Error 302: Found", std::nullopt, "analysis_httperror", ""},
        {"502 with bytes that are not UTF-8", failure(Kind::http_error, "", 502, "\xfe\xff"),
         std::nullopt, "OpenAI HTTPError: HTTP Error 502: Bad Gateway", std::nullopt,
         "analysis_httperror", "\xfe\xff"},
        {"time-out", failure(Kind::timeout, "Operation timed out"), std::nullopt,
         "OpenAI aikakatkaisu: vastaus kesti yli 360 sekuntia. Yritä uudelleen tai rajaa "
         "aineistoa.",
         std::nullopt, std::nullopt},
        {"refused connection", failure(Kind::url_error, "Failed to connect to 127.0.0.1 port 1"),
         std::nullopt, "OpenAI URLError: Failed to connect to 127.0.0.1 port 1", std::nullopt,
         std::nullopt},
        {"refused before sending", failure(Kind::refused, REFUSED_TEXT), std::nullopt, REFUSED_TEXT,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clearing the directory makes each case see only its own log.
        fs::remove_all(context.outputs_base_dir);
        HttpsOutcome outcome = c.outcome;
        // failure() sets no reason; the HTTP error text falls back to "HTTP Error <status>:
        // <reason>" when the body is empty or not UTF-8, so these cases need one.
        if (outcome.http_status == 302) outcome.reason = "Found";
        if (outcome.http_status == 502) outcome.reason = "Bad Gateway";
        // Caller name, timeout seconds shown in the time-out text, and the key to mask.
        const JsonAnswer answer = read_json_answer(outcome, {"analysis", 360, "sk-k"}, context);
        EXPECT_EQ(answer.value ? std::optional(answer.value->dump()) : std::nullopt, c.value)
            << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
        EXPECT_EQ(answer.finish_reason, c.finish) << c.name;
        const auto logs = files_in(context.outputs_base_dir);
        if (!c.raw_log) {
            EXPECT_TRUE(logs.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(logs.size(), 1u) << c.name;
        // rfind at position 0 is a prefix test: the name starts with openai_raw_, the caller and
        // the failure kind.
        EXPECT_EQ(logs[0].rfind("openai_raw_" + *c.raw_log + "_", 0), 0u) << logs[0];
        // The length matches an eight-digit date and six-digit time stamp plus ".txt", so nothing
        // else is appended.
        EXPECT_EQ(logs[0].size(),
                  std::string("openai_raw_" + *c.raw_log + "_YYYYMMDD_HHMMSS.txt").size());
        EXPECT_EQ(common::read_file(context.outputs_base_dir / logs[0]), c.logged) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat((context.outputs_base_dir / logs[0]).c_str(), &st), 0);
        // Raw logs are readable only by their owner.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
}

TEST_F(ChatExchangeTest, TableCallersUseTheirOwnLogNamesAndTimeOutText) {
    const JsonAnswer timed_out =
        read_json_answer(failure(Kind::timeout, "x"), {"tables", 240, ""}, context);
    EXPECT_EQ(timed_out.error,
              "OpenAI aikakatkaisu: taulukoiden muodostus kesti yli 240 sekuntia.");
    EXPECT_EQ(timeout_message("analysis", 2.5),
              "OpenAI aikakatkaisu: vastaus kesti yli 2.5 sekuntia. Yritä uudelleen tai rajaa "
              "aineistoa.");
    (void)read_json_answer(ok_outcome("nope"), {"tables", 240, ""}, context);
    (void)read_json_answer(failure(Kind::http_error, "", 500, "e"), {"tables", 240, ""}, context);
    const auto logs = files_in(context.outputs_base_dir);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("openai_raw_tables_httperror_", 0), 0u);
    EXPECT_EQ(logs[1].rfind("openai_raw_tables_jsondecode_", 0), 0u);
}

// Text answers trim whitespace and reject the whole answer when any choice, not only the first,
// ended with a reason other than "stop"; text that is blank after trimming counts as empty. Unlike
// JSON answers, they write no raw log even with logs enabled.
TEST_F(ChatExchangeTest, TextAnswersCheckEveryChoiceAndNeverLog) {
    const struct {
        const char* name;
        HttpsOutcome outcome;
        std::optional<std::string> text;
        std::optional<std::string> error;
    } cases[] = {
        {"trimmed", ok_outcome(answer_with({choice("  Teksti.\n")})), "Teksti.", std::nullopt},
        {"second choice cut", ok_outcome(answer_with({choice("Valmis."), choice("Kes", "length")})),
         std::nullopt, INCOMPLETE_ANSWER_TEXT},
        {"filtered", ok_outcome(answer_with({choice("x", "content_filter")})), std::nullopt,
         INCOMPLETE_ANSWER_TEXT},
        {"blank", ok_outcome(answer_with({choice(" \n ")})), std::nullopt, EMPTY_ANSWER_TEXT},
        {"no choices", ok_outcome(answer_with({})), std::nullopt, EMPTY_ANSWER_TEXT},
        {"not JSON", ok_outcome("oops"), std::nullopt, "OpenAI JSONDecodeError: Invalid JSON."},
        {"HTTP error", failure(Kind::http_error, "", 429, "{\"error\": \"rate\"}"), std::nullopt,
         "OpenAI HTTPError: {\"error\": \"rate\"}"},
    };
    for (const auto& c : cases) {
        const TextAnswer answer = read_text_answer(c.outcome, {"analysis", 60, ""}, context);
        EXPECT_EQ(answer.text, c.text) << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
    }
    EXPECT_TRUE(files_in(context.outputs_base_dir).empty());
}

// A certificate failure is recognised by the verification_failed flag or by its text; it gives
// TLS_FAILURE_TEXT and prints one stdout line holding the detail and the trust settings. An
// unreadable CA file or a protocol error stays an ordinary URL error with no output.
TEST_F(ChatExchangeTest, CertificateFailuresGiveTheFinnishTextAndOneDiagnosticLine) {
    const struct {
        const char* name;
        HttpsOutcome outcome;
        bool tls;
    } cases[] = {
        {"code 60 host mismatch",
         [] {
             auto o =
                 failure(Kind::url_error,
                         "SSL: no alternative certificate subject name matches target host name");
             o.verification_failed = true;
             return o;
         }(),
         true},
        {"issuer text",
         failure(Kind::url_error,
                 "SSL certificate problem: unable to get local issuer certificate"),
         true},
        {"python-style text",
         failure(Kind::url_error, "[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed"),
         true},
        {"unreadable CA file", failure(Kind::url_error, "error setting certificate file: /x.pem"),
         false},
        {"handshake",
         failure(Kind::url_error,
                 "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number"),
         false},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        // Stdout is captured around this one call so the printed line can be compared exactly.
        const JsonAnswer answer = read_json_answer(c.outcome, {"analysis", 60, ""}, context);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.tls) {
            EXPECT_EQ(answer.error, TLS_FAILURE_TEXT) << c.name;
            ordered_json expected;
            expected["detail"] = c.outcome.error_text;
            expected["trust"] = context.trust;
            EXPECT_EQ(out,
                      "OpenAI SSL verification failed: " + common::spaced_dump(expected) + "\n")
                << c.name;
            EXPECT_NE(out.find("\"capath\": \"ä\""), std::string::npos)
                << "non-ASCII is written as it is";
        } else {
            EXPECT_EQ(answer.error, "OpenAI URLError: " + c.outcome.error_text) << c.name;
            EXPECT_EQ(out, "") << c.name;
        }
    }
}

// The key is replaced by *** wherever it appears: in an echoed HTTP body, in a body that fails to
// decode, and in a connection error text. Only the first two write logs, so two files are
// expected.
TEST_F(ChatExchangeTest, TheKeyNeverReachesErrorTextsOrRawLogs) {
    const std::string key = "sk-proj-AbC123";
    const std::string echoed = "{\"error\": \"Bearer " + key + " is wrong; key=" + key + "\"}";
    const JsonAnswer http = read_json_answer(failure(Kind::http_error, "", 401, echoed),
                                             {"analysis", 60, key}, context);
    const JsonAnswer decode =
        read_json_answer(ok_outcome("not json " + key), {"analysis", 60, key}, context);
    const JsonAnswer url = read_json_answer(failure(Kind::url_error, "proxy said " + key),
                                            {"analysis", 60, key}, context);
    for (const auto* answer : {&http, &decode, &url}) {
        ASSERT_TRUE(answer->error);
        EXPECT_EQ(answer->error->find(key), std::string::npos) << *answer->error;
    }
    // Both occurrences are masked, including the one after "Bearer ".
    EXPECT_EQ(*http.error, "OpenAI HTTPError: {\"error\": \"Bearer *** is wrong; key=***\"}");
    const auto logs = files_in(context.outputs_base_dir);
    ASSERT_EQ(logs.size(), 2u);
    for (const auto& name : logs) {
        const auto text = common::read_file(context.outputs_base_dir / name);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find(key), std::string::npos) << name;
        EXPECT_NE(text->find("***"), std::string::npos) << name;
    }
}

// With logs off, the outputs directory is not even created.
TEST_F(ChatExchangeTest, RawLogsAreSkippedWhenOffOrUnwritable) {
    context.raw_logs_enabled = false;
    (void)read_json_answer(ok_outcome("x"), {"analysis", 60, ""}, context);
    EXPECT_FALSE(fs::exists(context.outputs_base_dir));

    context.raw_logs_enabled = true;
    // The outputs path now names a regular file, so the log cannot be written; the answer's error
    // must still be the usual decode text.
    context.outputs_base_dir = dir.path() / "a_file";
    ASSERT_TRUE(common::read_file(testing::write_file(context.outputs_base_dir, "x")));
    const JsonAnswer answer = read_json_answer(ok_outcome("x"), {"analysis", 60, ""}, context);
    EXPECT_EQ(answer.error, "OpenAI JSONDecodeError: Invalid JSON.");
}

// Eight threads log 1 MiB texts of different letters under the same name within the same second.
// At most two files may result, none with .tmp in its name, and each must equal one writer's whole
// text, never a mix.
TEST_F(ChatExchangeTest, ConcurrentLogsOfOneSecondLeaveOneWholeFile) {
    constexpr int N = 8;
    std::vector<std::string> texts;
    for (int i = 0; i < N; ++i) texts.emplace_back(1 << 20, static_cast<char>('a' + i));
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        threads.emplace_back(
            [&, i] { log_openai_raw_response(texts[i], "analysis_jsondecode", context); });
    }
    for (auto& t : threads) t.join();
    const auto logs = files_in(context.outputs_base_dir);
    ASSERT_GE(logs.size(), 1u);
    ASSERT_LE(logs.size(), 2u);  // the writers may straddle a second boundary
    for (const auto& name : logs) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        const auto text = common::read_file(context.outputs_base_dir / name);
        ASSERT_TRUE(text);
        EXPECT_NE(std::find(texts.begin(), texts.end(), *text), texts.end()) << "a mixed file";
    }
}

TEST_F(ChatExchangeTest, RequestBodiesEscapeNonAscii) {
    const ordered_json body = {{"model", "m"},
                               {"messages", {{{"role", "user"}, {"content", "Äänestys €"}}}}};
    EXPECT_EQ(
        encode_request_body(body),
        R"({"model": "m", "messages": [{"role": "user", "content": "\u00c4\u00e4nestys \u20ac"}]})");
}

}  // namespace
}  // namespace veltrani::service
