#include "sources/extraction/csv_reader.h"

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/text_decoding.h"
#include "sources/extraction/tsv_row.h"

namespace veltrani::sources {
namespace {

// Byte length of the first `chars` code points of valid UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < chars && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && common::is_utf8_continuation(text[at])) ++at;
    }
    return at;
}

// How well one dialect explains the sample: the share of non-blank records
// having the most common field count, and that count.
struct Fit {
    double consistency = 0;
    std::size_t columns = 0;
    bool all_spaced = false;  // every non-first field starts with a space
};

Fit measure(std::string_view sample, bool truncated, const CsvDialect& dialect) {
    std::vector<std::size_t> counts;
    std::size_t later_fields = 0, spaced = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spacing;  // per record: later, spaced
    parse_csv_records(sample, dialect, [&](std::span<const std::string> fields) {
        std::size_t later = 0, sp = 0;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            ++later;
            if (!fields[i].empty() && fields[i][0] == ' ') ++sp;
        }
        counts.push_back(fields.size() == 1 && fields[0].empty() ? 0 : fields.size());
        spacing.emplace_back(later, sp);
    });
    // The sample may end inside its last record, which then proves nothing.
    if (truncated && counts.size() > 1) {
        counts.pop_back();
        spacing.pop_back();
    }
    for (const auto& [later, sp] : spacing) {
        later_fields += later;
        spaced += sp;
    }
    std::map<std::size_t, std::size_t> histogram;
    std::size_t records = 0;
    for (std::size_t c : counts) {
        if (c == 0) continue;  // blank lines say nothing about the delimiter
        ++histogram[c];
        ++records;
    }
    Fit fit;
    if (records == 0) return fit;
    std::size_t best_count = 0;
    for (const auto& [columns, n] : histogram) {
        if (n >= best_count) {  // ties go to the wider layout
            best_count = n;
            fit.columns = columns;
        }
    }
    fit.consistency = static_cast<double>(best_count) / static_cast<double>(records);
    fit.all_spaced = later_fields > 0 && spaced == later_fields;
    return fit;
}

bool better(const Fit& a, const Fit& b) {
    if (a.consistency != b.consistency) return a.consistency > b.consistency;
    return a.columns > b.columns;
}

constexpr std::string_view FALLBACK_WARNING =
    "CSV dialect could not be inferred; delimiter fallback was used. Verify column alignment.";

// "sep=" in any letter case; the line's first four characters are ASCII then.
bool is_separator_prefix(std::string_view line) {
    if (line.size() < 5) return false;
    const char s = line[0], e = line[1], p = line[2];
    return (s == 's' || s == 'S') && (e == 'e' || e == 'E') && (p == 'p' || p == 'P') &&
           line[3] == '=';
}

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

// Dialect detection rule. The quote character is always the double quote
// (apostrophes in ordinary prose make single-quote quoting a poor guess).
// Each candidate delimiter - semicolon, comma, tab, vertical bar - parses
// the sample twice, without and with skipping of initial spaces. Blank
// records are ignored, and the last record is ignored when the sample was cut
// short of the text. A parse fits when its most common field count is at
// least 2 and at least 80% of the records have it; among fitting parses the
// highest share wins, then the larger field count, then the earlier
// candidate, and a parse without space skipping before one with it unless
// skipping fits strictly better or every non-first field starts with a space.
// No fitting parse (a single-column file, for instance) is a failure.
std::optional<CsvDialect> detect_csv_dialect(std::string_view text) {
    const std::size_t sample_bytes = prefix_bytes(text, CSV_SAMPLE_CHARS);
    const std::string_view sample = text.substr(0, sample_bytes);
    const bool truncated = sample_bytes < text.size();
    static constexpr std::array<std::string_view, 4> CANDIDATES = {";", ",", "\t", "|"};
    constexpr double MIN_CONSISTENCY = 0.8;

    std::optional<CsvDialect> chosen;
    Fit chosen_fit;
    for (std::string_view delimiter : CANDIDATES) {
        CsvDialect plain{std::string(delimiter), '"', false};
        CsvDialect skipping{std::string(delimiter), '"', true};
        const Fit plain_fit = measure(sample, truncated, plain);
        const Fit skip_fit = measure(sample, truncated, skipping);
        const bool use_skip =
            better(skip_fit, plain_fit) || (!better(plain_fit, skip_fit) && plain_fit.all_spaced);
        const Fit& fit = use_skip ? skip_fit : plain_fit;
        if (fit.columns < 2 || fit.consistency < MIN_CONSISTENCY) continue;
        if (!chosen || better(fit, chosen_fit)) {
            chosen = use_skip ? skipping : plain;
            chosen_fit = fit;
        }
    }
    return chosen;
}

