// Repair of model answers: JSON text that is almost JSON (a code fence, a
// trailing comma, raw line breaks inside strings, objects written side by
// side), prose with citation markers or run-together sentences, and a test
// for broken characters. Every step is one linear pass over the text; string
// contents are never changed by a structural repair, so a quoted passage of
// the answer still occurs verbatim in the parsed value. Pure functions; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace veltrani::orchestration {

// Fixed error texts of parse_json_text; callers prefix them further.
inline constexpr std::string_view EMPTY_JSON_TEXT = "Tyhjä JSON-teksti";
inline constexpr std::string_view JSON_DECODE_PREFIX = "JSONDecodeError: ";
inline constexpr std::string_view NO_JSON_OBJECT = "JSONDecodeError: ei löydetty JSON-objektia";

// Refusal codes of parse_json_text (the message is the error text above).
inline constexpr std::string_view EMPTY_JSON_CODE = "empty_json_text";
inline constexpr std::string_view JSON_DECODE_CODE = "json_decode";

// The JSON value in a model answer, or the error text. Tries, stopping at the
// first success: the trimmed text without its code fence and trailing
// commas; with raw line breaks in strings escaped and missing commas between
// adjacent objects or arrays inserted; the same leniently (raw control
// characters in strings accepted); and the stretch from the first "{" to the
// last "}". Standard JSON only (NaN, Infinity and out-of-range numbers are
// errors), nesting over 512 levels is an error, and an unpaired surrogate
// escape or a broken UTF-8 sequence reads as U+FFFD so that the answer parses
// and is_corrupted_text reports it. The value may be any JSON value; the
// callers decide what a value that is not an object means.
common::Result<common::ordered_json> parse_json_text(std::string_view text);

// Prose without citation markers: bracketed lists of stable identifiers
// ("[E-abc; CALC-x]"), bracketed or parenthesised lists of references
// ("(E3, E4)"), and references standing as words ("E12"). A reference joined
// by "-" to a word ("E18-tie") is a name, not a citation, and stays. White
// space left before punctuation, doubled blanks and blanks before line
// breaks are tidied; the result is trimmed.
std::string strip_evidence_ids(std::string_view text);

// Restores sentence breaks lost between a sentence's last word and the next
// sentence's capitalised first word ("kasvoiKeskiarvo" gives "kasvoi.
// Keskiarvo", "2024.Tulokset" gives "2024. Tulokset"). Units, brands and
// codes ("kWh", "3D", "5G", "iPhone", "PowerPoint", "mRNA") stay: a break is
// put only before a capital followed by a small letter, after a word of two
// or more small letters or a number of two or more digits. Runs of blanks and
// tabs become one blank; the result is trimmed.
std::string fix_sentence_boundaries(std::string_view text);

// True when the text holds U+FFFD, a control character other than tab, line
// feed and carriage return, DEL, a surrogate code point, or bytes that are
// not UTF-8.
bool is_corrupted_text(std::string_view text);

// The single passes parse_json_text is made of, exposed for tests and tools.
// Each tracks JSON strings (a quote opens or closes one; inside a string a
// backslash makes the next character literal) and runs in linear time.
namespace repair_steps {

// Outside strings: drops every comma followed, after optional JSON white
// space, by "}" or "]" (the white space goes with it). Inside strings: an
// escape of an unpaired surrogate becomes "\ufffd". Anywhere: a byte sequence
// that is not UTF-8 becomes U+FFFD.
std::string remove_trailing_commas(std::string_view text);

// Inside strings: a raw line feed becomes "\n" and a raw carriage return
// "\r", so the parsed string equals what the model wrote.
std::string escape_string_breaks(std::string_view text);

// Outside strings: a comma directly after "}" or "]" when the next character
// after optional white space is "{" or "[".
std::string insert_missing_commas(std::string_view text);

// Inside strings: every raw control character as a \u escape (the lenient
// reading of strings).
std::string escape_string_controls(std::string_view text);

}  // namespace repair_steps

}  // namespace veltrani::orchestration
