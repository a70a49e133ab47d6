// Making outside text safe to write into a log line. Request targets, header
// values and error texts reach the log verbatim otherwise, and a line feed or
// a terminal escape in them would forge log lines or drive the terminal that
// shows the log. Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace veltrani::service {

// The text with every control character written as "\xHH": C0 controls,
// DEL and the C1 controls U+0080 to U+009F (written by code point), and
// every byte that is not part of valid UTF-8. Everything else, non-ASCII
// letters included, is kept as it is.
std::string escape_log_text(std::string_view text);

}  // namespace veltrani::service
