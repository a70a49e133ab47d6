/*
 * Maps chapter requests, headings and source file paths to method codes, chapter roles and
 * introductory purposes, all compared on a folded form of the text. Folding lowercases or
 * case-folds, applies NFKD and drops combining marks. `fold_text` handles ASCII runs inline and
 * looks other code points up in one of two lazily built tables, falling back to a whole-text ICU
 * pass for anything the tables lack. Path rules split a path into folder names, strip numbering
 * prefixes and match them against the folder taxonomy. Role rules check the chapter's override,
 * flags, titles and chosen methods in a fixed order.
 */
#include "planning/classification.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/text.h"

namespace veltrani::planning {
namespace detail {

// Invalid UTF-8 is dropped before ICU sees the text; example: "Työ" lowercases to "työ", NFKD
// gives "tyo" plus U+0308, and the mark is dropped, giving "tyo".
std::string fold_text_whole(std::string_view text, bool full_case_fold) {
    const std::string valid = common::drop_invalid_utf8(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    if (full_case_fold) {
        u.foldCase(U_FOLD_CASE_DEFAULT);
    } else {
        u.toLower(icu::Locale::getRoot());
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    // If the NFKD instance or the normalisation fails, the case-mapped text is used undecomposed,
    // so the result is still lowercased.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfkd->normalize(u, status) : u;
    if (U_FAILURE(status)) decomposed = u;
    std::string out;
    out.reserve(valid.size());
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 cp = decomposed.char32At(i);
        // Only code points with combining class 0 are kept, which removes the marks NFKD split off
        // the letters.
        if (u_getCombiningClass(cp) == 0) common::append_utf8(out, static_cast<char32_t>(cp));
        i += U16_LENGTH(cp);
    }
    return out;
}

}  // namespace detail

namespace {

using common::json;

// Names are stored already folded ("tyopajat", not "työpajat") because they are compared for
// equality with folded folder names.
struct FolderMethod {
    std::string_view name;  // folded form
    std::string_view code;
    bool report_folder;  // counts only while report folders are included
};

// The project's shared folder taxonomy: the folder decides a source's method
// before anything in its content is looked at.
constexpr std::array<FolderMethod, 25> FOLDER_METHODS{{
    {"dokumenttiaineistot", "document_analysis", false},
    {"dokumenttiaineisto", "document_analysis", false},
    {"dokumentit", "document_analysis", false},
    {"asiakirjat", "document_analysis", false},
    {"analyysit", "document_analysis", false},
    {"haastattelut", "interviews", false},
    {"haastattelumuistiot", "interviews", false},
    {"haastatteluaineisto", "interviews", false},
    {"litteroinnit", "interviews", false},
    {"kyselyt", "survey", false},
    {"kysely", "survey", false},
    {"kyselydata", "survey", false},
    {"kyselyaineisto", "survey", false},
    {"kyselyvastaukset", "survey", false},
    {"avovastaukset", "survey", false},
    {"tilastot", "statistics", false},
    {"tilastoaineistot", "statistics", false},
    {"tilastoaineisto", "statistics", false},
    {"rekisteriaineistot", "statistics", false},
    {"rekisteriaineisto", "statistics", false},
    {"tyopajat", "workshop", false},
    {"tyopajamuistiot", "workshop", false},
    {"tyopaja-aineistot", "workshop", false},
    {"esitykset", "document_analysis", true},
    {"raportit", "document_analysis", true},
}};

// Only folders below the first folder with this name are matched; without it, matching starts at
// the outermost folder.
constexpr std::string_view DATA_COLLECTION_ROOT = "aineistonkeruu";
// Case folders are matched as whole folder names, case words as whole words in titles, and case
// stems as substrings so that inflected forms also match.
constexpr std::array<std::string_view, 3> CASE_FOLDERS{"cases", "caset", "case-aineistot"};
constexpr std::array<std::string_view, 3> CASE_WORDS{"case", "caset", "cases"};
constexpr std::array<std::string_view, 2> CASE_STEMS{"tapaustarkastel", "tapaustutkim"};

// Label fragments (lowercased) that name a method, first match wins.
struct LabelRule {
    // Matched against a label that is only lowercased, not folded, which is why both "työpaj" and
    // "tyopaj" appear.
    std::string_view fragment;
    std::string_view code;
};
// Order decides ties: "kyselytilastot" holds both "kysely" and "tilasto", and the survey rule
// comes first, so it gives survey.
constexpr std::array<LabelRule, 7> LABEL_RULES{{
    {"dokument", "document_analysis"},
    {"haastattel", "interviews"},
    {"kysely", "survey"},
    {"tilasto", "statistics"},
    {"työpaj", "workshop"},
    {"tyopaj", "workshop"},
    {"kirjallisuuskatsaus", "literature_review"},
}};

// Searched for as substrings of the folded subsection title.
constexpr std::array<std::string_view, 8> LITERATURE_PHRASES{
    "kirjallisuuskatsaus",
    "literature review",
    "aiemman tutkimuksen valossa",
    "aiemman tutkimuksen perusteella",
    "aikaisemman tutkimuksen valossa",
    "aikaisemman tutkimuksen perusteella",
    "prior research",
    "previous research",
};

// These heading sets are compared for exact equality with `normalize_heading` output, which is
// case-folded and mark-free; hence "arviointitehtava" without "ä".
constexpr std::array<std::string_view, 3> OVERVIEW_HEADINGS{"johdanto", "introduction",
                                                            "yleisjohdanto"};
constexpr std::array<std::string_view, 7> BACKGROUND_HEADINGS{
    "arvioinnin tausta",
    "tausta ja tarkoitus",
    "tausta ja tavoitteet",
    "evaluation background",
    "background and purpose",
    "background and objectives",
    "arvioinnin tausta ja tavoitteet",
};
constexpr std::array<std::string_view, 22> ASSIGNMENT_HEADINGS{
    "toimeksianto",
    "arviointitehtava",
    "arviointiasetelma",
    "arviointikysymykset",
    "evaluation design",
    "arvioinnin tehtava",
    "terms of reference",
    "arvioinnin asetelma",
    "evaluation questions",
    "arvioinnin kysymykset",
    "evaluation assignment",
    "arvioinnin toimeksianto",
    "arvioinnin kohde ja kysymykset",
    "evaluation scope and questions",
    "arviointitehtava ja -kysymykset",
    "evaluation design and questions",
    "arviointiasetelma ja -kysymykset",
    "arvioinnin tavoitteet ja rajaukset",
    "arvioinnin tavoitteet ja kysymykset",
    "arviointitehtava ja arviointikysymykset",
    "arviointiasetelma ja arviointikysymykset",
    "arviointiasetelma: kysymykset ja arviointimatriisi",
};
constexpr std::array<std::string_view, 20> METHODS_HEADINGS{
    "methods",
    "menetelmat",
    "methodology",
    "tutkimusmenetelmat",
    "arviointimenetelmat",
    "data and methods",
    "research methods",
    "evaluation methods",
    "arvioinnin menetelmat",
    "materials and methods",
    "aineisto ja menetelmat",
    "evaluation methodology",
    "menetelmat ja toteutus",
    "aineistot ja menetelmat",
    "menetelmat ja aineistot",
    "arvioinnin toteutus ja menetelmat",
    "arviointiaineistot ja -menetelmat",
    "aineistot, menetelmat ja kasitteet",
    "arvioinnin aineistot ja menetelmat",
    "menetelmat, aineistot ja luotettavuus",
};
// A generic heading names an assignment only under one of these parents.
constexpr std::array<std::string_view, 4> GENERIC_ASSIGNMENT_HEADINGS{"design", "asetelma",
                                                                      "questions", "kysymykset"};
// Compared with the parent heading after the same normalisation.
constexpr std::array<std::string_view, 5> INTRODUCTORY_PARENTS{
    "johdanto", "arviointi", "evaluation", "introduction", "arviointitehtava"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Folding one code point at a time gives the bytes that folding the whole
// text gives, except for lowercasing's one context rule (a capital sigma at
// a word's end): NFKD decomposes each code point on its own, and dropping
// every combining mark removes all that canonical reordering could move.
// The common non-ASCII code points (Latin, Greek, Cyrillic, punctuation,
// letter-like symbols) are folded once through ICU into a table; a text with
// any other code point, or with broken UTF-8, is folded whole through ICU.
class FoldTable {
  public:
    // Each code point of the ranges is folded alone through ICU and appended to the pool;
    // `offsets_` starts with 0 and gets one end offset per code point, so entry k's fold spans
    // offsets k to k+1. That gives 1200 + 400 code points and 1601 offsets. Capital sigma gets an
    // empty slot.
    explicit FoldTable(bool full_case_fold) {
        offsets_.push_back(0);
        for (const auto& [first, last] : RANGES) {
            for (char32_t cp = first; cp < last; ++cp) {
                if (cp != CAPITAL_SIGMA) {
                    std::string one;
                    common::append_utf8(one, cp);
                    pool_ += detail::fold_text_whole(one, full_case_fold);
                }
                offsets_.push_back(static_cast<std::uint32_t>(pool_.size()));
            }
        }
    }

    // The folded form of `cp`, or nullopt when the table does not hold it.
    std::optional<std::string_view> find(char32_t cp) const {
        // `base` counts the code points of earlier ranges: U+2010 lies in the second range, so k =
        // 1200 + 0x10 = 1216.
        std::size_t base = 0;
        for (const auto& [first, last] : RANGES) {
            if (cp >= first && cp < last) {
                // Capital sigma's lowercase depends on its position in a word, so it is refused
                // and the whole text goes through ICU.
                if (cp == CAPITAL_SIGMA) return std::nullopt;
                const std::size_t k = base + (cp - first);
                return std::string_view(pool_).substr(offsets_[k], offsets_[k + 1] - offsets_[k]);
            }
            base += last - first;
        }
        // Code points outside both ranges, such as U+0530 to U+1FFF or CJK, send the caller to the
        // whole-text path.
        return std::nullopt;
    }

  private:
    static constexpr char32_t CAPITAL_SIGMA = 0x03A3;
    static constexpr std::array<std::pair<char32_t, char32_t>, 2> RANGES{
        {{0x80, 0x530}, {0x2000, 0x2190}}};
    std::string pool_;
    std::vector<std::uint32_t> offsets_;
};

// Both statics sit in the same function, so the first call builds both tables (1600 ICU folds
// each); C++ makes this initialisation run once even under concurrent first calls.
const FoldTable& fold_table(bool full_case_fold) {
    static const FoldTable lower(false);
    static const FoldTable key(true);
    return full_case_fold ? key : lower;
}

// The two- or three-byte UTF-8 sequence at `i` (well formed, shortest form,
// no surrogate), or 0 bytes.
std::size_t decode_short_utf8(std::string_view text, std::size_t i, char32_t& cp) {
    // Only two- and three-byte forms are decoded, since both table ranges lie below U+10000;
    // four-byte and malformed sequences return 0 and force the whole-text path.
    const auto b = static_cast<unsigned char>(text[i]);
    auto continuation = [&](std::size_t k) {
        return k < text.size() && common::is_utf8_continuation(text[k]);
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(text[k] & 0x3F); };
    if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
        cp = (static_cast<char32_t>(b & 0x1F) << 6) | bits(i + 1);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
        cp = (static_cast<char32_t>(b & 0x0F) << 12) | (bits(i + 1) << 6) | bits(i + 2);
        // Rejects overlong three-byte encodings and UTF-16 surrogates, which the table must not be
        // asked about.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    return 0;
}

// Example: "Työpajat" copies "T" and lowercases it to "t", looks up U+00F6 and gets "o", then
// copies "pajat", giving "tyopajat". The table is fetched only on the first non-ASCII byte, so
// pure ASCII never builds it.
std::string fold_text(std::string_view text, bool full_case_fold) {
    std::string out;
    out.reserve(text.size());
    const FoldTable* table = nullptr;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            // Lowercasing, case folding and NFKD all leave ASCII letters as
            // lower-case ASCII, and nothing in ASCII is a combining mark.
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            const std::size_t from = out.size();
            out.append(text, i, end - i);
            for (std::size_t k = from; k < out.size(); ++k) {
                if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
            }
            i = end;
            continue;
        }
        if (!table) table = &fold_table(full_case_fold);
        char32_t cp = 0;
        const std::size_t length = decode_short_utf8(text, i, cp);
        const auto folded = length ? table->find(cp) : std::nullopt;
        // The partial output is thrown away and the whole text is refolded, so a text gets its
        // fold from exactly one of the two paths.
        if (!folded) return detail::fold_text_whole(text, full_case_fold);
        out += *folded;
        i += length;
    }
    return out;
}

// A field's text; absent and null read as empty, other non-text values in their text form.
std::string field_text(const json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    return common::text_form(*it);
}

// Returns a static empty object for anything missing or not an object, so callers can chain
// lookups and `find` without checks; the reference lives for the whole program.
const json& object_field(const json& object, const char* name) {
    static const json EMPTY = json::object();
    if (!object.is_object()) return EMPTY;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_object()) return EMPTY;
    return *it;
}

// `u_isdigit` accepts any Unicode decimal digit, not only ASCII 0 to 9.
bool is_digit(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)) != 0; }

