/*
 * Builds a report outline from a template's paragraph items and turns it into JSON. Helpers
 * classify each paragraph: heading_level reads a level 1 to 3 from compacted style text or the
 * style's outline level, split_heading separates a leading dotted number, and
 * is_front_matter_noise and is_template_date recognise cover-page lines. build_template_outline
 * makes two passes over the same items. The first, up to the first level-1 heading, picks the date
 * and report name. The second nests headings into sections, subsections and subsubsections, and
 * files list lines after a questions or criteria marker under the innermost open heading.
 */
#include "template/template_outline.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "template/html_references.h"

namespace veltrani::template_import {
namespace {

using common::ordered_json;

// Captions, table and figure styles never make headings, whatever their level.
constexpr std::array<std::string_view, 7> NON_HEADING_STYLE_WORDS{
    "taulukko", "table", "kuvio", "figure", "caption", "kuva", "image"};

// Matched against the whole lowercased line; the prefixes below only against its start.
constexpr std::array<std::string_view, 4> NOISE_WORDS{"kuvailulehti", "sisällys",
                                                      "sisällysluettelo", "description sheet"};
constexpr std::array<std::string_view, 6> NOISE_PREFIXES{
    "sisältö (", "klikkaa ja valitse", "isbn", "issn", "taitto:", "helsinki "};

// u_isdigit accepts any Unicode decimal digit, not only ASCII ones.
bool is_digit(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)) != 0; }

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return text.starts_with(p); });
}

// Digit groups separated by single full stops, starting at `i`; the index
// after the last group, or `i` when no digit stands there.
std::size_t dotted_number_end(const std::u32string& t, std::size_t i) {
    if (i >= t.size() || !is_digit(t[i])) return i;
    std::size_t j = i;
    while (j < t.size() && is_digit(t[j])) ++j;
    // Example: "2.10.3 Title" ends after "3"; in "2. Title" it ends after "2", because a dot
    // counts only when a digit follows it.
    while (j + 1 < t.size() && t[j] == U'.' && is_digit(t[j + 1])) {
        ++j;
        while (j < t.size() && is_digit(t[j])) ++j;
    }
    return j;
}

// One or more "x", or one or two digits; the index after it, or npos.
std::size_t date_part_end(const std::u32string& t, std::size_t i) {
    std::size_t j = i;
    // Placeholder dates such as "xx.xx.2024" are accepted; digits are capped at two, so "123"
    // stops after "12".
    if (j < t.size() && t[j] == U'x') {
        while (j < t.size() && t[j] == U'x') ++j;
        return j;
    }
    while (j < t.size() && j - i < 2 && is_digit(t[j])) ++j;
    return j == i ? std::u32string::npos : j;
}

ordered_json texts(const std::vector<std::string>& values) {
    ordered_json list = ordered_json::array();
    for (const std::string& v : values) list.push_back(v);
    return list;
}

enum class ListMode { none, questions, criteria };

// The numbers already used by sibling ids, with the smallest free number at
// or above a start found in amortised constant time: a template with many
// explicitly numbered headings must not make the fill-in search quadratic.
class NumberPool {
  public:
    // take links n to n+1; first_free_from follows links until it reaches a number with no entry.
    // emplace leaves an existing, possibly compressed, link untouched.
    void take(std::uint64_t n) { next_.emplace(n, n + 1); }

    std::uint64_t first_free_from(std::uint64_t n) {
        std::uint64_t free = n;
        // Example: with 3, 4 and 5 taken, a search from 3 walks 3→4→5→6 and returns 6; the loop
        // below then points 3, 4 and 5 straight at 6.
        for (auto it = next_.find(free); it != next_.end(); it = next_.find(free))
            free = it->second;
        while (n != free) {  // path compression
            auto it = next_.find(n);
            n = it->second;
            it->second = free;
        }
        return free;
    }

  private:
    // Keys are taken numbers; each value is a later number to try, always greater than its key.
    std::unordered_map<std::uint64_t, std::uint64_t> next_;
};

