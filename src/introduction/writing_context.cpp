/*
 * Builds the writer's view of an introduction context without changing the context. Small
 * accessors read members defensively, giving an empty list, empty text or null pointer for a
 * missing or mistyped member, and the public functions assemble fresh JSON from them.
 * introduction_writing_context dispatches on the purpose string. "methods" goes to
 * methods_writing_context, "background" builds a trimmed chapter list, and any other value copies
 * the context and strips source lists, computed entries and candidates.
 */
#include "introduction/writing_context.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

namespace veltrani::introduction {
namespace {

using common::ordered_json;

// Lookup is a linear search by code, so this table's order has no effect on output order;
// methods_writing_context orders groups by first appearance instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MATERIAL_LABELS{{
    {"document_analysis", "Dokumenttiaineisto"},
    {"interviews", "Haastatteluaineisto"},
    {"survey", "Kyselyaineisto"},
    {"statistics", "Määrällisen aineiston tarkastelu"},
    {"workshop", "Työpaja-aineisto"},
    {"literature_review", "Tutkimus- ja selvityskirjallisuus"},
}};

struct CalculationLabel {
    std::string_view scope;
    std::string_view calculation;
    std::string_view label;
};
// A label applies only when scope and calculation both match, so scope "registry" with
// "response_distribution" yields no label and the entry is left out.
constexpr std::array<CalculationLabel, 3> CALCULATION_LABELS{{
    {"question", "response_distribution", "vastausjakaumat"},
    {"question", "multiselect_selection_distribution", "monivalintavastausten jakaumat"},
    {"registry", "distinct_project_distribution",
     "erillisten hankkeiden jakaumat rahoitusluokittain"},
}};

// This empty array is static so that list_member and chapters_of can return a reference that
// outlives the call when the member is missing.
const ordered_json EMPTY_LIST = ordered_json::array();

const ordered_json& list_member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return EMPTY_LIST;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : EMPTY_LIST;
}

// Non-string values, such as a numeric title, read as the empty string rather than being
// converted.
std::string text_member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const ordered_json* object_or_null(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

const ordered_json& chapters_of(const ordered_json& context) {
    const ordered_json* outline = object_or_null(context, "outline");
    return outline == nullptr ? EMPTY_LIST : list_member(*outline, "chapters");
}

ordered_json planning_texts(const ordered_json& context) {
    ordered_json out = ordered_json::array();
    const ordered_json* planning = object_or_null(context, "planning_documents");
    if (planning == nullptr) return out;
    // Produces one inner array per document, in document order; an excerpt without string text
    // contributes "" instead of being skipped, so positions still line up with the excerpts.
    for (const ordered_json& document : list_member(*planning, "documents")) {
        ordered_json texts = ordered_json::array();
        for (const ordered_json& excerpt : list_member(document, "excerpts"))
            texts.push_back(text_member(excerpt, "text"));
        out.push_back(std::move(texts));
    }
    return out;
}

// Distinct labels (sorted by code point, which UTF-8 byte order gives) of the
// record's computed entries that were fully calculated.
std::vector<std::string> completed_labels(const ordered_json& record) {
    std::set<std::string> labels;
    for (const ordered_json& entry : list_member(record, "computed")) {
        // An entry counts only with status "computed", a non-empty source_id and a known scope and
        // calculation pair; the set drops repeats, so two question response distributions give one
        // label.
        if (text_member(entry, "status") != "computed" || text_member(entry, "source_id").empty())
            continue;
        const std::string_view label =
            calculation_label(text_member(entry, "scope"), text_member(entry, "calculation"));
        if (!label.empty()) labels.emplace(label);
    }
    return {labels.begin(), labels.end()};
}

ordered_json completed_calculations(const ordered_json& context) {
    ordered_json out = ordered_json::array();
    for (const ordered_json& chapter : chapters_of(context)) {
        // analysis and table_update are read separately, so a chapter with completed calculations
        // in both yields two items with the same topic.
        for (const char* key : {"analysis", "table_update"}) {
            const ordered_json* record = object_or_null(chapter, key);
            if (record == nullptr) continue;
            const std::vector<std::string> labels = completed_labels(*record);
            if (labels.empty()) continue;
            ordered_json item = ordered_json::object();
            item["topic"] = text_member(chapter, "title");
            item["methods"] = labels;
            out.push_back(std::move(item));
        }
    }
    return out;
}

ordered_json without_members(const ordered_json& record, std::initializer_list<const char*> keys) {
    // Works on a copy; callers pass only records that object_or_null found to be objects, so
    // erasing by key is valid.
    ordered_json out = record;
    for (const char* key : keys) out.erase(key);
    return out;
}

}  // namespace

std::string_view material_label(std::string_view method) {
    for (const auto& [code, label] : MATERIAL_LABELS) {
        if (code == method) return label;
    }
    return {};
}

