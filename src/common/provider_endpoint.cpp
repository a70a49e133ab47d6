/*
 * Validates the provider base address and appends the chat-completions suffix. provider_endpoint
 * computes this once per process from OPENAI_BASE_URL in a function-local static and returns the
 * same Result on every call. endpoint_from_base_url checks in this order: printable ASCII, https
 * scheme, no query or fragment, no user info or backslash in the authority, a non-empty host
 * (bracketed or plain), and an optional port. Every refusal is built by refused, so they all share
 * one code, and the message names only the reason.
 */
#include "common/provider_endpoint.h"

#include <cstdlib>

#include "common/text.h"

namespace veltrani::common {
namespace {

Refusal refused(const std::string& why) {
    return {"provider_address_invalid",
            "OPENAI_BASE_URL must be an absolute https:// address with a host and no user info, "
            "query or "
            "fragment (" +
                why + ")"};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::string> endpoint_from_base_url(std::string_view raw) {
    std::string base = trim(raw);
    if (base.empty()) base = DEFAULT_OPENAI_BASE_URL;
    for (const char c : base) {
        const auto b = static_cast<unsigned char>(c);
        // After the trim, this rejects inner blanks, control bytes and every byte of a multi-byte
        // UTF-8 sequence.
        if (b < 0x21 || b > 0x7E)
            return refused("it holds a blank, a control character or non-ASCII");
    }
    constexpr std::string_view scheme = "https://";
    if (base.size() < scheme.size() || to_lower(base.substr(0, scheme.size())) != scheme) {
        return refused("the scheme is not https");
    }
    base.replace(0, scheme.size(), scheme);  // one spelling of the scheme for the client's check
    if (base.find_first_of("?#") != std::string::npos)
        return refused("it has a query or a fragment");
    const std::size_t authority_start = scheme.size();
    // The authority runs from the end of the scheme to the first "/" or to the end of the text.
    const std::size_t authority_end = base.find('/', authority_start);
    const std::string_view authority = std::string_view(base).substr(
        authority_start,
        authority_end == std::string::npos ? std::string::npos : authority_end - authority_start);
    if (authority.find('@') != std::string_view::npos) return refused("it has user info");
    if (authority.find('\\') != std::string_view::npos) return refused("the host is malformed");

    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        // close == 1 is the empty "[]". Anything after "]" other than ":port" is malformed.
        if (close == std::string_view::npos || close == 1) return refused("the host is malformed");
        const std::string_view rest = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return refused("the host is malformed");
            port = rest.substr(1);
            if (port.empty()) return refused("the port is not a number from 1 to 65535");
        }
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port.empty()) return refused("the port is not a number from 1 to 65535");
    }
    if (host.empty()) return refused("it has no host");
    if (!port.empty()) {
        long value = 0;
        for (const char c : port) {
            // Testing value > 65535 before each digit keeps value at or below 655359, so a long
            // run of digits cannot overflow. "0" and "65536" fail the range check after the loop.
            if (!is_digit(c) || value > 65535)
                return refused("the port is not a number from 1 to 65535");
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return refused("the port is not a number from 1 to 65535");
    }
    while (base.size() > authority_start && base.back() == '/') base.pop_back();
    return base + CHAT_COMPLETIONS_SUFFIX;
}

const Result<std::string>& provider_endpoint() {
    static const Result<std::string> endpoint = [] {
        const char* value = std::getenv("OPENAI_BASE_URL");
        return endpoint_from_base_url(value ? value : "");
    }();
    return endpoint;
}

}  // namespace veltrani::common