using common::contains_whole_word;
using common::is_word_char;

// Removes one folder numbering prefix: a letter a-z or a dotted number,
// then ".", ")", "_" or "-", then any white space. A dotted number whose last
// group is not followed by punctuation gives back its last group (the regular
// expression backtracks), so "2.1 kysely" loses only "2.".
std::u32string strip_folder_numbering(const std::u32string& text) {
    auto is_mark = [](char32_t c) { return c == U'.' || c == U')' || c == U'_' || c == U'-'; };
    std::size_t end = std::u32string::npos;  // position of the punctuation mark
    // The letter prefix expects a folded name, so only lowercase a to z are tested: "a) kyselyt"
    // gives "kyselyt".
    if (text.size() >= 2 && text[0] >= U'a' && text[0] <= U'z' && is_mark(text[1])) {
        end = 1;
    } else if (!text.empty() && is_digit(text[0])) {
        std::size_t i = 0;
        while (i < text.size() && is_digit(text[i])) ++i;
        std::size_t previous_group_end = std::u32string::npos;
        while (i + 1 < text.size() && text[i] == U'.' && is_digit(text[i + 1])) {
            previous_group_end = i;
            ++i;
            while (i < text.size() && is_digit(text[i])) ++i;
        }
        // "01_haastattelut" stops at "_" and gives "haastattelut"; "2023 kysely" has neither a
        // mark nor a dotted group and stays unchanged.
        if (i < text.size() && is_mark(text[i])) {
            end = i;
        } else if (previous_group_end != std::u32string::npos) {
            // "2.1 kysely" records the "." at index 1, so it drops "2." and returns "1 kysely".
            end = previous_group_end;  // the "." before the last group
        }
    }
    if (end == std::u32string::npos) return text;
    std::size_t rest = end + 1;
    while (rest < text.size() && common::is_space(text[rest])) ++rest;
    return text.substr(rest);
}

