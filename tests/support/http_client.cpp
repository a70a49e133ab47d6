/*
 * Implements the loopback test client. http_request assembles an HTTP/1.1 request with a Host
 * header and, when needed, a Content-Length, then passes it to http_raw. http_raw connects, sends,
 * reads until the server closes or stays silent for the timeout, and splits the reply into status
 * line, headers and body. multipart_body builds a form-data body with a fixed boundary, to be used
 * as such a request's body.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace veltrani::testing {

// A linear scan in arrival order, so the first of repeated headers wins; the comparison ignores
// ASCII case.
std::string HttpReply::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

HttpReply http_raw(int port, const std::string& bytes, int timeout_seconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the loopback address is tried; on failure the socket is closed before throwing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes sending to a peer that has already closed return an error instead of
        // raising SIGPIPE, which would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may refuse before reading everything
        sent += static_cast<std::size_t>(n);
    }
    HttpReply reply;
    char buf[65536];
    // Reading stops when the peer closes, on an error, or when no data arrives for timeout_seconds
    // between chunks. A server that keeps the connection open therefore costs one full timeout per
    // call.
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_seconds * 1000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Without the blank line that ends the headers, only raw is filled and status stays 0.
    const std::size_t end = reply.raw.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    reply.body = reply.raw.substr(end + 4);
    std::size_t pos = reply.raw.find("\r\n");
    reply.status_line = reply.raw.substr(0, pos);
    const std::size_t sp = reply.status_line.find(' ');
    // atoi reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404.
    if (sp != std::string::npos) reply.status = std::atoi(reply.status_line.c_str() + sp + 1);
    // pos moves from one CRLF to the next, and each header line lies between pos + 2 and the
    // following CRLF; the loop ends when pos reaches the blank line at end. Lines without a colon
    // are skipped. Leading spaces of a value are removed and trailing ones kept.
    while (pos < end) {
        const std::size_t next = reply.raw.find("\r\n", pos + 2);
        const std::string line = reply.raw.substr(pos + 2, next - pos - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reply.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next;
    }
    return reply;
}

HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::string& body, const Headers& headers) {
    // Host always comes first and the caller's headers follow in order. A caller-given
    // Content-Length suppresses the computed one, so a request can carry a length that disagrees
    // with its body.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0) has_length = true;
        request += name + ": " + value + "\r\n";
    }
    if (!has_length && !body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return http_raw(port, request);
}

// Each part is a boundary line, the Content-Disposition line, any extra header lines, a blank line
// and then the content. The boundary is fixed, so it must not occur inside any content.
std::pair<std::string, std::string> multipart_body(const std::vector<MultipartPart>& parts) {
    const std::string boundary = "----veltrani-test-boundary-7d1f";
    std::string body;
    for (const auto& part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
        body += "\r\n" + part.extra_headers + "\r\n" + part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary, body};
}

}  // namespace veltrani::testing
