/*
 * Parses a spreadsheet formula of nested IF clauses into a FundingRule, then classifies
 * application types with it. Cursor walks the text left to right without skipping whitespace, and
 * any deviation ends in reject with unsupported_funding_formula. Accepted shape: IF(T[[#This
 * Row],[Hakemustyyppi]]="v1","L1",IF(T[[#This Row],[Hakemustyyppi]]="v2","L2","L3")), where every
 * clause names the same table and L1 to L3 are CATEGORIES entries. Clause values are casefolded at
 * parse time, and classify casefolds its input, so matching ignores case.
 */
#include "calculations/registry/funding_rule.h"

#include "calculations/registry/registry_analysis.h"
#include "calculations/registry/registry_rejection.h"
#include "common/text.h"

namespace veltrani::calculations::registry {
namespace {

constexpr std::string_view THIS_ROW = "[[#This Row],[Hakemustyyppi]]";
constexpr std::size_t MAX_CLAUSES = 8;
constexpr std::size_t MAX_VALUE_CHARS = 160;
constexpr std::size_t MAX_TABLE_NAME = 64;

[[noreturn]] void unsupported() { reject("unsupported_funding_formula"); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool take(std::string_view piece) {
        if (text_.substr(pos_, piece.size()) != piece) return false;
        pos_ += piece.size();
        return true;
    }
    void expect(std::string_view piece) {
        if (!take(piece)) unsupported();
    }
    std::string table_name() {
        const std::size_t start = pos_;
        if (pos_ >= text_.size() || !(is_ascii_letter(text_[pos_]) || text_[pos_] == '_'))
            unsupported();
        ++pos_;
        while (pos_ < text_.size() &&
               (is_ascii_letter(text_[pos_]) || is_ascii_digit(text_[pos_]) || text_[pos_] == '_'))
            ++pos_;
        // The limit is checked only after the whole name is scanned; names of 1 to 64 characters
        // pass.
        if (pos_ - start > MAX_TABLE_NAME) unsupported();
        return std::string(text_.substr(start, pos_ - start));
    }
    // A double-quoted value of 1 to 160 characters, no quote or control character.
    std::string quoted() {
        expect("\"");
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            // A missing closing quote fails at the next check, and an empty value counts 0
            // characters and is refused.
            if (static_cast<unsigned char>(text_[pos_]) < 0x20) unsupported();
            ++pos_;
        }
        if (pos_ >= text_.size()) unsupported();
        const std::string_view value = text_.substr(start, pos_ - start);
        ++pos_;
        const std::size_t chars = common::code_point_count(value);
        if (chars < 1 || chars > MAX_VALUE_CHARS || !common::is_valid_utf8(value)) unsupported();
        return std::string(value);
    }
    std::string label() {
        std::string value = quoted();
        // Labels, unlike clause values, must match a CATEGORIES entry exactly, case included.
        for (const auto c : CATEGORIES)
            if (value == c) return value;
        unsupported();
    }
    bool at_end() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

const std::string& FundingRule::classify(std::string_view application_type) const {
    const std::string folded = common::casefold(application_type);
    // The first matching clause wins, so a repeated value keeps its earlier category; the returned
    // reference lives only as long as the rule.
    for (const auto& [value, category] : clauses)
        if (value == folded) return category;
    return fallback;
}

FundingRule parse_funding_rule(std::string_view formula) {
    Cursor cur(formula);
    FundingRule rule;
    while (cur.take("IF(")) {
        // Checked before each clause is read, so a ninth clause is refused.
        if (rule.clauses.size() == MAX_CLAUSES) unsupported();
        std::string table = cur.table_name();
        if (rule.clauses.empty()) {
            rule.table = std::move(table);
        } else if (table != rule.table) {
            unsupported();
        }
        cur.expect(THIS_ROW);
        cur.expect("=");
        std::string value = cur.quoted();
        cur.expect(",");
        std::string category = cur.label();
        cur.expect(",");
        rule.clauses.emplace_back(common::casefold(value), std::move(category));
    }
    if (rule.clauses.empty()) unsupported();
    rule.fallback = cur.label();
    // One closing parenthesis per clause after the fallback; any text left after them is refused.
    for (std::size_t i = 0; i < rule.clauses.size(); ++i) cur.expect(")");
    if (!cur.at_end()) unsupported();
    return rule;
}

}  // namespace veltrani::calculations::registry