// Directory names of a path, outermost first, folded, trimmed and without
// their numbering prefix; the file name is dropped.
std::vector<std::string> folder_names(std::string_view path) {
    // Splits only on '/'; empty and "." segments are skipped, and the loop runs to `start == size`
    // so the last segment is read too.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    std::vector<std::string> names;
    if (parts.empty()) return names;
    // The last part is taken as the file name and dropped, even when the path ends in a slash
    // after a folder: "Aineistonkeruu/02_Kyselyt/v.xlsx" gives "aineistonkeruu" and "kyselyt".
    parts.pop_back();
    names.reserve(parts.size());
    for (std::string_view part : parts) {
        const std::u32string text =
            common::utf8_to_u32_dropping_invalid(common::trim(folded(part)));
        names.push_back(common::u32_to_utf8(strip_folder_numbering(text)));
    }
    return names;
}

// Each label yields at most one code, from its first matching rule; labels matching no rule are
// ignored, and a repeated code is not added again.
std::vector<std::string> codes_from_labels(const json& methods) {
    std::vector<std::string> codes;
    if (!methods.is_array()) return codes;
    for (const json& element : methods) {
        const std::string label = common::to_lower(common::trim(common::text_form(element)));
        if (label.empty()) continue;
        for (const LabelRule& rule : LABEL_RULES) {
            if (!contains(label, rule.fragment)) continue;
            if (std::find(codes.begin(), codes.end(), rule.code) == codes.end()) {
                codes.emplace_back(rule.code);
            }
            break;
        }
    }
    return codes;
}