CsvParseStatus parse_csv(std::string_view text, const CsvDialect& dialect, CsvRecordSink& sink) {
    const std::size_t n = text.size();
    const char* const p = text.data();
    const std::string_view delim = dialect.delimiter;
    const char d0 = delim.empty() ? '\n' : delim[0];
    const char q = dialect.quote;
    // Bytes that may end an unquoted field; a multi-byte delimiter is then
    // confirmed by comparing its remaining bytes.
    std::array<bool, 256> stops{};
    stops[static_cast<unsigned char>('\r')] = true;
    stops[static_cast<unsigned char>('\n')] = true;
    stops[static_cast<unsigned char>(d0)] = true;
    auto at_delimiter = [&](std::size_t i) {
        return !delim.empty() && i + delim.size() <= n &&
               std::memcmp(p + i, delim.data(), delim.size()) == 0;
    };

    std::string quoted;  // a quoted field's text with doubled quotes undone
    std::size_t i = 0;
    while (i < n) {
        while (true) {  // one field per turn
            if (dialect.skip_initial_space) {
                while (i < n && p[i] == ' ') ++i;
            }
            if (i < n && p[i] == q) {
                ++i;
                quoted.clear();
                while (true) {
                    const void* hit = std::memchr(p + i, q, n - i);
                    if (hit == nullptr) return CsvParseStatus::unterminated_quote;
                    const auto close = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
                    quoted.append(p + i, close - i);
                    i = close + 1;
                    if (i < n && p[i] == q) {
                        quoted += q;
                        ++i;
                        continue;
                    }
                    break;
                }
                if (i < n && p[i] != '\r' && p[i] != '\n' && !at_delimiter(i)) {
                    return CsvParseStatus::content_after_quote;
                }
                sink.field(quoted);
            } else {
                const std::size_t start = i;
                while (i < n && !(stops[static_cast<unsigned char>(p[i])] &&
                                  (p[i] == '\r' || p[i] == '\n' || at_delimiter(i)))) {
                    ++i;
                }
                sink.field(std::string_view(p + start, i - start));
            }
            if (i >= n) {
                sink.end_record();
                return CsvParseStatus::ok;
            }
            if (p[i] == '\r' || p[i] == '\n') {
                i += (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
                sink.end_record();
                break;
            }
            i += delim.size();  // at a delimiter: the record goes on
        }
    }
    return CsvParseStatus::ok;
}

CsvParseStatus parse_csv_records(
    std::string_view text, const CsvDialect& dialect,
    const std::function<void(std::span<const std::string>)>& on_record) {
    struct Collect : CsvRecordSink {
        const std::function<void(std::span<const std::string>)>* callback = nullptr;
        std::vector<std::string> fields;
        std::size_t used = 0;
        void field(std::string_view text) override {
            if (used == fields.size()) fields.emplace_back();
            fields[used++].assign(text);
        }
        void end_record() override {
            (*callback)(std::span<const std::string>(fields.data(), used));
            used = 0;
        }
    } collect;
    collect.callback = &on_record;
    return parse_csv(text, dialect, collect);
}

void read_csv(std::string bytes, ResultAccumulator& result) {
    const std::string decoded = decode_text(std::move(bytes), result);
    std::string_view text = decoded;
    if (text.empty()) return;

    CsvDialect dialect;
    const std::string_view line = first_line(text);
    if (common::code_point_count(line) == 5 && is_separator_prefix(line)) {
        dialect.delimiter = std::string(line.substr(4));
        text.remove_prefix(line.size());
        if (!text.empty() && text[0] == '\r') text.remove_prefix(1);
        if (!text.empty() && text[0] == '\n') text.remove_prefix(1);
    } else if (auto detected = detect_csv_dialect(text)) {
        dialect = std::move(*detected);
    } else {
        dialect.delimiter = ",";
        for (std::string_view candidate : {"\t", ";", "|", ","}) {
            if (line.find(candidate) != std::string_view::npos) {
                dialect.delimiter = std::string(candidate);
                break;
            }
        }
        result.warn(FALLBACK_WARNING, false);
    }

    // Each record is encoded as its TSV row while it is parsed; a row that can
    // no longer fit the output limit stops the parse before it grows further,
    // which is the failure add() would report for it anyway.
    struct RowSink : CsvRecordSink {
        ResultAccumulator* result = nullptr;
        std::size_t record = 0;
        std::size_t fields = 0;
        std::size_t chars = 0;  // code points of `row`
        std::string row;
        std::string locator;
        void field(std::string_view text) override {
            const std::size_t before = row.size();
            if (fields++ > 0) row += '\t';
            append_tsv_field(row, text);
            chars += common::code_point_count(std::string_view(row).substr(before));
            if (chars > MAX_OUTPUT_CHARS - result->size()) {
                throw ExtractionFailure(std::string(OUTPUT_LIMIT_MESSAGE));
            }
        }
        void end_record() override {
            ++record;
            if (fields == 1 && row.empty()) row = "\"\"";
            locator = "row " + std::to_string(record) + ", columns A-" + column_letters(fields);
            result->add(locator, row, "table");
            row.clear();
            fields = 0;
            chars = 0;
        }
    } sink;
    sink.result = &result;
    const CsvParseStatus status = parse_csv(text, dialect, sink);
    if (status == CsvParseStatus::unterminated_quote) {
        throw ExtractionFailure(
            "CSV has an unterminated quoted field; remaining rows were not read.");
    }
    if (status == CsvParseStatus::content_after_quote) {
        throw ExtractionFailure(
            "CSV has unexpected content after a closing quote; remaining rows were not read.");
    }
}

}  // namespace veltrani::sources
