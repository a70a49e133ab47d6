#include "planning/structure_signals.h"

#include <algorithm>
#include <numeric>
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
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
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) ? 1 : 0;
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) return 0;
    const std::u32string cp = common::utf8_to_u32_dropping_invalid(s.substr(i, len));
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
    std::size_t start = i - 1;
    while (start > 0 && common::is_utf8_continuation(s[start]) && i - start < 4) --start;
    const std::u32string cp = common::utf8_to_u32_dropping_invalid(s.substr(start, i - start));
    return !cp.empty() && common::is_word_char(cp.back());
}

bool word_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    const std::u32string cp =
        common::utf8_to_u32_dropping_invalid(s.substr(i, std::min(len, s.size() - i)));
    return !cp.empty() && common::is_word_char(cp.front());
}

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
        if (k + 1 < text.size() && (text[k] == '.' || text[k] == ',') && is_digit(text[k + 1])) {
            ++k;
            while (k < text.size() && is_digit(text[k])) ++k;
        }
        k = skip_spaces(text, k);
        if (k < text.size() && text[k] == '%') return true;
        i = j - 1;
    }
    for (std::string_view word :
         {std::string_view("n"), std::string_view("vastaajia"), std::string_view("responses")}) {
        for (std::size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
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
    auto colon_after = [&](std::size_t end) {
        return end <= rest.size() && skip_spaces(rest, end) < rest.size() &&
               rest[skip_spaces(rest, end)] == ':';
    };
    for (std::string_view label :
         {"haastattelija", "haastateltava", "interviewer", "interviewee"}) {
        if (common::starts_with(rest, label) && colon_after(label.size())) return true;
    }
    if (common::starts_with(rest, "puhuja")) {
        std::size_t k = skip_spaces(rest, 6);
        const std::size_t digits = k;
        while (k < rest.size() && is_digit(rest[k])) ++k;
        if (k > digits && colon_after(k)) return true;
    }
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
bool has_interview_heading(std::string_view text) {
    static constexpr std::array<std::string_view, 4> WORDS{"haastattelu", "haastattelumuistio",
                                                           "haastattelut", "interview notes"};
    for (std::string_view line : lines_of(text)) {
        for (std::string_view word : WORDS) {
            for (std::size_t at = line.find(word); at != std::string_view::npos;
                 at = line.find(word, at + 1)) {
                if (common::code_point_count(line.substr(0, at)) > 40) break;
                const std::size_t k = skip_spaces(line, at + word.size());
                if (k >= line.size() || line[k] == '/' || line[k] == ':') return true;
            }
        }
    }
    return false;
}

bool has_interview_context(std::string_view provenance, std::string_view source_text) {
    if (contains(provenance, "haastattel") || contains(provenance, "interview")) return true;
    for (std::size_t at = source_text.find("haastateltavan"); at != std::string_view::npos;
         at = source_text.find("haastateltavan", at + 1)) {
        const std::size_t k = skip_spaces(source_text, at + 14);
        if (k == at + 14) continue;
        const std::string_view rest = source_text.substr(k);
        if (common::starts_with(rest, "taustatiedot") || common::starts_with(rest, "nimi"))
            return true;
    }
    return has_interview_heading(source_text);
}

bool has_workshop_marking(std::string_view text) {
    if (contains(text, "tyopajamuistio")) return true;
    for (std::size_t at = text.find("tyopaja"); at != std::string_view::npos;
         at = text.find("tyopaja", at + 1)) {
        std::size_t k = at + 7;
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
    for (std::size_t at = text.find("workshop"); at != std::string_view::npos;
         at = text.find("workshop", at + 1)) {
        const std::string_view rest = text.substr(skip_spaces(text, at + 8));
        if (common::starts_with(rest, "notes") || common::starts_with(rest, "participants") ||
            common::starts_with(rest, "results")) {
            return true;
        }
    }
    return false;
}

// "avovastaukset", "avovastaus", "avoimet vastaukset" or "open-ended
// responses" followed by optional white space and ":" or a line feed.
bool has_open_answer_heading(std::string_view text) {
    for (std::string_view word : {"avovastaukset", "avovastaus", "avoimet vastaukset",
                                  "open-ended responses", "open ended responses"}) {
        for (std::size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
            std::size_t k = at + word.size();
            while (k < text.size()) {
                if (text[k] == ':' || text[k] == '\n') return true;
                const std::size_t n = space_at(text, k);
                if (n == 0) break;
                k += n;
            }
        }
    }
    return false;
}

// A digest's key in the table groups: its source and table (or its position).
std::string group_key(const RoutingDigest& d, std::size_t position) {
    const auto key = table_key(d.locator);
    return d.source_id + '\x1F' + (key ? *key : "excerpt:" + std::to_string(position));
}

bool is_number_cell(std::string_view cell) {
    const std::string_view t = common::trim_view(cell);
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
    for (std::size_t at = header.find('q'); at != std::string_view::npos;
         at = header.find('q', at + 1)) {
        if (!word_before(header, at) && at + 1 < header.size() && is_digit(header[at + 1]))
            return true;
    }
    if (contains(header, "kysymys") || contains(header, "vaittama") ||
        contains(header, "avovastaus"))
        return true;
    for (std::size_t at = header.find("open"); at != std::string_view::npos;
         at = header.find("open", at + 1)) {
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
        const bool joined = k < cell.size() && (cell[k] == '_' || cell[k] == '-' || cell[k] == ' ');
        for (std::size_t skip : {joined ? std::size_t{1} : std::size_t{0}, std::size_t{0}}) {
            for (std::string_view end : ends) {
                if (cell.compare(k + skip, end.size(), end) == 0 &&
                    !word_at(cell, k + skip + end.size()))
                    return true;
            }
        }
        return false;
    };
    for (std::size_t at = cell.find("vastaaja"); at != std::string_view::npos;
         at = cell.find("vastaaja", at + 1)) {
        if (matches_at(at, "vastaaja", {"id", "tunnus", "numero"})) return true;
    }
    for (std::string_view stem : {"respondent", "response"}) {
        for (std::size_t at = cell.find(stem); at != std::string_view::npos;
             at = cell.find(stem, at + 1)) {
            if (matches_at(at, stem, {"id"})) return true;
        }
    }
    return false;
}

void add_type(SourceClassification& out, std::string_view type) {
    if (std::find(out.types.begin(), out.types.end(), type) == out.types.end())
        out.types.emplace_back(type);
}

// Blocks' indices sorted by (source id, ordinal), input order on ties.
std::vector<std::size_t> ordered_block_indices(std::span<const SourceBlock> blocks) {
    std::vector<std::size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (blocks[a].source_id != blocks[b].source_id)
            return blocks[a].source_id < blocks[b].source_id;
        return blocks[a].ordinal < blocks[b].ordinal;
    });
    return order;
}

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

// The first `limit` code points of `text`.
std::string_view prefix_chars(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (common::is_utf8_continuation(text[i])) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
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
        bool take = k < ROUTING_OPENING_BLOCKS;
        if (near < ROUTING_NEAR_BLOCKS) {
            const auto it = chosen.lower_bound(b->ordinal - 2);
            if (it != chosen.end() && *it <= b->ordinal + 2) {
                ++near;
                take = true;
            }
        }
        if (take && seen.insert(b->ordinal).second) picked.push_back(b);
    }
    std::string out;
    std::size_t used = 0;
    std::optional<std::int64_t> previous;
    for (const SourceBlock* b : picked) {
        const std::string_view separator =
            !previous ? std::string_view()
                      : (b->ordinal == *previous + 1 ? std::string_view("\n")
                                                     : std::string_view("\n---\n"));
        if (used + separator.size() >= ROUTING_CONTEXT_CHARS) break;
        const std::size_t room =
            std::min(ROUTING_CONTRIBUTION_CHARS, ROUTING_CONTEXT_CHARS - used - separator.size());
        const std::string_view piece = prefix_chars(b->text, room);
        out += separator;
        out += piece;
        used += separator.size() + common::code_point_count(piece);
        previous = b->ordinal;
        if (used >= ROUTING_CONTEXT_CHARS) break;
    }
    return out;
}

}  // namespace

