// The text tests of the raw-data exclusion scan: whether a block's text shows
// respondent identifiers, question codes standing alone in delimited cells or
// survey-export header cells, and whether a text file sits in a survey
// folder. They decide which sources never reach the model as raw text, so
// each errs towards a match. Hand-written linear scanners over UTF-8 bytes
// (no regex engine). Pure and thread-safe.
#pragma once

#include <string_view>

namespace veltrani::calculations {

// A respondent-identifier phrase as a whole word ("Vastaaja_ID", "response
// id", "vastaajantunnus", "Vastaajan ID", "Vastaajanumero", "Vastaaja nro",
// "respondent number"), any case.
bool has_respondent_identifier(std::string_view text);

// "Q" and a number without a leading zero alone in a delimited cell (start
// of text, tab, ";" or ","; optional white space and double quotes around).
bool has_delimited_question_code(std::string_view text);

// "Response" or "Open-Ended Response" as a whole header cell (line breaks,
// tab, ";", ",", "|" around; blanks, tabs and up to two of " ` * beside).
bool has_export_header_cell(std::string_view text);

// Any of the three above.
bool has_raw_data_pattern(std::string_view text);

// A ".md" or ".txt" file one of whose folders (either slash) has a folded
// alphanumeric token that names survey material ("Kyselyt", "10 Kyselyt",
// "Kyselyt_raaka", "avovastaukset"). `name` gives the extension; the file
// name at the end of `path` is never taken as a folder.
bool is_survey_folder_text(std::string_view path, std::string_view name);

// Whether the name's extension (after its last full stop, any ASCII case)
// is `lower`.
bool has_extension(std::string_view name, std::string_view lower);

// Whether the name's extension is csv or xlsx.
bool is_table_file_name(std::string_view name);

}  // namespace veltrani::calculations