std::string_view calculation_label(std::string_view scope, std::string_view calculation) {
    for (const CalculationLabel& entry : CALCULATION_LABELS) {
        if (entry.scope == scope && entry.calculation == calculation) return entry.label;
    }
    return {};
}

ordered_json methods_writing_context(const ordered_json& context) {
    ordered_json groups = ordered_json::array();
    for (const ordered_json& chapter : chapters_of(context)) {
        const ordered_json* analysis = object_or_null(chapter, "analysis");
        if (analysis == nullptr) continue;
        // Each method in a chapter's analysis adds one use to its material's group, and groups
        // appear in the order their first method is met. Unknown or non-string codes are skipped,
        // and a chapter listing "survey" twice adds two uses.
        for (const ordered_json& method : list_member(*analysis, "methods")) {
            if (!method.is_string()) continue;
            const std::string_view label = material_label(method.get_ref<const std::string&>());
            if (label.empty()) continue;
            auto group = std::find_if(groups.begin(), groups.end(), [&](const ordered_json& g) {
                return g["material"] == label;
            });
            if (group == groups.end()) {
                ordered_json fresh = ordered_json::object();
                fresh["material"] = label;
                fresh["uses"] = ordered_json::array();
                groups.push_back(std::move(fresh));
                // push_back may reallocate, so the iterator is taken afresh from the end instead
                // of being kept from the search.
                group = groups.end() - 1;
            }
            ordered_json use = ordered_json::object();
            use["topic"] = text_member(chapter, "title");
            use["questions"] = list_member(*analysis, "questions");
            (*group)["uses"].push_back(std::move(use));
        }
    }
    ordered_json out = ordered_json::object();
    out["purpose"] = "methods";
    out["material_groups"] = std::move(groups);
    ordered_json completed = completed_calculations(context);
    // completed_calculations appears only when something was computed, while planning_texts is
    // always present, possibly empty.
    if (!completed.empty()) out["completed_calculations"] = std::move(completed);
    out["planning_texts"] = planning_texts(context);
    return out;
}

ordered_json introduction_writing_context(const ordered_json& context) {
    const std::string purpose = text_member(context, "purpose");
    // A missing or non-string purpose reads as "" and falls through to the whole-context branch.
    if (purpose == "methods") return methods_writing_context(context);
    if (purpose == "background") {
        ordered_json chapters = ordered_json::array();
        for (const ordered_json& chapter : chapters_of(context)) {
            ordered_json item = ordered_json::object();
            for (const char* key :
                 {"id", "title", "level", "role", "questions", "criteria", "has_text"}) {
                // All seven keys are always present in the item; a missing key, or a chapter that
                // is not an object, gives null.
                const auto it = chapter.is_object() ? chapter.find(key) : chapter.end();
                item[key] =
                    chapter.is_object() && it != chapter.end() ? *it : ordered_json(nullptr);
            }
            const ordered_json* analysis = object_or_null(chapter, "analysis");
            if (analysis == nullptr) {
                item["analysis"] = nullptr;
            } else {
                // Only the saved questions and criteria survive, so the analysis's methods,
                // sources and computed entries stay out of the background input.
                ordered_json saved = ordered_json::object();
                saved["questions"] = list_member(*analysis, "questions");
                saved["criteria"] = list_member(*analysis, "criteria");
                item["analysis"] = std::move(saved);
            }
            chapters.push_back(std::move(item));
        }
        ordered_json out = ordered_json::object();
        out["purpose"] = "background";
        out["outline"] = ordered_json::object();
        out["outline"]["chapters"] = std::move(chapters);
        out["planning_texts"] = planning_texts(context);
        return out;
    }
    // Overview and assignment: the whole context without what the writer must not see.
    ordered_json out = context.is_object() ? context : ordered_json::object();
    // An absent or non-object outline becomes one with an empty chapter list, while an outline
    // whose chapters member is not an array is kept untouched.
    if (object_or_null(out, "outline") == nullptr) {
        out["outline"] = ordered_json::object();
        out["outline"]["chapters"] = ordered_json::array();
    } else if (out["outline"].contains("chapters") && out["outline"]["chapters"].is_array()) {
        for (ordered_json& chapter : out["outline"]["chapters"]) {
            for (const char* key : {"analysis", "table_update"}) {
                if (object_or_null(chapter, key) != nullptr)
                    chapter[key] = without_members(chapter[key], {"sources", "computed"});
            }
        }
    }
    if (object_or_null(out, "planning_documents") != nullptr)
        out["planning_documents"].erase("candidates");
    // Reads the original context, because the copy has already lost its computed entries and would
    // give an empty result.
    ordered_json completed = completed_calculations(context);
    if (!completed.empty()) out["completed_calculations"] = std::move(completed);
    return out;
}

}  // namespace veltrani::introduction
