/*
 * Classifies the source material behind a chapter's excerpts into source type codes with Finnish
 * reasons, and derives which methods each source's structure alone implies. Routing digests come
 * from retrieved records or from blocks. source_structure extends them with sampled rows of the
 * selected tables and gives the first digest of each source a SourceRouting holding the folder
 * method, a routing text around the chosen excerpts, a short path provenance and survey export
 * summaries. classify_source reads these. A deciding folder returns at once; otherwise it looks
 * for speaker lines, interview and workshop markings, respondent tables, export summaries,
 * reported survey numbers and open-answer headings, and falls back to document. OrderedPool is the
 * shared sorted view of a block pool, and source_method_profiles runs the whole path one source at
 * a time.
 */
#include "planning/structure_signals.h"

#include <string.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "planning/classification.h"
#include "sources/extraction/tsv_lenient.h"

namespace veltrani::planning {
namespace {

using common::ordered_json;
using sources::SourceBlock;

// These reasons are appended to SourceClassification.reasons. REASON_FOLDER is completed with the
// folder's method label and a period.
constexpr std::string_view REASON_FOLDER =
    "Projektin aineistokansio määrittää lähteen analyysitavan: ";
constexpr std::string_view REASON_INTERVIEW =
    "Lukuun valituissa lähteissä on haastattelun puheenvuoroja tai täytettyjä "
    "kysymys–vastausmuistiinpanoja.";
constexpr std::string_view REASON_WORKSHOP =
    "Otteet on merkitty työpajan muistioksi tai tuloksiksi.";
constexpr std::string_view REASON_EXPORT =
    "Lähde on alkuperäinen kyselyvienti: kysymykset ja vastauskentät ovat kahdella otsikkorivillä, "
    "vastaukset niiden alla.";
constexpr std::string_view REASON_ROWS =
    "Samassa taulukossa on vastaajatunnus, kysymyskenttiä ja useita havaintorivejä.";
constexpr std::string_view REASON_AGGREGATE =
    "Otteissa on kyselyn raportoituja lukuja; vastaajarivejä ei ole tunnistettu.";
constexpr std::string_view REASON_OPEN_MARKED =
    "Lukuun valitut otteet ovat lähteessä avoimiksi kyselyvastauksiksi merkityssä kokonaisuudessa.";
constexpr std::string_view REASON_OPEN_SUMMARY =
    "Lukuun valittu teksti kuuluu toteutetun kyselyn tuloskoosteeseen; otteessa ei ole laskettavaa "
    "vastaajataulukkoa.";
constexpr std::string_view REASON_SURVEY_FOLDER =
    "Projektin kyselykansio määrittää lähteen kyselyaineistoksi; vastausrakenne ja "
    "laskentakelpoisuus tarkistetaan erikseen.";
constexpr std::string_view REASON_NUMERIC_TABLE =
    "Taulukossa on otsikkokonteksti ja useita numeerisia arvoja.";
constexpr std::string_view REASON_DOCUMENT =
    "Sisältö käsitellään dokumenttina; tarkempaa aineistotyyppiä ei voi päätellä luotettavasti.";

// Accepts ASCII digits only and does not depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text.find(word, from)` through memmem: the word lists are tested against
// up to 16,000 characters of routing text per source, where a first-byte
// scan stops at every "k" and "t" of Finnish prose.
std::size_t find_in(std::string_view text, std::string_view word, std::size_t from = 0) {
    // A start past the end finds nothing, and an empty word matches at from, as
    // std::string_view::find does.
    if (from > text.size()) return std::string_view::npos;
    if (word.empty()) return from;
    // memmem returns a pointer into the searched range, which is turned back into an offset from
    // the start of text.
    const void* hit = memmem(text.data() + from, text.size() - from, word.data(), word.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
               : std::string_view::npos;
}

bool contains(std::string_view text, std::string_view part) {
    return find_in(text, part) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return contains(text, p); });
}

// Bytes of the white-space code point at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    // In ASCII, white space is the space, tab through carriage return, and the separators 0x1C to
    // 0x1F.
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) ? 1 : 0;
    // The sequence length comes from the lead byte. A stray continuation byte is taken as one byte
    // and then fails decoding.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is not white space.
    if (i + len > s.size()) return 0;
    const std::u32string cp = common::utf8_to_u32_dropping_invalid(s.substr(i, len));
    // Only a single decoded code point that is_space accepts counts. For example, a two-byte space
    // character at i gives 2.
    return cp.size() == 1 && common::is_space(cp[0]) ? len : 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (std::size_t n = space_at(s, i)) i += n;
    return i;
}

// Whether a word character (Unicode letter, number or "_") ends just before `i`
// or starts at `i`.
bool word_before(std::string_view s, std::size_t i) {
    if (i == 0) return false;
    // Walks back over at most three continuation bytes to the lead byte of the code point that
    // ends just before i.
    std::size_t start = i - 1;
    while (start > 0 && common::is_utf8_continuation(s[start]) && i - start < 4) --start;
    const std::u32string cp = common::utf8_to_u32_dropping_invalid(s.substr(start, i - start));
    // Uses the last decoded code point, so a malformed tail that decodes to nothing is not a word
    // character.
    return !cp.empty() && common::is_word_char(cp.back());
}

bool word_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte and is clipped to the text's end. An invalid start
    // decodes to nothing and is not a word character.
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    const std::u32string cp =
        common::utf8_to_u32_dropping_invalid(s.substr(i, std::min(len, s.size() - i)));
    return !cp.empty() && common::is_word_char(cp.front());
}

// Splits on LF, CR or CRLF, with the pair counting as one break. The piece after the last break is
// always added, so "a\n" gives ["a", ""] and the empty text gives one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Counts runs of non-space bytes between Unicode white space. For example, " two  words " gives 2.
std::size_t word_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        i = skip_spaces(text, i);
        if (i >= text.size()) break;
        ++count;
        while (i < text.size() && space_at(text, i) == 0) ++i;
    }
    return count;
}

