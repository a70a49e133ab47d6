/*
 * Decides whether each catalog block may serve as evidence or is method or synthesis context,
 * using plain text tests. test_name_and_path turns the file stem and path folders into four flags
 * that hold for a whole source. decide runs those flags and the block's folded text through an
 * ordered table, and the first matching row wins. RoleClassifier caches the flags per source id
 * and reuses one text buffer, so classify_blocks and partition_evidence each feed one classifier
 * their blocks in order. Future framing is set after the role is chosen and never changes it.
 */
#include "sources/roles/source_roles.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "common/normalized_text.h"
#include "common/text.h"
#include "sources/roles/text_scan.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

constexpr std::string_view FUTURE_PHRASES[] = {
    "tulevina vuos",     "tulevien vuos",    "odotetaan",       "odotettavissa",
    "arvioidut tulevat", "expected future ", "expected impact", "in coming years",
};

// Matched as whole words on the folded stem after underscores become blanks, and only counted when
// a parent folder is an interview-guide folder.
constexpr std::string_view NOTES_NAME_WORDS[] = {"muistiinpanot", "muistio",  "muistiot",
                                                 "notes",         "täytetty", "filled"};
// A marker must open a line (after dashes, blanks and bullets) and be followed only by blanks and
// then a colon or the line end. For example, "answered" is skipped because "ed" follows "answer".
constexpr std::string_view NOTES_LINE_MARKERS[] = {"muistiinpanot", "muistio",       "muistiot",
                                                   "notes",         "haastateltava", "interviewee",
                                                   "vastaus",       "answer"};
// A line that begins with one of these whole words reads as an instruction to the interviewer, not
// as a recorded answer.
constexpr std::string_view INSTRUCTION_WORDS[] = {
    "kerro", "kuvaile", "kirjaa",   "kirjoita", "kysy",   "täytä", "tähän",
    "ohje",  "vastaa",  "describe", "write",    "record", "ask",   "answer"};
// Compared for equality with a whole folded path component after an optional one-letter prefix is
// removed, so "B._Interview guides" still matches.
constexpr std::string_view INTERVIEW_FOLDERS[] = {"haastattelurungot", "interview guides"};
constexpr std::string_view INVITATION_FOLDERS[] = {"kutsu", "kutsut", "invitations"};
constexpr std::string_view INVITATION_NAME_WORDS[] = {"kutsu", "kutsut", "invitation",
                                                      "invitations"};
constexpr std::string_view WORKING_DRAFT_FOLDERS[] = {"työversiot", "working drafts"};
constexpr std::string_view METHOD_HEADINGS[] = {"tutkimuskysymykset", "arviointikysymykset"};
constexpr std::string_view FRAMEWORK_PHRASES[] = {"kysymykset ja tarkentavia näkökulmia",
                                                  "kokonaisanalyysi toteutetaan"};
// Plain substrings, so a stem such as "vastaaj" matches any inflection; a single "%" anywhere also
// counts as a result.
constexpr std::string_view RESULT_MARKERS[] = {"vastaaj",   "vastaus", "avovastau",
                                               "haastatel", "tulos",   "%"};

// Code points of the method-heading window.
constexpr std::size_t METHOD_HEADING_WINDOW = 500;
// Counted by letter_word_count, so numbers do not help a line reach the bound.
constexpr std::size_t FILLED_LINE_MIN_WORDS = 8;

bool has(std::string_view text, std::string_view needle) { return scan::contains(text, needle); }

// Substring test rather than a word test, so "tulos" also matches inside "tulosten".
template <std::size_t N>
bool has_any(std::string_view text, const std::string_view (&needles)[N]) {
    for (std::string_view n : needles) {
        if (has(text, n)) return true;
    }
    return false;
}

// Exact equality: the already folded component must be the folder name and nothing more.
template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&words)[N]) {
    return std::find(std::begin(words), std::end(words), text) != std::end(words);
}

template <std::size_t N>
bool has_whole_word(std::string_view text, const std::string_view (&words)[N]) {
    for (std::string_view w : words) {
        if (common::find_whole_word(text, w) != std::string_view::npos) return true;
    }
    return false;
}