// Digits without a leading zero that fit 64 bits: the only form a generated
// id's last group can take.
std::optional<std::uint64_t> canonical_number(std::string_view digits) {
    // Eighteen digits keep n * 10 within 64 bits. Leading zeros are refused so that an id such as
    // "1.2.07" does not reserve number 7.
    if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

// ordered_json keeps the key order written here. Subsections carry their own questions and
// criteria besides their subsubsections.
ordered_json to_json(const TemplateOutline& outline) {
    ordered_json sections = ordered_json::array();
    for (const TemplateSection& section : outline.sections) {
        ordered_json subsections = ordered_json::array();
        for (const TemplateSubsection& sub : section.subsections) {
            ordered_json subsubsections = ordered_json::array();
            for (const TemplateSubsubsection& subsub : sub.subsubsections) {
                ordered_json s;
                s["id"] = subsub.id;
                s["title"] = subsub.title;
                s["questions"] = texts(subsub.questions);
                s["criteria"] = texts(subsub.criteria);
                subsubsections.push_back(std::move(s));
            }
            ordered_json s;
            s["id"] = sub.id;
            s["title"] = sub.title;
            s["questions"] = texts(sub.questions);
            s["criteria"] = texts(sub.criteria);
            s["subsubsections"] = std::move(subsubsections);
            subsections.push_back(std::move(s));
        }
        ordered_json s;
        s["id"] = section.id;
        s["title"] = section.title;
        s["subsections"] = std::move(subsections);
        sections.push_back(std::move(s));
    }
    ordered_json out;
    out["report_name"] = outline.report_name;
    out["date"] = outline.date;
    out["sections"] = std::move(sections);
    return out;
}

// Example: id "Heading1" and name "heading 1" give "heading1heading1". Only ASCII letters, digits,
// å, ä and ö survive, so spaces, hyphens and other letters vanish.
std::string compact_style_text(std::string_view style_id, std::string_view style_name) {
    std::string joined(style_id);
    joined += ' ';
    joined += style_name;
    std::u32string kept;
    for (char32_t cp : common::utf8_to_u32_dropping_invalid(common::to_lower(joined))) {
        if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'å' || cp == U'ä' ||
            cp == U'ö') {
            kept.push_back(cp);
        }
    }
    return common::u32_to_utf8(kept);
}

bool is_table_of_contents_style(std::string_view compact_style) {
    return compact_style.starts_with("toc");
}

// The exclusions run first, so "tableheading1" or any TOC style gets no level even with a heading
// number. Example: "heading1heading1" ends in '1' after "heading" and gives 1.
std::optional<int> heading_level(std::string_view compact, std::optional<int> outline_level) {
    if (is_table_of_contents_style(compact) || contains(compact, "tocheading")) return std::nullopt;
    for (std::string_view word : NON_HEADING_STYLE_WORDS) {
        if (contains(compact, word)) return std::nullopt;
    }
    // Only the very end counts: the compact text has no separators left, so
    // "heading1numbered" must not read as a level-1 heading.
    if (!compact.empty()) {
        const char last = compact.back();
        const std::string_view head = compact.substr(0, compact.size() - 1);
        if (last >= '1' && last <= '3' &&
            (head.ends_with("heading") || head.ends_with("otsikko"))) {
            return last - '0';
        }
    }
    // Matches forms such as "level2heading"; every occurrence of "level" is tried, not just the
    // first.
    for (std::size_t at = compact.find("level"); at != std::string_view::npos;
         at = compact.find("level", at + 1)) {
        const std::size_t digit = at + 5;
        if (digit < compact.size() && compact[digit] >= '1' && compact[digit] <= '3' &&
            compact.substr(digit + 1).starts_with("heading")) {
            return compact[digit] - '0';
        }
    }
    // The style's outline level is zero-based, so 0 to 2 map to levels 1 to 3; deeper levels give
    // none.
    if (outline_level && *outline_level >= 0 && *outline_level <= 2) return *outline_level + 1;
    return std::nullopt;
}

