/*
 * Writes rows of fields as tab-separated text, quoting only fields that contain a separator or a
 * quote, and converts column numbers to spreadsheet letters.
 */
#include "sources/extraction/tsv_row.h"

#include <algorithm>

namespace veltrani::sources {

void append_tsv_field(std::string& out, std::string_view f) {
    if (f.find_first_of("\t\"\n\r") == std::string_view::npos) {
        out += f;
        return;
    }
    out += '"';
    for (char c : f) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_tsv_row(std::string& out, std::span<const std::string> fields) {
    // Without this, a single empty field would add nothing and look like a row with no fields.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"";
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += '\t';
        append_tsv_field(out, fields[i]);
    }
}

std::string encode_tsv_row(std::span<const std::string> fields) {
    std::string out;
    append_tsv_row(out, fields);
    return out;
}

// Subtracting one before each digit makes the base bijective: 28 becomes 27, giving "B" and n = 1;
// then 0 gives "A"; reversed, the result is "AB".
std::string column_letters(std::size_t n) {
    std::string out;
    while (n > 0) {
        --n;
        out += static_cast<char>('A' + n % 26);
        n /= 26;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace veltrani::sources