// A number (digits, optionally "." or "," and digits) followed by optional
// white space and "%"; or the word "n", "vastaajia" or "responses" followed
// by "=" or ":" and digits.
bool has_reported_number(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) continue;
        std::size_t j = i;
        while (j < text.size() && is_digit(text[j])) ++j;
        std::size_t k = j;
        // Example: in "45,5 %", the digits 45 and the fraction 5 are followed by a space and then
        // %, which matches.
        if (k + 1 < text.size() && (text[k] == '.' || text[k] == ',') && is_digit(text[k + 1])) {
            ++k;
            while (k < text.size() && is_digit(text[k])) ++k;
        }
        k = skip_spaces(text, k);
        if (k < text.size() && text[k] == '%') return true;
        // Resumes at the end of the digit run, so a fraction's digits are then also tried as a
        // number of their own.
        i = j - 1;
    }
    // Each word must stand alone: "n = 120" and "vastaajia: 35" match, while an "n" inside another
    // word fails the word_before and word_at checks.
    for (std::string_view word :
         {std::string_view("n"), std::string_view("vastaajia"), std::string_view("responses")}) {
        for (std::size_t at = find_in(text, word); at != std::string_view::npos;
             at = find_in(text, word, at + 1)) {
            const std::size_t end = at + word.size();
            if (word_before(text, at) || word_at(text, end)) continue;
            std::size_t k = skip_spaces(text, end);
            if (k >= text.size() || (text[k] != '=' && text[k] != ':')) continue;
            k = skip_spaces(text, k + 1);
            if (k < text.size() && is_digit(text[k])) return true;
        }
    }
    return false;
}

// A line opening with a speaker label: "haastattelija", "haastateltava",
// "interviewer", "interviewee", "puhuja N", "hN", "h" or "v", then ":".
bool is_speaker_line(std::string_view line) {
    const std::size_t start = skip_spaces(line, 0);
    std::string_view rest = line.substr(start);
    // True when the first non-blank character at or after end is a colon. The end <= size test
    // keeps the skip within the line.
    auto colon_after = [&](std::size_t end) {
        return end <= rest.size() && skip_spaces(rest, end) < rest.size() &&
               rest[skip_spaces(rest, end)] == ':';
    };
    for (std::string_view label :
         {"haastattelija", "haastateltava", "interviewer", "interviewee"}) {
        if (common::starts_with(rest, label) && colon_after(label.size())) return true;
    }
    // The label needs optional blanks, at least one digit and then the colon: "puhuja 2:" counts,
    // "puhuja:" does not.
    if (common::starts_with(rest, "puhuja")) {
        std::size_t k = skip_spaces(rest, 6);
        const std::size_t digits = k;
        while (k < rest.size() && is_digit(rest[k])) ++k;
        if (k > digits && colon_after(k)) return true;
    }
    // An h followed by digits and a colon ("h1:") or directly by a colon counts. A longer word
    // such as "hello:" fails both tests because its second character is a letter.
    if (common::starts_with(rest, "h")) {
        std::size_t k = 1;
        while (k < rest.size() && is_digit(rest[k])) ++k;
        if (k > 1 && colon_after(k)) return true;
        if (colon_after(1)) return true;
    }
    return common::starts_with(rest, "v") && colon_after(1);
}

// A line in which at most 40 characters precede an interview heading word
// that is followed, after optional blanks, by "/", ":" or the line's end.
// The text is searched whole; each occurrence is judged within its line.
bool has_interview_heading(std::string_view text) {
    // Walks back to the line start counting code points, skipping continuation bytes, and rejects
    // the word when more than 40 precede it. The word must then end the line or be followed, after
    // blanks, by / or :.
    auto heading_at = [&](std::size_t at, std::string_view word) {
        if (text.compare(at, word.size(), word) != 0) return false;
        std::size_t start = at;
        std::size_t before = 0;
        while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') {
            --start;
            if (!common::is_utf8_continuation(text[start]) && ++before > 40) return false;
        }
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t k = skip_spaces(line, at - start + word.size());
        return k >= line.size() || line[k] == '/' || line[k] == ':';
    };
    // One search finds the shared stem, and each hit is tested against all three words.
    // "haastattelut:" matches through the third word, while "haastattelussa" matches none.
    for (std::size_t at = find_in(text, "haastattelu"); at != std::string_view::npos;
         at = find_in(text, "haastattelu", at + 1)) {
        for (std::string_view word : {"haastattelu", "haastattelumuistio", "haastattelut"}) {
            if (heading_at(at, word)) return true;
        }
    }
    for (std::size_t at = find_in(text, "interview notes"); at != std::string_view::npos;
         at = find_in(text, "interview notes", at + 1)) {
        if (heading_at(at, "interview notes")) return true;
    }
    return false;
}

bool has_interview_context(std::string_view provenance, std::string_view source_text) {
    // Provenance that names an interview decides at once. The later tests read the routing text.
    if (contains(provenance, "haastattel") || contains(provenance, "interview")) return true;
    for (std::size_t at = find_in(source_text, "haastateltavan"); at != std::string_view::npos;
         at = find_in(source_text, "haastateltavan", at + 1)) {
        // 14 is the length of "haastateltavan"; the form counts only with at least one blank and
        // then taustatiedot or nimi.
        const std::size_t k = skip_spaces(source_text, at + 14);
        // With no blank, the word runs on into something else and is not this form.
        if (k == at + 14) continue;
        const std::string_view rest = source_text.substr(k);
        if (common::starts_with(rest, "taustatiedot") || common::starts_with(rest, "nimi"))
            return true;
    }
    return has_interview_heading(source_text);
}

bool has_workshop_marking(std::string_view text) {
    if (contains(text, "tyopajamuistio")) return true;
    for (std::size_t at = find_in(text, "tyopaja"); at != std::string_view::npos;
         at = find_in(text, "tyopaja", at + 1)) {
        std::size_t k = at + 7;
        // Tries the bare stem, the stem plus ssa, and the stem plus n, each followed by at least
        // one blank and then muistio, tulokset or osallistujat. "tyopajan tulokset" matches;
        // "tyopajantulokset" does not.
        for (std::string_view suffix : {"ssa", "n", ""}) {
            if (text.compare(k, suffix.size(), suffix) != 0) continue;
            const std::size_t after = skip_spaces(text, k + suffix.size());
            if (after == k + suffix.size()) continue;
            const std::string_view rest = text.substr(after);
            if (common::starts_with(rest, "muistio") || common::starts_with(rest, "tulokset") ||
                common::starts_with(rest, "osallistujat")) {
                return true;
            }
        }
    }
    for (std::size_t at = find_in(text, "workshop"); at != std::string_view::npos;
         at = find_in(text, "workshop", at + 1)) {
        // Blanks after workshop are optional here, unlike in the Finnish forms.
        const std::string_view rest = text.substr(skip_spaces(text, at + 8));
        if (common::starts_with(rest, "notes") || common::starts_with(rest, "participants") ||
            common::starts_with(rest, "results")) {
            return true;
        }
    }
    return false;
}