bool is_heading_space(char32_t cp) { return common::is_space(cp); }

// A heading as introduction purposes compare it: folded, without a numbering
// prefix, trimmed of blanks, colons and full stops, inner white space collapsed.
std::string normalize_heading(const json& heading) {
    // Non-text headings give empty, which `introduction_purpose` reads as no purpose.
    if (!heading.is_string()) return {};
    const std::u32string text =
        common::utf8_to_u32_dropping_invalid(fold_key(heading.get<std::string>()));
    // Prefix: optional white space, a dotted number, optionally "." or ")",
    // then at least one white-space character.
    std::size_t i = 0;
    while (i < text.size() && is_heading_space(text[i])) ++i;
    std::size_t start = 0;
    // A dotted number is stripped only when white space follows it, optionally after "." or ")":
    // "1.2. Tausta" gives "tausta", while "2023:n arviointi" keeps its digits.
    if (i < text.size() && is_digit(text[i])) {
        std::size_t j = i;
        while (j < text.size() && is_digit(text[j])) ++j;
        while (j + 1 < text.size() && text[j] == U'.' && is_digit(text[j + 1])) {
            ++j;
            while (j < text.size() && is_digit(text[j])) ++j;
        }
        if (j < text.size() && (text[j] == U'.' || text[j] == U')')) ++j;
        if (j < text.size() && is_heading_space(text[j])) {
            while (j < text.size() && is_heading_space(text[j])) ++j;
            start = j;
        }
    }
    // Strips blanks, colons and full stops from both ends, so "Johdanto:" matches "johdanto".
    auto trimmed_away = [](char32_t c) { return is_heading_space(c) || c == U':' || c == U'.'; };
    std::size_t end = text.size();
    while (start < end && trimmed_away(text[start])) ++start;
    while (end > start && trimmed_away(text[end - 1])) --end;
    std::u32string out;
    bool in_space = false;
    // Runs of any white space become one ASCII space: "tausta", a no-break space and a blank, then
    // "ja tarkoitus" give "tausta ja tarkoitus".
    for (std::size_t k = start; k < end; ++k) {
        if (is_heading_space(text[k])) {
            if (!in_space) out.push_back(U' ');
            in_space = true;
        } else {
            out.push_back(text[k]);
            in_space = false;
        }
    }
    return common::u32_to_utf8(out);
}

}  // namespace

