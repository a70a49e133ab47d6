/*
 * Splits tab-separated text into records of fields in one pass, with at_field_start deciding
 * whether a double quote opens a quoted field. end_field and end_record move the finished pieces
 * into place. A record is kept only when a character, a tab or a quote set record_has_content.
 */
#include "sources/extraction/tsv_lenient.h"

namespace veltrani::sources {

std::vector<std::vector<std::string>> read_tsv_lenient(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool record_has_content = false;  // a blank line makes no record
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Cleared after the move because a moved-from string's contents are unspecified.
    auto end_field = [&] {
        record.push_back(std::move(field));
        field.clear();
    };
    auto end_record = [&] {
        end_field();
        if (record_has_content) records.push_back(std::move(record));
        record.clear();
        record_has_content = false;
    };
    bool at_field_start = true;
    while (i < n) {
        const char c = text[i];
        // A quote later in a field is an ordinary character.
        if (at_field_start && c == '"') {
            record_has_content = true;
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i]);
                ++i;
            }
            at_field_start = false;
            continue;
        }
        at_field_start = false;
        if (c == '\t') {
            // A tab alone counts as content, so "\t\n" yields one record of two empty fields.
            record_has_content = true;
            end_field();
            at_field_start = true;
            ++i;
        } else if (c == '\n' || c == '\r') {
            end_record();
            at_field_start = true;
            // CR LF is consumed as one terminator; a lone CR also ends a record.
            i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        } else {
            record_has_content = true;
            field.push_back(c);
            ++i;
        }
    }
    // Text ending in a terminator has nothing left here, so no empty trailing record is added:
    // "a\tb\n" gives [["a","b"]].
    if (record_has_content) end_record();
    return records;
}

}  // namespace veltrani::sources