// "avovastaukset", "avovastaus", "avoimet vastaukset" or "open-ended
// responses" followed by optional white space and ":" or a line feed. Words
// sharing a stem are found through one search for it.
bool has_open_answer_heading(std::string_view text) {
    // Only white space may stand between the word and the colon or line feed. Reaching the text's
    // end without either does not count.
    auto heading_ends = [&](std::size_t k) {
        while (k < text.size()) {
            if (text[k] == ':' || text[k] == '\n') return true;
            const std::size_t n = space_at(text, k);
            if (n == 0) return false;
            k += n;
        }
        return false;
    };
    auto found = [&](std::string_view stem, std::initializer_list<std::string_view> endings) {
        for (std::size_t at = find_in(text, stem); at != std::string_view::npos;
             at = find_in(text, stem, at + 1)) {
            const std::size_t end = at + stem.size();
            for (std::string_view ending : endings) {
                if (text.compare(end, ending.size(), ending) == 0 &&
                    heading_ends(end + ending.size()))
                    return true;
            }
        }
        return false;
    };
    // The stem avovastau with kset or s covers avovastaukset and avovastaus. The open stem covers
    // the hyphenated and the spaced English form.
    return found("avovastau", {"kset", "s"}) || found("avoimet vastaukset", {""}) ||
           found("open", {"-ended responses", " ended responses"});
}

// The wording of a survey that was carried out ("kysely toteutettiin",
// "kyselyn tulok", "survey results", ...); the "kysely" phrases are found
// through one search for their stem.
bool has_survey_source_wording(std::string_view text) {
    // These continue the stem kysely: "kyselyn tulokset" matches through "n tulok", and
    // "kyselytulokset" matches through "tulok".
    static constexpr std::array<std::string_view, 5> AFTER_STEM{" oli avoinna", " toteutettiin",
                                                                "yyn vastasi", "n tulok", "tulok"};
    for (std::size_t at = find_in(text, "kysely"); at != std::string_view::npos;
         at = find_in(text, "kysely", at + 1)) {
        const std::string_view rest = text.substr(at + 6);
        for (std::string_view after : AFTER_STEM) {
            if (common::starts_with(rest, after)) return true;
        }
    }
    return contains(text, "survey results") || contains(text, "valmistuneet vastaajat");
}

// A digest's key in the table groups: its source and table (or its position).
std::string group_key(const RoutingDigest& d, std::size_t position) {
    const auto key = table_key(d.locator);
    // The separator 0x1F keeps the source id and the table key apart. A digest outside any table
    // gets a key from its position, so it forms a group of its own.
    return d.source_id + '\x1F' + (key ? *key : "excerpt:" + std::to_string(position));
}

bool is_number_cell(std::string_view cell) {
    const std::string_view t = common::trim_view(cell);
    // Accepts an optional sign, digits, an optional . or , followed by digits, and then optionally
    // blanks and a single %. "-3,5 %" is accepted; "3." and "12 kpl" are not.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == digits) return false;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        const std::size_t frac = ++i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == frac) return false;
    }
    if (i == t.size()) return true;
    i = skip_spaces(t, i);
    return i + 1 == t.size() && t[i] == '%';
}

bool names_questions(std::string_view header) {
    // A q directly followed by a digit at a word start, as in q1 or q12, names a question.
    for (std::size_t at = header.find('q'); at != std::string_view::npos;
         at = header.find('q', at + 1)) {
        if (!word_before(header, at) && at + 1 < header.size() && is_digit(header[at + 1]))
            return true;
    }
    if (contains(header, "kysymys") || contains(header, "vaittama") ||
        contains(header, "avovastaus"))
        return true;
    // "open" followed by answer, with an optional _, - or space between them, also names
    // questions.
    for (std::size_t at = find_in(header, "open"); at != std::string_view::npos;
         at = find_in(header, "open", at + 1)) {
        std::size_t k = at + 4;
        if (k < header.size() && (header[k] == '_' || header[k] == '-' || header[k] == ' ')) ++k;
        if (header.compare(k, 6, "answer") == 0) return true;
    }
    return false;
}

// Whether the folded header cell names a respondent id as whole words.
bool is_respondent_header(std::string_view cell) {
    auto matches_at = [&](std::size_t at, std::string_view stem,
                          std::initializer_list<std::string_view> ends) {
        if (word_before(cell, at)) return false;
        std::size_t k = at + stem.size();
        // One separator may join the stem and the ending, and both the skipped and the unskipped
        // positions are tried. So vastaaja_id, vastaajaid and vastaaja id all match.
        const bool joined = k < cell.size() && (cell[k] == '_' || cell[k] == '-' || cell[k] == ' ');
        for (std::size_t skip : {joined ? std::size_t{1} : std::size_t{0}, std::size_t{0}}) {
            for (std::string_view end : ends) {
                // The ending must end the word, so "vastaajaidx" is rejected.
                if (cell.compare(k + skip, end.size(), end) == 0 &&
                    !word_at(cell, k + skip + end.size()))
                    return true;
            }
        }
        return false;
    };
    for (std::size_t at = find_in(cell, "vastaaja"); at != std::string_view::npos;
         at = find_in(cell, "vastaaja", at + 1)) {
        if (matches_at(at, "vastaaja", {"id", "tunnus", "numero"})) return true;
    }
    // respondent and response accept only id as an ending.
    for (std::string_view stem : {"respondent", "response"}) {
        for (std::size_t at = find_in(cell, stem); at != std::string_view::npos;
             at = find_in(cell, stem, at + 1)) {
            if (matches_at(at, stem, {"id"})) return true;
        }
    }
    return false;
}

