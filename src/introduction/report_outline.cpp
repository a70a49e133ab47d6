/*
 * Rebuilds an untrusted report-outline value field by field into a fresh version-1 object.
 * normalize_report_outline walks the chapters and chapter_record builds each one. analysis_record
 * and execution_part build a chapter's saved analysis and any table update, while texts, methods
 * and choice check lists and enumerated strings. Every text checked with a budget draws on the
 * single CharBudget made per call, so the character limit covers the whole outline. Checks run in
 * the order the code reaches them, so the first fault met decides the message.
 */
#include "introduction/report_outline.h"

#include <algorithm>
#include <set>

#include "common/hashing.h"
#include "introduction/field_rules.h"

namespace veltrani::introduction {
namespace {

// These are the per-field limits handed to checked_text and checked_list; REVISION_DIGITS is also
// the exact length a revision must have.
constexpr std::size_t MAX_ID_CHARS = 100;
constexpr std::size_t MAX_TITLE_CHARS = 300;
constexpr std::size_t MAX_QUESTIONS = 100;
constexpr std::size_t MAX_QUESTION_CHARS = 2000;
constexpr std::size_t MAX_METHODS = 6;
constexpr std::size_t MAX_RECORD_ENTRIES = 200;
constexpr std::size_t MAX_NAME_CHARS = 300;
constexpr std::size_t MAX_SCOPE_CHARS = 1000;
constexpr std::size_t MAX_CALCULATION_CHARS = 200;
constexpr std::size_t MAX_STATUS_CHARS = 100;
constexpr std::size_t REVISION_DIGITS = 64;

const char* const TOTAL_MESSAGE = "Report_outline ylittää metatiedon kokonaismerkkirajan.";
const char* const VERSION_MESSAGE = "Virheellinen report_outline.version: tuettu versio on 1.";
const char* const REVISION_MESSAGE = "Virheellinen report_outline.revision.";
const char* const LEVEL_MESSAGE = "Virheellinen chapter.level: sallitut tasot 2 ja 3.";
const char* const CHAPTER_FIELDS_MESSAGE =
    "Chapter tarvitsee has_text-totuusarvon ja analysis-kentän.";

// JSON booleans are a type of their own, so 1.0, "1" and true all fail here.
bool is_integer_equal(const ordered_json* value, std::int64_t expected) {
    // Floats fail too, because is_number_integer is false for 2.0, so a level of 2.0 is refused
    // even though it equals 2.
    return value != nullptr && value->is_number_integer() && value->get<std::int64_t>() == expected;
}

// Returns the string unchanged only when it equals one of `allowed` byte for byte, so "Auto" fails
// for selection_mode, as do non-strings and a missing member.
std::string choice(const ordered_json* value, std::string_view field,
                   std::initializer_list<std::string_view> allowed) {
    if (value != nullptr && value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) return text;
    }
    fail(choice_rule_message(field));
}

// Takes at most MAX_QUESTIONS strings, each charged to the shared budget, and copies them in
// order; `field` names the list in any failure message.
ordered_json texts(const ordered_json* value, std::string_view field, CharBudget& budget) {
    const ordered_json& list = checked_list(value, field, MAX_QUESTIONS);
    ordered_json out = ordered_json::array();
    for (const ordered_json& entry : list)
        out.push_back(checked_text(&entry, field, MAX_QUESTION_CHARS, false, &budget));
    return out;
}

// Keeps the entries in input order. Every entry is checked for membership before duplicates are
// looked for, so ["survey", "Survey"] fails as an unknown method, while ["survey", "survey"]
// passes the first loop and fails as a duplicate.
ordered_json methods(const ordered_json* value) {
    const ordered_json& list = checked_list(value, "methods", MAX_METHODS);
    ordered_json out = ordered_json::array();
    for (const ordered_json& entry : list) {
        const bool known = entry.is_string() &&
                           std::find(METHOD_CODES.begin(), METHOD_CODES.end(),
                                     entry.get_ref<const std::string&>()) != METHOD_CODES.end();
        if (!known) fail(choice_rule_message("method"));
        out.push_back(entry);
    }
    std::set<std::string> seen;
    for (const ordered_json& code : out) {
        if (!seen.insert(code.get<std::string>()).second) fail(duplicate_rule_message("methods"));
    }
    return out;
}

// The execution part ({methods, sources, computed}); validated sources first,
// then computed entries, then methods, while the record lists methods first.
ordered_json execution_part(const ordered_json& record, CharBudget& budget) {
    ordered_json sources = ordered_json::array();
    for (const ordered_json& entry :
         checked_list(member(record, "sources"), "sources", MAX_RECORD_ENTRIES)) {
        checked_object(entry, "source");
        ordered_json source = ordered_json::object();
        source["id"] = checked_text(member(entry, "id"), "source.id", MAX_ID_CHARS, false, &budget);
        source["name"] =
            checked_text(member(entry, "name"), "source.name", MAX_NAME_CHARS, true, &budget);
        sources.push_back(std::move(source));
    }
    ordered_json computed = ordered_json::array();
    for (const ordered_json& entry :
         checked_list(member(record, "computed"), "computed", MAX_RECORD_ENTRIES)) {
        checked_object(entry, "computed");
        ordered_json item = ordered_json::object();
        item["source_id"] = checked_text(member(entry, "source_id"), "computed.source_id",
                                         MAX_ID_CHARS, false, &budget);
        item["scope"] =
            checked_text(member(entry, "scope"), "computed.scope", MAX_SCOPE_CHARS, true, &budget);
        item["calculation"] = checked_text(member(entry, "calculation"), "computed.calculation",
                                           MAX_CALCULATION_CHARS, true, &budget);
        item["status"] = checked_text(member(entry, "status"), "computed.status", MAX_STATUS_CHARS,
                                      true, &budget);
        computed.push_back(std::move(item));
    }
    // Insertion order makes the output list methods, sources and computed whatever order the input
    // used; methods are validated only after all source and computed texts have been charged.
    ordered_json out = ordered_json::object();
    out["methods"] = methods(member(record, "methods"));
    out["sources"] = std::move(sources);
    out["computed"] = std::move(computed);
    return out;
}

// Starts from the execution part and appends id, questions and criteria, so the analysis keeps
// that member order and its texts are charged after its sources and computed entries.
ordered_json analysis_record(const ordered_json& value, CharBudget& budget) {
    checked_object(value, "analysis");
    ordered_json out = execution_part(value, budget);
    out["id"] = checked_text(member(value, "id"), "analysis.id", MAX_ID_CHARS, true, &budget);
    out["questions"] = texts(member(value, "questions"), "analysis.questions", budget);
    out["criteria"] = texts(member(value, "criteria"), "analysis.criteria", budget);
    return out;
}

ordered_json chapter_record(const ordered_json& value, CharBudget& budget) {
    checked_object(value, "chapter");
    const ordered_json* level = member(value, "level");
    // The level must be the integer 2 or 3, so 1, 4, 2.0 and "2" all fail here before any text is
    // charged.
    if (!is_integer_equal(level, 2) && !is_integer_equal(level, 3)) fail(LEVEL_MESSAGE);
    const ordered_json* has_text = member(value, "has_text");
    const ordered_json* analysis = member(value, "analysis");
    // has_text must be a real boolean, and analysis must be present though it may be null; a
    // missing analysis fails instead of defaulting to null.
    if (has_text == nullptr || !has_text->is_boolean() || analysis == nullptr)
        fail(CHAPTER_FIELDS_MESSAGE);

    ordered_json out = ordered_json::object();
    out["id"] = checked_text(member(value, "id"), "chapter.id", MAX_ID_CHARS, false, &budget);
    out["title"] =
        checked_text(member(value, "title"), "chapter.title", MAX_TITLE_CHARS, false, &budget);
    out["level"] = *level;
    out["role"] = choice(member(value, "role"), "role", {"finding", "literature_review"});
    out["questions"] = texts(member(value, "questions"), "questions", budget);
    out["criteria"] = texts(member(value, "criteria"), "criteria", budget);
    out["selected_methods"] = methods(member(value, "selected_methods"));
    out["selection_mode"] =
        choice(member(value, "selection_mode"), "selection_mode", {"auto", "manual"});
    out["has_text"] = *has_text;
    out["analysis"] =
        analysis->is_null() ? ordered_json(nullptr) : analysis_record(*analysis, budget);
    // table_update is optional and, when absent, the output has no such member; when present it is
    // reduced to its execution part, without id, questions or criteria.
    if (const ordered_json* update = member(value, "table_update")) {
        out["table_update"] = execution_part(checked_object(*update, "execution"), budget);
    }
    return out;
}

bool is_lower_hex_digest(std::string_view text) {
    // The digest must be exactly 64 characters of 0-9 and a-f, so an upper-case digest of the
    // right length still fails.
    return text.size() == REVISION_DIGITS && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string outline_revision(const ordered_json& chapters) {
    // Hashes {version: 1, chapters} and not any stored revision, so the digest never depends on
    // itself; the canonical form sorts keys, so member order does not change it.
    ordered_json bound = ordered_json::object();
    bound["version"] = 1;
    bound["chapters"] = chapters;
    return common::sha256_hex(common::canonical_dump(bound));
}

ordered_json normalize_report_outline(const ordered_json& value) {
    if (value.is_null()) return nullptr;
    checked_object(value, "report_outline");
    if (!is_integer_equal(member(value, "version"), 1)) fail(VERSION_MESSAGE);
    // revision is optional, and its text is checked without the budget, so it does not count
    // toward MAX_OUTLINE_CHARS.
    if (const ordered_json* revision = member(value, "revision")) {
        // Checked for form only: the revision is always recomputed below.
        if (!is_lower_hex_digest(checked_text(revision, "revision", REVISION_DIGITS, false)))
            fail(REVISION_MESSAGE);
    }
    CharBudget budget(MAX_OUTLINE_CHARS, TOTAL_MESSAGE);
    ordered_json chapters = ordered_json::array();
    for (const ordered_json& chapter :
         checked_list(member(value, "chapters"), "chapters", MAX_CHAPTERS)) {
        chapters.push_back(chapter_record(chapter, budget));
    }
    // Duplicate ids are looked for only after every chapter has been rebuilt, so a malformed later
    // chapter is reported ahead of a repeated id; two chapters with id "c1" fail with the chapters
    // duplicate message.
    std::set<std::string> ids;
    for (const ordered_json& chapter : chapters) {
        if (!ids.insert(chapter["id"].get<std::string>()).second)
            fail(duplicate_rule_message("chapters"));
    }
    ordered_json out = ordered_json::object();
    out["version"] = 1;
    out["chapters"] = std::move(chapters);
    // The revision always comes from the rebuilt chapters, so any well-formed input revision,
    // stale or not, is replaced by the digest of the normalised content.
    out["revision"] = outline_revision(out["chapters"]);
    return out;
}

}  // namespace veltrani::introduction
