// The tab-separated row text of every "table" block, and spreadsheet column
// letters. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrani::sources {

// Fields joined by tabs, no line terminator. A field holding a tab, a double
// quote, a line feed or a carriage return is quoted with inner quotes doubled;
// a row of exactly one empty field is "\"\"" so it differs from a row without
// fields (the empty text).
std::string encode_tsv_row(std::span<const std::string> fields);
// Appends one field in its TSV form (quoted when it must be), without a tab.
void append_tsv_field(std::string& out, std::string_view field);
void append_tsv_row(std::string& out, std::span<const std::string> fields);

// Bijective base 26: 1 is "A", 26 "Z", 27 "AA", 703 "AAA"; 0 gives "".
std::string column_letters(std::size_t n);

}  // namespace veltrani::sources