void add_type(SourceClassification& out, std::string_view type) {
    // Keeps types unique in the order they were first added.
    if (std::find(out.types.begin(), out.types.end(), type) == out.types.end())
        out.types.emplace_back(type);
}

// The table key of a locator (see table_key) as a view into the locator.
std::optional<std::string_view> table_key_view(std::string_view locator) {
    // For spreadsheet locators, the key is everything before the last '!. So "sheet 'Data'!B2"
    // gives "sheet 'Data".
    if (common::starts_with(locator, "sheet '")) {
        const std::size_t bang = locator.rfind("'!");
        if (bang != std::string_view::npos) return locator.substr(0, bang);
    }
    // "... table N, row M ...": the locator up to ", row ".
    for (std::size_t at = find_in(locator, ", row "); at != std::string_view::npos;
         at = find_in(locator, ", row ", at + 1)) {
        // A digit must follow ", row ", and "table " plus digits must precede it. So "file.docx,
        // table 2, row 5" gives "file.docx, table 2".
        if (at + 6 >= locator.size() || !is_digit(locator[at + 6])) continue;
        std::size_t d = at;
        while (d > 0 && is_digit(locator[d - 1])) --d;
        if (d == at || d < 6 || locator.substr(d - 6, 6) != "table ") continue;
        return locator.substr(0, at);
    }
    // Every locator that starts with "row " maps to the one key "csv", so all such rows of a
    // source form one table.
    if (common::starts_with(locator, "row ")) return std::string_view("csv");
    return std::nullopt;
}

// A block as routing sees it: an anchor of its source or a table sample.
RoutingDigest digest_of_block(const SourceBlock& b) {
    RoutingDigest d;
    d.source_id = b.source_id;
    d.name = b.name;
    d.ordinal = b.ordinal;
    // Blocks always carry an ordinal, so has_ordinal is set along with it.
    d.has_ordinal = true;
    d.locator = b.locator;
    d.excerpt = b.text;
    return d;
}

// A retrieved digest (a SourceDigest record, an object) as routing sees it.
RoutingDigest digest_of_record(const ordered_json& record) {
    RoutingDigest d;
    d.source_id = common::member_text(record, "source_id");
    d.name = common::member_text(record, "name");
    d.locator = common::member_text(record, "locator");
    d.excerpt = common::member_text(record, "excerpt");
    const auto ordinal = record.find("ordinal");
    // A present, non-null ordinal sets has_ordinal even when it is not an integer. Then ordinal
    // stays empty, and table_groups sorts such parts after the integer ones.
    if (ordinal != record.end() && !ordinal->is_null()) {
        d.has_ordinal = true;
        if (ordinal->is_number_integer()) d.ordinal = ordinal->get<std::int64_t>();
    }
    return d;
}

// These pointers point into the caller's span and must not outlive it.
std::vector<const SourceBlock*> pointers_to(std::span<const SourceBlock> blocks) {
    std::vector<const SourceBlock*> pointers;
    pointers.reserve(blocks.size());
    for (const SourceBlock& b : blocks) pointers.push_back(&b);
    return pointers;
}

// One source's blocks in ordinal order (input order on ties), and its first
// block in input order, which gives the source's path.
struct SourceBlocks {
    // A view into the source_id of the source's first block.
    std::string_view source_id;
    // The index of that first block in the input; it restores the order of first appearance.
    std::size_t first_position = 0;
    const SourceBlock* first_in_input = nullptr;
    // The source's blocks, put in ordinal order by the constructor.
    std::vector<const SourceBlock*> ordered;
};

// The pool grouped by source, sources in id order: the order one stable sort
// by (source id, ordinal) gives, reached by grouping the blocks instead of
// comparing ids block against block. Holds views into the blocks.
class OrderedPool {
  public:
    explicit OrderedPool(std::span<const SourceBlock* const> blocks) {
        std::unordered_map<std::string_view, std::size_t> index;
        std::size_t current = 0;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const SourceBlock* b = blocks[k];
            // Pools come source after source: most blocks continue the last one.
            if (sources_.empty() || sources_[current].source_id != b->source_id) {
                // index maps ids to positions in sources_ before sorting. A source that reappears
                // after another source reuses its entry instead of starting a new one.
                const auto [it, fresh] = index.emplace(b->source_id, sources_.size());
                if (fresh) sources_.push_back({b->source_id, k, b, {}});
                current = it->second;
            }
            sources_[current].ordered.push_back(b);
        }
        // Sorting moves the entries. index is not read afterwards, so its stale positions are
        // never used.
        std::sort(
            sources_.begin(), sources_.end(),
            [](const SourceBlocks& a, const SourceBlocks& b) { return a.source_id < b.source_id; });
        const auto by_ordinal = [](const SourceBlock* a, const SourceBlock* b) {
            return a->ordinal < b->ordinal;
        };
        // A stable sort keeps input order among equal ordinals. The is_sorted check skips the sort
        // for sources that are already in order.
        for (SourceBlocks& s : sources_) {
            if (!std::is_sorted(s.ordered.begin(), s.ordered.end(), by_ordinal))
                std::stable_sort(s.ordered.begin(), s.ordered.end(), by_ordinal);
        }
    }

    std::span<const SourceBlocks> sources() const { return sources_; }

    // A binary search, valid because sources_ is sorted by id. It returns null for an id that is
    // not in the pool.
    const SourceBlocks* find(std::string_view source_id) const {
        const auto it = std::lower_bound(
            sources_.begin(), sources_.end(), source_id,
            [](const SourceBlocks& s, std::string_view id) { return s.source_id < id; });
        return it != sources_.end() && it->source_id == source_id ? &*it : nullptr;
    }

  private:
    std::vector<SourceBlocks> sources_;
};

// Splits on / while ignoring empty parts and keeps at most the last count of them. ("/a/b//c/d/e",
// 4) gives "b/c/d/e".
std::string last_path_components(std::string_view path, std::size_t count) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string out;
    for (std::size_t k = parts.size() > count ? parts.size() - count : 0; k < parts.size(); ++k) {
        if (!out.empty()) out += '/';
        out += parts[k];
    }
    return out;
}

