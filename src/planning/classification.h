// Chapter and source classification: the shared vocabulary of evaluation
// methods and chapter roles, and the small deterministic rules that decide a
// chapter's role, whether a chapter or a file is about a case, which method a
// source file belongs to (judged by its project folders only) and which
// introductory purpose a heading names. They read titles, chapter settings and
// paths only; every function is pure and safe to call from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::planning {

struct MethodType {
    std::string_view code;
    std::string_view label;  // the Finnish label plans show and chapter settings carry
};

// In the order used wherever all methods are listed.
inline constexpr std::array<MethodType, 6> METHODS{{
    {"document_analysis", "Dokumenttianalyysi"},
    {"interviews", "Haastattelut"},
    {"survey", "Kysely"},
    {"statistics", "Tilastoanalyysi"},
    {"workshop", "Työpajat"},
    {"literature_review", "Kirjallisuuskatsaus"},
}};

// Chapter roles; `finding` (a chapter that analyses source material) is the default.
inline constexpr std::array<std::string_view, 6> ROLES{
    "finding", "appendix", "conclusion", "introduction", "recommendation", "literature_review"};

bool is_method_code(std::string_view code);
// The Finnish label of a method code; empty for an unknown code.
std::string_view method_label(std::string_view code);
bool is_role(std::string_view role);

// The value's text form, lowercased, decomposed (NFKD) and stripped of
// combining marks: "Työpajat" gives "tyopajat". Null counts as empty.
std::string folded(const common::json& value);
std::string folded(std::string_view text);
std::string folded(const std::string& text);
std::string folded(const char* text);

// As `folded`, with full Unicode case folding instead of lowercasing ("ß"
// gives "ss"); the key under which headings are compared.
std::string fold_key(std::string_view text);

namespace detail {
// Folding through ICU of the whole text at once (lowercasing, or full case
// folding); `folded` and `fold_key` give the same bytes faster. Exposed for
// the test that holds them equal.
std::string fold_text_whole(std::string_view text, bool full_case_fold);
}  // namespace detail

// The method a source file belongs to by the folders it sits in (the file
// name never counts): the outermost recognised material folder below the
// data-collection root, or nullopt. The report folders ("Esitykset",
// "Raportit") count only when `include_report_folders` is set.
std::optional<std::string> folder_source_method(std::string_view path,
                                                bool include_report_folders = true);

// Whether any folder of the path is a case folder ("Cases", "Caset", "Case-aineistot").
bool is_case_source(std::string_view path);

// Whether the chapter request's headings (subsection, section, and the parent
// of the chapter context) speak of a case.
bool is_case_chapter(const common::json& request);

// Method codes of a subsection: its `method_types` when that list yields any,
// else codes recognised in its `methods` labels; duplicates removed, order kept.
std::vector<std::string> normalize_method_types(const common::json& subsection);

// "auto" or "manual".
std::string selection_mode(const common::json& subsection);

// Codes from METHODS that the user chose; `methods` labels win over `method_types`.
std::vector<std::string> manual_methods(const common::json& subsection);

// The chapter's role (one of ROLES) from the whole chapter request.
std::string section_role(const common::json& request);

// The lighter role rule of chapter writing and tables: a stored role wins
// unchecked; otherwise recommendation, conclusion, literature review or finding.
std::string infer_section_kind(const common::json& subsection);

// "overview", "background", "assignment", "methods", or empty when the whole
// heading names no introductory purpose. Values that are not text count as empty.
std::string introduction_purpose(const common::json& heading,
                                 const common::json& parent = common::json(""));

}  // namespace veltrani::planning