// Every label in METHODS is non-empty, so an empty label means the code is unknown.
bool is_method_code(std::string_view code) { return !method_label(code).empty(); }

std::string_view method_label(std::string_view code) {
    for (const MethodType& method : METHODS) {
        if (method.code == code) return method.label;
    }
    return {};
}

bool is_role(std::string_view role) { return one_of(ROLES, role); }

// Null gives empty rather than its text form.
std::string folded(const json& value) {
    if (value.is_null()) return {};
    return fold_text(common::text_form(value), false);
}

std::string folded(std::string_view text) { return fold_text(text, false); }

std::string folded(const std::string& text) { return fold_text(text, false); }

std::string folded(const char* text) { return fold_text(text, false); }

std::string fold_key(std::string_view text) { return fold_text(text, true); }

// The outermost recognised folder wins: "Aineistonkeruu/Kyselyt/Haastattelut/x.pdf" gives survey.
// "Raportit/Kyselyt/x.pdf" gives document_analysis with report folders included and survey
// without.
std::optional<std::string> folder_source_method(std::string_view path,
                                                bool include_report_folders) {
    const std::vector<std::string> names = folder_names(path);
    auto first = names.begin();
    const auto root = std::find(names.begin(), names.end(), DATA_COLLECTION_ROOT);
    if (root != names.end()) first = root + 1;
    for (auto it = first; it != names.end(); ++it) {
        for (const FolderMethod& folder : FOLDER_METHODS) {
            if (folder.report_folder && !include_report_folders) continue;
            if (folder.name == *it) return std::string(folder.code);
        }
    }
    return std::nullopt;
}

