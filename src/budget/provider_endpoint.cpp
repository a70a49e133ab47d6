/*
 * Turns the configured base address into the chat-completions endpoint, refusing anything but a
 * bare absolute https address, and caches that result for the process.
 */
#include "budget/provider_endpoint.h"

#include <cstdlib>

#include "common/text.h"

namespace veltrani::budget {
namespace {

common::Refusal invalid(std::string_view why) {
    return {"provider_address_invalid", "OPENAI_BASE_URL " + std::string(why)};
}

}  // namespace

common::Result<std::string> endpoint_for_base(std::string_view raw) {
    std::string base = common::trim(raw);
    if (base.empty()) base = DEFAULT_PROVIDER_BASE;
    constexpr std::string_view scheme = "https://";
    if (base.size() < scheme.size() || common::to_lower(base.substr(0, scheme.size())) != scheme) {
        return invalid("must be an absolute https:// address");
    }
    for (char c : base) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return invalid("must not contain blanks, control or non-ASCII characters");
        if (c == '?' || c == '#') return invalid("must not have a query or a fragment");
    }
    const std::string_view rest = std::string_view(base).substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos) return invalid("must not carry user information");
    const std::string_view host = authority.substr(0, authority.rfind(':') == std::string_view::npos ||
                                                              authority.back() == ']'
                                                          ? authority.size()
                                                          : authority.rfind(':'));
    if (host.empty()) return invalid("must name a host");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/chat/completions";
}

const common::Result<std::string>& provider_endpoint() {
    // Built once on the first call (a static's initialisation is thread-safe); a refusal is cached
    // too, and later changes to the variable are not seen.
    static const common::Result<std::string> endpoint = [] {
        const char* value = std::getenv("OPENAI_BASE_URL");
        return endpoint_for_base(value ? value : "");
    }();
    return endpoint;
}

}  // namespace veltrani::budget
