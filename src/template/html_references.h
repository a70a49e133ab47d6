// Decoding of HTML character references ("&amp;", "&#8211;", "&#x2013;",
// legacy names without ";") left as literal text in a document, the way the
// HTML standard's parser reads them in text: the longest known name wins,
// invalid numbers become U+FFFD or nothing, and the C1 range maps to
// Windows-1252. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace veltrani::template_import {

std::string decode_html_references(std::string_view utf8);

}  // namespace veltrani::template_import