// Checks every folder, including those above the data-collection root.
bool is_case_source(std::string_view path) {
    for (const std::string& name : folder_names(path)) {
        if (one_of(CASE_FOLDERS, name)) return true;
    }
    return false;
}

// The titles are joined with blanks and folded once: "Tapaustarkastelut" folds to
// "tapaustarkastelut" and matches its stem; "Case A" matches "case" as a whole word.
bool is_case_chapter(const json& request) {
    const json& subsection = object_field(request, "subsection");
    const json& section = object_field(request, "section");
    std::string text = field_text(subsection, "title") + " " + field_text(section, "title");
    const auto context = subsection.find("chapter_context");
    if (context != subsection.end() && context->is_object()) {
        text += " " + field_text(object_field(*context, "parent"), "title");
    }
    const std::string key = folded(std::string_view(text));
    for (std::string_view word : CASE_WORDS) {
        if (contains_whole_word(key, word)) return true;
    }
    for (std::string_view stem : CASE_STEMS) {
        if (contains(key, stem)) return true;
    }
    return false;
}

// `method_types` entries are trimmed and lowercased but not checked against METHODS; labels are
// read only when that list is absent, not an array or yields no code.
std::vector<std::string> normalize_method_types(const json& subsection) {
    std::vector<std::string> codes;
    if (!subsection.is_object()) return codes;
    const auto types = subsection.find("method_types");
    if (types != subsection.end() && types->is_array()) {
        for (const json& element : *types) {
            std::string code = common::to_lower(common::trim(common::text_form(element)));
            if (code.empty()) continue;
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
                codes.push_back(std::move(code));
            }
        }
        if (!codes.empty()) return codes;
    }
    const auto methods = subsection.find("methods");
    // A missing `methods` key is passed on as null, which gives no codes.
    return codes_from_labels(methods == subsection.end() ? json() : *methods);
}

// An explicit "auto" or "manual" wins; otherwise any method code at all means manual.
std::string selection_mode(const json& subsection) {
    if (subsection.is_object()) {
        const auto mode = subsection.find("analysis_method_mode");
        if (mode != subsection.end() && mode->is_string()) {
            const std::string& text = mode->get_ref<const std::string&>();
            if (text == "auto" || text == "manual") return text;
        }
    }
    return normalize_method_types(subsection).empty() ? "auto" : "manual";
}

// The presence of a `methods` key alone chooses the labels, even when they yield nothing, and
// `method_types` is then ignored; codes outside METHODS are removed from either source.
std::vector<std::string> manual_methods(const json& subsection) {
    std::vector<std::string> codes;
    if (subsection.is_object() && subsection.contains("methods")) {
        codes = codes_from_labels(subsection.at("methods"));
    } else {
        codes = normalize_method_types(subsection);
    }
    std::erase_if(codes, [](const std::string& code) { return !is_method_code(code); });
    return codes;
}