// The first `limit` code points of `text`, and how many code points that is.
std::pair<std::string_view, std::size_t> prefix_chars(std::string_view text, std::size_t limit) {
    // `limit` bytes never hold more than `limit` code points: count them in
    // bulk, then walk on byte by byte.
    std::size_t end = std::min(text.size(), limit);
    // Example: with limit 3 and "äbcd" (5 bytes), the first 3 bytes hold 2 code points. The walk
    // then adds c at byte 3 and stops at d with a count of 3, which gives "äbc".
    std::size_t count = common::code_point_count(text.substr(0, end));
    for (; end < text.size(); ++end) {
        if (common::is_utf8_continuation(text[end])) continue;
        if (count == limit) break;
        ++count;
    }
    return {text.substr(0, end), count};
}

// The routing text of one source from its non-table blocks (ordinal order):
// the opening blocks and those near a chosen excerpt, each cut to the
// contribution limit, "---" between non-adjacent ones; the whole text,
// separators and line feeds included, stays within the budget.
std::string routing_context(const std::vector<const SourceBlock*>& non_table,
                            const std::set<std::int64_t>& chosen) {
    std::vector<const SourceBlock*> picked;
    std::set<std::int64_t> seen;
    std::size_t near = 0;
    for (std::size_t k = 0; k < non_table.size(); ++k) {
        const SourceBlock* b = non_table[k];
        // The first ROUTING_OPENING_BLOCKS blocks are always taken.
        bool take = k < ROUTING_OPENING_BLOCKS;
        // Up to ROUTING_NEAR_BLOCKS further blocks are taken for lying within two ordinals of a
        // chosen excerpt. Chosen {10} takes blocks 8 to 12 while the quota lasts.
        if (near < ROUTING_NEAR_BLOCKS) {
            const auto it = chosen.lower_bound(b->ordinal - 2);
            if (it != chosen.end() && *it <= b->ordinal + 2) {
                ++near;
                take = true;
            }
        }
        // seen drops a second block whose ordinal was already picked.
        if (take && seen.insert(b->ordinal).second) picked.push_back(b);
    }
    std::string out;
    std::size_t used = 0;
    std::optional<std::int64_t> previous;
    for (const SourceBlock* b : picked) {
        // Consecutive ordinals are joined by a line feed, and gaps by a line holding ---.
        const std::string_view separator =
            !previous ? std::string_view()
                      : (b->ordinal == *previous + 1 ? std::string_view("\n")
                                                     : std::string_view("\n---\n"));
        // Stops once even the separator would reach the budget.
        if (used + separator.size() >= ROUTING_CONTEXT_CHARS) break;
        // room caps both each block's contribution and what is left of the budget. used adds code
        // points of text to bytes of separators.
        const std::size_t room =
            std::min(ROUTING_CONTRIBUTION_CHARS, ROUTING_CONTEXT_CHARS - used - separator.size());
        const auto [piece, chars] = prefix_chars(b->text, room);
        out += separator;
        out += piece;
        used += separator.size() + chars;
        previous = b->ordinal;
        if (used >= ROUTING_CONTEXT_CHARS) break;
    }
    return out;
}

// The digests followed by up to TABLE_SAMPLE_ROWS table blocks of every
// table a digest selected, in source id and ordinal order.
std::vector<RoutingDigest> table_structure(std::span<const RoutingDigest> digests,
                                           const OrderedPool& pool) {
    std::vector<RoutingDigest> out(digests.begin(), digests.end());
    // The keys are views into the digests' ids and locators, valid while digests lives.
    std::map<std::string_view, std::set<std::string_view>> selected;  // tables per source
    for (const auto& d : digests) {
        if (const auto key = table_key_view(d.locator)) selected[d.source_id].insert(*key);
    }
    for (const auto& [source, keys] : selected) {
        const SourceBlocks* blocks = pool.find(source);
        if (!blocks) continue;
        std::map<std::string_view, std::size_t> taken;
        std::size_t full = 0;
        // Walks the source's blocks in ordinal order and takes at most TABLE_SAMPLE_ROWS rows for
        // each selected table.
        for (const SourceBlock* b : blocks->ordered) {
            if (b->kind != "table") continue;
            const auto key = table_key_view(b->locator);
            if (!key || !keys.count(*key)) continue;
            std::size_t& count = taken[*key];
            if (count >= TABLE_SAMPLE_ROWS) continue;
            out.push_back(digest_of_block(*b));
            // Stops early once every selected table of the source has its full sample.
            if (++count == TABLE_SAMPLE_ROWS && ++full == keys.size()) break;
        }
    }
    return out;
}

