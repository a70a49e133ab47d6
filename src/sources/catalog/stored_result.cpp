#include "sources/catalog/stored_result.h"

#include <cstring>

#include "common/text.h"

namespace veltrani::sources {

namespace {

// A cursor over the stored text. Every method returns false on malformed
// input; nesting is tracked with a counter, never by recursion.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool at_end() {
        skip_space();
        return p_ == end_;
    }
    // The next non-space character, or '\0' at the end.
    char peek() {
        skip_space();
        return p_ < end_ ? *p_ : '\0';
    }
    bool consume(char c) {
        if (peek() != c) return false;
        ++p_;
        return true;
    }

    // A string value into `out` (replaced); `out` null only checks it.
    bool string(std::string* out) {
        if (!consume('"')) return false;
        if (out) out->clear();
        const char* run = p_;
        for (;;) {
            // Plain bytes up to the next quote, backslash or control byte.
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' &&
                   static_cast<unsigned char>(*p_) >= 0x20) {
                ++p_;
            }
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (!common::is_valid_utf8(std::string_view(run, static_cast<std::size_t>(p_ - run)))) {
                return false;
            }
            if (out) out->append(run, static_cast<std::size_t>(p_ - run));
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            ++p_;  // backslash
            if (p_ == end_) return false;
            const char e = *p_++;
            char simple = 0;
            switch (e) {
                case '"':
                    simple = '"';
                    break;
                case '\\':
                    simple = '\\';
                    break;
                case '/':
                    simple = '/';
                    break;
                case 'b':
                    simple = '\b';
                    break;
                case 'f':
                    simple = '\f';
                    break;
                case 'n':
                    simple = '\n';
                    break;
                case 'r':
                    simple = '\r';
                    break;
                case 't':
                    simple = '\t';
                    break;
                case 'u':
                    break;
                default:
                    return false;
            }
            if (simple != 0) {
                if (out) out->push_back(simple);
            } else if (!unicode_escape(out)) {
                return false;
            }
            run = p_;
        }
    }

    // Any value, checked and dropped. Strings, numbers and literals are
    // scanned; arrays and objects are walked with a depth counter.
    bool skip_value() {
        std::vector<char> open;  // '[' or '{' per open container
        for (;;) {
            if (!scalar_or_open(open)) return false;
            // After a value: close containers, or move to the next member.
            for (;;) {
                if (open.empty()) return true;
                const char c = peek();
                if (c == ',') {
                    ++p_;
                    if (open.back() == '{' && !member_key()) return false;
                    break;
                }
                if ((c == ']' && open.back() == '[') || (c == '}' && open.back() == '{')) {
                    ++p_;
                    open.pop_back();
                    continue;
                }
                return false;
            }
        }
    }

  private:
    // One value; an opening bracket is pushed, and an empty container closed.
    bool scalar_or_open(std::vector<char>& open) {
        for (;;) {
            const char c = peek();
            if (c == '"') return string(nullptr);
            if (c == '[' || c == '{') {
                ++p_;
                if (consume(c == '[' ? ']' : '}')) return true;  // empty container
                open.push_back(c);
                if (c == '{' && !member_key()) return false;
                continue;  // its first value
            }
            if (c == 't') return literal("true");
            if (c == 'f') return literal("false");
            if (c == 'n') return literal("null");
            return number();
        }
    }
    bool member_key() { return string(nullptr) && consume(':'); }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ > start;
    }
    bool number() {
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        return true;
    }

    bool hex4(unsigned& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // After "\u": one code point, a surrogate pair counting as one; a lone
    // surrogate is malformed.
    bool unicode_escape(std::string* out) {
        unsigned cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (!out) return true;
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        return true;
    }

    const char* p_;
    const char* end_;
};

// Members of one object, with `member(key)` reading each value.
template <typename Member>
bool members(Scanner& s, Member&& member) {
    if (!s.consume('{')) return false;
    if (s.consume('}')) return true;
    std::string key;
    do {
        if (!s.string(&key) || !s.consume(':') || !member(key)) return false;
    } while (s.consume(','));
    return s.consume('}');
}

// Items of one array, with `item()` reading each value.
template <typename Item>
bool items(Scanner& s, Item&& item) {
    if (!s.consume('[')) return false;
    if (s.consume(']')) return true;
    do {
        if (!item()) return false;
    } while (s.consume(','));
    return s.consume(']');
}

// A text member's value; anything else is checked and leaves `out` as it is.
bool text_or_skip(Scanner& s, std::string& out) {
    return s.peek() == '"' ? s.string(&out) : s.skip_value();
}

bool block(Scanner& s, ExtractionSummary& summary, std::vector<ExtractedBlock>* blocks) {
    if (s.peek() != '{') return s.skip_value();
    ++summary.block_count;
    if (!blocks) return s.skip_value();
    ExtractedBlock& b = blocks->emplace_back();
    return members(s, [&](const std::string& key) {
        if (key == "text") return text_or_skip(s, b.text);
        if (key == "locator") return text_or_skip(s, b.locator);
        if (key == "kind") return text_or_skip(s, b.kind);
        return s.skip_value();
    });
}

}  // namespace

bool read_stored_result(std::string_view text, ExtractionSummary& summary,
                        std::vector<ExtractedBlock>* blocks) {
    Scanner s(text);
    bool ok = false;
    if (s.peek() != '{') {
        ok = s.skip_value();
    } else {
        ok = members(s, [&](const std::string& key) {
            if (key == "status") return text_or_skip(s, summary.status);
            const bool is_blocks = key == "blocks";
            if ((is_blocks || key == "warnings") && s.peek() == '[') {
                return items(s, [&] {
                    if (is_blocks) return block(s, summary, blocks);
                    if (s.peek() != '"') return s.skip_value();
                    return s.string(&summary.warnings.emplace_back());
                });
            }
            return s.skip_value();
        });
    }
    return ok && s.at_end();
}

}  // namespace veltrani::sources
