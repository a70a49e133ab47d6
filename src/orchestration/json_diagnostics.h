// Human-readable syntax diagnostics for JSON text that the depth-guarded
// parse refused: the place and kind of the first error, as the JSON library
// words it. Walks the text with an event parser that builds no value and
// keeps no nesting on the call stack, so it is safe on any input. Pure and
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrani::orchestration {

// Longest diagnostic returned, in bytes; the library quotes the offending
// token, which in a model answer can be a whole paragraph.
inline constexpr std::size_t MAX_JSON_DIAGNOSTIC_BYTES = 300;

// "parse error at line L, column C: ..." for text that does not parse as
// standard JSON; the empty text when it does. Never longer than
// MAX_JSON_DIAGNOSTIC_BYTES plus a closing "…".
std::string json_syntax_message(std::string_view text);

}  // namespace veltrani::orchestration
