// The validation rules that the report outline and the planning-document
// selection share: texts with a length limit in code points, objects, bounded
// lists, fixed choices and repeats, each failing with one fixed Finnish
// message that names the field. Inputs come from outside (the front end, the
// catalog), so every rule accepts any JSON value. Failures are SourceErrors.
// Pure functions, except CharBudget, which one caller owns; thread-safe otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "sources/source_error.h"

namespace veltrani::introduction {

using common::ordered_json;

// "Virheellinen tai liian pitkä {F} (raja {L})."
std::string text_rule_message(std::string_view field, std::size_t limit);
// "Virheellinen tai liian pitkä {F}-lista (raja {L})."
std::string list_rule_message(std::string_view field, std::size_t limit);
// "Virheellinen {F}: tarvitaan objekti."
std::string object_rule_message(std::string_view field);
// "Virheellinen {F}."
std::string choice_rule_message(std::string_view field);
// "Päällekkäinen tunniste tai arvo: {F}."
std::string duplicate_rule_message(std::string_view field);

// A running total of accepted text lengths (code points, before trimming);
// passing `limit` fails with `message`.
class CharBudget {
  public:
    CharBudget(std::size_t limit, std::string message)
        : limit_(limit), message_(std::move(message)) {}
    void add(std::size_t length);
    std::size_t used() const { return used_; }

  private:
    std::size_t limit_;
    std::size_t used_ = 0;
    std::string message_;
};

// Whether a text passes the character test of the text rule: valid UTF-8 (so
// no surrogate code points) and no control character below U+0020 other than
// tab, line feed and carriage return.
bool has_allowed_characters(std::string_view text);

// The text rule for field `field` with limit `limit`. `value` is nullptr when
// the member is absent; an absent text counts as empty, a present null is not
// a text. The text must have at most `limit` code points before trimming,
// allowed characters, and (unless `may_be_empty`) must not be blank. Returns
// the trimmed text; adds the untrimmed length to `budget` when given.
std::string checked_text(const ordered_json* value, std::string_view field, std::size_t limit,
                         bool may_be_empty, CharBudget* budget = nullptr);

// The member `key` of an object, or nullptr when absent.
const ordered_json* member(const ordered_json& object, std::string_view key);

// `value` when it is an object, else the object rule's failure.
const ordered_json& checked_object(const ordered_json& value, std::string_view field);
// `value` when it is a list of at most `limit` entries (absent fails too).
const ordered_json& checked_list(const ordered_json* value, std::string_view field,
                                 std::size_t limit);

[[noreturn]] void fail(const std::string& message);

}  // namespace veltrani::introduction