// The check order decides conflicts: a valid override, then the appendix flag, then title stems,
// so "Johtopäätökset ja suositukset" becomes recommendation because "suosit" is tested first.
std::string section_role(const json& request) {
    const json& subsection = object_field(request, "subsection");
    const json& section = object_field(request, "section");
    const auto override_it = subsection.find("section_kind_override");
    if (override_it != subsection.end() && override_it->is_string() &&
        is_role(override_it->get_ref<const std::string&>())) {
        return override_it->get<std::string>();
    }
    const auto appendix = subsection.find("is_appendix");
    if (appendix != subsection.end() && common::is_truthy(*appendix)) return "appendix";

    const std::string title = folded(std::string_view(field_text(subsection, "title")));
    if (contains(title, "suosit")) return "recommendation";
    if (contains(title, "johtopaat")) return "conclusion";
    for (std::string_view phrase : LITERATURE_PHRASES) {
        if (contains(title, phrase)) return "literature_review";
    }
    if (selection_mode(subsection) == "manual") {
        const std::vector<std::string> chosen = manual_methods(subsection);
        if (std::find(chosen.begin(), chosen.end(), "literature_review") != chosen.end()) {
            return "literature_review";
        }
    }
    const std::string section_title = folded(std::string_view(field_text(section, "title")));
    if (contains(section_title, "johdanto") || contains(title, "johdanto")) return "introduction";
    const auto raw_title = subsection.find("title");
    // The raw title is passed so that a non-text title names no purpose; the parent is the already
    // folded section title, which `normalize_heading` folds again.
    const json heading = raw_title == subsection.end() ? json() : *raw_title;
    if (!introduction_purpose(heading, json(section_title)).empty()) return "introduction";
    return "finding";
}

// A stored kind is returned trimmed and lowercased but is not checked against ROLES. The title is
// only lowercased, not folded, hence both spellings of "johtopäät" are tested.
std::string infer_section_kind(const json& subsection) {
    for (const char* key : {"section_kind_override", "section_kind"}) {
        const std::string kind = common::to_lower(common::trim(field_text(subsection, key)));
        if (!kind.empty()) return kind;
    }
    const std::string title = common::to_lower(field_text(subsection, "title"));
    auto flag = [&](const char* key) {
        return subsection.is_object() && subsection.contains(key) &&
               common::is_truthy(subsection.at(key));
    };
    if (flag("analysis_recommendation_mode") || contains(title, "suosit")) return "recommendation";
    if (flag("analysis_conclusion_mode") || contains(title, "johtopäät") ||
        contains(title, "johtopaat")) {
        return "conclusion";
    }
    // Unlike `section_role`, the literature review check ignores the selection mode and reads only
    // `normalize_method_types`.
    const std::vector<std::string> codes = normalize_method_types(subsection);
    if (std::find(codes.begin(), codes.end(), "literature_review") != codes.end()) {
        return "literature_review";
    }
    return "finding";
}

// Matches are exact after normalisation. A generic heading such as "Kysymykset" gives assignment
// under "Johdanto" and nothing under "Tulokset"; the default parent normalises to empty, so
// without a parent a generic heading never matches.
std::string introduction_purpose(const json& heading, const json& parent) {
    const std::string title = normalize_heading(heading);
    if (title.empty()) return {};
    if (one_of(OVERVIEW_HEADINGS, title)) return "overview";
    if (one_of(BACKGROUND_HEADINGS, title)) return "background";
    if (one_of(ASSIGNMENT_HEADINGS, title)) return "assignment";
    if (one_of(METHODS_HEADINGS, title)) return "methods";
    if (one_of(GENERIC_ASSIGNMENT_HEADINGS, title) &&
        one_of(INTRODUCTORY_PARENTS, normalize_heading(parent))) {
        return "assignment";
    }
    return {};
}

}  // namespace veltrani::planning