std::string clean_paragraph_text(std::string_view raw) {
    const std::u32string text = common::utf8_to_u32_dropping_invalid(decode_html_references(raw));
    std::u32string out;
    bool pending_space = false;
    for (char32_t cp : text) {
        if (cp == 0x00A0 || common::is_space(cp)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(cp);
    }
    return common::u32_to_utf8(out);
}

HeadingParts split_heading(std::string_view text) {
    const std::string trimmed = common::trim(text);
    const std::u32string t = common::utf8_to_u32_dropping_invalid(trimmed);
    const std::size_t end = dotted_number_end(t, 0);
    // Example: "2.1 Taustaa" gives number "2.1" and title "Taustaa"; a bare "2.1" or
    // "2021-tavoitteet" has no space after the digits and stays whole as the title.
    if (end == 0 || end >= t.size() || !common::is_space(t[end])) return {std::nullopt, trimmed};
    return {common::u32_to_utf8(t.substr(0, end)),
            common::trim(common::u32_to_utf8(t.substr(end)))};
}

// Example: "• 1. Question" and "- 3) Question" both give "Question"; "12 items" is kept, as no '.'
// or ')' follows the digits.
std::string strip_list_prefix(std::string_view text) {
    std::u32string t = common::utf8_to_u32_dropping_invalid(common::trim(text));
    std::size_t i = 0;
    if (!t.empty() && (t[0] == U'•' || t[0] == U'-' || t[0] == U'–')) {
        i = 1;
        while (i < t.size() && common::is_space(t[i])) ++i;
    }
    std::size_t j = i;
    while (j < t.size() && is_digit(t[j])) ++j;
    if (j > i && j < t.size() && (t[j] == U'.' || t[j] == U')')) {
        i = j + 1;
        while (i < t.size() && common::is_space(t[i])) ++i;
    }
    return common::trim(common::u32_to_utf8(t.substr(i)));
}

// Accepts day.month.year with one or two digits or any run of 'x' per day and month part, and
// exactly four year digits: "1.6.2024" passes, "xx.xx.xxxx" does not.
bool is_template_date(std::string_view text) {
    const std::u32string t =
        common::utf8_to_u32_dropping_invalid(common::to_lower(common::trim(text)));
    std::size_t i = date_part_end(t, 0);
    if (i == std::u32string::npos || i >= t.size() || t[i] != U'.') return false;
    i = date_part_end(t, i + 1);
    if (i == std::u32string::npos || i >= t.size() || t[i] != U'.') return false;
    ++i;
    if (t.size() - i != 4) return false;
    return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i), t.end(), is_digit);
}

bool is_front_matter_noise(std::string_view text) {
    const std::string trimmed = common::trim(text);
    if (trimmed.empty()) return true;
    if (common::to_upper(trimmed) == "ARVIOINTIRAPORTTI") return true;
    const std::string lower = common::to_lower(trimmed);
    if (std::find(NOISE_WORDS.begin(), NOISE_WORDS.end(), lower) != NOISE_WORDS.end()) return true;
    if (starts_with_any(lower, NOISE_PREFIXES)) return true;
    return is_template_date(trimmed);
}

