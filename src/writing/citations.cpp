#include "writing/citations.h"

#include <vector>

#include "common/text.h"

namespace veltrani::writing {

namespace {

bool is_id_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The code point at byte i and its length; bytes that are not valid UTF-8
// count as one non-word character each.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t len = common::decode_utf8_at(s, i, cp);
    return len == 0 ? std::pair<char32_t, std::size_t>{0, 1}
                    : std::pair<char32_t, std::size_t>{cp, len};
}

bool word_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_id_char(b) && b != '-';
    return common::is_word_char(decode(s, i).first);
}

// Length of the citation starting at `i` (0 when none starts there). The
// caller has checked that no word character stands before `i`.
std::size_t citation_length_at(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    std::size_t body = 0;  // first byte after the prefix
    if (s[i] == 'E' && i + 1 < n && s[i + 1] == '-') {
        body = i + 2;
    } else if (s[i] == 'C' && s.substr(i, 5) == "CALC-") {
        body = i + 5;
    }
    if (body != 0) {
        std::size_t run_end = body;
        while (run_end < n && is_id_char(static_cast<unsigned char>(s[run_end]))) ++run_end;
        // The longest end inside the run that follows an identifier character
        // other than "-" and is not followed by a word character: the run's
        // end, or else just before its last "-" that follows such a character.
        if (run_end > body && s[run_end - 1] != '-' && !word_at(s, run_end)) return run_end - i;
        for (std::size_t p = run_end; p > body; --p) {
            if (s[p - 1] != '-' && p < run_end && s[p] == '-') return p - i;
        }
        return 0;  // "E-" can never start the digit form as well
    }
    if (s[i] == 'E') {
        std::size_t p = i + 1;
        while (p < n && is_ascii_digit(static_cast<unsigned char>(s[p]))) ++p;
        if (p > i + 1 && !word_at(s, p)) return p - i;
    }
    return 0;
}

template <class J>
void walk_strings(const J& value, const std::function<bool(std::string_view)>& visit) {
    // Explicit stack: answers may nest as deep as the parser allows.
    std::vector<const J*> stack{&value};
    while (!stack.empty()) {
        const J* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            if (!visit(v->template get_ref<const std::string&>())) return;
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (!visit(it.key())) return;
                stack.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const auto& item : *v) stack.push_back(&item);
        } else {
            // Numbers, booleans and null cannot hold a citation in their text form.
        }
    }
}

template <class J>
CitationSet ids_of_value(const J& value) {
    CitationSet out;
    walk_strings<J>(value, [&](std::string_view text) {
        for_each_citation(text, [&](std::string_view token) { out.emplace(token); });
        return true;
    });
    return out;
}

}  // namespace

void for_each_citation(std::string_view text, const std::function<void(std::string_view)>& found) {
    const std::size_t n = text.size();
    bool previous_is_word = false;
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!previous_is_word && (b == 'E' || b == 'C')) {
            const std::size_t len = citation_length_at(text, i);
            if (len > 0) {
                found(text.substr(i, len));
                i += len;
                // Every token ends in an identifier character.
                previous_is_word = true;
                continue;
            }
        }
        if (b < 0x80) {
            previous_is_word = is_id_char(b) && b != '-';
            ++i;
        } else {
            const auto [cp, len] = decode(text, i);
            previous_is_word = common::is_word_char(cp);
            i += len;
        }
    }
}

CitationSet citation_ids(std::string_view text) {
    CitationSet out;
    for_each_citation(text, [&](std::string_view token) { out.emplace(token); });
    return out;
}

CitationSet citation_ids(const common::ordered_json& value) { return ids_of_value(value); }
CitationSet citation_ids(const common::json& value) { return ids_of_value(value); }

bool find_unknown_citation(std::string_view text, const CitationSet& allowed,
                           std::string* unknown) {
    bool hit = false;
    for_each_citation(text, [&](std::string_view token) {
        if (!hit && allowed.find(token) == allowed.end()) {
            hit = true;
            if (unknown) *unknown = std::string(token);
        }
    });
    return hit;
}

bool find_unknown_citation(const common::ordered_json& value, const CitationSet& allowed,
                           std::string* unknown) {
    bool hit = false;
    walk_strings<common::ordered_json>(value, [&](std::string_view text) {
        hit = find_unknown_citation(text, allowed, unknown);
        return !hit;
    });
    return hit;
}

}  // namespace veltrani::writing
