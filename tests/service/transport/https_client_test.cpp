#include "service/transport/https_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

namespace veltrani::service {
namespace {

using testing::PeerReply;
using testing::TlsTestPeer;
using Kind = HttpsOutcome::Kind;

// One test CA for the whole program (key generation is the slow part), a
// second unrelated CA, and a server certificate that has expired.
struct Pkis {
    testing::TempDir dir;
    testing::TestPki main = testing::make_test_pki(dir.path() / "main");
    testing::TestPki other =
        testing::make_test_pki(dir.path() / "other", {"Other Test CA", 120, 3650});
    testing::TestPki expired =
        testing::make_test_pki(dir.path() / "expired", {"Expired Test CA", 120, -1});
};

const Pkis& pkis() {
    static const Pkis* p = new Pkis();  // lives for the program; the directory is temporary
    return *p;
}

common::ordered_json trust_of(const std::string& source, const std::string& cafile,
                              const std::string& capath = "") {
    return {{"source", source},    {"trust_store_error", ""}, {"ca_bundle_error", ""},
            {"cafile", cafile},    {"capath", capath},        {"openssl_cafile", ""},
            {"openssl_capath", ""}};
}

common::ordered_json test_trust() { return trust_of("environment", pkis().main.ca_pem.string()); }

HttpsOutcome post(const std::string& url, const std::string& body = "{}",
                  std::string_view key = "sk-test", double timeout = 10,
                  const common::ordered_json& trust = test_trust()) {
    HttpsRequest request;
    request.url = url;
    request.api_key = key;
    request.body = body;
    request.timeout_seconds = timeout;
    return open_https_url(request, trust);
}

TEST(HttpsClientTest, PostsOnceWithBearerKeyJsonTypeAndTheBodyBytesUnchanged) {
    TlsTestPeer peer(pkis().main);
    // Large enough that a client waiting for "100 Continue" would show it.
    std::string body =
        "{\"model\": \"m\", \"messages\": \"" + std::string(2 << 20, 'a') + "\\u00e4\"}";
    const HttpsOutcome outcome = post(peer.url(), body, "  sk-test-key \t");
    ASSERT_EQ(outcome.kind, Kind::ok) << outcome.error_text;
    EXPECT_EQ(outcome.http_status, 200);
    EXPECT_EQ(outcome.body, testing::chat_completion_json("ok"));
    ASSERT_EQ(peer.request_count(), 1u);
    EXPECT_EQ(peer.connection_count(), 1u);
    const auto request = peer.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("Expect"));
    EXPECT_EQ(request.body, body);
}

TEST(HttpsClientTest, TheTrustRecordDecidesWhatIsTrustedOnEveryRequest) {
    const std::string ca = pkis().main.ca_pem.string();
    const std::string ca_dir = pkis().main.ca_dir.string();
    const std::string other = pkis().other.ca_pem.string();
    const struct {
        const char* name;
        common::ordered_json trust;
        bool verifies;
    } cases[] = {
        {"environment file", trust_of("environment", ca), true},
        {"environment directory only", trust_of("environment", "", ca_dir), true},
        {"environment, another CA", trust_of("environment", other), false},
        {"bundle file", trust_of("ca_bundle", ca), true},
        // A bundle is exactly its file: a directory in the record is not trusted.
        {"bundle of another CA beside a trusting directory", trust_of("ca_bundle", other, ca_dir),
         false},
        {"operating-system store",
         trust_of("os_trust_store", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"), false},
        {"library default", trust_of("system-default", ""), false},
    };
    TlsTestPeer peer(pkis().main);
    for (const auto& c : cases) {
        const HttpsOutcome outcome = post(peer.url(), "{}", "sk-test", 10, c.trust);
        if (c.verifies) {
            EXPECT_EQ(outcome.kind, Kind::ok) << c.name << ": " << outcome.error_text;
        } else {
            EXPECT_EQ(outcome.kind, Kind::url_error) << c.name;
            EXPECT_EQ(outcome.curl_code, CURLE_PEER_FAILED_VERIFICATION)
                << c.name << ": " << outcome.error_text;
            EXPECT_TRUE(outcome.verification_failed) << c.name;
        }
    }
}

TEST(HttpsClientTest, EveryCertificateFailureIsAVerificationFailureAndNothingIsSent) {
    TlsTestPeer unknown_ca(pkis().other);
    TlsTestPeer expired(pkis().expired);
    // Its certificate names 127.0.0.1, ::1 and localhost only.
    TlsTestPeer wrong_host(pkis().main, {"127.0.0.2", true});
    const struct {
        const char* name;
        TlsTestPeer* peer;
        common::ordered_json trust;
    } cases[] = {
        {"unknown CA", &unknown_ca, test_trust()},
        {"expired certificate", &expired, trust_of("environment", pkis().expired.ca_pem.string())},
        {"host name mismatch", &wrong_host, test_trust()},
    };
    for (const auto& c : cases) {
        const HttpsOutcome outcome = post(c.peer->url(), "{}", "sk-test", 10, c.trust);
        EXPECT_EQ(outcome.kind, Kind::url_error) << c.name;
        EXPECT_EQ(outcome.curl_code, CURLE_PEER_FAILED_VERIFICATION)
            << c.name << ": " << outcome.error_text;
        EXPECT_TRUE(outcome.verification_failed) << c.name;
        EXPECT_EQ(c.peer->request_count(), 0u) << c.name << ": the key reached an unverified peer";
    }
}

TEST(HttpsClientTest, FailedRepliesAreFailuresSentOnceAndNeverCutAnswers) {
    TlsTestPeer target(pkis().main);
    PeerReply json_401{401, "Unauthorized", "application/json",
                       R"({"error": {"message": "bad key"}})"};
    PeerReply text_503{503, "Service Unavailable", "text/plain", "try later"};
    PeerReply redirect{302, "Found", "text/plain", "moved"};
    redirect.headers = {{"Location", target.url()}};
    PeerReply dropped;
    dropped.mode = PeerReply::Mode::dropped;
    // A prefix that would parse as an answer must still not count as one.
    PeerReply truncated{200, "OK", "application/json", R"({"choices": []})"};
    truncated.mode = PeerReply::Mode::truncated;
    PeerReply unfinished{200, "OK", "application/json", R"({"choices": []})"};
    unfinished.mode = PeerReply::Mode::unfinished_chunks;
    PeerReply slow;
    slow.delay_ms = 3000;
    PeerReply huge_announced;
    huge_announced.filler_bytes = MAX_RESPONSE_BYTES + 1;
    PeerReply huge_streamed = huge_announced;
    huge_streamed.content_length = false;
    PeerReply at_cap;
    at_cap.filler_bytes = MAX_RESPONSE_BYTES;

    const struct {
        const char* name;
        PeerReply reply;
        Kind kind;
        long status;
        std::string body;
        std::string error_says = "";
    } cases[] = {
        {"401 with JSON", json_401, Kind::http_error, 401, json_401.body},
        {"503 with text", text_503, Kind::http_error, 503, "try later"},
        {"302 is not followed", redirect, Kind::http_error, 302, "moved"},
        {"dropped", dropped, Kind::url_error, 0, ""},
        {"truncated", truncated, Kind::url_error, 200, ""},
        {"unfinished chunks", unfinished, Kind::url_error, 200, ""},
        {"slow", slow, Kind::timeout, 0, ""},
        {"announced over the cap", huge_announced, Kind::url_error, 200, "", "response too large"},
        {"streamed over the cap", huge_streamed, Kind::url_error, 200, "", "response too large"},
    };
    for (const auto& c : cases) {
        TlsTestPeer peer(pkis().main);
        peer.set_default(c.reply);
        const HttpsOutcome outcome = post(peer.url(), "{}", "sk-test", 1);
        EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.error_text;
        EXPECT_EQ(outcome.http_status, c.status) << c.name;
        EXPECT_EQ(outcome.body, c.body) << c.name;
        if (c.kind != Kind::http_error) {
            EXPECT_FALSE(outcome.error_text.empty()) << c.name;
        }
        EXPECT_NE(outcome.error_text.find(c.error_says), std::string::npos)
            << c.name << ": " << outcome.error_text;
        EXPECT_FALSE(outcome.verification_failed) << c.name;
        EXPECT_EQ(peer.connection_count(), 1u) << c.name << ": retried or reconnected";
        EXPECT_EQ(peer.request_count(), 1u) << c.name;
    }
    EXPECT_EQ(target.connection_count(), 0u) << "the redirect was followed";

    TlsTestPeer peer(pkis().main);
    peer.set_default(at_cap);
    const HttpsOutcome full = post(peer.url());
    EXPECT_EQ(full.kind, Kind::ok) << full.error_text;
    EXPECT_EQ(full.body.size(), MAX_RESPONSE_BYTES);
}

TEST(HttpsClientTest, SilenceLongerThanTheTimeOutEndsTheCallEvenAfterALargeUpload) {
    // The bytes just sent must not count as activity while the answer is awaited.
    PeerReply slow;
    slow.body = testing::chat_completion_json("late");
    slow.delay_ms = 4000;
    TlsTestPeer peer(pkis().main);
    peer.set_default(slow);
    const HttpsOutcome outcome = post(peer.url(), std::string(1 << 20, ' ') + "{}", "sk-test", 1);
    EXPECT_EQ(outcome.kind, Kind::timeout) << outcome.error_text;
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(peer.request_count(), 1u);
}

TEST(HttpsClientTest, ConnectionLevelFailuresAreUrlErrorsButNotVerificationFailures) {
    TlsTestPeer plain(pkis().main, {"127.0.0.1", false});
    std::string closed_port_url;
    {
        TlsTestPeer gone(pkis().main);
        closed_port_url = gone.url();
    }
    for (const std::string& url : {plain.url(), closed_port_url}) {
        const HttpsOutcome outcome = post(url);
        EXPECT_EQ(outcome.kind, Kind::url_error) << url;
        EXPECT_FALSE(outcome.verification_failed) << url << ": " << outcome.error_text;
        EXPECT_FALSE(outcome.error_text.empty());
    }
    const HttpsOutcome unreadable =
        post(plain.url(), "{}", "k", 10, trust_of("ca_bundle", "/nonexistent/ca.pem"));
    EXPECT_EQ(unreadable.kind, Kind::url_error);
    EXPECT_FALSE(unreadable.verification_failed) << unreadable.error_text;
}

TEST(HttpsClientTest, OnlyHttpsAddressesAreUsed) {
    TlsTestPeer peer(pkis().main);
    for (const std::string& url :
         {"http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/chat/completions",
          std::string("ftp://x/"), std::string("")}) {
        const HttpsOutcome outcome = post(url);
        EXPECT_EQ(outcome.kind, Kind::refused) << url;
    }
    EXPECT_EQ(peer.connection_count(), 0u);
}

TEST(HttpsClientTest, KeysWithUnsendableBytesAreRefusedBeforeAnyConnection) {
    TlsTestPeer peer(pkis().main);
    std::mt19937 random(18);
    std::uniform_int_distribution<int> printable(0x21, 0x7E);
    int refused = 0;
    for (int b = 0; b < 256; ++b) {
        std::string key = "sk-";
        for (int i = 0; i < 20; ++i) key.push_back(static_cast<char>(printable(random)));
        const bool sendable_byte = b >= 0x21 && b <= 0x7E;
        key.insert(key.begin() + 10, static_cast<char>(b));
        EXPECT_EQ(key_is_sendable(key), sendable_byte) << "byte " << b;
        if (sendable_byte) continue;
        const HttpsOutcome outcome = post(peer.url(), "{}", key);
        EXPECT_EQ(outcome.kind, Kind::refused) << "byte " << b;
        EXPECT_EQ(outcome.error_text.find(key), std::string::npos);
        ++refused;
    }
    EXPECT_EQ(refused, 256 - 94);
    EXPECT_EQ(peer.connection_count(), 0u);
    // Surrounding blanks are trimmed, not refused; an empty key is sent as is.
    EXPECT_TRUE(key_is_sendable(" \r\nsk-abc\n"));
    EXPECT_TRUE(key_is_sendable(""));
}

TEST(HttpsClientTest, AnEchoedKeyNeverLeavesTheTransport) {
    const std::string key = "sk-secret-123";
    PeerReply echo{
        401, "Unauthorized", "application/json",
        R"x({"error": "Incorrect API key provided: Bearer sk-secret-123 (sk-secret-123)"})x"};
    TlsTestPeer peer(pkis().main);
    peer.set_default(echo);
    const HttpsOutcome outcome = post(peer.url(), "{}", key);
    ASSERT_EQ(outcome.kind, Kind::http_error);
    EXPECT_EQ(outcome.body, R"x({"error": "Incorrect API key provided: Bearer *** (***)"})x");
}

TEST(HttpsClientTest, RedactionRemovesEveryOccurrenceOfGeneratedSecrets) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'e');  // a small alphabet makes overlaps likely
    std::uniform_int_distribution<int> length(1, 6);
    for (int round = 0; round < 2000; ++round) {
        std::string secret, text;
        for (int i = length(random); i > 0; --i)
            secret.push_back(static_cast<char>(letter(random)));
        for (int i = length(random) * 8; i > 0; --i) {
            text +=
                (random() % 5 == 0) ? secret : std::string(1, static_cast<char>(letter(random)));
        }
        const std::string out = redact_secret(text, secret);
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in " << text;
    }
    EXPECT_EQ(redact_secret("abc", ""), "abc");
}

TEST(HttpsClientTest, ConcurrentCallsEachUseTheirOwnConnection) {
    TlsTestPeer peer(pkis().main);
    PeerReply slow_ok;
    slow_ok.body = testing::chat_completion_json("ok");
    slow_ok.delay_ms = 200;
    peer.set_default(slow_ok);
    constexpr int N = 6;
    std::vector<HttpsOutcome> outcomes(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        threads.emplace_back(
            [&, i] { outcomes[i] = post(peer.url(), "{\"n\": " + std::to_string(i) + "}"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& o : outcomes) EXPECT_EQ(o.kind, Kind::ok) << o.error_text;
    EXPECT_EQ(peer.connection_count(), static_cast<std::size_t>(N));
    EXPECT_EQ(peer.request_count(), static_cast<std::size_t>(N));
    EXPECT_GT(peer.max_in_flight(), 1u);
}

}  // namespace
}  // namespace veltrani::service
