// End-to-end tests: the built program on a free loopback port with a
// temporary data directory, spoken to over real HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace veltrani::testing {
namespace {
namespace fs = std::filesystem;
using common::json;

// The service is started with this value as its session token; requests that carry it in the
// session header (SESSION) pass the local session check.
constexpr const char* TOKEN = "session-secret";
const Headers SESSION = {{"X-Quindora-Session", TOKEN}};
// Given to the service as the integration token and sent as a Bearer Authorization header to the
// integration routes.
constexpr const char* SERVICE_TOKEN = "integration-secret";

// One service process serves the whole suite, so every test shares its port, data directory and
// accumulated stderr log. Tests stay apart by using distinct project ids and by searching the log
// for their own lines.
class ServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ServiceProcess(std::map<std::string, std::string>{
            {"QUINDORA_SESSION_TOKEN", TOKEN}, {"QUINDORA_GDPR_SERVICE_TOKEN", SERVICE_TOKEN}});
        ASSERT_TRUE(service_->started()) << service_->stderr_text();
    }
    // Deletes the shared process and resets the pointer to null.
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static int port() { return service_->port(); }
    static ServiceProcess* service_;
};
ServiceProcess* ServiceTest::service_ = nullptr;

// Every reply, error or not, must carry Server and Date first, then the four fixed headers in
// exactly this order at indices 2 to 5. The size check of 6 keeps those indices in range, and an
// ASSERT failure here ends only this helper.
void expect_common_headers(const HttpReply& reply) {
    ASSERT_GE(reply.headers.size(), 6u) << reply.raw;
    EXPECT_EQ(reply.headers[0].first, "Server");
    EXPECT_EQ(reply.headers[1].first, "Date");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "application/json"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers",
         "Content-Type, X-OpenAI-Key, Authorization, Idempotency-Key"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(reply.headers[2 + i], expected[i]);
    EXPECT_EQ(reply.header("Content-Length"), "");  // HTTP/1.0: the body ends with the connection
}

