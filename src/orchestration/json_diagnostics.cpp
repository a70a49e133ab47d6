/*
 * Reports why JSON text fails to parse. ErrorOnly accepts every value event and keeps only the
 * library's parse-error message. json_syntax_message then strips the library's tag, caps the
 * length on a character boundary and removes invalid UTF-8.
 */
#include "orchestration/json_diagnostics.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace veltrani::orchestration {
namespace {

using nlohmann::json;

// Records the first error and nothing else; returning false stops the walk.
struct ErrorOnly : nlohmann::json_sax<json> {
    std::string message;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        message = ex.what();
        return false;
    }
};

}  // namespace

std::string json_syntax_message(std::string_view text) {
    ErrorOnly sax;
    // The final argument requests strict parsing, so text left after a complete value is also an
    // error; valid JSON fires no error event and leaves message empty.
    json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    std::string message = std::move(sax.message);
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!message.empty() && message.front() == '[') {
        const std::size_t close = message.find("] ");
        if (close != std::string::npos) message.erase(0, close + 2);
    }
    if (message.size() > MAX_JSON_DIAGNOSTIC_BYTES) {
        // Moves the cut back off continuation bytes until it lands on a lead byte, so no character
        // is split. If bytes 299 and 300 hold one two-byte character, cut becomes 299 and that
        // character is dropped whole.
        std::size_t cut = MAX_JSON_DIAGNOSTIC_BYTES;
        while (cut > 0 && common::is_utf8_continuation(message[cut])) --cut;
        message.resize(cut);
        message += "…";
    }
    // The quoted token may hold broken bytes of the input.
    return common::is_valid_utf8(message) ? message : common::drop_invalid_utf8(message);
}

}  // namespace veltrani::orchestration
