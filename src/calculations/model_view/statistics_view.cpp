#include "calculations/model_view/statistics_view.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calculations/model_view/question_scope.h"
#include "calculations/model_view/result_facts.h"
#include "calculations/model_view/scope_words.h"
#include "calculations/percentages.h"
#include "calculations/survey_questions.h"
#include "calculations/survey_scales.h"
#include "common/text.h"

namespace veltrani::calculations {

using common::ordered_json;

namespace {

constexpr std::size_t SCALE_LEVELS = 5;

bool is_policy_field(std::string_view field) {
    return std::find(POLICY_FIELDS.begin(), POLICY_FIELDS.end(), field) != POLICY_FIELDS.end();
}

// A JSON integer (booleans are not), as a signed value when it fits.
std::optional<std::int64_t> integer_of(const ordered_json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The first code point of `text` from byte `at`, or U+FFFF past the end.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
    if (at >= text.size()) {
        length = 0;
        return U'\uFFFF';
    }
    char32_t cp = 0;
    length = common::decode_utf8_at(text, at, cp);
    if (length == 0) {
        length = 1;
        return U'\uFFFD';
    }
    return cp;
}

// "N" followed by white space or the end.
bool begins_with_level(std::string_view label, char digit) {
    if (label.empty() || label[0] != digit) return false;
    std::size_t length = 0;
    const char32_t next = code_point_at(label, 1, length);
    return length == 0 || common::is_space(next);
}

// A level that names its meaning: a digit, white space, then a non-space.
bool carries_wording(std::string_view label) {
    std::size_t at = 1;  // after the digit checked by begins_with_level
    std::size_t length = 0;
    bool spaced = false;
    for (;;) {
        const char32_t cp = code_point_at(label, at, length);
        if (length == 0) return false;
        if (!common::is_space(cp)) return spaced;
        spaced = true;
        at += length;
    }
}

std::string key_of(const ordered_json& id) { return common::compact_dump(id); }

struct ScopeHints {
    std::unordered_set<std::string> selected;
    std::unordered_set<std::string> matched;
    std::unordered_set<std::string> prioritized;
    std::unordered_set<std::string> requested;
    bool all_results = false;
};

const ordered_json& list_member(const ordered_json& record, std::string_view key) {
    static const ordered_json EMPTY = ordered_json::array();
    const ordered_json& value = member_or_null(record, key);
    return value.is_array() ? value : EMPTY;
}

ScopeHints gather(const ordered_json& scopes) {
    ScopeHints hints;
    if (!scopes.is_array()) return hints;
    for (const ordered_json& scope : scopes) {
        const std::string* mode = text_of(scope, "mode");
        if (mode == nullptr || !is_restricted_mode(*mode)) hints.all_results = true;
        for (const auto& id : list_member(scope, "selected_calculation_ids"))
            hints.selected.insert(key_of(id));
        for (const auto& id : list_member(scope, "matched_result_ids"))
            hints.matched.insert(key_of(id));
        for (const auto& id : list_member(scope, "prioritized_calculation_ids"))
            hints.prioritized.insert(key_of(id));
        for (const auto& code : list_member(scope, "requested_codes")) {
            if (code.is_string()) hints.requested.insert(code.get<std::string>());
        }
    }
    return hints;
}

// A computed result's view, built from the allow-list.
ordered_json computed_view(const ordered_json& result, const ordered_json& envelope_policies) {
    const ordered_json* policy = nullptr;
    if (const std::string* ref = text_of(result, "policy_ref")) {
        const ordered_json& entry = member_or_null(envelope_policies, *ref);
        if (entry.is_object()) policy = &entry;
    }
    ordered_json view = ordered_json::object();
    for (std::string_view field : VIEW_FIELDS) {
        const auto it = result.find(field);
        if (it != result.end()) {
            view[std::string(field)] = *it;
        } else if (policy != nullptr && is_policy_field(field)) {
            const auto from_policy = policy->find(field);
            if (from_policy != policy->end()) view[std::string(field)] = *from_policy;
        }
    }
    if (const auto wording = trusted_question_text(result)) view["question_text"] = *wording;
    ordered_json groups = likert_category_groups(result);
    if (!groups.empty()) view["category_groups"] = std::move(groups);
    return view;
}

ordered_json short_view(const ordered_json& result) {
    ordered_json view = ordered_json::object();
    for (std::string_view field : SHORT_FIELDS) {
        const auto it = result.find(field);
        if (it != result.end()) view[std::string(field)] = *it;
    }
    return view;
}

struct View {
    ordered_json record;
    bool computed = false;
    bool prioritized = false;
};

ordered_json analysis_focus(const ordered_json& scopes, const std::vector<View>& views) {
    ordered_json focus = ordered_json::array();
    if (!scopes.is_array()) return focus;
    for (const ordered_json& scope : scopes) {
        std::unordered_set<std::string> hinted;
        for (const auto& id : list_member(scope, "prioritized_calculation_ids"))
            hinted.insert(key_of(id));
        const std::string* mode = text_of(scope, "mode");
        if (mode != nullptr && is_restricted_mode(*mode)) {
            for (const auto& id : list_member(scope, "selected_calculation_ids"))
                hinted.insert(key_of(id));
        }
        if (hinted.empty()) continue;
        std::unordered_map<std::string, const ordered_json*> match_of;
        for (const auto& match : list_member(scope, "matches")) {
            if (match.is_object())
                match_of.try_emplace(key_of(member_or_null(match, "result_id")), &match);
        }
        ordered_json candidates = ordered_json::array();
        for (const View& view : views) {
            if (!view.computed || !view.record.contains("question_text")) continue;
            const std::string id = key_of(view.record["id"]);
            if (hinted.count(id) == 0) continue;
            const auto found = match_of.find(id);
            const ordered_json* match = found == match_of.end() ? nullptr : found->second;
            ordered_json candidate = ordered_json::object();
            candidate["id"] = view.record["id"];
            candidate["question_text"] = view.record["question_text"];
            candidate["calculation"] = member_or_null(view.record, "calculation");
            const std::string* kind = scale_kind(view.record);
            candidate["scale_kind"] = kind ? ordered_json(*kind) : ordered_json();
            candidate["matched_target"] =
                match ? member_or_null(*match, "matched_target") : ordered_json();
            candidate["basis"] =
                match ? member_or_null(*match, "basis") : member_or_null(scope, "mode");
            candidates.push_back(std::move(candidate));
        }
        if (!candidates.empty()) {
            focus.push_back({{"question_id", member_or_null(scope, "question_id")},
                             {"candidates", candidates}});
        }
    }
    return focus;
}

// Computed views with the same policy texts share them under "P1", "P2",
// ... when at least two have them; a policy of one view stays on it.
ordered_json factor_policies(std::vector<View>& views) {
    struct Shared {
        ordered_json fields;
        std::vector<std::size_t> members;
    };
    std::vector<Shared> policies;
    std::unordered_map<std::string, std::size_t> by_text;
    for (std::size_t v = 0; v < views.size(); ++v) {
        if (!views[v].computed) continue;
        ordered_json fields = ordered_json::object();
        for (std::string_view field : POLICY_FIELDS) {
            const auto it = views[v].record.find(field);
            if (it != views[v].record.end()) fields[std::string(field)] = *it;
        }
        if (fields.empty()) continue;
        const auto [it, fresh] =
            by_text.try_emplace(common::canonical_dump(fields), policies.size());
        if (fresh) policies.push_back({std::move(fields), {}});
        policies[it->second].members.push_back(v);
    }
    ordered_json out = ordered_json::object();
    std::size_t number = 0;
    for (Shared& policy : policies) {
        if (policy.members.size() < 2) continue;
        const std::string key = "P" + std::to_string(++number);
        for (std::size_t v : policy.members) {
            ordered_json& record = views[v].record;
            for (auto it = policy.fields.begin(); it != policy.fields.end(); ++it)
                record.erase(it.key());
            record["policy_ref"] = key;
        }
        out[key] = std::move(policy.fields);
    }
    return out;
}

}  // namespace

ordered_json likert_category_groups(const ordered_json& result) {
    ordered_json groups = ordered_json::array();
    if (!text_is(result, "status", "computed")) return groups;
    const ordered_json& scale = member_or_null(result, "response_scale");
    if (!text_is(scale, "kind", "likert") || !text_is(result, "category_scheme", SCHEME))
        return groups;
    const auto denominator = integer_of(member_or_null(result, "denominator"));
    if (!denominator || *denominator <= 0) return groups;
    const ordered_json& ordered = member_or_null(scale, "ordered_categories");
    if (!ordered.is_array() || ordered.size() < SCALE_LEVELS) return groups;
    for (const auto& category : ordered) {
        if (!category.is_string()) return groups;
    }
    for (std::size_t level = 0; level < SCALE_LEVELS; ++level) {
        if (!begins_with_level(ordered[level].get_ref<const std::string&>(),
                               static_cast<char>('1' + level)))
            return groups;
    }

    const ordered_json& distribution = member_or_null(result, "distribution");
    if (!distribution.is_array()) return groups;
    std::unordered_map<std::string, std::int64_t> count_of;
    std::int64_t total = 0;
    for (const auto& item : distribution) {
        const std::string* category = text_of(item, "category");
        const auto count = integer_of(member_or_null(item, "count"));
        if (category == nullptr || !count || *count < 0 || *count > *denominator) return groups;
        if (std::find(ordered.begin(), ordered.end(), *category) == ordered.end()) return groups;
        if (!count_of.emplace(*category, *count).second) return groups;  // categories distinct
        total += *count;  // each count is at most the denominator: no overflow
        if (total > *denominator) return groups;
    }
    if (total != *denominator) return groups;

    for (const auto& [low, high] : {std::pair<std::size_t, std::size_t>{0, 1}, {3, 4}}) {
        const std::string& first = ordered[low].get_ref<const std::string&>();
        const std::string& second = ordered[high].get_ref<const std::string&>();
        if (!carries_wording(first) || !carries_wording(second)) continue;
        const auto a = count_of.find(first);
        const auto b = count_of.find(second);
        if (a == count_of.end() || b == count_of.end()) continue;
        const std::int64_t count = a->second + b->second;
        ordered_json group = ordered_json::object();
        group["categories"] = {first, second};
        group["count"] = count;
        group["denominator"] = *denominator;
        group["percentage"] = percentage(count, *denominator);
        groups.push_back(std::move(group));
    }
    return groups;
}

ordered_json model_statistics(const ordered_json& envelope, const ordered_json& question_scopes) {
    const ScopeHints hints = gather(question_scopes);
    const ordered_json& envelope_policies = member_or_null(envelope, "policies");
    std::vector<View> views;
    const ordered_json& results = member_or_null(envelope, "results");
    if (results.is_array()) {
        for (const ordered_json& result : results) {
            if (!result.is_object()) continue;
            const std::string id = key_of(member_or_null(result, "id"));
            if (is_computed(result)) {
                if (hints.selected.count(id) == 0) continue;
                views.push_back({computed_view(result, envelope_policies), true,
                                 hints.prioritized.count(id) != 0});
                continue;
            }
            bool shown = hints.all_results || hints.matched.count(id) != 0;
            if (!shown) {
                if (const std::string* question = text_of(result, "question")) {
                    const auto code = whole_question_code(*question);
                    shown = code && hints.requested.count(*code) != 0;
                }
            }
            if (shown)
                views.push_back({short_view(result), false, hints.prioritized.count(id) != 0});
        }
    }
    std::stable_partition(views.begin(), views.end(),
                          [](const View& view) { return view.prioritized; });

    ordered_json focus = analysis_focus(question_scopes, views);
    ordered_json policies = factor_policies(views);

    ordered_json out = ordered_json::object();
    out["version"] = member_or_null(envelope, "version");
    out["status"] = member_or_null(envelope, "status");
    ordered_json list = ordered_json::array();
    for (View& view : views) list.push_back(std::move(view.record));
    out["results"] = std::move(list);
    out["tables"] = ordered_json::array();
    if (!focus.empty()) out["analysis_focus"] = std::move(focus);
    if (!policies.empty()) out["policies"] = std::move(policies);
    return out;
}

}  // namespace veltrani::calculations