// Paths match exactly. A trailing slash or an extra segment gives 404, but a query string on
// /health does not, and POST /health answers like GET. Without credentials, integration routes
// answer 401 and session routes 403; a token differing only in the case of its last letter is
// refused too. /analysis and /tables report invalid_json before checking the session, so only
// valid JSON reaches their 403. Exact bodies differ in spacing between routes and must match byte
// for byte.
TEST_F(ServiceTest, RouteTableAnswersEachMethodAndPath) {
    const struct {
        const char* method;
        const char* target;
        Headers headers;
        const char* body;
        int status;
        const char* response;  // exact body, or nullptr to skip
    } cases[] = {
        {"GET",
         "/health",
         {},
         "",
         200,
         R"({"ok": true, "source": "local", "openai_checked": false})"},
        {"POST",
         "/health",
         {},
         R"({"x": 1})",
         200,
         R"({"ok": true, "source": "local", "openai_checked": false})"},
        {"GET", "/health?probe=1", {}, "", 200, nullptr},
        {"GET", "/health/", {}, "", 404, R"({"error": "not_found"})"},
        {"GET", "/analysis", {}, "", 404, R"({"error": "not_found"})"},
        {"POST", "/analysis/", {}, "", 404, R"({"error": "not_found"})"},
        {"POST", "/nowhere", {}, "", 404, R"({"error": "not_found"})"},
        {"GET", "/integration/gdpr/dsar/abc/more", {}, "", 404, nullptr},
        {"GET", "/integration/gdpr/dsar/abc", {}, "", 401, nullptr},
        {"GET", "/integration/gdpr/dsar/abc/export", {}, "", 401, nullptr},
        {"POST", "/integration/gdpr/dsar", {}, "{}", 401, nullptr},
        {"POST",
         "/sources/scan",
         {},
         "{}",
         403,
         R"({"error": "Paikallisen sovellusistunnon varmennus puuttuu."})"},
        {"POST", "/sources/status", {{"X-Quindora-Session", "session-secreT"}}, "{}", 403, nullptr},
        {"POST", "/analysis/plan", {}, "{}", 403, nullptr},
        {"POST", "/analysis/budget", {}, "{}", 403, nullptr},
        {"POST", "/import-template", {}, "{}", 403, nullptr},
        {"POST", "/upload", {}, "", 400, R"({"error":"expected multipart/form-data"})"},
        {"POST", "/analysis", {}, "{not json", 400, R"({"error":"invalid_json"})"},
        {"POST", "/tables", {}, "\xff\xfe", 400, R"({"error":"invalid_json"})"},
        {"POST",
         "/analysis",
         {},
         R"({"budget_id": null})",
         403,
         R"({"error": "Paikallisen sovellusistunnon varmennus puuttuu."})"},
        {"POST",
         "/tables",
         {},
         R"({"subsection": {"files": ["a.pdf"]}, "project": {"source_library": {"enabled": false}}})",
         403,
         R"({"error": "Aineistokirjasto edellyttää paikallisen sovellusistunnon varmennusta."})"},
    };
    // Whatever the status, each reply must also carry the common headers and an HTTP/1.0 status
    // line.
    for (const auto& c : cases) {
        const HttpReply reply = http_request(port(), c.method, c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.raw;
        if (c.response) {
            EXPECT_EQ(reply.body, c.response) << c.method << " " << c.target;
        }
        expect_common_headers(reply);
        EXPECT_EQ(reply.status_line.substr(0, 9), "HTTP/1.0 ");
    }
}

// 1048577 is 1 MiB plus one byte and 4097 is 4 KiB plus one. Each route family answers its own
// limit with its own status (400 or 422) and message. An empty budget body is refused the same way
// as an oversized status body.
TEST_F(ServiceTest, BodyLimitsAreRefusedByEachRouteFamily) {
    const std::string big(1048577, ' ');
    const struct {
        const char* target;
        std::string body;
        int status;
        const char* error;
    } cases[] = {
        {"/sources/scan", big, 400, "Aineistopyyntö on liian suuri."},
        {"/analysis/plan", big, 422, "Menetelmäpyyntö on liian suuri."},
        {"/analysis/budget", "", 422, "Virheellinen budjettipyyntö."},
        {"/analysis/budget/status", std::string(4097, ' '), 422, "Virheellinen budjettipyyntö."},
    };
    for (const auto& c : cases) {
        Headers headers = SESSION;
        // The length is always declared explicitly, so the empty budget body goes out with
        // Content-Length 0.
        headers.emplace_back("Content-Length", std::to_string(c.body.size()));
        const HttpReply reply = http_request(port(), "POST", c.target, c.body, headers);
        EXPECT_EQ(reply.status, c.status) << c.target << "\n" << reply.raw.substr(0, 400);
        EXPECT_EQ(json::parse(reply.body)["error"], c.error) << c.target;
    }
    // Besides the message, the budget route gives a machine-readable code.
    const HttpReply budget = http_request(port(), "POST", "/analysis/budget", "", SESSION);
    EXPECT_EQ(json::parse(budget.body)["code"], "budget_invalid");
}

// None of these values is plain decimal digits; 1e3 would mean 1000 if read as a float. No body is
// sent, so a server that accepted any of them would wait for bytes that never come instead of
// answering 400.
TEST_F(ServiceTest, UnusableContentLengthIsRefusedWithoutWaitingForABody) {
    for (const char* length : {"-5", "abc", "1e3"}) {
        Headers headers = SESSION;
        headers.emplace_back("Content-Length", length);
        const HttpReply reply = http_request(port(), "POST", "/import-template", "", headers);
        EXPECT_EQ(reply.status, 400) << length;
        EXPECT_TRUE(json::parse(reply.body).contains("error"));
    }
}

// OPTIONS gets 204 with an empty body and the full header set, even on unknown paths. Unsupported
// methods get 501 without the CORS header.
TEST_F(ServiceTest, OptionsAnswersNoContentOnAnyPathAndOtherMethodsAreUnsupported) {
    for (const char* target : {"/health", "/does/not/exist", "/upload"}) {
        const HttpReply reply = http_request(port(), "OPTIONS", target);
        EXPECT_EQ(reply.status, 204);
        EXPECT_EQ(reply.body, "");
        expect_common_headers(reply);
    }
    for (const char* method : {"PUT", "DELETE", "PATCH"}) {
        const HttpReply reply = http_request(port(), method, "/health");
        EXPECT_EQ(reply.status, 501) << method;
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "");
    }
}

// With a valid session the unimplemented planning route reaches 501, while the route table shows
// the same route answering 403 without one.
TEST_F(ServiceTest, UnimplementedRoutesStillCheckAccessFirst) {
    const HttpReply reply = http_request(port(), "POST", "/analysis/plan", "{}", SESSION);
    EXPECT_EQ(reply.status, 501);
    EXPECT_EQ(reply.body, R"({"error": "not_implemented"})");
}

