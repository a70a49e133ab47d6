// Small scanners over normalised UTF-8 text shared by the role and
// literature rules: code-point decoding, substring tests through memmem and
// the projection-phrase test. Text given to them is valid UTF-8 (normalised
// text always is). Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace veltrani::sources::scan {

// The code point at byte `i` of valid UTF-8 and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i);

// Whether `needle` occurs in `text` (bytes; an empty needle always does).
bool contains(std::string_view text, std::string_view needle);

// Whether the case-folded, normalised text holds one of the projection
// phrases ("tulevina vuos", "odotetaan", "expected impact", ...).
bool contains_any_future_phrase(std::string_view folded);

}  // namespace veltrani::sources::scan
