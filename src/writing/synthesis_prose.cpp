/*
 * Applies model-proposed pinpoint corrections to a synthesis draft. The JSON list is checked entry
 * by entry: four string members, trimmed lengths in code points, a real change, an allowed reason,
 * a known derived-source id, and a verbatim passage found at exactly one offset. The accepted
 * spans are then sorted and tested for overlap, and only after every check has passed is the
 * output string built in one left-to-right pass. Any failure throws the single rejection error, so
 * the caller gets either every correction applied or none. The schema and the Finnish guidance
 * state the same rules for the model.
 */
#include "writing/synthesis_prose.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/text.h"
#include "sources/source_error.h"

namespace veltrani::writing {
namespace {

using common::ordered_json;

// Every validation failure in this file ends here with the same message, so a caller cannot tell
// which check failed; the whole list is dropped.
[[noreturn]] void reject() { throw sources::SourceError(std::string(PROSE_EDITS_REJECTED)); }

// One accepted correction as byte offsets into the draft, half-open [begin, end). The end offset
// is begin plus the verbatim byte length of `before`. `after` views the entry's own string, so a
// Span is valid only while `edits` is alive, which holds inside apply_prose_edits.
struct Span {
    std::size_t begin;
    std::size_t end;
    std::string_view after;
};

// The only position of `needle` in `text`, counting overlapping occurrences
// too (a periodic passage inside a longer run of the same period matches at
// several offsets and cannot be placed). Two memmem passes at most: linear.
std::optional<std::size_t> unique_position(std::string_view text, std::string_view needle) {
    // The first hit gives the offset. The needle is never empty here, because accepted_span has
    // already required at least MIN_BEFORE_CHARS trimmed code points in it.
    const void* first = memmem(text.data(), text.size(), needle.data(), needle.size());
    if (first == nullptr) return std::nullopt;
    const std::size_t at = static_cast<const char*>(first) - text.data();
    // A second search starts one byte after the first hit, not after its end, so an overlapping
    // repeat is also found. For example, a needle of "abab" in the text "ababab" is found at 0 and
    // again at 2, and is refused.
    const std::size_t next = at + 1;
    // When the first hit starts at the last byte there is nothing left to search, so that hit is
    // unique.
    if (next < text.size() &&
        memmem(text.data() + next, text.size() - next, needle.data(), needle.size()) != nullptr)
        return std::nullopt;
    return at;
}

bool length_within(std::string_view trimmed, std::size_t low, std::size_t high) {
    // Counts code points, not bytes, so a two-byte UTF-8 letter counts once toward the limits.
    // Both ends of the range are inclusive.
    const std::size_t n = common::code_point_count(trimmed);
    return n >= low && n <= high;
}

bool names_derived_source(std::string_view id, const ordered_json& derived_sources) {
    // An empty id never matches, even if a source object carries an empty `id`. A value that is
    // not an array names nothing.
    if (id.empty() || !derived_sources.is_array()) return false;
    for (const auto& source : derived_sources) {
        // Non-object entries and entries whose `id` is missing or not a string are skipped rather
        // than rejected; only a matching id counts.
        if (!source.is_object()) continue;
        const auto it = source.find("id");
        if (it != source.end() && it->is_string() && it->get_ref<const std::string&>() == id)
            return true;
    }
    return false;
}

Span accepted_span(std::string_view draft, const ordered_json& entry,
                   const ordered_json& derived_sources) {
    // The exact member set of an entry. The size check below uses its count, so any extra member
    // rejects the entry even when these four are present.
    static constexpr std::array<std::string_view, 4> FIELDS{"after", "before", "reason",
                                                            "source_id"};
    // An object with four members but a wrong name still fails in the loop below, because one of
    // these names is then missing.
    if (!entry.is_object() || entry.size() != FIELDS.size()) reject();
    for (const auto field : FIELDS)
        if (!entry.contains(std::string(field)) || !entry[std::string(field)].is_string()) reject();
    // Safe to take references now: the loop has proved all four members exist and are strings.
    const std::string& before = entry["before"].get_ref<const std::string&>();
    const std::string& after = entry["after"].get_ref<const std::string&>();
    const std::string& reason = entry["reason"].get_ref<const std::string&>();
    const std::string& source_id = entry["source_id"].get_ref<const std::string&>();

    // Lengths and the difference are judged on the trimmed texts (a change of
    // white space only is no correction); the span and its replacement are
    // the verbatim texts.
    const std::string_view before_trimmed = common::trim_view(before);
    const std::string_view after_trimmed = common::trim_view(after);
    // For example, a `before` that is 19 code points after trimming is rejected even when
    // surrounding spaces bring it to 25.
    if (!length_within(before_trimmed, MIN_BEFORE_CHARS, MAX_BEFORE_CHARS)) reject();
    if (!length_within(after_trimmed, MIN_AFTER_CHARS, MAX_AFTER_CHARS)) reject();
    // Texts that differ only in leading or trailing white space compare equal here and are refused
    // as no correction.
    if (before_trimmed == after_trimmed) reject();
    // The only two reasons allowed; the same two values appear as the enum in prose_edits_schema.
    if (reason != "temporal_scope" && reason != "conditional_scope") reject();
    if (!names_derived_source(source_id, derived_sources)) reject();
    // The untrimmed `before` is searched, so its surrounding white space must also match the draft
    // byte for byte.
    const auto at = unique_position(draft, before);
    if (!at) reject();
    // `end` adds the untrimmed byte size, so the replaced range covers exactly the bytes that were
    // matched.
    return Span{*at, *at + before.size(), after};
}

}  // namespace

// Built once on first call and then returned by reference. It mirrors the checks in accepted_span
// (the four required strings, the reason enum and no extra members) but not the lengths, the
// uniqueness, the source ids or the limit of twelve, which only the code enforces.
const ordered_json& prose_edits_schema() {
    static const ordered_json schema = [] {
        ordered_json properties = ordered_json::object();
        properties["before"] = {{"type", "string"}};
        properties["after"] = {{"type", "string"}};
        properties["source_id"] = {{"type", "string"}};
        ordered_json reason = {{"type", "string"}};
        reason["enum"] = ordered_json::array({"temporal_scope", "conditional_scope"});
        properties["reason"] = reason;
        ordered_json items = {{"type", "object"}};
        items["properties"] = properties;
        items["required"] = ordered_json::array({"before", "after", "source_id", "reason"});
        items["additionalProperties"] = false;
        ordered_json out = {{"type", "array"}};
        out["items"] = items;
        return out;
    }();
    return schema;
}

// Fixed Finnish instruction text with no user input in it. Its rules restate what
// apply_prose_edits enforces: a verbatim `before` that occurs once, no overlaps, at most twelve
// corrections, an empty list when there is nothing to fix, and the two reason values.
std::string_view prose_edits_guidance() {
    return "Täsmäkorjaukset (prose_edits): 1. Tarkista luonnoksen aika ja ehdollisuus ensin ja "
           "kirjoita vasta sitten tiivistelmä ja kohdat. 2. Käy LUONNOS-lohkon luonnos läpi virke "
           "virkkeeltä lähdelukujen koko analyysitekstiä vasten. 3. Palauta prose_edits-kentässä "
           "vain täsmäkorjaukset virkkeisiin, joissa luonnos on muuttanut ennakkoarvion tai "
           "tulevan odotuksen toteutuneeksi vaikutukseksi tai muutokseksi taikka ehdollisen "
           "vaikutuksen toteutuneeksi eroksi tai ongelmaksi. 4. Tarkista saman kappaleen "
           "pääväite, perustelu ja seuraus erikseen; yhden virkkeen korjaus ei korjaa samaa "
           "virheellistä väitettä, joka toistuu muissa virkkeissä. 5. Erota voimaan tullut "
           "säädös- tai menettelymuutos sen odotetusta käytännön vaikutuksesta; lähteessä "
           "mainitun ennakkoarvion ajankohta ja ehdollisuus koskevat myös siitä raportoitua "
           "tulosta. 6. Esimerkkejä: kun lähde kuvaa vahvistetun menettelyn mutta sen "
           "vaikutuksista on vain ennakkoarvio, pääväite on \"Menettelyn vahvistuminen on "
           "konkreettinen parannus\", ei \"Vaikutusten paraneminen on todellinen saavutus\"; kun "
           "vaikutus riippuu alueiden valmiuksista, kirjoita \"Hyöty riippuu alueiden "
           "valmiuksista\", ei \"Hyöty ei toteudu tasaisesti alueilla\", ellei toteutunutta eroa "
           "ole todettu; kun ryhmät arvioivat tulevia vaikutuksia eri tavoin, kyse on eri "
           "odotuksista eikä jo syntyneestä hyötyjen erosta. 7. before on luonnoksen sanatarkka "
           "virke tai lyhyt yhtenäinen katkelma, joka esiintyy luonnoksessa vain kerran; se on "
           "poikkeus tekstikenttien lainausmerkkisääntöön: sen lainausmerkit säilytetään "
           "kelvollisin JSON-escapein eikä niitä muuteta heittomerkeiksi. 8. after on saman "
           "tosiasiaväitteen korjattu, lähteen mukainen muotoilu; source_id nimeää annetun "
           "lähdeluvun; reason on temporal_scope tai conditional_scope. 9. Korjaukset eivät saa "
           "mennä päällekkäin; enintään 12; palauta [], kun korjattavaa ei ole. 10. Tämä on "
           "kapea poikkeus luonnoksen säilyttämiseen eikä lupa uusiin väitteisiin: älä poista "
           "sisältöä, älä pehmennä perusteltua arviota, älä lisää yleisiä varaumia äläkä muuta "
           "tyyliä, rakennetta, suositusten muotoa tai pituutta. 11. Kirjoita tiivistelmä ja "
           "kohdat korjattujen väitteiden mukaisiksi. 12. analysis jää tyhjäksi; palvelu tekee "
           "hyväksytyt korjaukset luonnoksen leipätekstiin.";
}

std::string apply_prose_edits(std::string_view draft, const ordered_json& edits,
                              const ordered_json& derived_sources) {
    // A non-array or more than MAX_PROSE_EDITS entries is rejected before any entry is examined.
    // An empty array passes every check and returns the draft unchanged.
    if (!edits.is_array() || edits.size() > MAX_PROSE_EDITS) reject();
    std::vector<Span> spans;
    spans.reserve(edits.size());
    // Every entry is validated here, before any output exists. A bad entry therefore throws while
    // the draft copy has not been started.
    for (const auto& entry : edits) spans.push_back(accepted_span(draft, entry, derived_sources));
    // Sorting by start offset lets the overlap test compare neighbours only and lets the rebuild
    // walk the draft once from left to right.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    // Touching passages are fine; an overlap (or the same passage twice) is not.
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].end > spans[i].begin || spans[i - 1].begin == spans[i].begin) reject();

    std::string out;
    std::size_t size = draft.size();
    // The exact final size, so reserve allocates once. For example, a 100-byte draft with one
    // 20-byte span replaced by 35 bytes gives 100 - 20 + 35 = 115.
    for (const auto& span : spans) size = size - (span.end - span.begin) + span.after.size();
    out.reserve(size);
    // `from` is the first draft byte not yet copied. After each span it jumps past the replaced
    // bytes.
    std::size_t from = 0;
    for (const auto& span : spans) {
        out.append(draft.substr(from, span.begin - from));
        out.append(span.after);
        from = span.end;
    }
    // Copies whatever follows the last span, or the whole draft when there were no spans.
    out.append(draft.substr(from));
    return out;
}

}  // namespace veltrani::writing