TEST_F(ServiceTest, MalformedRequestAndSilentClientDoNotStopTheServer) {
    // A request line that cannot be parsed gets 400, and the process keeps serving.
    EXPECT_EQ(http_raw(port(), "garbage\r\n\r\n").status, 400);
    // A client that declares a body and stops sending holds only its own thread.
    std::thread silent([] {
        http_raw(port(),
                 "POST /sources/scan HTTP/1.0\r\nX-Quindora-Session: session-secret\r\n"
                 "Content-Length: 100\r\n\r\n{",
                 2);
    });
    // This health check may run while the silent client still holds its connection, and the one
    // after join runs once it has finished; both must get 200.
    EXPECT_EQ(http_request(port(), "GET", "/health").status, 200);
    silent.join();
    EXPECT_EQ(http_request(port(), "GET", "/health").status, 200);
}

// All 32 simultaneous health requests must succeed; the counter is atomic because every thread
// increments it.
TEST_F(ServiceTest, ManyConnectionsAtOnceAreAllServed) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&] {
            if (http_request(port(), "GET", "/health").status == 200) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 32);
}

TEST_F(ServiceTest, AccessLogHasOneLinePerRequestAndNoSecrets) {
    http_request(port(), "POST", "/sources/status", "{\"secret_body\": 1}", SESSION);
    const std::string log = service_->stderr_text();
    EXPECT_NE(log.find("\"POST /sources/status HTTP/1.1\" 400 -"), std::string::npos) << log;
    EXPECT_EQ(log.find(TOKEN), std::string::npos);
    EXPECT_EQ(log.find("secret_body"), std::string::npos);
}

TEST_F(ServiceTest, UploadStoresFilesUnderSanitisedFolders) {
    const auto [type, body] = multipart_body({
        {"projectId", "", "..", ""},
        {"file", "../../x.txt", "first", ""},
        {"file", "raportti ä.pdf", std::string("%PDF\0binary", 11), ""},
        {"file", "x.txt", "second wins", ""},
        {"note", "", "ignored field", ""},
    });
    const HttpReply reply = http_request(port(), "POST", "/upload", body, {{"Content-Type", type}});
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(
        reply.body,
        R"({"ok": true, "files": [{"name": "x.txt", "saved_path": "inputs/file/subsection/x.txt"}, )"
        R"({"name": "raportti \u00e4.pdf", "saved_path": "inputs/file/subsection/raportti \u00e4.pdf"}, )"
        R"({"name": "x.txt", "saved_path": "inputs/file/subsection/x.txt"}]})");
    const fs::path folder = service_->data_dir() / "inputs" / "file" / "subsection";
    std::ifstream in(folder / "x.txt");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "second wins");
    EXPECT_EQ(fs::file_size(folder / "raportti ä.pdf"), 11u);
    // Nothing but the stored files is left behind (no temporary files).
    int entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(service_->data_dir() / "inputs")) {
        if (e.is_regular_file()) ++entries;
    }
    EXPECT_EQ(entries, 2);
}

// Both a filename* value in UTF-8 with percent escapes and a base64 part body must be decoded. Ids
// with spaces and dots are kept as folder names.
TEST_F(ServiceTest, UploadDecodesTransferEncodingsAndRfc2231Names) {
    const auto [type, body] = multipart_body({
        {"projectId", "", "Hanke_1", ""},
        {"subsectionId", "", "Luku 2.1", ""},
    });
    // Hand-built parts: an RFC 2231 encoded file name and a base64 body.
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    // The boundary is the rest of the Content-Type after boundary=, which is 9 characters. The
    // extra part follows multipart framing: delimiter, headers, blank line, body, CRLF.
    std::string extra =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''p%C3%A4%C3%A4t%C3%B6s.txt"
        "\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8gd29ybGQ=\r\n";
    std::string full = body;
    // The extra part goes just before the closing delimiter, the last --boundary-- in the body.
    full.insert(full.rfind("--" + boundary + "--"), extra);
    const HttpReply reply = http_request(port(), "POST", "/upload", full, {{"Content-Type", type}});
    ASSERT_EQ(reply.status, 200) << reply.raw;
    const json parsed = json::parse(reply.body);
    // Only the hand-built part has a filename, so it is the one file listed.
    ASSERT_EQ(parsed["files"].size(), 1u);
    EXPECT_EQ(parsed["files"][0]["name"], "päätös.txt");
    EXPECT_EQ(parsed["files"][0]["saved_path"], "inputs/Hanke_1/Luku 2.1/päätös.txt");
    std::ifstream in(service_->data_dir() / "inputs" / "Hanke_1" / "Luku 2.1" / "päätös.txt");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "hello world");
}