std::vector<RoutingDigest> source_structure(std::span<const RoutingDigest> relevant,
                                            const OrderedPool& pool) {
    // out starts with the relevant digests followed by the sampled table rows; routing is attached
    // below.
    std::vector<RoutingDigest> out = table_structure(relevant, pool);

    std::unordered_map<std::string_view, std::set<std::int64_t>>
        chosen;  // integer ordinals per relevant source
    std::vector<std::pair<std::string_view, std::string_view>>
        tables;  // selected tables, first appearance
    std::set<std::pair<std::string_view, std::string_view>> table_set;
    for (const auto& d : relevant) {
        // Every relevant source gets an entry, even without an integer ordinal, so it still
        // receives routing material.
        auto& ordinals = chosen[d.source_id];
        if (d.ordinal) ordinals.insert(*d.ordinal);
        if (const auto key = table_key_view(d.locator)) {
            if (table_set.emplace(d.source_id, *key).second) tables.emplace_back(d.source_id, *key);
        }
    }
    // Empty only when relevant is empty, so there is nothing to attach routing to.
    if (out.empty()) return out;

    struct SourceMaterial {
        const SourceBlocks* blocks = nullptr;
        std::vector<const SourceBlock*> non_table;
        std::map<std::string_view, std::vector<const SourceBlock*>>
            table_blocks;  // by table key, at most one preview's worth
    };
    constexpr std::size_t PREVIEW_BLOCKS = 257;  // the most blocks a preview examines
    std::unordered_map<std::string_view, SourceMaterial> material;
    for (const auto& entry : chosen) {
        const SourceBlocks* blocks = pool.find(entry.first);
        if (!blocks) continue;
        SourceMaterial& m = material[entry.first];
        m.blocks = blocks;
        for (const SourceBlock* b : blocks->ordered) {
            // Non-table blocks feed the routing text. Table blocks are kept only for tables that a
            // relevant digest selected, capped at PREVIEW_BLOCKS for each table.
            if (b->kind != "table") {
                m.non_table.push_back(b);
                continue;
            }
            const auto key = table_key_view(b->locator);
            if (!key || !table_set.count({entry.first, *key})) continue;
            auto& rows = m.table_blocks[*key];
            if (rows.size() < PREVIEW_BLOCKS) rows.push_back(b);
        }
    }

    std::unordered_map<std::string_view, std::vector<ExportSummary>> exports;
    // Each selected table is previewed once, in order of first appearance. Only a recognised
    // export adds a summary to its source.
    for (const auto& [source, key] : tables) {
        const auto m = material.find(source);
        if (m == material.end()) continue;
        const auto rows = m->second.table_blocks.find(key);
        if (rows == m->second.table_blocks.end()) continue;
        if (auto summary = preview_export_summary(rows->second))
            exports[source].push_back(*summary);
    }

    std::unordered_set<std::string> done;
    // Routing goes to the first digest of each source in out, which is one of the relevant digests
    // because they come first.
    for (auto& d : out) {
        if (!done.insert(d.source_id).second) continue;
        SourceRouting routing;
        if (const auto e = exports.find(d.source_id); e != exports.end())
            routing.survey_exports = e->second;
        const auto m = material.find(d.source_id);
        const auto c = chosen.find(d.source_id);
        if (m != material.end() && c != chosen.end()) {
            // The path comes from the source's first block in input order, whatever its ordinal.
            const std::string& path = m->second.blocks->first_in_input->path;
            routing.folder_method = folder_source_method(path, true);
            routing.context = routing_context(m->second.non_table, c->second);
            // Provenance is set only when the source has non-table blocks. Without it,
            // classify_source uses the digest's name instead.
            if (!m->second.non_table.empty()) routing.provenance = last_path_components(path, 4);
        }
        d.routing = std::move(routing);
    }
    return out;
}

}  // namespace

std::optional<std::string> table_key(std::string_view locator) {
    // Returns an owning copy of the view, so the result does not depend on the locator's lifetime.
    const auto key = table_key_view(locator);
    if (!key) return std::nullopt;
    return std::string(*key);
}

std::vector<RoutingDigest> routing_digests_of(const ordered_json& digests) {
    std::vector<RoutingDigest> out;
    // Non-array input gives no digests, and non-object entries are dropped.
    if (!digests.is_array()) return out;
    for (const ordered_json& d : digests) {
        if (d.is_object()) out.push_back(digest_of_record(d));
    }
    return out;
}

std::vector<RoutingDigest> with_table_structure(std::span<const RoutingDigest> digests,
                                                std::span<const SourceBlock> blocks) {
    const std::vector<const SourceBlock*> pointers = pointers_to(blocks);
    return table_structure(digests, OrderedPool(pointers));
}

std::vector<RoutingDigest> with_source_structure(const ordered_json& digests,
                                                 std::span<const SourceBlock> blocks) {
    std::vector<RoutingDigest> relevant;
    if (digests.is_array()) {
        for (const ordered_json& d : digests) {
            // Digests whose selection_basis is fallback are left out of structure detection.
            if (d.is_object() && common::member_text(d, "selection_basis") != "fallback")
                relevant.push_back(digest_of_record(d));
        }
    }
    return with_source_structure(relevant, blocks);
}

std::vector<RoutingDigest> with_source_structure(std::span<const RoutingDigest> relevant,
                                                 std::span<const SourceBlock> blocks) {
    const std::vector<const SourceBlock*> pointers = pointers_to(blocks);
    return source_structure(relevant, OrderedPool(pointers));
}

