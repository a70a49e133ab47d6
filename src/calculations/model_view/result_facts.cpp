/*
 * Implements the read-only accessors that scoping uses on one calculation result record. text_of
 * and member_or_null return views into the record, so a non-object, a missing member or a value of
 * the wrong type reads as absent instead of throwing. The predicates build on these two.
 * export_parts combines them: it accepts a result only when all its export fields are present and
 * the given wording matches, then builds the key that groups its columns.
 */
#include "calculations/model_view/result_facts.h"

namespace veltrani::calculations {

using common::ordered_json;

const std::string* text_of(const ordered_json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return nullptr;
    // The pointer refers into the record itself, so it stays valid only while the record lives and
    // is not modified.
    return &it->get_ref<const std::string&>();
}

bool text_is(const ordered_json& record, std::string_view key, std::string_view value) {
    const std::string* text = text_of(record, key);
    return text != nullptr && *text == value;
}

const ordered_json& member_or_null(const ordered_json& record, std::string_view key) {
    // A single shared null value lets the function hand back a reference in every case.
    static const ordered_json NULL_VALUE;
    if (!record.is_object()) return NULL_VALUE;
    const auto it = record.find(key);
    return it == record.end() ? NULL_VALUE : *it;
}

bool is_computed(const ordered_json& result) {
    const std::string* id = text_of(result, "id");
    // A missing or empty id makes the result count as not computed, even when its status is
    // "computed".
    return id != nullptr && !id->empty() && text_is(result, "status", "computed");
}

bool is_registry_result(const ordered_json& result) {
    return text_is(result, "scope", "registry") ||
           text_is(result, "calculation", REGISTRY_CALCULATION);
}

bool is_export_multiselect(const ordered_json& result) {
    return text_is(result, "layout", EXPORT_LAYOUT) &&
           (text_is(result, "calculation", MULTISELECT_CALCULATION) ||
            text_is(result, "column_role", "multiselect_option"));
}

const std::string* scale_kind(const ordered_json& result) {
    // This chain cannot fail: member_or_null yields null when response_scale is absent, and
    // text_of returns nullptr for that null.
    return text_of(member_or_null(result, "response_scale"), "kind");
}

std::optional<ExportParts> export_parts(const ordered_json& result,
                                        const std::optional<std::string>& wording) {
    const std::string* stem = text_of(result, "question_text");
    const std::string* label = text_of(result, "column_label");
    const std::string* group = text_of(result, "group_id");
    // The wording must equal the stem, one space, an em dash, one space and the label, with
    // nothing else. For stem "Opinnot" and label "Kirjasto" only "Opinnot — Kirjasto" passes.
    if (!wording || stem == nullptr || label == nullptr || group == nullptr || group->empty() ||
        !text_is(result, "layout", EXPORT_LAYOUT) ||
        !text_is(result, "question_code_origin", "generated-from-column") ||
        *wording != *stem + " \u2014 " + *label) {
        return std::nullopt;
    }
    ExportParts parts{*stem, *label, {}};
    // Length-prefixed pieces, so that different surveys and headers never
    // merge whatever their texts hold.
    const std::string* locator = text_of(member_or_null(result, "question_text_origin"), "locator");
    for (const std::string* piece :
         {text_of(result, "source_id"), text_of(result, "content_hash"), locator, group, stem}) {
        const std::string text = piece ? *piece : std::string();
        // Each piece is written as its byte length, a colon and its text, so source "ab" becomes
        // "2:ab". An absent piece uses SIZE_MAX as its length with empty text, which keeps it
        // distinct from an empty piece ("0:").
        parts.group_key += std::to_string(piece ? text.size() : SIZE_MAX) + ":" + text;
    }
    return parts;
}

}  // namespace veltrani::calculations
