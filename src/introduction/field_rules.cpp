/*
 * Builds the fixed Finnish failure messages and applies the shared field checks, each of which
 * throws a sources::SourceError through fail when a JSON value breaks its rule. checked_text,
 * checked_object and checked_list validate a value and return it (the trimmed text, or the same
 * reference), while member only looks a key up and returns nullptr for a missing key or a
 * non-object. CharBudget sums accepted lengths across several checked_text calls and fails once
 * the running total passes its limit.
 */
#include "introduction/field_rules.h"

#include "common/text.h"

namespace veltrani::introduction {

std::string text_rule_message(std::string_view field, std::size_t limit) {
    return "Virheellinen tai liian pitkä " + std::string(field) + " (raja " +
           std::to_string(limit) + ").";
}

std::string list_rule_message(std::string_view field, std::size_t limit) {
    return "Virheellinen tai liian pitkä " + std::string(field) + "-lista (raja " +
           std::to_string(limit) + ").";
}

std::string object_rule_message(std::string_view field) {
    return "Virheellinen " + std::string(field) + ": tarvitaan objekti.";
}

std::string choice_rule_message(std::string_view field) {
    return "Virheellinen " + std::string(field) + ".";
}

std::string duplicate_rule_message(std::string_view field) {
    return "Päällekkäinen tunniste tai arvo: " + std::string(field) + ".";
}

// Every rule below fails through this one function, so callers catch a single exception type whose
// text is the rule's message.
void fail(const std::string& message) { throw sources::SourceError(message); }

void CharBudget::add(std::size_t length) {
    // The total grows before the check, so after a failing add, used() already reports the
    // over-limit sum; a total exactly equal to the limit still passes.
    used_ += length;
    if (used_ > limit_) fail(message_);
}

bool has_allowed_characters(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Every UTF-8 lead and continuation byte is 0x80 or above, so this only rejects ASCII
        // controls; DEL (0x7F) is not below 0x20 and passes.
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
    }
    return common::is_valid_utf8(text);
}

std::string checked_text(const ordered_json* value, std::string_view field, std::size_t limit,
                         bool may_be_empty, CharBudget* budget) {
    if (value == nullptr) {
        if (!may_be_empty) fail(text_rule_message(field, limit));
        return {};
    }
    if (!value->is_string()) fail(text_rule_message(field, limit));
    const std::string& text = value->get_ref<const std::string&>();
    const std::size_t length = common::code_point_count(text);
    // Length is measured before trimming, so surrounding blanks count: with limit 3, "  ab" has 4
    // code points and fails, although it trims to two.
    if (length > limit || !has_allowed_characters(text)) fail(text_rule_message(field, limit));
    const std::string_view trimmed = common::trim_view(text);
    if (trimmed.empty() && !may_be_empty) fail(text_rule_message(field, limit));
    // Budget is charged only after every check passed, so a rejected text never counts toward the
    // total.
    if (budget != nullptr) budget->add(length);
    return std::string(trimmed);
}

const ordered_json* member(const ordered_json& object, std::string_view key) {
    // A non-object gives nullptr just like a missing key, so callers handle both as an absent
    // member.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const ordered_json& checked_object(const ordered_json& value, std::string_view field) {
    if (!value.is_object()) fail(object_rule_message(field));
    return value;
}

const ordered_json& checked_list(const ordered_json* value, std::string_view field,
                                 std::size_t limit) {
    if (value == nullptr || !value->is_array() || value->size() > limit)
        fail(list_rule_message(field, limit));
    return *value;
}

}  // namespace veltrani::introduction