std::vector<TableRows> table_groups(std::span<const RoutingDigest> digests) {
    struct Part {
        bool integer;
        std::int64_t order;
        std::size_t position;
        TableRows rows;
    };
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::vector<Part>> parts;
    std::set<std::pair<std::string_view, std::string_view>> taken;
    for (std::size_t position = 0; position < digests.size(); ++position) {
        const RoutingDigest& d = digests[position];
        // Only excerpts that contain a tab are read as table rows.
        if (d.excerpt.find('\t') == std::string::npos) continue;
        // A digest that repeats an earlier locator and excerpt is read once. This covers a table
        // row that is both selected and sampled.
        if (!taken.emplace(d.locator, d.excerpt).second) continue;
        TableRows rows = sources::read_tsv_lenient(d.excerpt);
        if (rows.empty()) continue;
        const std::string key = group_key(d, position);
        auto& list = parts[key];
        if (list.empty()) keys.push_back(key);
        // Ordered by ordinal; a part without one takes its position, and a
        // non-integer ordinal sorts after the integers.
        const bool integer = d.ordinal.has_value() || !d.has_ordinal;
        list.push_back({integer, d.ordinal ? *d.ordinal : static_cast<std::int64_t>(position),
                        position, std::move(rows)});
    }
    std::vector<TableRows> tables;
    for (const auto& key : keys) {
        auto& list = parts[key];
        // Example: a part with ordinal 7, a part with no ordinal at position 2, and a part with a
        // non-integer ordinal are ordered 2, 7, and then the non-integer part.
        std::stable_sort(list.begin(), list.end(), [](const Part& a, const Part& b) {
            if (a.integer != b.integer) return a.integer;
            return a.integer ? a.order < b.order : a.position < b.position;
        });
        TableRows table;
        for (auto& p : list) {
            // The rows of the parts are concatenated in this order into one table per key, with
            // keys in order of first appearance.
            for (auto& row : p.rows) table.push_back(std::move(row));
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

TableSignals table_signals(const TableRows& rows) {
    TableSignals signals;
    // The length counts every row, including the header.
    signals.length = rows.size();
    if (rows.empty()) return signals;
    const auto& header_cells = rows.front();
    std::vector<std::string> folded_header;
    folded_header.reserve(header_cells.size());
    std::string header;
    for (std::size_t k = 0; k < header_cells.size(); ++k) {
        folded_header.push_back(folded(header_cells[k]));
        if (k) header += ' ';
        header += folded_header.back();
    }
    const bool questions = names_questions(header);
    std::optional<std::size_t> respondent;
    for (std::size_t k = 0; k < folded_header.size(); ++k) {
        // Only the first respondent column is used.
        if (is_respondent_header(folded_header[k])) {
            respondent = k;
            break;
        }
    }
    std::set<std::string> identifiers;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // Ids are taken only from rows as wide as the header and not equal to it, so a repeated
        // header row adds no identifier.
        if (respondent && row.size() == header_cells.size() && row != header_cells) {
            const std::string_view id = common::trim_view(row[*respondent]);
            if (!id.empty()) identifiers.emplace(id);
        }
        // Column 0 and the respondent column are skipped when counting number cells.
        for (std::size_t c = 1; c < row.size(); ++c) {
            if (respondent && c == *respondent) continue;
            if (is_number_cell(row[c])) ++signals.numeric;
        }
    }
    // Raw respondent rows need question-like header text and at least two distinct ids. Ids r1,
    // r2, r1 give two.
    signals.raw = questions && identifiers.size() >= 2;
    return signals;
}

bool answered_questions(std::string_view folded_text) {
    std::vector<std::string_view> lines;
    // Blank lines are dropped first, so a question and its answer may be separated by empty lines.
    for (std::string_view line : lines_of(folded_text)) {
        const std::string_view t = common::trim_view(line);
        if (!t.empty()) lines.push_back(t);
    }
    static constexpr std::array<std::string_view, 6> INSTRUCTIONS{
        "haastateltav", "haastattelij", "ohje", "instruction", "vastaa", "["};
    std::size_t answered = 0;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        if (!contains(lines[k], "?")) continue;
        const std::string_view next = lines[k + 1];
        // The line after a question must have no ? of its own and at least 8 words, and it must
        // not open like a prompt.
        if (contains(next, "?") || word_count(next) < 8) continue;
        bool instruction = common::starts_with(next, "___");
        for (std::string_view start : INSTRUCTIONS)
            instruction = instruction || common::starts_with(next, start);
        if (common::starts_with(next, "answer")) {
            // "answer" followed by at least one blank and then here or below is a prompt, not an
            // answer.
            const std::size_t k2 = skip_spaces(next, 6);
            const std::string_view rest = next.substr(k2);
            if (k2 > 6 && (common::starts_with(rest, "here") || common::starts_with(rest, "below")))
                instruction = true;
        }
        if (!instruction) ++answered;
    }
    // Two answered question lines mark a filled questionnaire.
    return answered >= 2;
}

SourceClassification classify_source(std::span<const RoutingDigest> digests) {
    SourceClassification out;
    // Joins distinct values with line feeds in the order they are first seen.
    auto join_distinct = [](auto&& values) {
        std::string joined;
        std::unordered_set<std::string_view> seen;
        for (std::string_view v : values) {
            if (!seen.insert(v).second) continue;
            if (seen.size() > 1) joined += '\n';
            joined += v;
        }
        return joined;
    };
    std::vector<std::string_view> excerpts, contexts;
    std::string provenance;
    std::optional<std::string> folder;
    std::vector<ExportSummary> summaries;
    for (std::size_t k = 0; k < digests.size(); ++k) {
        const auto& d = digests[k];
        excerpts.push_back(d.excerpt);
        // Provenance gets one line per digest.
        if (k) provenance += '\n';
        if (d.routing) {
            if (!d.routing->context.empty()) contexts.push_back(d.routing->context);
            // Routing provenance is used in place of the digest name. The first non-empty folder
            // method found is kept.
            provenance += d.routing->provenance ? *d.routing->provenance : d.name;
            if (!folder && d.routing->folder_method && !d.routing->folder_method->empty())
                folder = d.routing->folder_method;
            summaries.insert(summaries.end(), d.routing->survey_exports.begin(),
                             d.routing->survey_exports.end());
        } else {
            provenance += d.name;
        }
    }
    const std::string text = folded(join_distinct(excerpts));

    const std::vector<TableRows> tables = table_groups(digests);
    std::vector<TableSignals> signals;
    for (const auto& t : tables) signals.push_back(table_signals(t));
    const bool reported_numbers = has_reported_number(text);

    // A folder naming one of these four methods decides the type alone. Numeric evidence then
    // rests on reported numbers or on any table with at least two number cells.
    if (folder && (*folder == "document_analysis" || *folder == "interviews" ||
                   *folder == "statistics" || *folder == "workshop")) {
        static const std::map<std::string, std::string, std::less<>> TYPE_OF = {
            {"document_analysis", "document"},
            {"interviews", "interview"},
            {"statistics", "statistical_material"},
            {"workshop", "workshop"}};
        // The lookup always succeeds, because the folder was just checked against the same four
        // keys.
        out.types.push_back(TYPE_OF.find(*folder)->second);
        out.reasons.push_back(std::string(REASON_FOLDER) + std::string(method_label(*folder)) +
                              ".");
        out.numeric_evidence =
            reported_numbers || std::any_of(signals.begin(), signals.end(),
                                            [](const TableSignals& s) { return s.numeric >= 2; });
        return out;
    }
    const bool survey_folder = folder && *folder == "survey";
    // Folded only now: a deciding folder never reads the routing text.
    const std::string structure = folded(join_distinct(contexts));
    // The routing text is preferred; without it, the excerpt text stands in.
    const std::string& source_text = structure.empty() ? text : structure;
    provenance = folded(provenance);

    // Interview and workshop detection runs only when there is no folder, so a survey folder skips
    // it.
    if (!folder) {
        std::size_t speaker_lines = 0;
        for (std::string_view line : lines_of(source_text))
            speaker_lines += is_speaker_line(line) ? 1 : 0;
        // Two speaker lines are enough; otherwise an interview context together with answered
        // questions is needed.
        if (speaker_lines >= 2 ||
            (has_interview_context(provenance, source_text) && answered_questions(source_text))) {
            add_type(out, "interview");
            out.reasons.emplace_back(REASON_INTERVIEW);
        }
        if (has_workshop_marking(text)) {
            add_type(out, "workshop");
            out.reasons.emplace_back(REASON_WORKSHOP);
        }
    }

    std::size_t numeric_total = 0;
    bool raw_table = false, raw_table_numeric = false;
    for (const auto& s : signals) {
        numeric_total += s.numeric;
        if (s.raw) {
            raw_table = true;
            raw_table_numeric = raw_table_numeric || s.numeric > 0;
        }
    }
    // An export summary counts as raw survey data even without a respondent table.
    const bool raw = raw_table || !summaries.empty();
    const bool categorical = std::any_of(summaries.begin(), summaries.end(),
                                         [](const ExportSummary& s) { return s.categorical; });
    static constexpr std::array<std::string_view, 7> REPORTED{
        "kyselyn tulok", "kyselytulok",      "survey results", "vastaajista",
        "vastanneista",  "kyselyyn vastasi", "kyselyssa"};
    const bool reported_wording =
        contains_any(text, REPORTED) || contains(text, "kyselyn perusteella");
    const bool source_wording = has_survey_source_wording(source_text);
    static constexpr std::array<std::string_view, 4> LAYOUT_WORDS{"?", "vastaaj", "respondent",
                                                                  "vastau"};
    const bool survey_layout = (contains(provenance, "kysely") || contains(provenance, "survey")) &&
                               contains_any(text, LAYOUT_WORDS);
    static constexpr std::array<std::string_view, 6> PLANNED{
        "ensi vuonna", "suunniteltu", "tavoiteltu", "tavoitteena", "aiotaan", "toteutetaan kysely"};
    static constexpr std::array<std::string_view, 5> REALISED{
        "vastaajista", "vastanneista", "kyselyyn vastasi", "toteutunut", "toteutettiin"};
    // Planned wording blocks aggregate and open-summary detection unless realised wording is
    // present too.
    const bool plan_ok = !contains_any(text, PLANNED) || contains_any(text, REALISED);

    // The four survey branches exclude each other and are tried in this order.
    if (raw) {
        add_type(out, "survey_rows");
        out.reasons.emplace_back(summaries.empty() ? REASON_ROWS : REASON_EXPORT);
        // Raw rows also count as open answers when no export column is categorical and no raw
        // table has number cells.
        if (!categorical && !raw_table_numeric) add_type(out, "survey_open");
    } else if ((reported_wording || source_wording || survey_layout || survey_folder) &&
               (reported_numbers || numeric_total >= 2) && plan_ok) {
        add_type(out, "survey_aggregate");
        out.reasons.emplace_back(REASON_AGGREGATE);
    } else if (has_open_answer_heading(source_text)) {
        add_type(out, "survey_open");
        out.reasons.emplace_back(REASON_OPEN_MARKED);
    } else if (source_wording && word_count(text) >= 12 && tables.empty() && plan_ok) {
        add_type(out, "survey_open");
        out.reasons.emplace_back(REASON_OPEN_SUMMARY);
    }

    // A survey folder adds survey_material only if no survey_ type was found, but it always adds
    // its reason.
    if (survey_folder) {
        const bool survey_type =
            std::any_of(out.types.begin(), out.types.end(),
                        [](const std::string& t) { return common::starts_with(t, "survey_"); });
        if (!survey_type) add_type(out, "survey_material");
        out.reasons.emplace_back(REASON_SURVEY_FOLDER);
    }
    // At most one numeric_table entry is added, from the first non-raw table with two number cells
    // and at least three rows.
    for (std::size_t k = 0; k < signals.size(); ++k) {
        if (!signals[k].raw && signals[k].numeric >= 2 && signals[k].length >= 3) {
            add_type(out, "numeric_table");
            out.reasons.emplace_back(REASON_NUMERIC_TABLE);
            break;
        }
    }
    if (out.types.empty()) {
        out.types.emplace_back("document");
        out.reasons.emplace_back(REASON_DOCUMENT);
    }
    // Outside the folder path, categorical export columns also count as numeric evidence.
    out.numeric_evidence = numeric_total > 0 || reported_numbers || categorical;
    return out;
}

std::map<std::string, std::vector<std::string>> source_method_profiles(
    std::span<const SourceBlock> blocks) {
    // Pointers into blocks, valid for the length of the call.
    const std::vector<const SourceBlock*> pointers = pointers_to(blocks);
    return source_method_profiles(pointers);
}

std::map<std::string, std::vector<std::string>> source_method_profiles(
    std::span<const SourceBlock* const> blocks) {
    const OrderedPool pool(blocks);
    // One anchor per source, in order of first appearance: its lowest
    // ordinal, the first such block in input order on ties.
    std::vector<const SourceBlocks*> order;
    for (const SourceBlocks& s : pool.sources()) order.push_back(&s);
    // Sorting by first position processes sources in order of first appearance. The result is a
    // std::map, so it is keyed by id in any case.
    std::sort(order.begin(), order.end(), [](const SourceBlocks* a, const SourceBlocks* b) {
        return a->first_position < b->first_position;
    });
    // One source at a time: everything the structure of a source needs is
    // that source's own, so its routing digests (each with a routing text of
    // up to 16,000 characters) are dropped as soon as it is classified
    // instead of being held for the whole pool at once.
    std::map<std::string, std::vector<std::string>> profiles;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const RoutingDigest anchor = digest_of_block(*order[k]->ordered.front());
        const SourceClassification c =
            classify_source(source_structure(std::span<const RoutingDigest>(&anchor, 1), pool));
        std::vector<std::string> methods;
        auto has = [&](std::string_view type) {
            return std::find(c.types.begin(), c.types.end(), type) != c.types.end();
        };
        // Only these four types map to methods. Sources without any of them are left out of the
        // profiles.
        if (has("interview")) methods.emplace_back("interviews");
        if (has("survey_rows")) methods.emplace_back("survey");
        if (has("statistical_material")) methods.emplace_back("statistics");
        if (has("workshop")) methods.emplace_back("workshop");
        if (!methods.empty())
            profiles.emplace(std::string(order[k]->source_id), std::move(methods));
    }
    return profiles;
}

}  // namespace veltrani::planning