// File name without its last suffix; a leading dot is not a suffix.
std::string_view stem(std::string_view name) {
    // A trailing dot also leaves the name whole; "a.b.docx" gives "a.b" because only the last dot
    // counts.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

// Lets the whole-word tests find "muistiinpanot" in a stem such as "haastattelu_muistiinpanot".
std::string underscores_as_blanks(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// "master", then one or more characters that are not letters or numbers,
// then one of `tails` (draft names such as "master_loppuraportti").
bool word_then_separator_then(std::string_view n, std::string_view head,
                              std::initializer_list<std::string_view> tails) {
    // Every occurrence of `head` is tried, so "mastercopy_master_raportti" still matches at the
    // second one. `head` need not start a word, and separators are counted in code points.
    for (std::size_t at = n.find(head); at != std::string_view::npos; at = n.find(head, at + 1)) {
        std::size_t i = at + head.size();
        std::size_t separators = 0;
        while (i < n.size()) {
            const auto [cp, len] = scan::decode(n, i);
            if (common::is_alnum(cp)) break;
            i += len;
            ++separators;
        }
        // At least one separator is needed, so "masterraportti" does not match.
        if (separators == 0) continue;
        for (std::string_view tail : tails) {
            if (n.substr(i, tail.size()) == tail) return true;
        }
    }
    return false;
}

// Receives the folded stem with its underscores kept; they count as separators here.
bool draft_name(std::string_view n) {
    return word_then_separator_then(n, "master", {"raportti", "loppuraportti"}) ||
           word_then_separator_then(n, "luonnos", {"raportti", "report"}) ||
           word_then_separator_then(n, "draft", {"raportti", "report"});
}

// "johtopäätökset", a run of blanks, hyphens, en dashes, underscores and
// ampersands, an optional "ja ", an optional "kehittämis", "suositukset".
// The text is normalised, so its only white space is the blank.
bool synthesis_name(std::string_view n) {
    constexpr std::string_view head = "johtopäätökset";
    for (std::size_t at = n.find(head); at != std::string_view::npos; at = n.find(head, at + 1)) {
        std::size_t i = at + head.size();
        const std::size_t run_start = i;
        while (i < n.size()) {
            if (n[i] == ' ' || n[i] == '-' || n[i] == '_' || n[i] == '&') {
                ++i;
            } else if (n.substr(i, 3) == "\xE2\x80\x93") {  // en dash
                i += 3;
            } else {
                break;
            }
        }
        if (i == run_start) continue;
        std::string_view rest = n.substr(i);
        // The "ja " form is tried first. Its `continue` falls through to the plain form, which
        // must then start directly with "kehittämis" or "suositukset". Trace for "johtopäätökset
        // ja kehittämissuositukset": the blank run is consumed, "ja " is stripped, and
        // "kehittämissuositukset" matches.
        for (int with_ja = 1; with_ja >= 0; --with_ja) {
            std::string_view tail = rest;
            if (with_ja) {
                if (tail.substr(0, 3) != "ja ") continue;
                tail.remove_prefix(3);
                while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
            }
            constexpr std::string_view dev = "kehittämis";
            if (tail.substr(0, dev.size()) == dev && tail.substr(dev.size(), 11) == "suositukset")
                return true;
            if (tail.substr(0, 11) == "suositukset") return true;
        }
    }
    return false;
}

// `component` without a leading one-letter prefix ("B. ", and "B._" when
// underscores count too); unchanged when it has none.
std::string_view without_letter_prefix(std::string_view component, bool underscores_too) {
    if (component.empty()) return component;
    const auto [cp, len] = scan::decode(component, 0);
    // The first code point must be a letter followed directly by a dot. A lone "B." therefore
    // yields an empty view, which matches no folder name.
    if (!u_isalpha(static_cast<UChar32>(cp)) || len >= component.size() || component[len] != '.')
        return component;
    std::size_t i = len + 1;
    while (i < component.size() &&
           (component[i] == ' ' || (underscores_too && component[i] == '_')))
        ++i;
    return component.substr(i);
}

// Splits on '/' only and drops empty components, so "a//b/" gives {"a", "b"}. The views point into
// `path`, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool starts_with_any_instruction(std::string_view line) {
    for (std::string_view w : INSTRUCTION_WORDS) {
        if (common::starts_with_whole_word(line, w)) return true;
    }
    return false;
}

// Words of a filled answer: maximal runs of letters (numbers and "_" break them).
std::size_t letter_word_count(std::string_view line) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size();) {
        const auto [cp, len] = scan::decode(line, i);
        const bool letter = u_isalpha(static_cast<UChar32>(cp)) != 0;
        if (letter && !in_word) ++words;
        in_word = letter;
        i += len;
    }
    return words;
}

