// Finding the stored files that concern a data subject: which area a stored
// file belongs to, the subject's search texts, the date filter, and the search
// itself (the file's path first, then the content of text-like files). Only
// uploads, stored requests and results and raw model-response logs are ever
// candidates; job records and export manifests never are.
// Everything here is pure or reads the data directory only; no shared state,
// so any number of threads may search at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"

namespace veltrani::data_subject {

enum class Area { inputs, analysis_requests, analysis_results, openai_raw_debug };
inline constexpr std::array<Area, 4> AREAS = {Area::inputs, Area::analysis_requests,
                                              Area::analysis_results, Area::openai_raw_debug};
const char* area_name(Area area);

// Where the stored areas lie. The caller passes the service's own layout;
// every folder is expected below data_dir.
struct DataAreas {
    std::filesystem::path data_dir;
    std::filesystem::path inputs_dir;        // uploads
    std::filesystem::path outputs_base_dir;  // also holds the raw model-response logs
    std::filesystem::path requests_dir;      // stored request copies
    std::filesystem::path results_dir;       // stored results
    std::filesystem::path jobs_dir;          // job records and the request index
    std::filesystem::path exports_dir;       // export manifests
};

// The areas as paths relative to data_dir with "/" separators and no
// trailing slash ("inputs", "outputs/analysis_requests", ...).
struct AreaPrefixes {
    std::string inputs, outputs, requests, results, jobs, exports;
};
AreaPrefixes area_prefixes(const DataAreas& areas);

// The area of a file given by its real path relative to the real data
// directory; nullopt for files outside every area and for anything below the
// job or export folders.
std::optional<Area> path_area(std::string_view relative_path, const AreaPrefixes& prefixes);

// The subject's search texts: email, user_id, session_id, run_id and query in
// that order, trimmed and lowercased, empty ones and repeats dropped. Only
// texts and numbers are identifiers; null, booleans, arrays and objects count
// as absent (a null would otherwise search for its text form and match far
// more than the subject).
std::vector<std::string> subject_tokens(const common::ordered_json& subject);

// An ISO 8601 date or date-time as microseconds since the epoch (UTC). "Z"
// means UTC; no offset is taken as UTC; nullopt for empty or unreadable text.
std::optional<std::int64_t> parse_iso_datetime(std::string_view text);

// UTC ISO 8601 with the offset written out: 2025-01-31T14:25:01+00:00, with
// ".ffffff" when the instant has microseconds.
std::string iso_from_microseconds(std::int64_t microseconds);

// Both ends included; an absent end does not limit.
bool in_date_range(std::int64_t modified_us, std::optional<std::int64_t> from_us,
                   std::optional<std::int64_t> to_us);

// Whether a file's content is searched when its path does not match.
bool is_searchable_text_file(std::string_view file_name);

// Streams a file's bytes and tells whether its text, read as UTF-8 with
// undecodable bytes dropped and lowercased, contains any of the (already
// lowercased) texts. Works chunk by chunk, so a file of any size is searched
// in bounded memory; a text that spans two chunks is still found.
class TextSearch {
  public:
    explicit TextSearch(std::vector<std::string> lowered_texts);
    // Returns true as soon as a text has been found.
    bool feed(std::string_view bytes);
    bool finish();
    bool found() const { return found_; }

  private:
    bool scan(std::string_view raw);

    std::vector<std::string> texts_;
    std::size_t longest_ = 0;
    std::string pending_raw_;  // an incomplete UTF-8 sequence at the end of the last chunk
    std::string carry_;        // lowered tail of the text seen so far
    bool found_ = false;
};

// One stored file that matched.
struct Match {
    std::string relative_path;  // relative to the data directory, "/" separators
    Area area = Area::inputs;
    std::int64_t size_bytes = 0;
    std::string modified_at;  // empty when the file's details could not be read
};

// Every candidate file: its real path and its place relative to the real data
// directory. Walks inputs, stored requests, stored results and then all of
// outputs, never following a symbolic link into a folder; a linked file counts
// by its real location, which must lie in an area. Repeats are dropped.
struct Candidate {
    std::filesystem::path real_path;
    std::string relative_path;
    Area area = Area::inputs;
};
std::vector<Candidate> candidate_files(const DataAreas& areas);

// The matches of a request's subject (after the subject_ref shortcut) and
// filters, or the refusal text.
std::variant<std::vector<Match>, std::string> match_files(const DataAreas& areas,
                                                          const common::ordered_json& subject,
                                                          const common::ordered_json& filters);

inline constexpr const char* NO_CRITERIA_ERROR =
    "At least one subject identifier or date filter is required";
inline constexpr const char* REVERSED_DATES_ERROR = "date_from must be <= date_to";

}  // namespace veltrani::data_subject