TemplateOutline build_template_outline(const std::vector<ParagraphItem>& items) {
    TemplateOutline outline;
    for (const ParagraphItem& item : items) {
        if (item.table_of_contents) continue;
        // Front matter ends at the first level-1 heading; nothing after it can become the name or
        // date.
        if (item.heading_level == 1) break;
        // Checked before the noise test, which also rejects dates, so the first date is recorded
        // but never used as the report name.
        if (outline.date.empty() && is_template_date(item.text)) outline.date = item.text;
        if (is_front_matter_noise(item.text)) continue;
        if (outline.report_name.empty()) outline.report_name = item.text;
    }

    // Each pointer addresses an element of a vector in the outline. Pushing a section can move
    // earlier sections, which is why sub and subsub are reset with it; likewise a new subsection
    // resets subsub.
    TemplateSection* section = nullptr;
    TemplateSubsection* sub = nullptr;
    TemplateSubsubsection* subsub = nullptr;
    ListMode mode = ListMode::none;
    // Cleared and refilled per subsection, as third-level numbering restarts under each parent.
    std::unordered_set<std::string> sibling_ids;  // of the current subsection's children
    NumberPool sibling_numbers;
    for (const ParagraphItem& item : items) {
        if (item.table_of_contents) continue;
        const int level = item.heading_level.value_or(0);
        if (level == 1) {
            HeadingParts parts = split_heading(item.text);
            TemplateSection next;
            // An unnumbered section takes its position, e.g. the third section becomes "3".
            next.id = parts.number.value_or(std::to_string(outline.sections.size() + 1));
            next.title = std::move(parts.title);
            outline.sections.push_back(std::move(next));
            section = &outline.sections.back();
            sub = nullptr;
            subsub = nullptr;
            mode = ListMode::none;
            continue;
        }
        if (level == 2) {
            if (section == nullptr) continue;
            HeadingParts parts = split_heading(item.text);
            TemplateSubsection next;
            // A given number is kept even when it does not continue the section's numbering.
            next.id = parts.number.value_or(section->id + "." +
                                            std::to_string(section->subsections.size() + 1));
            next.title = std::move(parts.title);
            section->subsections.push_back(std::move(next));
            sub = &section->subsections.back();
            sibling_ids.clear();
            sibling_numbers = NumberPool();
            subsub = nullptr;
            mode = ListMode::none;
            continue;
        }
        if (level == 3) {
            if (sub == nullptr) continue;
            HeadingParts parts = split_heading(item.text);
            const std::string own_prefix = sub->id + ".";
            const bool continues = parts.number && parts.number->starts_with(own_prefix) &&
                                   parts.number->size() > own_prefix.size() &&
                                   parts.number->find('.', own_prefix.size()) == std::string::npos;
            TemplateSubsubsection next;
            if (continues && !sibling_ids.contains(*parts.number)) {
                next.id = *parts.number;
            } else {
                // Example under "2.1": "2.1.2" is kept and takes 2; an unnumbered heading then
                // searches from 2 and gets "2.1.3"; another searches from 3 and gets "2.1.4".
                next.id =
                    own_prefix +
                    std::to_string(sibling_numbers.first_free_from(sub->subsubsections.size() + 1));
            }
            sibling_ids.insert(next.id);
            // Ids not in canonical form stay only in sibling_ids, blocking exact repeats but no
            // number.
            if (auto n = canonical_number(std::string_view(next.id).substr(own_prefix.size()))) {
                sibling_numbers.take(*n);
            }
            next.title = std::move(parts.title);
            sub->subsubsections.push_back(std::move(next));
            subsub = &sub->subsubsections.back();
            mode = ListMode::none;
            continue;
        }
        // Body text before the first subsection, markers included, is ignored.
        if (sub == nullptr) continue;  // no subsection means no subsubsection either
        const std::string marker = common::to_lower(common::trim(item.text));
        if (marker.starts_with("arviointikysymykset") || marker.starts_with("kysymykset")) {
            mode = ListMode::questions;
            continue;
        }
        if (marker.starts_with("arviointikriteerit") || marker.starts_with("kriteerit")) {
            mode = ListMode::criteria;
            continue;
        }
        // Every heading resets the mode, so a list never runs on into the next heading's body.
        if (mode == ListMode::none) continue;
        std::string entry = strip_list_prefix(item.text);
        if (entry.empty()) continue;
        // Entries go to the open subsubsection, else to the subsection; subsub is always reset on
        // a new subsection, so it belongs to sub.
        auto& questions = subsub ? subsub->questions : sub->questions;
        auto& criteria = subsub ? subsub->criteria : sub->criteria;
        (mode == ListMode::questions ? questions : criteria).push_back(std::move(entry));
    }
    return outline;
}

}  // namespace veltrani::template_import
