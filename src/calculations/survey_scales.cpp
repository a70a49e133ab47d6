/*
 * Recognises numbered five-point answer columns and recodes each value to a fixed scale label.
 * numbered_likert normalises each distinct non-blank value once, then tries the scales of
 * likert_scales in table order. A scale fits when two things hold. First, every literal is either
 * a known "don't know" phrase or, through read_literal, a digit 1 to 5 with no wording or with a
 * wording accepted for that level. Second, both endpoints are named by wording. The first scale
 * that fits builds the labels, and the to_json overloads turn the result into ordered JSON.
 */
#include "calculations/survey_scales.h"

#include <array>
#include <map>
#include <unordered_map>

#include "common/text.h"

namespace veltrani::calculations {

using common::ordered_json;

namespace {

// Compared with normalize_scale_text output, so each entry is already in that form: lower case,
// plain apostrophe, no trailing dot.
constexpr std::array<std::string_view, 5> UNKNOWN{"eos", "don't know", "i don't know",
                                                  "ei osaa sanoa", "en osaa sanoa"};

// What one literal means under one scale.
struct Reading {
    int code = 0;         // 1 to 5; 0 for an unknown answer
    std::string wording;  // normalised wording after the digit; "" when bare
};

bool is_literal_separator(char c) {
    return c == ' ' || c == '.' || c == ')' || c == ':' || c == '-';
}

// "([1-5])(?:[\s.):\-]+(.+))?" over a normalised text (single spaces, no line
// breaks left), with the regex's backtracking: when only separators follow
// the digit, the last of them becomes the wording.
std::optional<Reading> read_literal(std::string_view text) {
    // The digit must come first, so "0", "6" and "foo" read as nothing.
    if (text.empty() || text[0] < '1' || text[0] > '5') return std::nullopt;
    Reading reading;
    reading.code = text[0] - '0';
    if (text.size() == 1) return reading;
    std::size_t i = 1;
    while (i < text.size() && is_literal_separator(text[i])) ++i;
    // A digit glued to other text, as in "1a" or "12", is no literal.
    if (i == 1) return std::nullopt;
    if (i < text.size()) {
        reading.wording = std::string(text.substr(i));
    } else if (i - 1 >= 2) {
        // When only separators follow the digit, two or more leave the last one as wording: "1):"
        // reads as code 1 with wording ":", which then matches no accepted wording. A single
        // separator, as in "1)", reads as nothing.
        reading.wording = std::string(text.substr(text.size() - 1));
    } else {
        return std::nullopt;
    }
    return reading;
}

struct Literal {
    std::string normalized;
    bool unknown = false;
};

}  // namespace

const std::vector<LikertScale>& likert_scales() {
    // Built once. Each level lists its accepted wordings, and a level's label uses the first
    // listed wording the column actually used. An empty level, as in expectations 2 to 4, accepts
    // only a bare number.
    static const std::vector<LikertScale> SCALES{
        {"agreement",
         {{"Täysin eri mieltä", "strongly disagree"},
          {"Jokseenkin eri mieltä", "somewhat disagree"},
          {"Ei samaa eikä eri mieltä", "neither agree nor disagree"},
          {"Jokseenkin samaa mieltä", "somewhat agree"},
          {"Täysin samaa mieltä", "strongly agree"}}},
        {"expectations",
         {{"Ei lainkaan", "not at all"},
          {},
          {},
          {},
          {"Vastasi täysin odotuksia", "completely met my expectations"}}},
        {"significance",
         {{"Erittäin vähäinen", "not very significant"},
          {"Jokseenkin vähäinen"},
          {"Ei vähäinen eikä suuri"},
          {"Jokseenkin suuri"},
          {"Erittäin suuri", "very significant"}}},
    };
    return SCALES;
}

std::string normalize_scale_text(std::string_view text) {
    // Example: "  1.  Täysin eri mieltä! " becomes "1. täysin eri mieltä": it is trimmed, lowered,
    // its space run collapsed and its trailing "!" removed.
    const std::string lowered = common::to_lower(common::trim(common::nfc(text)));
    const std::u32string cps = common::utf8_to_u32_dropping_invalid(lowered);
    std::string out;
    out.reserve(lowered.size());
    bool in_space = false;
    for (char32_t cp : cps) {
        // The typographic apostrophe is folded, so "don’t know" and "don't know" compare equal.
        if (cp == U'\u2019') cp = U'\'';
        if (common::is_space(cp)) {
            if (!in_space) out.push_back(' ');
            in_space = true;
            continue;
        }
        in_space = false;
        common::append_utf8(out, cp);
    }
    // Trailing punctuation and spaces are removed last, so "1 strongly agree." matches "1 strongly
    // agree", and a bare "5." becomes "5".
    while (!out.empty() && (out.back() == '.' || out.back() == '!' || out.back() == ' '))
        out.pop_back();
    return out;
}

ordered_json to_json(const ScaleDescriptor& scale) {
    ordered_json out = ordered_json::object();
    out["kind"] = "likert";
    out["id"] = scale.id;
    out["version"] = 1;
    out["ordered_categories"] = scale.ordered_categories;
    out["basis"] = "matching_numbered_source_endpoints";
    return out;
}

ordered_json to_json(const LikertRecoding& recoding) {
    ordered_json out = ordered_json::object();
    out["values"] = recoding.values;
    out["scale"] = to_json(recoding.scale);
    return out;
}

std::optional<LikertRecoding> numbered_likert(std::span<const std::string> values) {
    // Distinct non-blank literals, each normalised once.
    std::unordered_map<std::string_view, std::size_t> index_of;
    std::vector<Literal> literals;
    for (const std::string& value : values) {
        // Blanks are skipped here and come back as empty strings in the output. Duplicates are
        // found by raw value, with keys that view `values`. Two spellings that normalise alike
        // stay separate literals but read the same way.
        if (common::is_blank(value) || index_of.contains(value)) continue;
        Literal literal;
        literal.normalized = normalize_scale_text(value);
        literal.unknown =
            std::find(UNKNOWN.begin(), UNKNOWN.end(), literal.normalized) != UNKNOWN.end();
        index_of.emplace(value, literals.size());
        literals.push_back(std::move(literal));
    }
    // A column holding only blanks yields nullopt.
    if (literals.empty()) return std::nullopt;

    for (const LikertScale& scale : likert_scales()) {
        // Normalised accepted wordings of each level.
        std::array<std::vector<std::string>, 5> accepted;
        // Accepted wordings are normalised in the same way as the literals, so table texts and
        // cell texts compare in one form.
        for (std::size_t level = 0; level < 5; ++level) {
            for (std::string_view wording : scale.levels[level])
                accepted[level].push_back(normalize_scale_text(wording));
        }
        std::vector<int> codes(literals.size(), 0);
        std::array<std::vector<std::string>, 5> named;  // normalised wordings met per level
        bool fits = true;
        for (std::size_t i = 0; i < literals.size() && fits; ++i) {
            // Unknown literals keep code 0 and never decide whether a scale fits.
            if (literals[i].unknown) continue;
            const auto reading = read_literal(literals[i].normalized);
            if (!reading) {
                fits = false;
                break;
            }
            const auto level = static_cast<std::size_t>(reading->code - 1);
            // A bare number passes without a wording check. Only named wordings count toward the
            // endpoint rule below.
            if (!reading->wording.empty()) {
                const auto& words = accepted[level];
                if (std::find(words.begin(), words.end(), reading->wording) == words.end()) {
                    fits = false;
                    break;
                }
                named[level].push_back(reading->wording);
            }
            codes[i] = reading->code;
        }
        // Both endpoints must be named by wording, so a column of bare numbers never gets a scale.
        // {"1 Ei lainkaan", "3", "5 Vastasi täysin odotuksia"} fails agreement, because "ei
        // lainkaan" is not accepted at its level 1, and then fits expectations.
        if (!fits || named[0].empty() || named[4].empty()) continue;

        ScaleDescriptor descriptor;
        descriptor.id = std::string(scale.id);
        std::array<std::string, 5> labels;
        // Each label is the digit plus the first table wording of that level that the column used,
        // or the digit alone. A column naming level 5 only as "5 strongly agree" gets the label "5
        // strongly agree", and a level 3 met only as a bare "3" gets "3".
        for (std::size_t level = 0; level < 5; ++level) {
            labels[level] = std::to_string(level + 1);
            for (std::size_t k = 0; k < scale.levels[level].size(); ++k) {
                const auto& met = named[level];
                if (std::find(met.begin(), met.end(), accepted[level][k]) != met.end()) {
                    labels[level] += " " + std::string(scale.levels[level][k]);
                    break;
                }
            }
            descriptor.ordered_categories.push_back(labels[level]);
        }
        // The unknown category always comes sixth, after the five levels.
        descriptor.ordered_categories.emplace_back(UNKNOWN_CATEGORY);

        LikertRecoding recoding;
        recoding.values.reserve(values.size());
        // Output matches the input position by position: a blank gives "", an unknown literal
        // gives UNKNOWN_CATEGORY, and any other value gives its level's label.
        for (const std::string& value : values) {
            if (common::is_blank(value)) {
                recoding.values.emplace_back();
                continue;
            }
            const std::size_t i = index_of.at(value);
            recoding.values.push_back(literals[i].unknown
                                          ? std::string(UNKNOWN_CATEGORY)
                                          : labels[static_cast<std::size_t>(codes[i] - 1)]);
        }
        recoding.scale = std::move(descriptor);
        return recoding;
    }
    return std::nullopt;
}

std::optional<LikertRecoding> numbered_likert_json(const ordered_json& values) {
    if (!values.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const auto& value : values) {
        // One non-text element, null included, rejects the whole column.
        if (!value.is_string()) return std::nullopt;
        texts.push_back(value.get<std::string>());
    }
    return numbered_likert(texts);
}

}  // namespace veltrani::calculations
