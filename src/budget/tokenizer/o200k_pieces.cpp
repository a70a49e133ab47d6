#include "budget/tokenizer/o200k_pieces.h"

#include <unicode/uchar.h>

#include <array>
#include <cassert>

#include "common/text.h"

namespace veltrani::budget {
namespace {

// Property bits of one code point, as the split pattern's classes need them.
constexpr std::uint8_t LETTER = 1;        // \p{L}
constexpr std::uint8_t NUMBER = 2;        // \p{N}
constexpr std::uint8_t UPPERISH = 4;      // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
constexpr std::uint8_t LOWERISH = 8;      // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
constexpr std::uint8_t SPACE = 16;        // \s: the Unicode White_Space property
constexpr std::uint8_t LINE_BREAK = 32;   // [\r\n]
constexpr std::uint8_t NOT_POSSIBLE = 0;  // (for readability of the masks below)

std::uint8_t classify(char32_t cp) {
    std::uint8_t bits = NOT_POSSIBLE;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_UPPERCASE_LETTER:
        case U_TITLECASE_LETTER:
            bits = LETTER | UPPERISH;
            break;
        case U_LOWERCASE_LETTER:
            bits = LETTER | LOWERISH;
            break;
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            bits = LETTER | UPPERISH | LOWERISH;
            break;
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
            bits = UPPERISH | LOWERISH;
            break;
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            bits = NUMBER;
            break;
        default:
            break;
    }
    if (u_isUWhiteSpace(static_cast<UChar32>(cp))) bits |= SPACE;
    if (cp == '\r' || cp == '\n') bits |= LINE_BREAK;
    return bits;
}

// Latin-1 is most of what the service counts; its classes are looked up once.
const std::array<std::uint8_t, 256>& latin1_classes() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (char32_t cp = 0; cp < 256; ++cp) t[cp] = classify(cp);
        return t;
    }();
    return table;
}

// Simple case folding of the contraction letters: "(?i:'s)" also takes the
// long s U+017F, whose folding is "s".
char32_t fold_contraction_letter(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp == 0x017F) return 's';
    return cp;
}

}  // namespace

O200kPieces::O200kPieces(std::string_view utf8) : text_(utf8) {
    if (!common::is_valid_utf8(utf8)) {
        valid_ = false;
        return;
    }
    const auto& latin1 = latin1_classes();
    cps_.reserve(utf8.size());
    flags_.reserve(utf8.size());
    offsets_.reserve(utf8.size() + 1);
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 < 0xE0) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 < 0xF0) {
            cp = b0 & 0x0F;
            len = 3;
        } else {
            cp = b0 & 0x07;
            len = 4;
        }
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        offsets_.push_back(static_cast<std::uint32_t>(i));
        cps_.push_back(cp);
        flags_.push_back(cp < 256 ? latin1[cp] : classify(cp));
        i += len;
    }
    offsets_.push_back(static_cast<std::uint32_t>(utf8.size()));
}

std::size_t O200kPieces::run_end(std::size_t j, std::uint8_t mask) const {
    while (j < cps_.size() && (flags_[j] & mask)) ++j;
    return j;
}

// The optional "'s|'t|'re|'ve|'m|'ll|'d" (case-insensitive) after a letter run.
std::size_t O200kPieces::contraction_end(std::size_t e) const {
    const std::size_t n = cps_.size();
    if (e + 1 >= n || cps_[e] != '\'') return e;
    const char32_t first = fold_contraction_letter(cps_[e + 1]);
    if (first == 's' || first == 't' || first == 'm' || first == 'd') return e + 2;
    if (e + 2 >= n) return e;
    const char32_t second = fold_contraction_letter(cps_[e + 2]);
    if ((first == 'r' && second == 'e') || (first == 'v' && second == 'e') ||
        (first == 'l' && second == 'l')) {
        return e + 3;
    }
    return e;
}

// [U]*[W]+ from j, where U = Lu Lt Lm Lo M and W = Ll Lm Lo M. The greedy U*
// gives back code points until W+ can start: when the U run is followed by a
// W code point, W+ runs on from there; otherwise W+ can only be the last code
// point of the U run that is also in W (Lm, Lo or a mark). npos: no match.
std::size_t O200kPieces::letters_lower_last(std::size_t j) const {
    const std::size_t n = cps_.size();
    std::size_t k = j;
    std::size_t last_both = std::string_view::npos;
    while (k < n && (flags_[k] & UPPERISH)) {
        if (flags_[k] & LOWERISH) last_both = k;
        ++k;
    }
    if (k < n && (flags_[k] & LOWERISH)) return run_end(k, LOWERISH);
    return last_both == std::string_view::npos ? last_both : last_both + 1;
}

// [U]+[W]* from j; npos when no U code point starts there.
std::size_t O200kPieces::letters_upper_first(std::size_t j) const {
    const std::size_t k = run_end(j, UPPERISH);
    if (k == j) return std::string_view::npos;
    return run_end(k, LOWERISH);
}

// The end of the match that the split pattern finds at i (always past i).
std::size_t O200kPieces::match_at(std::size_t i) const {
    const std::size_t n = cps_.size();
    const std::uint8_t here = flags_[i];

    // Alternatives 1 and 2 take an optional leading [^\r\n\p{L}\p{N}]; the
    // optional code point is tried taken first, then left out.
    const bool may_lead = (here & (LETTER | NUMBER | LINE_BREAK)) == 0;
    for (int alternative = 1; alternative <= 2; ++alternative) {
        for (std::size_t lead = may_lead ? 1 : 0;; --lead) {
            const std::size_t j = i + lead;
            if (j < n) {
                const std::size_t e =
                    alternative == 1 ? letters_lower_last(j) : letters_upper_first(j);
                if (e != std::string_view::npos) return contraction_end(e);
            }
            if (lead == 0) break;
        }
    }

    // \p{N}{1,3}
    if (here & NUMBER) {
        std::size_t e = i + 1;
        while (e < n && e - i < 3 && (flags_[e] & NUMBER)) ++e;  // never scans the whole digit run
        return e;
    }

    // " ?[^\s\p{L}\p{N}]+[\r\n/]*"
    constexpr std::uint8_t NOT_OTHER = SPACE | LETTER | NUMBER;
    std::size_t j = i;
    if (cps_[i] == ' ' && i + 1 < n && (flags_[i + 1] & NOT_OTHER) == 0) j = i + 1;
    if ((flags_[j] & NOT_OTHER) == 0) {
        std::size_t k = j;
        while (k < n && (flags_[k] & NOT_OTHER) == 0) ++k;
        while (k < n && (cps_[k] == '\r' || cps_[k] == '\n' || cps_[k] == '/')) ++k;
        return k;
    }

    // Only white space is left: "\s*[\r\n]+", then "\s+(?!\S)", then "\s+".
    assert(here & SPACE);  // every other class was matched above
    const std::size_t k = run_end(i, SPACE);
    for (std::size_t p = k; p > i; --p) {
        if (flags_[p - 1] & LINE_BREAK) return p;
    }
    if (k == n || k - i == 1) return k;
    return k - 1;
}

std::string_view O200kPieces::next() {
    if (!valid_ || position_ >= cps_.size()) return {};
    const std::size_t end = match_at(position_);
    const std::size_t from = offsets_[position_];
    position_ = end;
    return text_.substr(from, offsets_[end] - from);
}

std::vector<std::string_view> o200k_pieces(std::string_view utf8) {
    std::vector<std::string_view> pieces;
    O200kPieces splitter(utf8);
    for (std::string_view piece = splitter.next(); !piece.empty(); piece = splitter.next()) {
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace veltrani::budget
