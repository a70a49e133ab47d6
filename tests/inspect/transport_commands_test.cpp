// End to end: `veltrani_inspect send` against the project's TLS test peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/json.h"
#include "support/inspect_run.h"
#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

namespace veltrani::inspect {
namespace {

namespace fs = std::filesystem;
using common::ordered_json;
using testing::PeerReply;
using testing::TlsTestPeer;

using Outcome = testing::InspectRun;

// Prepends the send subcommand, so each test passes only its options.
Outcome run_inspect(std::vector<std::string> args, const std::string& input,
                    std::map<std::string, std::string> env) {
    args.insert(args.begin(), "send");
    return testing::run_inspect(args, input, std::move(env));
}

class SendCommandTest : public ::testing::Test {
  protected:
    // Two separate PKIs are built once for the suite. The command trusts only pki through
    // SSL_CERT_FILE, so a peer using other fails verification.
    static void SetUpTestSuite() {
        dir = new testing::TempDir();
        pki = new testing::TestPki(testing::make_test_pki(dir->path() / "pki"));
        other = new testing::TestPki(
            testing::make_test_pki(dir->path() / "other", {"Other CA", 120, 3650}));
    }
    // Deleted in reverse order of creation; both PKIs live under dir.
    static void TearDownTestSuite() {
        delete other;
        delete pki;
        delete dir;
    }
    // The base URL points at the peer, only pki's CA is trusted, the key is a known value, and raw
    // debug logs are off.
    std::map<std::string, std::string> env_for(const TlsTestPeer& peer) {
        return {{"OPENAI_BASE_URL", peer.url("/v1")},
                {"SSL_CERT_FILE", pki->ca_pem.string()},
                {"OPENAI_API_KEY", key},
                {"QUINDORA_OPENAI_RAW_DEBUG_LOGS", "off"}};
    }
    static inline testing::TempDir* dir = nullptr;
    static inline testing::TestPki* pki = nullptr;
    static inline testing::TestPki* other = nullptr;
    // The key must appear in the Authorization header, and in no output the command prints.
    const std::string key = "sk-inspect-777";
    // The user message contains non-ASCII text, so the escaping of the sent body is checked.
    const std::string body =
        R"({"model": "gpt-5.4", "messages": [{"role": "system", "content": "Ole lyhyt."}, )"
        R"({"role": "user", "content": "Sano ää"}]})";
};

TEST_F(SendCommandTest, SendsTheBodyOnceAndPrintsTheAnswer) {
    TlsTestPeer peer(*pki);
    PeerReply reply;
    reply.body = testing::chat_completion_json("{\"vastaus\": \"hyvä\"}");
    peer.set_default(reply);
    // The default mode parses the reply content as JSON, so the object comes back nested, not as a
    // string.
    const Outcome run = run_inspect({}, body, env_for(peer));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "{\"ok\": true, \"http_status\": 200, \"content\": {\"vastaus\": \"hyvä\"}, "
              "\"finish_reason\": \"stop\"}\n");
    // Exactly one request reaches the peer on success.
    ASSERT_EQ(peer.request_count(), 1u);
    const auto request = peer.requests()[0];
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + key);
    // Non-ASCII goes escaped, in the spaced layout.
    EXPECT_EQ(request.body,
              R"({"model": "gpt-5.4", "messages": [{"role": "system", "content": "Ole lyhyt."}, )"
              R"({"role": "user", "content": "Sano \u00e4\u00e4"}]})");
}

TEST_F(SendCommandTest, TextModeParallelCopiesAndFailures) {
    TlsTestPeer peer(*pki);
    PeerReply reply;
    reply.body = testing::chat_completion_json("  Hei.\n");
    peer.set_default(reply);
    // --parallel 3 sends three copies over three separate connections; text mode trims the content
    // "  Hei.\n" to "Hei.".
    const Outcome parallel =
        run_inspect({"--mode", "text", "--parallel", "3"}, body, env_for(peer));
    ASSERT_EQ(parallel.status, 0) << parallel.out << parallel.err;
    const auto list = ordered_json::parse(parallel.out);
    ASSERT_EQ(list.size(), 3u);
    for (const auto& item : list) EXPECT_EQ(item["content"], "Hei.");
    EXPECT_EQ(peer.connection_count(), 3u);

    // The error body echoes the key back.
    PeerReply echo{401, "Unauthorized", "application/json", "{\"error\": \"bad key " + key + "\"}"};
    peer.set_default(echo);
    const Outcome denied = run_inspect({}, body, env_for(peer));
    EXPECT_EQ(denied.status, 1);
    // The echoed key is replaced with *** on stdout, and stderr does not contain it.
    EXPECT_EQ(denied.out,
              "{\"error\": \"OpenAI HTTPError: {\\\"error\\\": \\\"bad key ***\\\"}\"}\n");
    EXPECT_EQ(denied.err.find(key), std::string::npos);

    PeerReply slow;
    // A 3000 ms delay against a one-second timeout; the tables caller puts table construction in
    // the message.
    slow.delay_ms = 3000;
    peer.set_default(slow);
    const Outcome timed_out =
        run_inspect({"--timeout", "1", "--caller", "tables"}, body, env_for(peer));
    EXPECT_EQ(timed_out.status, 1);
    EXPECT_EQ(
        timed_out.out,
        "{\"error\": \"OpenAI aikakatkaisu: taulukoiden muodostus kesti yli 1 sekuntia.\"}\n");
}

TEST_F(SendCommandTest, AnUntrustedPeerGivesTheTlsTextAndTheDiagnosticLine) {
    // The peer's certificate comes from the untrusted CA, so no request is ever sent.
    TlsTestPeer peer(*other);
    const Outcome run = run_inspect({}, body, env_for(peer));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.out,
        "{\"error\": \"OpenAI SSL-virhe: yhteyttä ei voitu varmentaa tällä koneella. Tarkista "
        "käyttöjärjestelmän tai organisaation juurisertifikaatit.\"}\n");
    // stderr starts with an English diagnostic line carrying a JSON detail that names environment
    // as the trust source.
    EXPECT_EQ(run.err.rfind("OpenAI SSL verification failed: {\"detail\": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\"source\": \"environment\""), std::string::npos) << run.err;
    EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(SendCommandTest, UsageErrorsSendNothing) {
    TlsTestPeer peer(*pki);
    auto bad_base = env_for(peer);
    // A plain http base URL is refused as a usage error.
    bad_base["OPENAI_BASE_URL"] = "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1";
    // Unknown mode, zero or non-numeric timeout, parallel 0 or 65, an unknown phase, a body that
    // is not JSON or not an object, and an http base URL: each must exit 2 with empty stdout.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::map<std::string, std::string> env;
    } cases[] = {
        {{"--mode", "xml"}, body, env_for(peer)},
        {{"--timeout", "0"}, body, env_for(peer)},
        {{"--timeout", "abc"}, body, env_for(peer)},
        {{"--parallel", "0"}, body, env_for(peer)},
        {{"--parallel", "65"}, body, env_for(peer)},
        {{"--phase", "draft"}, body, env_for(peer)},
        {{}, "not json", env_for(peer)},
        {{}, "[1]", env_for(peer)},
        {{}, body, bad_base},
    };
    for (const auto& c : cases) {
        const Outcome run = run_inspect(c.args, c.input, c.env);
        EXPECT_EQ(run.status, 2) << c.input << " " << run.err;
        EXPECT_EQ(run.out, "");
    }
    // None of the cases opened even a connection to the peer.
    EXPECT_EQ(peer.connection_count(), 0u);
}

}  // namespace
}  // namespace veltrani::inspect