// With no file parts the reply lists none, yet the project folder with the default subsection name
// is still created.
TEST_F(ServiceTest, UploadWithoutFilesListsNothing) {
    const auto [type, body] = multipart_body({{"projectId", "", "p", ""}});
    const HttpReply reply = http_request(port(), "POST", "/upload", body, {{"Content-Type", type}});
    EXPECT_EQ(reply.body, R"({"ok": true, "files": []})");
    EXPECT_TRUE(fs::is_directory(service_->data_dir() / "inputs" / "p" / "subsection"));
}

// 48 MiB of a varying byte pattern must come back identical, and the pattern makes a dropped or
// repeated block show. The comparison uses == under EXPECT_TRUE so that a failure does not print
// both 48 MiB strings.
TEST_F(ServiceTest, LargeUploadIsStoredWhole) {
    std::string content(48 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) % 251);
    const auto [type, body] =
        multipart_body({{"projectId", "", "big", ""}, {"f", "big.bin", content, ""}});
    const HttpReply reply = http_request(port(), "POST", "/upload", body, {{"Content-Type", type}});
    ASSERT_EQ(reply.status, 200);
    const fs::path stored = service_->data_dir() / "inputs" / "big" / "subsection" / "big.bin";
    ASSERT_EQ(fs::file_size(stored), content.size());
    std::ifstream in(stored, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(back == content);
}

