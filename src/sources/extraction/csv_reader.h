// Delimited-text reading: dialect detection over a sample and a single-pass
// record parser with no limit on field length. The parser also reads back
// the tab-separated rows of "table" blocks (delimiter "\t", quote '"').
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sources/extraction/result_accumulator.h"

namespace veltrani::sources {

struct CsvDialect {
    std::string delimiter = ",";  // one code point, UTF-8 encoded
    char quote = '"';
    bool skip_initial_space = false;  // skip U+0020 at the start of each field

    bool operator==(const CsvDialect&) const = default;
};

enum class CsvParseStatus { ok, unterminated_quote, content_after_quote };

// Characters of the text that dialect detection looks at.
inline constexpr std::size_t CSV_SAMPLE_CHARS = 65'536;

// Infers the dialect from the start of a text (at most CSV_SAMPLE_CHARS code
// points are read); nullopt when no candidate delimiter fits, as for a
// single-column file.
std::optional<CsvDialect> detect_csv_dialect(std::string_view text);

// Receives the parse field by field, so a record of any width needs no
// per-field storage. A sink may throw to stop the parse.
class CsvRecordSink {
  public:
    virtual ~CsvRecordSink() = default;
    // One field's text; valid only during the call.
    virtual void field(std::string_view text) = 0;
    virtual void end_record() = 0;
};

// Parses every record of `text` in one pass: the fields of each record, then
// its end. Records ended before a quoting error have been delivered when the
// error status is returned.
CsvParseStatus parse_csv(std::string_view text, const CsvDialect& dialect, CsvRecordSink& sink);

// Parses every record of `text` in one pass and hands each to `on_record`
// (the span is valid only during the call). Records seen before a quoting
// error have been delivered when the error status is returned. The empty text
// has no records; a line break at the very end starts no further record.
CsvParseStatus parse_csv_records(
    std::string_view text, const CsvDialect& dialect,
    const std::function<void(std::span<const std::string>)>& on_record);

// The CSV reader of extract_document: decoding, the "sep=" line, dialect
// detection with its fallback, and one "row N, columns A-X" table block per
// record. Throws the CSV diagnostics as ExtractionFailure.
void read_csv(std::string bytes, ResultAccumulator& result);

}  // namespace veltrani::sources
