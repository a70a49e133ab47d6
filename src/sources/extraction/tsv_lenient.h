// A forgiving reader for tab-separated text that may be a fragment of a
// table (a retrieved excerpt): fields separated by tabs, records by LF, CR LF
// or CR, fields opening with a double quote quoted with doubled inner quotes.
// Unlike the strict record reader it never refuses: characters after a
// closing quote stay in the field, and an unterminated quoted field runs to
// the end of the text. Blank lines give no record. Linear; pure and
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrani::sources {

std::vector<std::vector<std::string>> read_tsv_lenient(std::string_view text);

}  // namespace veltrani::sources
