/*
 * Finds a data subject's files in the configured areas of a data directory. candidate_files lists
 * files under the inputs, requests, results and outputs folders, resolves each to its real path,
 * keeps those inside the real data directory and classifies them with path_area. match_files then
 * keeps a file when its modification time is in the requested range and, if subject tokens are
 * given, when a token is found in its relative path or, for text extensions, in its content.
 * TextSearch streams that content in chunks and carries a tail between them. parse_iso_datetime
 * turns filter strings into UTC microseconds for comparison with modification times.
 */
#include "data_subject/dsar_matching.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "common/file_io.h"
#include "common/text.h"

namespace veltrani::data_subject {
namespace fs = std::filesystem;
using common::ordered_json;

namespace {

constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;
constexpr std::int64_t US_PER_SECOND = 1'000'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
// In the outputs folder, only names with this prefix and a .txt extension belong to the raw-debug
// area.
constexpr const char* RAW_LOG_PREFIX = "openai_raw_";
// Subject keys whose values become search tokens, in this order.
constexpr std::array<const char*, 5> SUBJECT_KEYS = {"email", "user_id", "session_id", "run_id",
                                                     "query"};
constexpr std::array<const char*, 5> TEXT_EXTENSIONS = {".md", ".csv", ".log", ".txt", ".json"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view file_name_of(std::string_view relative_path) {
    const auto slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
}

// The extension as a path library sees it: from the last dot of the name,
// unless that dot starts the name.
std::string lower_extension(std::string_view file_name) {
    // "Notes.TXT" gives ".txt", "a.tar.gz" gives ".gz", and ".bashrc" and "README" give "".
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return ascii_lower(file_name.substr(dot));
}

// The path must be strictly below the prefix: "inputs/a" is below "inputs", while "inputs",
// "inputs/" and "inputsx/a" are not. An empty prefix matches nothing.
bool is_below(std::string_view relative_path, std::string_view prefix) {
    return !prefix.empty() && relative_path.size() > prefix.size() + 1 &&
           relative_path.substr(0, prefix.size()) == prefix && relative_path[prefix.size()] == '/';
}

// With data_dir /d, the folder /d/in/ gives "in", while /d and /x give "", which switches that
// area off in path_area.
std::string relative_prefix(const fs::path& dir, const fs::path& data_dir) {
    std::string rel =
        dir.lexically_normal().lexically_relative(data_dir.lexically_normal()).generic_string();
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    // A folder that is not strictly inside the data directory holds no area.
    if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) return "";
    return rel;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; the caller checks the month before asking.
int days_in_month(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : DAYS[m - 1];
}

// A cursor over ISO text in which every read advances only on success, so a failed digits() or
// take() leaves the position where it was.
class IsoReader {
  public:
    explicit IsoReader(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    bool take_any(std::string_view chars) {
        if (pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<int> digits(std::size_t count) {
        if (pos_ + count > text_.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    // One or more digits of a fraction of a second, as microseconds (truncated).
    std::optional<int> fraction_us() {
        const std::size_t start = pos_;
        int value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (pos_ - start < 6) value = value * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        const std::size_t n = pos_ - start;
        if (n == 0) return std::nullopt;
        for (std::size_t i = n; i < 6; ++i) value *= 10;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// "HH[:MM[:SS[.ffffff]]]" as microseconds after midnight; an offset may
// also be written "HHMM".
std::optional<std::int64_t> read_clock(IsoReader& in, bool is_offset) {
    const auto hour = in.digits(2);
    if (!hour || *hour > 23) return std::nullopt;
    int minute = 0, second = 0, micro = 0;
    // An offset not followed by ":" takes the next two digits as minutes without a colon; anything
    // else there fails.
    if (is_offset && !in.at_end() && !in.peek(':')) {
        const auto m = in.digits(2);
        if (!m || *m > 59) return std::nullopt;
        minute = *m;
    } else if (in.take(':')) {
        const auto m = in.digits(2);
        if (!m || *m > 59) return std::nullopt;
        minute = *m;
        if (in.take(':')) {
            const auto s = in.digits(2);
            if (!s || *s > 59) return std::nullopt;
            second = *s;
            if (in.take_any(".,")) {
                const auto f = in.fraction_us();
                if (!f) return std::nullopt;
                micro = *f;
            }
        }
    }
    return ((static_cast<std::int64_t>(*hour) * 60 + minute) * 60 + second) * US_PER_SECOND + micro;
}

// `buffer` is the caller's, reused from file to file.
bool content_contains_any(const fs::path& real_path, const std::vector<std::string>& texts,
                          std::string& buffer) {
    // O_NONBLOCK so a planted FIFO cannot stall the search; it fails the
    // regular-file check below.
    const common::UniqueFd fd(
        ::open(real_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    TextSearch search(texts);
    buffer.resize(READ_CHUNK_BYTES);
    bool found = false;
    // Returning false from the callback stops reading at the first hit; a non-zero result from
    // for_each_piece counts as a read failure.
    if (common::for_each_piece(fd.get(), buffer, [&](std::string_view piece) {
            found = search.feed(piece);
            return !found;
        }) != 0) {
        return false;
    }
    // finish scans any bytes held back after the last chunk.
    return found || search.finish();
}

std::int64_t mtime_microseconds(const struct stat& st) {
    // Rounded half to even, as a float timestamp becomes a date-time.
    std::int64_t us =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * US_PER_SECOND + st.st_mtim.tv_nsec / 1000;
    const long rest = st.st_mtim.tv_nsec % 1000;
    // A remainder of exactly 500 ns rounds to even: tv_nsec 1500 gives 2 microseconds, and 2500
    // also gives 2.
    if (rest > 500 || (rest == 500 && (us & 1))) ++us;
    return us;
}

// Files (and links to files) below `root` in name order, depth first. Folder
// links are never followed, and the job and export folders are not entered.
void list_files(const fs::path& root, const std::vector<fs::path>& skip_real_dirs,
                std::vector<fs::path>& out) {
    std::error_code ec;
    // The real path is compared with the skip list, so a root that resolves to the jobs or exports
    // folder is skipped even when reached through a link.
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return;
    if (std::find(skip_real_dirs.begin(), skip_real_dirs.end(), real_root) != skip_real_dirs.end())
        return;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error partway through the listing keeps the entries read so far.
        if (ec) break;
        entries.push_back(*it);
    }
    // Sorting by name gives a stable order, which decides which path wins later when two reach the
    // same real file.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        std::error_code sec;
        const auto status = entry.symlink_status(sec);
        if (sec) continue;
        // symlink_status does not follow links, so only real folders are entered; a link of any
        // kind is listed and judged later by candidate_files.
        if (fs::is_directory(status)) {
            list_files(entry.path(), skip_real_dirs, out);
        } else if (fs::is_regular_file(status) || fs::is_symlink(status)) {
            out.push_back(entry.path());
        }
    }
}

}  // namespace

const char* area_name(Area area) {
    switch (area) {
        case Area::inputs:
            return "inputs";
        case Area::analysis_requests:
            return "analysis_requests";
        case Area::analysis_results:
            return "analysis_results";
        case Area::openai_raw_debug:
            return "openai_raw_debug";
    }
    // Reached only for a value outside the four listed areas.
    return "";
}

AreaPrefixes area_prefixes(const DataAreas& areas) {
    AreaPrefixes p;
    p.inputs = relative_prefix(areas.inputs_dir, areas.data_dir);
    p.outputs = relative_prefix(areas.outputs_base_dir, areas.data_dir);
    p.requests = relative_prefix(areas.requests_dir, areas.data_dir);
    p.results = relative_prefix(areas.results_dir, areas.data_dir);
    p.jobs = relative_prefix(areas.jobs_dir, areas.data_dir);
    p.exports = relative_prefix(areas.exports_dir, areas.data_dir);
    return p;
}

std::optional<Area> path_area(std::string_view relative_path, const AreaPrefixes& prefixes) {
    // Jobs and exports are tested first, so their files are excluded even when those folders lie
    // inside another area. Among the rest the first matching prefix wins, and outputs counts only
    // raw-debug files.
    if (is_below(relative_path, prefixes.jobs) || is_below(relative_path, prefixes.exports)) {
        return std::nullopt;
    }
    if (is_below(relative_path, prefixes.inputs)) return Area::inputs;
    if (is_below(relative_path, prefixes.requests)) return Area::analysis_requests;
    if (is_below(relative_path, prefixes.results)) return Area::analysis_results;
    if (is_below(relative_path, prefixes.outputs)) {
        const std::string_view name = file_name_of(relative_path);
        if (name.starts_with(RAW_LOG_PREFIX) && lower_extension(name) == ".txt") {
            return Area::openai_raw_debug;
        }
    }
    return std::nullopt;
}

std::vector<std::string> subject_tokens(const ordered_json& subject) {
    std::vector<std::string> tokens;
    if (!subject.is_object()) return tokens;
    for (const char* key : SUBJECT_KEYS) {
        const auto it = subject.find(key);
        if (it == subject.end() || !(it->is_string() || it->is_number())) continue;
        std::string token = common::to_lower(common::trim(common::text_form(common::json(*it))));
        if (token.empty() || std::find(tokens.begin(), tokens.end(), token) != tokens.end())
            continue;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Accepts YYYY-MM-DD, optionally followed by "T" or a space and a clock, optionally followed by a
// "+" or "-" offset or "Z". A date alone means midnight UTC.
std::optional<std::int64_t> parse_iso_datetime(std::string_view raw) {
    std::string text = common::trim(raw);
    if (text.empty()) return std::nullopt;
    // Each "Z" becomes "+00:00", and the next search starts past the inserted text. A "Z" anywhere
    // but at the end makes a later step fail.
    for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + 6)) {
        text.replace(at, 1, "+00:00");
    }
    IsoReader in(text);
    const auto year = in.digits(4);
    if (!year || *year < 1 || !in.take('-')) return std::nullopt;
    const auto month = in.digits(2);
    if (!month || *month < 1 || *month > 12 || !in.take('-')) return std::nullopt;
    const auto day = in.digits(2);
    // The day is checked against the month's real length, so the 29th of February passes only in
    // leap years.
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    std::int64_t us =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
        SECONDS_PER_DAY * US_PER_SECOND;
    if (in.at_end()) return us;
    if (!in.take_any("T ")) return std::nullopt;
    const auto clock = read_clock(in, false);
    if (!clock) return std::nullopt;
    us += *clock;
    if (in.at_end()) return us;
    const bool ahead = in.peek('+');
    if (!in.take_any("+-")) return std::nullopt;
    const auto offset = read_clock(in, true);
    if (!offset || !in.at_end()) return std::nullopt;
    // Local time minus its offset east of UTC is UTC.
    return ahead ? us - *offset : us + *offset;
}

std::string iso_from_microseconds(std::int64_t microseconds) {
    return common::utc_isoformat_from_microseconds(microseconds);
}

bool in_date_range(std::int64_t modified_us, std::optional<std::int64_t> from_us,
                   std::optional<std::int64_t> to_us) {
    // Both bounds are inclusive, and a missing bound leaves that side open.
    if (from_us && modified_us < *from_us) return false;
    if (to_us && modified_us > *to_us) return false;
    return true;
}

bool is_searchable_text_file(std::string_view file_name) {
    const std::string ext = lower_extension(file_name);
    return std::find(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(), ext) != TEXT_EXTENSIONS.end();
}

TextSearch::TextSearch(std::vector<std::string> lowered_texts) {
    for (auto& text : lowered_texts) {
        // Empty texts are dropped because they would match anything; longest_ sizes the carried
        // tail.
        if (text.empty()) continue;
        longest_ = std::max(longest_, text.size());
        texts_.push_back(std::move(text));
    }
}

bool TextSearch::feed(std::string_view bytes) {
    // Once found, or with no texts, every later feed returns at once without scanning.
    if (found_ || texts_.empty()) return found_;
    std::string raw = std::move(pending_raw_);
    pending_raw_.clear();
    raw.append(bytes);
    // Hold back a sequence that the next chunk may complete, so that a
    // character split by the chunk boundary is not dropped as undecodable.
    std::size_t cut = raw.size();
    for (std::size_t back = 1; back <= 3 && back <= raw.size(); ++back) {
        const auto b = static_cast<unsigned char>(raw[raw.size() - back]);
        // If the chunk ends with E2 82, the first two bytes of a three-byte sequence, then back=1
        // sees the continuation 82, and back=2 sees lead E2 with need 3 > 2, so both bytes are
        // held for the next feed. A complete final sequence gives need <= back, and nothing is
        // held.
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t need = (b & 0xE0) == 0xC0   ? 2
                                 : (b & 0xF0) == 0xE0 ? 3
                                 : (b & 0xF8) == 0xF0 ? 4
                                                      : 1;
        if (need > back) cut = raw.size() - back;
        break;
    }
    pending_raw_ = raw.substr(cut);
    raw.resize(cut);
    return scan(raw);
}

bool TextSearch::finish() {
    if (!found_ && !pending_raw_.empty()) scan(pending_raw_);
    pending_raw_.clear();
    return found_;
}

bool TextSearch::scan(std::string_view raw) {
    // The texts are expected to be lowered already, as subject_tokens gives them; the haystack is
    // the carried tail plus this decoded, lowered chunk.
    const std::string hay = carry_ + common::to_lower(common::drop_invalid_utf8(raw));
    for (const auto& text : texts_) {
        if (hay.find(text) != std::string::npos) {
            found_ = true;
            return true;
        }
    }
    // Keep enough of the tail for the longest text to straddle the next chunk,
    // starting on a character boundary.
    const std::size_t keep = longest_ - 1;
    std::size_t start = hay.size() > keep ? hay.size() - keep : 0;
    while (start > 0 && (static_cast<unsigned char>(hay[start]) & 0xC0) == 0x80) --start;
    carry_ = hay.substr(start);
    return false;
}

// The relative path and area come from each file's real path, so a link is judged by where its
// target lies: one in inputs pointing into jobs is excluded, and targets outside the data
// directory are dropped. seen keeps only the first path reaching a given real file.
std::vector<Candidate> candidate_files(const DataAreas& areas) {
    std::vector<Candidate> out;
    std::error_code ec;
    const fs::path real_data = fs::canonical(areas.data_dir, ec);
    if (ec) return out;
    // The trailing slash stops "/data2/x" from passing as inside "/data"; a data directory of "/"
    // already ends in one.
    const std::string data_prefix = real_data.string() == "/" ? "/" : real_data.string() + "/";
    const AreaPrefixes prefixes = area_prefixes(areas);
    std::vector<fs::path> skip;
    for (const auto& dir : {areas.jobs_dir, areas.exports_dir}) {
        std::error_code sec;
        const fs::path real = fs::canonical(dir, sec);
        if (!sec) skip.push_back(real);
    }
    std::vector<fs::path> listed;
    for (const auto& root :
         {areas.inputs_dir, areas.requests_dir, areas.results_dir, areas.outputs_base_dir}) {
        list_files(root, skip, listed);
    }
    std::unordered_set<std::string> seen;
    for (const auto& path : listed) {
        std::error_code sec;
        const fs::path real = fs::canonical(path, sec);
        if (sec) continue;
        const std::string real_text = real.string();
        if (!real_text.starts_with(data_prefix)) continue;
        struct stat st {};
        // stat follows links, so only real regular files, or links to them, stay.
        if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string relative = real_text.substr(data_prefix.size());
        const auto area = path_area(relative, prefixes);
        if (!area || !seen.insert(real_text).second) continue;
        out.push_back(Candidate{real, std::move(relative), *area});
    }
    return out;
}

std::variant<std::vector<Match>, std::string> match_files(const DataAreas& areas,
                                                          const ordered_json& subject,
                                                          const ordered_json& filters) {
    auto date_filter = [&](const char* key) -> std::optional<std::int64_t> {
        if (!filters.is_object()) return std::nullopt;
        const auto it = filters.find(key);
        if (it == filters.end() || !it->is_string()) return std::nullopt;
        return parse_iso_datetime(it->get<std::string>());
    };
    const auto from_us = date_filter("date_from");
    const auto to_us = date_filter("date_to");
    const std::vector<std::string> texts = subject_tokens(subject);
    // A date filter that does not parse counts as absent, so a bad date_from with no subject
    // tokens is refused as having no criteria.
    if (texts.empty() && !from_us && !to_us) return std::string(NO_CRITERIA_ERROR);
    if (from_us && to_us && *from_us > *to_us) return std::string(REVERSED_DATES_ERROR);

    std::vector<Match> matches;
    std::string buffer;
    for (const Candidate& candidate : candidate_files(areas)) {
        struct stat st {};
        // If stat fails, the file is dropped when a date filter is set; otherwise it stays with
        // zero size and no modification time.
        const bool have_stat = ::stat(candidate.real_path.c_str(), &st) == 0;
        if (from_us || to_us) {
            if (!have_stat || !in_date_range(mtime_microseconds(st), from_us, to_us)) continue;
        }
        if (!texts.empty()) {
            const std::string lowered_path = common::to_lower(candidate.relative_path);
            // Tokens are joined by OR, and the whole token test is joined by AND with the date
            // test. The path is checked first, and content is read only for text extensions whose
            // path did not match.
            const bool by_path = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return lowered_path.find(t) != std::string::npos;
            });
            if (!by_path && !(is_searchable_text_file(file_name_of(candidate.relative_path)) &&
                              content_contains_any(candidate.real_path, texts, buffer))) {
                continue;
            }
        }
        Match match;
        match.relative_path = candidate.relative_path;
        match.area = candidate.area;
        if (have_stat) {
            match.size_bytes = static_cast<std::int64_t>(st.st_size);
            match.modified_at = iso_from_microseconds(mtime_microseconds(st));
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

}  // namespace veltrani::data_subject