std::optional<std::string> table_key(std::string_view locator) {
    if (common::starts_with(locator, "sheet '")) {
        const std::size_t bang = locator.rfind("'!");
        if (bang != std::string_view::npos) return std::string(locator.substr(0, bang));
    }
    // "... table N, row M ...": the locator up to ", row ".
    for (std::size_t at = locator.find(", row "); at != std::string_view::npos;
         at = locator.find(", row ", at + 1)) {
        if (at + 6 >= locator.size() || !is_digit(locator[at + 6])) continue;
        std::size_t d = at;
        while (d > 0 && is_digit(locator[d - 1])) --d;
        if (d == at || d < 6 || locator.substr(d - 6, 6) != "table ") continue;
        return std::string(locator.substr(0, at));
    }
    if (common::starts_with(locator, "row ")) return std::string("csv");
    return std::nullopt;
}

std::vector<RoutingDigest> routing_digests_of(const ordered_json& digests) {
    std::vector<RoutingDigest> out;
    if (!digests.is_array()) return out;
    for (const ordered_json& d : digests) {
        if (!d.is_object()) continue;
        RoutingDigest r;
        r.source_id = common::member_text(d, "source_id");
        r.name = common::member_text(d, "name");
        r.locator = common::member_text(d, "locator");
        r.excerpt = common::member_text(d, "excerpt");
        const auto ordinal = d.find("ordinal");
        if (ordinal != d.end() && !ordinal->is_null()) {
            r.has_ordinal = true;
            if (ordinal->is_number_integer()) r.ordinal = ordinal->get<std::int64_t>();
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<RoutingDigest> with_table_structure(std::span<const RoutingDigest> digests,
                                                std::span<const SourceBlock> blocks) {
    std::vector<RoutingDigest> out(digests.begin(), digests.end());
    std::set<std::pair<std::string, std::string>> selected;
    for (const auto& d : digests) {
        if (auto key = table_key(d.locator)) selected.emplace(d.source_id, std::move(*key));
    }
    if (selected.empty()) return out;
    std::map<std::pair<std::string, std::string>, std::size_t> taken;
    for (std::size_t index : ordered_block_indices(blocks)) {
        const SourceBlock& b = blocks[index];
        if (b.kind != "table") continue;
        auto key = table_key(b.locator);
        if (!key) continue;
        std::pair<std::string, std::string> id{b.source_id, std::move(*key)};
        if (!selected.count(id)) continue;
        std::size_t& count = taken[id];
        if (count >= TABLE_SAMPLE_ROWS) continue;
        ++count;
        RoutingDigest sample;
        sample.source_id = b.source_id;
        sample.name = b.name;
        sample.ordinal = b.ordinal;
        sample.has_ordinal = true;
        sample.locator = b.locator;
        sample.excerpt = b.text;
        out.push_back(std::move(sample));
    }
    return out;
}

std::vector<RoutingDigest> with_source_structure(const ordered_json& digests,
                                                 std::span<const SourceBlock> blocks) {
    std::vector<RoutingDigest> relevant;
    if (digests.is_array()) {
        std::vector<RoutingDigest> all = routing_digests_of(digests);
        std::size_t k = 0;
        for (const ordered_json& d : digests) {
            if (!d.is_object()) continue;
            if (common::member_text(d, "selection_basis") != "fallback")
                relevant.push_back(std::move(all[k]));
            ++k;
        }
    }
    return with_source_structure(relevant, blocks);
}

std::vector<RoutingDigest> with_source_structure(std::span<const RoutingDigest> relevant,
                                                 std::span<const SourceBlock> blocks) {
    std::vector<RoutingDigest> out = with_table_structure(relevant, blocks);

    std::unordered_map<std::string, std::set<std::int64_t>>
        chosen;  // integer ordinals per relevant source
    std::vector<std::pair<std::string, std::string>> tables;  // selected tables, first appearance
    std::set<std::pair<std::string, std::string>> table_set;
    for (const auto& d : relevant) {
        auto& ordinals = chosen[d.source_id];
        if (d.ordinal) ordinals.insert(*d.ordinal);
        if (auto key = table_key(d.locator)) {
            std::pair<std::string, std::string> id{d.source_id, std::move(*key)};
            if (table_set.insert(id).second) tables.push_back(std::move(id));
        }
    }
    if (out.empty()) return out;

    struct SourceMaterial {
        std::optional<std::string> path;
        std::vector<const SourceBlock*> non_table;
        std::map<std::string, std::vector<SourceBlock>>
            table_blocks;  // by table key, at most one preview's worth
    };
    std::unordered_map<std::string, SourceMaterial> material;
    for (const SourceBlock& b : blocks) {  // input order: the first block gives the path
        if (!chosen.count(b.source_id)) continue;
        auto& m = material[b.source_id];
        if (!m.path) m.path = b.path;
    }
    constexpr std::size_t PREVIEW_BLOCKS = 257;  // the most blocks a preview examines
    for (std::size_t index : ordered_block_indices(blocks)) {
        const SourceBlock& b = blocks[index];
        const auto found = material.find(b.source_id);
        if (found == material.end()) continue;
        if (b.kind != "table") {
            found->second.non_table.push_back(&b);
            continue;
        }
        auto key = table_key(b.locator);
        if (!key || !table_set.count({b.source_id, *key})) continue;
        auto& rows = found->second.table_blocks[*key];
        if (rows.size() < PREVIEW_BLOCKS) rows.push_back(b);
    }

    std::unordered_map<std::string, std::vector<ExportSummary>> exports;
    for (const auto& [source, key] : tables) {
        const auto m = material.find(source);
        if (m == material.end()) continue;
        const auto rows = m->second.table_blocks.find(key);
        if (rows == m->second.table_blocks.end()) continue;
        if (auto summary = preview_export_summary(rows->second))
            exports[source].push_back(*summary);
    }

    std::unordered_set<std::string> done;
    for (auto& d : out) {
        if (!done.insert(d.source_id).second) continue;
        SourceRouting routing;
        const auto m = material.find(d.source_id);
        if (const auto e = exports.find(d.source_id); e != exports.end())
            routing.survey_exports = e->second;
        if (m != material.end()) {
            if (m->second.path) routing.folder_method = folder_source_method(*m->second.path, true);
            routing.context = routing_context(m->second.non_table, chosen[d.source_id]);
            if (!m->second.non_table.empty() && m->second.path) {
                routing.provenance = last_path_components(*m->second.path, 4);
            }
        }
        d.routing = std::move(routing);
    }
    return out;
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
        if (d.excerpt.find('\t') == std::string::npos) continue;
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
        std::stable_sort(list.begin(), list.end(), [](const Part& a, const Part& b) {
            if (a.integer != b.integer) return a.integer;
            return a.integer ? a.order < b.order : a.position < b.position;
        });
        TableRows table;
        for (auto& p : list) {
            for (auto& row : p.rows) table.push_back(std::move(row));
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

TableSignals table_signals(const TableRows& rows) {
    TableSignals signals;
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
        if (is_respondent_header(folded_header[k])) {
            respondent = k;
            break;
        }
    }
    std::set<std::string> identifiers;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        if (respondent && row.size() == header_cells.size() && row != header_cells) {
            const std::string_view id = common::trim_view(row[*respondent]);
            if (!id.empty()) identifiers.emplace(id);
        }
        for (std::size_t c = 1; c < row.size(); ++c) {
            if (respondent && c == *respondent) continue;
            if (is_number_cell(row[c])) ++signals.numeric;
        }
    }
    signals.raw = questions && identifiers.size() >= 2;
    return signals;
}

bool answered_questions(std::string_view folded_text) {
    std::vector<std::string_view> lines;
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
        if (contains(next, "?") || word_count(next) < 8) continue;
        bool instruction = common::starts_with(next, "___");
        for (std::string_view start : INSTRUCTIONS)
            instruction = instruction || common::starts_with(next, start);
        if (common::starts_with(next, "answer")) {
            const std::size_t k2 = skip_spaces(next, 6);
            const std::string_view rest = next.substr(k2);
            if (k2 > 6 && (common::starts_with(rest, "here") || common::starts_with(rest, "below")))
                instruction = true;
        }
        if (!instruction) ++answered;
    }
    return answered >= 2;
}

SourceClassification classify_source(std::span<const RoutingDigest> digests) {
    SourceClassification out;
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
        if (k) provenance += '\n';
        if (d.routing) {
            if (!d.routing->context.empty()) contexts.push_back(d.routing->context);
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
    const std::string structure = folded(join_distinct(contexts));
    const std::string& source_text = structure.empty() ? text : structure;
    provenance = folded(provenance);

    const std::vector<TableRows> tables = table_groups(digests);
    std::vector<TableSignals> signals;
    for (const auto& t : tables) signals.push_back(table_signals(t));
    const bool reported_numbers = has_reported_number(text);

    if (folder && (*folder == "document_analysis" || *folder == "interviews" ||
                   *folder == "statistics" || *folder == "workshop")) {
        static const std::map<std::string, std::string, std::less<>> TYPE_OF = {
            {"document_analysis", "document"},
            {"interviews", "interview"},
            {"statistics", "statistical_material"},
            {"workshop", "workshop"}};
        out.types.push_back(TYPE_OF.find(*folder)->second);
        out.reasons.push_back(std::string(REASON_FOLDER) + std::string(method_label(*folder)) +
                              ".");
        out.numeric_evidence =
            reported_numbers || std::any_of(signals.begin(), signals.end(),
                                            [](const TableSignals& s) { return s.numeric >= 2; });
        return out;
    }
    const bool survey_folder = folder && *folder == "survey";

    if (!folder) {
        std::size_t speaker_lines = 0;
        for (std::string_view line : lines_of(source_text))
            speaker_lines += is_speaker_line(line) ? 1 : 0;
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
    const bool raw = raw_table || !summaries.empty();
    const bool categorical = std::any_of(summaries.begin(), summaries.end(),
                                         [](const ExportSummary& s) { return s.categorical; });
    static constexpr std::array<std::string_view, 7> REPORTED{
        "kyselyn tulok", "kyselytulok",      "survey results", "vastaajista",
        "vastanneista",  "kyselyyn vastasi", "kyselyssa"};
    const bool reported_wording =
        contains_any(text, REPORTED) || contains(text, "kyselyn perusteella");
    static constexpr std::array<std::string_view, 7> SOURCE_WORDING{
        "kysely oli avoinna", "kysely toteutettiin", "kyselyyn vastasi",      "survey results",
        "kyselyn tulok",      "kyselytulok",         "valmistuneet vastaajat"};
    const bool source_wording = contains_any(source_text, SOURCE_WORDING);
    static constexpr std::array<std::string_view, 4> LAYOUT_WORDS{"?", "vastaaj", "respondent",
                                                                  "vastau"};
    const bool survey_layout = (contains(provenance, "kysely") || contains(provenance, "survey")) &&
                               contains_any(text, LAYOUT_WORDS);
    static constexpr std::array<std::string_view, 6> PLANNED{
        "ensi vuonna", "suunniteltu", "tavoiteltu", "tavoitteena", "aiotaan", "toteutetaan kysely"};
    static constexpr std::array<std::string_view, 5> REALISED{
        "vastaajista", "vastanneista", "kyselyyn vastasi", "toteutunut", "toteutettiin"};
    const bool plan_ok = !contains_any(text, PLANNED) || contains_any(text, REALISED);

    if (raw) {
        add_type(out, "survey_rows");
        out.reasons.emplace_back(summaries.empty() ? REASON_ROWS : REASON_EXPORT);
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

    if (survey_folder) {
        const bool survey_type =
            std::any_of(out.types.begin(), out.types.end(),
                        [](const std::string& t) { return common::starts_with(t, "survey_"); });
        if (!survey_type) add_type(out, "survey_material");
        out.reasons.emplace_back(REASON_SURVEY_FOLDER);
    }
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
    out.numeric_evidence = numeric_total > 0 || reported_numbers || categorical;
    return out;
}

std::map<std::string, std::vector<std::string>> source_method_profiles(
    std::span<const SourceBlock> blocks) {
    // One anchor per source: its lowest ordinal, the first such block on ties.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::size_t> anchor;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto [it, fresh] = anchor.emplace(blocks[k].source_id, k);
        if (fresh) {
            order.push_back(blocks[k].source_id);
        } else if (blocks[k].ordinal < blocks[it->second].ordinal) {
            it->second = k;
        }
    }
    std::vector<RoutingDigest> anchors;
    anchors.reserve(order.size());
    for (const auto& source : order) {
        const SourceBlock& b = blocks[anchor[source]];
        RoutingDigest d;
        d.source_id = b.source_id;
        d.name = b.name;
        d.ordinal = b.ordinal;
        d.has_ordinal = true;
        d.locator = b.locator;
        d.excerpt = b.text;
        anchors.push_back(std::move(d));
    }
    const std::vector<RoutingDigest> routed = with_source_structure(anchors, blocks);
    std::unordered_map<std::string, std::vector<RoutingDigest>> by_source;
    for (const auto& d : routed) by_source[d.source_id].push_back(d);

    std::map<std::string, std::vector<std::string>> profiles;
    for (const auto& source : order) {
        const SourceClassification c = classify_source(by_source[source]);
        std::vector<std::string> methods;
        auto has = [&](std::string_view type) {
            return std::find(c.types.begin(), c.types.end(), type) != c.types.end();
        };
        if (has("interview")) methods.emplace_back("interviews");
        if (has("survey_rows")) methods.emplace_back("survey");
        if (has("statistical_material")) methods.emplace_back("statistics");
        if (has("workshop")) methods.emplace_back("workshop");
        if (!methods.empty()) profiles.emplace(source, std::move(methods));
    }
    return profiles;
}

}  // namespace veltrani::planning
