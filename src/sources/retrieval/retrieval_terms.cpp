#include "sources/retrieval/retrieval_terms.h"

#include <algorithm>
#include <mutex>

#include "planning/classification.h"

namespace veltrani::sources {
namespace {

// Code points below this are folded once per process; the rest once per scanner.
constexpr char32_t TABLE_LIMIT = 0x250;

std::string scanner_form(char32_t cp) {
    std::string utf8;
    common::append_utf8(utf8, cp);
    const std::string folded = planning::folded(std::string_view(utf8));
    std::string out;
    for (char c : folded) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (kept) {
            out.push_back(c);
        } else if (out.empty() || out.back() != ' ') {
            out.push_back(' ');
        }
    }
    return out;
}

const std::array<std::string, TABLE_LIMIT>& fold_table() {
    static const std::array<std::string, TABLE_LIMIT> table = [] {
        std::array<std::string, TABLE_LIMIT> built;
        for (char32_t cp = 0x80; cp < TABLE_LIMIT; ++cp) built[cp] = scanner_form(cp);
        return built;
    }();
    return table;
}

}  // namespace

bool is_stopword(std::string_view run) {
    return std::find(STOPWORDS.begin(), STOPWORDS.end(), run) != STOPWORDS.end();
}

PackedTerm pack_term(std::string_view text) {
    if (text.empty() || text.size() > TERM_MAX_CHARS) return 0;
    PackedTerm term = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
        term |= static_cast<PackedTerm>(static_cast<unsigned char>(c))
                << (8 * (TERM_MAX_CHARS - 1 - k));
    }
    return term;
}

std::string unpack_term(PackedTerm term) {
    std::string out;
    for (std::size_t k = 0; k < TERM_MAX_CHARS; ++k) {
        const char c = static_cast<char>((term >> (8 * (TERM_MAX_CHARS - 1 - k))) & 0xFF);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

bool digits_only(PackedTerm term) {
    bool any = false;
    for (std::size_t k = 0; k < TERM_MAX_CHARS; ++k) {
        const char c = static_cast<char>((term >> (8 * (TERM_MAX_CHARS - 1 - k))) & 0xFF);
        if (c == 0) break;
        if (c < '0' || c > '9') return false;
        any = true;
    }
    return any;
}

const std::string& TermScanner::fold(char32_t cp) {
    if (cp < TABLE_LIMIT) return fold_table()[cp];
    const auto found = cache_.find(cp);
    if (found != cache_.end()) return found->second;
    return cache_.emplace(cp, scanner_form(cp)).first->second;
}

std::vector<std::string> retrieval_terms(std::string_view text) {
    std::vector<std::string> terms;
    TermScanner scanner;
    scanner.scan(text,
                 [&terms](PackedTerm term, std::uint32_t) { terms.push_back(unpack_term(term)); });
    return terms;
}

}  // namespace veltrani::sources