// Whether an interview-guide document was filled in: a notes name or a
// notes/answer marker turns notes mode on, and then one line that reads like
// an answer (no question mark, eight words or more, no instruction verb
// first) proves it.
bool filled_guide_notes(bool notes_name, std::string_view text) {
    // Lines are folded one at a time from the raw block text. Once notes mode is on it stays on
    // for all later lines. On a marker line only the text after the colon is tested, so "Vastaus:
    // ..." with eight words proves filling by itself.
    bool notes = notes_name;
    common::LineReader lines(text);
    std::string folded;
    for (std::string_view raw; lines.next(raw);) {
        common::folded_text_into(raw, folded);
        std::string_view line = folded;
        while (!line.empty()) {
            if (line.front() == '-' || line.front() == ' ') {
                line.remove_prefix(1);
            } else if (line.substr(0, 3) == "\xE2\x80\xA2") {  // bullet
                line.remove_prefix(3);
            } else {
                break;
            }
        }
        for (std::string_view marker : NOTES_LINE_MARKERS) {
            if (line.substr(0, marker.size()) != marker) continue;
            std::string_view rest = line.substr(marker.size());
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            if (!rest.empty() && rest.front() != ':') continue;
            if (!rest.empty()) rest.remove_prefix(1);
            notes = true;
            line = common::trim_view(rest);
            break;
        }
        // Before a notes name or marker has been seen, no line can prove filling, however
        // answer-like it is.
        if (!notes) continue;
        if (line.find('?') == std::string_view::npos &&
            letter_word_count(line) >= FILLED_LINE_MIN_WORDS &&
            !starts_with_any_instruction(line)) {
            return true;
        }
    }
    return false;
}

// The first `count` code points of a text.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    // Counts lead bytes only. The prefix ends just before code point `count`+1, or is the whole
    // text when it is shorter.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (common::is_utf8_continuation(text[i])) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

struct NameAndPath {
    bool interview_folder = false;
    bool notes_name = false;
    bool invitation = false;
    bool working_draft = false;
};

// Guide and invitation folders are looked for only among components before the last, so a file
// named "kutsut" is not its own folder. Working-draft folders are checked in every component. Each
// output flag except interview_folder also needs a matching name.
NameAndPath test_name_and_path(std::string_view name, std::string_view path) {
    NameAndPath out;
    const std::string n = common::folded_text(stem(name));
    const std::string n_blanks = underscores_as_blanks(n);
    const std::vector<std::string_view> components = path_components(path);

    bool working_copy = false;
    for (std::string_view component : components) {
        const std::string folded = common::folded_text(component);
        // Only blanks are skipped after a draft-folder prefix, never underscores.
        if (is_one_of(without_letter_prefix(folded, false), WORKING_DRAFT_FOLDERS))
            working_copy = true;
    }
    bool guide_folder = false;
    bool invitation_folder = false;
    for (std::size_t k = 0; k + 1 < components.size(); ++k) {
        const std::string folded = common::folded_text(components[k]);
        const std::string_view folder = without_letter_prefix(folded, true);
        if (is_one_of(folder, INTERVIEW_FOLDERS)) guide_folder = true;
        if (is_one_of(folder, INVITATION_FOLDERS)) invitation_folder = true;
    }
    out.interview_folder = guide_folder;
    out.notes_name = guide_folder && has_whole_word(n_blanks, NOTES_NAME_WORDS);
    out.invitation = invitation_folder && has_whole_word(n_blanks, INVITATION_NAME_WORDS);
    out.working_draft = working_copy && (draft_name(n) || synthesis_name(n));
    return out;
}

// future_framed starts false here; decide sets it after a row is chosen.
constexpr SourceRole role_of(std::string_view role, std::string_view reason) {
    return SourceRole{role, reason, false};
}

// The table of roles over the source's tests and the block's text; the first
// matching row decides.
SourceRole decide(const NameAndPath& source, std::string_view text, std::string& buffer) {
    // `buffer` belongs to the caller and is overwritten on every call. `t` is valid only until the
    // next call, while filled_guide_notes reads the unfolded `text`.
    common::folded_text_into(text, buffer);
    const std::string_view t = buffer;
    SourceRole role = [&] {
        // A guide folder decides the role unless the guide reads as filled; in that case the later
        // rows still apply.
        if (source.interview_folder && !filled_guide_notes(source.notes_name, text)) {
            return role_of(ROLE_METHOD_CONTEXT, "interview_guide_directory");
        }
        if (source.invitation) return role_of(ROLE_METHOD_CONTEXT, "collection_invitation");
        if (source.working_draft) {
            return role_of(ROLE_SYNTHESIS_CONTEXT, "working_draft_directory_and_report_name");
        }
        // The heading must fall within the first 500 code points, but a framework phrase may
        // appear anywhere.
        if (has_any(first_code_points(t, METHOD_HEADING_WINDOW), METHOD_HEADINGS) &&
            has_any(t, FRAMEWORK_PHRASES)) {
            return role_of(ROLE_METHOD_CONTEXT, "question_framework_page");
        }
        // Example: two question marks and the whole word "keskustelu" make method context, but one
        // "%" or "tulos" anywhere keeps the block a candidate.
        if (std::count(t.begin(), t.end(), '?') >= 2 &&
            common::find_whole_word(t, "keskustelu") != std::string_view::npos &&
            !has_any(t, RESULT_MARKERS)) {
            return role_of(ROLE_METHOD_CONTEXT, "discussion_questions_without_results");
        }
        return role_of(ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker");
    }();
    // Set for every row, context roles included.
    role.future_framed = scan::contains_any_future_phrase(t);
    return role;
}

}  // namespace