// In each of three rounds, three 4 MiB uploads (4 << 20 bytes) of the same name race. Afterwards
// the file must be one upload whole: 4 MiB of a single fill byte, never a mix and never a short
// file.
TEST_F(ServiceTest, ConcurrentUploadsOfOneNameLeaveOneWholeFile) {
    const fs::path stored = service_->data_dir() / "inputs" / "race" / "subsection" / "same.bin";
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> uploads;
        for (char fill : {'a', 'b', 'c'}) {
            // fill is captured by value so each thread keeps its own byte after the loop moves on.
            uploads.emplace_back([fill] {
                const auto [type, body] =
                    multipart_body({{"projectId", "", "race", ""},
                                    {"f", "same.bin", std::string(4 << 20, fill), ""}});
                http_request(port(), "POST", "/upload", body, {{"Content-Type", type}});
            });
        }
        for (auto& t : uploads) t.join();
        std::ifstream in(stored, std::ios::binary);
        const std::string back((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(back.size(), 4u << 20);
        EXPECT_EQ(back.find_first_not_of(back[0]), std::string::npos) << "mixed content";
    }
}

// JSON nested 150000 levels deep is sent to each JSON-reading route. Each route must give its
// ordinary invalid-payload reply, and a health request after each shows the process is still up.
TEST_F(ServiceTest, DeeplyNestedBodiesGetEachRoutesInvalidPayloadReplyAndTheServiceLivesOn) {
    const std::string deep = std::string(150000, '[') + std::string(150000, ']');
    Headers service = {{"Authorization", std::string("Bearer ") + SERVICE_TOKEN}};
    // The template route's answer to an empty body is taken first and used as the expected reply
    // for an unusable body.
    const HttpReply default_template =
        http_request(port(), "POST", "/import-template", "", SESSION);
    const struct {
        const char* target;
        std::string body;
        Headers headers;
        int status;
        std::string response;
    } cases[] = {
        {"/sources/scan", R"({"project_id": "p", "roots": )" + deep + "}", SESSION, 400,
         R"({"error": "request body is not valid JSON"})"},
        {"/sources/status", R"({"project_id": )" + deep + "}", SESSION, 400,
         R"({"error": "request body is not valid JSON"})"},
        // A body that is not usable JSON counts as no body: the default template.
        {"/import-template", R"({"template_path": )" + deep + "}", SESSION, default_template.status,
         default_template.body},
        {"/integration/gdpr/dsar", R"({"scope": )" + deep + "}", service, 400,
         R"({"error":"invalid_json"})"},
        {"/integration/gdpr/dsar", R"({"dry_run": )" + deep + "}", service, 400,
         R"({"error":"invalid_json"})"},
        {"/analysis", R"({"project": )" + deep + "}", {}, 400, R"({"error":"invalid_json"})"},
        {"/tables", deep, {}, 400, R"({"error":"invalid_json"})"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = http_request(port(), "POST", c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.target << "\n" << reply.raw.substr(0, 400);
        EXPECT_EQ(reply.body, c.response) << c.target;
        EXPECT_EQ(http_request(port(), "GET", "/health").status, 200) << "after " << c.target;
    }
}

// Request lines and headers ending in a bare LF are accepted, and the 2-byte body is still read by
// its Content-Length.
TEST_F(ServiceTest, RequestsWithBareLineFeedsAreAnswered) {
    const HttpReply get = http_raw(port(), "GET /health HTTP/1.0\n\n", 10);
    EXPECT_EQ(get.status, 200) << get.raw;
    EXPECT_EQ(get.body, R"({"ok": true, "source": "local", "openai_checked": false})");
    const HttpReply post =
        http_raw(port(), "POST /nowhere HTTP/1.1\nHost: x\nContent-Length: 2\n\n{}", 10);
    EXPECT_EQ(post.status, 404) << post.raw;
    EXPECT_EQ(post.body, R"({"error": "not_found"})");
}

// A chunked upload gets 411 with an error naming Transfer-Encoding, and its project folder chunked
// is never created, so nothing of the body is stored.
TEST_F(ServiceTest, BodiesThatCannotBeFramedAreRefusedAndStoreNothing) {
    const auto [type, body] =
        multipart_body({{"projectId", "", "chunked", ""}, {"f", "a.txt", "data", ""}});
    std::ostringstream hex;
    // Chunk sizes are hexadecimal, hence std::hex.
    hex << std::hex << body.size();
    const std::string chunked = "POST /upload HTTP/1.1\r\nContent-Type: " + type +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" +
                                body + "\r\n0\r\n\r\n";
    const HttpReply refused = http_raw(port(), chunked, 10);
    EXPECT_EQ(refused.status, 411) << refused.raw;
    EXPECT_NE(json::parse(refused.body)["error"].get<std::string>().find("Transfer-Encoding"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(service_->data_dir() / "inputs" / "chunked"));

    // Two conflicting Content-Length headers are refused with 400, while two equal ones are
    // treated as one and the request succeeds.
    const HttpReply two = http_raw(
        port(), "POST /health HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 7\r\n\r\n{}", 10);
    EXPECT_EQ(two.status, 400) << two.raw;
    EXPECT_EQ(two.body, R"({"error": "invalid_content_length"})");
    const HttpReply same = http_raw(
        port(), "POST /health HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 10);
    EXPECT_EQ(same.status, 200) << same.raw;
}

// 67108865 is 64 MiB (67108864) plus one byte; both chapter routes must answer 413 from the header
// alone.
TEST_F(ServiceTest, ChapterRoutesRefuseBodiesOver64MiBBeforeReadingThem) {
    for (const char* target : {"/analysis", "/tables"}) {
        // Only the header is sent: a server that waited for the body would never answer.
        const HttpReply reply = http_raw(
            port(), std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n",
            10);
        EXPECT_EQ(reply.status, 413) << target << "\n" << reply.raw;
        EXPECT_TRUE(json::parse(reply.body).contains("error"));
    }
}

// The request line carries ESC, a bare CR, DEL and a two-byte C1 control. The server still routes
// it to 404, and the log shows each as a \xHH escape. The whole shared log must hold no raw ESC or
// CR.
TEST_F(ServiceTest, AccessLogEscapesControlBytesOfTheRequestLine) {
    const HttpReply reply =
        http_raw(port(), "GET /forged\x1b[2J\r\x7f\xc2\x9b HTTP/1.0\r\n\r\n", 10);
    EXPECT_EQ(reply.status, 404) << reply.raw;
    const std::string log = service_->stderr_text();
    EXPECT_NE(log.find("\"GET /forged\\x1b[2J\\x0d\\x7f\\x9b HTTP/1.0\" 404 -\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

// The 300-character name is 304 bytes with .txt and is refused; the message gives its 1-based
// position among the file parts and its size. first.txt comes before it yet is not stored, so
// every name is checked before any file is written. A 255-byte name is the longest accepted.
TEST_F(ServiceTest, UploadWithAnOverlongNameIsRefusedBeforeAnyFileIsStored) {
    const std::string longest(251, 'a');  // 255 bytes with ".txt"
    const auto [type, body] = multipart_body({
        {"projectId", "", "names", ""},
        {"f", "first.txt", "1", ""},
        {"f", std::string(300, 'b') + ".txt", "2", ""},
        {"f", "third.txt", "3", ""},
    });
    const HttpReply refused =
        http_request(port(), "POST", "/upload", body, {{"Content-Type", type}});
    EXPECT_EQ(refused.status, 400) << refused.raw;
    EXPECT_NE(json::parse(refused.body)["error"].get<std::string>().find("file 2 is 304 bytes"),
              std::string::npos)
        << refused.body;
    const fs::path folder = service_->data_dir() / "inputs" / "names" / "subsection";
    EXPECT_FALSE(fs::exists(folder / "first.txt"));

    const auto [type2, body2] =
        multipart_body({{"projectId", "", "names", ""}, {"f", longest + ".txt", "ok", ""}});
    const HttpReply stored =
        http_request(port(), "POST", "/upload", body2, {{"Content-Type", type2}});
    EXPECT_EQ(stored.status, 200) << stored.raw;
    EXPECT_TRUE(fs::exists(folder / (longest + ".txt")));

    // 128 "ä" are 256 bytes: one over, though only 128 characters.
    std::string umlauts;
    for (int i = 0; i < 128; ++i) umlauts += "\xc3\xa4";
    // The subsection id is held to the same byte limit, and the refusal names the field.
    const auto [type4, body4] = multipart_body({{"subsectionId", "", umlauts, ""}});
    const HttpReply folder_refused =
        http_request(port(), "POST", "/upload", body4, {{"Content-Type", type4}});
    EXPECT_EQ(folder_refused.status, 400) << folder_refused.raw;
    EXPECT_NE(folder_refused.body.find("subsectionId"), std::string::npos);
}

// A projectId plus 999 plain fields makes 1000 parts and is accepted. One more gives 413, and that
// project folder is never created, so the count is checked before anything is stored. Each size
// uses its own project id.
TEST_F(ServiceTest, UploadPartsAreCappedBeforeParsing) {
    for (const std::size_t parts : {std::size_t{1000}, std::size_t{1001}}) {
        std::vector<MultipartPart> fields;
        fields.push_back({"projectId", "", "parts" + std::to_string(parts), ""});
        for (std::size_t i = 1; i < parts; ++i) fields.push_back({"field", "", "x", ""});
        const auto [type, body] = multipart_body(fields);
        const HttpReply reply =
            http_request(port(), "POST", "/upload", body, {{"Content-Type", type}});
        EXPECT_EQ(reply.status, parts == 1000 ? 200 : 413) << parts << "\n" << reply.raw;
        EXPECT_EQ(fs::exists(service_->data_dir() / "inputs" / ("parts" + std::to_string(parts))),
                  parts == 1000);
    }
}

// Without the shared fixture, each case starts its own process with a fresh data directory. The d
// folder must not exist afterwards, so arguments are handled before the data areas are made. An
// empty expected prefix matches any output, since rfind with an empty string at 0 returns 0.
TEST(ServiceStartup, ArgumentsPrintUsageOrVersionOrAreRefusedWithoutStarting) {
    const struct {
        std::vector<std::string> args;
        int exit_status;
        const char* out_prefix;
        const char* err_part;
    } cases[] = {
        {{"--help"}, 0, "Usage: veltrani_api", nullptr},
        {{"-h"}, 0, "Usage: veltrani_api", nullptr},
        {{"--version"}, 0, "veltrani_api 0.1.0\n", nullptr},
        {{"--port=8080"}, 2, "", "unexpected argument '--port=8080'"},
        {{"--help", "extra"}, 2, "", "unexpected argument '--help'"},
        {{"serve"}, 2, "", "Usage: veltrani_api"},
    };
    for (const auto& c : cases) {
        TempDir data;
        ServiceProcess process(
            std::map<std::string, std::string>{{"QUINDORA_DATA_DIR", (data.path() / "d").string()}},
            false, c.args);
        EXPECT_EQ(process.wait_exit(), c.exit_status) << c.args[0];
        EXPECT_EQ(process.stdout_text().rfind(c.out_prefix, 0), 0u) << process.stdout_text();
        if (c.err_part) {
            EXPECT_NE(process.stderr_text().find(c.err_part), std::string::npos)
                << process.stderr_text();
        }
        EXPECT_FALSE(fs::exists(data.path() / "d")) << "started with " << c.args[0];
    }
}

// The environment name is trimmed and lowercased. The first stdout line is Retention config:
// followed by JSON, and 18 is the length of that prefix. With no retention settings given, the
// limits are 30 and 90 days.
TEST(ServiceStartup, PrintsConfigurationThenBannerAndCreatesAreas) {
    TempDir data;
    ServiceProcess service(std::map<std::string, std::string>{
        {"QUINDORA_DATA_DIR", (data.path() / "d").string()}, {"QUINDORA_ENV", " Production "}});
    ASSERT_TRUE(service.started()) << service.stderr_text();
    const std::string out = service.stdout_text();
    const std::size_t config = out.find("Retention config: ");
    ASSERT_EQ(config, 0u) << out;
    const json line = json::parse(out.substr(18, out.find('\n') - 18));
    std::vector<std::string> keys;
    // ordered_json keeps the keys in printed order, so this checks their sequence.
    const auto ordered = common::ordered_json::parse(out.substr(18, out.find('\n') - 18));
    for (const auto& [k, v] : ordered.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"env", "inputs_days", "outputs_days",
                                              "openai_raw_debug_logs", "ssl_trust"}));
    EXPECT_EQ(line["env"], "production");
    EXPECT_EQ(line["inputs_days"], 30);
    EXPECT_EQ(line["outputs_days"], 90);
    EXPECT_EQ(line["openai_raw_debug_logs"], false);
    for (const char* field : {"source", "trust_store_error", "ca_bundle_error", "cafile", "capath",
                              "openssl_cafile", "openssl_capath"}) {
        EXPECT_TRUE(line["ssl_trust"].contains(field)) << field;
    }
    // The banner follows on its own line with the bound port.
    EXPECT_NE(out.find("\nVeltrani API running on http://127.0.0.1:" +
                       std::to_string(service.port()) + "\n"),
              std::string::npos);
    for (const char* area : {"inputs", "outputs/analysis_requests", "outputs/analysis_results",
                             "outputs/gdpr_jobs", "outputs/gdpr_exports"}) {
        EXPECT_TRUE(fs::is_directory(data.path() / "d" / area)) << area;
    }
}

// A non-numeric port, and a data directory that cannot be created because a regular file is in the
// way, both end the process with a nonzero status and a message naming the problem.
TEST(ServiceStartup, BadPortOrUncreatableDataDirStopsTheStart) {
    TempDir scratch;
    ServiceProcess bad_port(std::map<std::string, std::string>{{"QUINDORA_PORT", "http"}}, false);
    EXPECT_NE(bad_port.wait_exit(), 0);
    EXPECT_NE(bad_port.stderr_text().find("QUINDORA_PORT"), std::string::npos);

    write_file(scratch.path() / "blocker", "a file where a folder must go");
    ServiceProcess bad_dir(
        std::map<std::string, std::string>{
            {"QUINDORA_DATA_DIR", (scratch.path() / "blocker" / "data").string()}},
        false);
    EXPECT_NE(bad_dir.wait_exit(), 0);
    EXPECT_NE(bad_dir.stderr_text().find("data directory"), std::string::npos);
}

// The file written before start is three days old against a two-day input limit. The startup sweep
// therefore removes it and its emptied folders up to p. Its report line must open stdout, ahead of
// the configuration line that the banner test finds first when nothing is removed.
TEST(ServiceStartup, StartupSweepRunsForcedAndReportsRemovals) {
    TempDir data;
    const fs::path old = write_file(data.path() / "inputs" / "p" / "c" / "old.txt", "x");
    set_mtime_seconds_ago(old, 3 * 86400);
    ServiceProcess service(std::map<std::string, std::string>{
        {"QUINDORA_DATA_DIR", data.path().string()}, {"QUINDORA_RETENTION_DAYS_INPUTS", "2"}});
    ASSERT_TRUE(service.started());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(data.path() / "inputs" / "p"));
    EXPECT_EQ(service.stdout_text().rfind(
                  "[retention] cleanup (startup) removed files: inputs=1 analysis_requests=0 "
                  "analysis_results=0 openai_raw_debug=0\n",
                  0),
              0u)
        << service.stdout_text();
}

}  // namespace
}  // namespace veltrani::testing