ordered_json to_json(const SourceRole& role) {
    ordered_json out;
    out["version"] = ROLE_VERSION;
    out["role"] = std::string(role.role);
    out["reason"] = std::string(role.reason);
    out["basis"] = ROLE_BASIS;
    out["future_framed"] = role.future_framed;
    return out;
}

ordered_json to_json(const EligibleBlock& block) {
    // Dereferences the stored pointer, so the block it refers to must still exist.
    ordered_json out = to_json(*block.block);
    out["source_role"] = to_json(block.source_role);
    return out;
}

ordered_json to_json(const RoleReport& report) {
    ordered_json out;
    out["version"] = ROLE_VERSION;
    out["basis"] = ROLE_REPORT_BASIS;
    ordered_json counts = ordered_json::object();
    for (const auto& [role, count] : report.counts) counts[role] = count;
    out["counts"] = std::move(counts);
    ordered_json excluded = ordered_json::array();
    for (const ExcludedBlock& block : report.excluded_blocks) {
        ordered_json record;
        record["source_id"] = block.source_id;
        record["name"] = block.name;
        record["locator"] = block.locator;
        record["ordinal"] = block.ordinal;
        const ordered_json role = to_json(block.role);
        // Role fields are appended after the identity fields. The key names differ, so nothing is
        // overwritten.
        for (auto it = role.begin(); it != role.end(); ++it) record[it.key()] = it.value();
        excluded.push_back(std::move(record));
    }
    out["excluded_blocks"] = std::move(excluded);
    return out;
}

bool future_framed(std::string_view text) {
    // Folds first, as the phrase scanner compares against folded text.
    return scan::contains_any_future_phrase(common::folded_text(text));
}

// Uncached; each call repeats the name and path tests.
SourceRole source_role(const SourceBlock& block) {
    std::string buffer;
    return decide(test_name_and_path(block.name, block.path), block.text, buffer);
}

SourceRole RoleClassifier::classify(const SourceBlock& block) {
    // The cache key is the source id alone. When a cached entry's name or path differs it is
    // tested afresh and replaced, so blocks that alternate paths under one id retest every time.
    auto found = cache_.find(block.source_id);
    if (found == cache_.end() || found->second.name != block.name ||
        found->second.path != block.path) {
        const NameAndPath tests = test_name_and_path(block.name, block.path);
        SourceTests entry{block.name,       block.path,       tests.interview_folder,
                          tests.notes_name, tests.invitation, tests.working_draft};
        found = cache_.insert_or_assign(block.source_id, std::move(entry)).first;
    }
    // The returned role's views point at static texts, never at `buffer_`.
    const SourceTests& s = found->second;
    return decide(NameAndPath{s.interview_folder, s.notes_name, s.invitation, s.working_draft},
                  block.text, buffer_);
}

std::vector<SourceRole> classify_blocks(const std::vector<SourceBlock>& blocks) {
    // One classifier is used, so the name and path tests run once per source id as long as names
    // and paths stay the same.
    RoleClassifier classifier;
    std::vector<SourceRole> roles;
    roles.reserve(blocks.size());
    for (const SourceBlock& block : blocks) roles.push_back(classifier.classify(block));
    return roles;
}

EvidencePartition partition_evidence(const std::vector<SourceBlock>& blocks) {
    EvidencePartition out;
    out.eligible.reserve(blocks.size());
    RoleClassifier classifier;
    for (const SourceBlock& block : blocks) {
        const SourceRole role = classifier.classify(block);
        // A linear search keeps counts in order of first occurrence; decide can return only three
        // distinct roles.
        auto counted = std::find_if(out.report.counts.begin(), out.report.counts.end(),
                                    [&](const auto& entry) { return entry.first == role.role; });
        if (counted == out.report.counts.end()) {
            out.report.counts.emplace_back(std::string(role.role), 1);
        } else {
            ++counted->second;
        }
        if (role.is_evidence_candidate()) {
            // Points into the caller's vector, so the entry becomes invalid if that vector is
            // destroyed or reallocated.
            out.eligible.push_back(EligibleBlock{&block, role});
        } else {
            // Copies the identity fields, so the report does not depend on the input's lifetime.
            out.report.excluded_blocks.push_back(
                ExcludedBlock{block.source_id, block.name, block.locator, block.ordinal, role});
        }
    }
    return out;
}

}  // namespace veltrani::sources
