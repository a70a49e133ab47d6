/*
 * Builds a reduced copy of a calculation envelope for the given question scopes. ResultsById
 * indexes the results by id, and gather turns each scope's id lists into per-result flags in
 * ScopeHints. model_statistics then walks the results once. Each selected computed result becomes
 * a View whose fields ViewSlots locates and whose missing policy fields come from the envelope's
 * policies. Other shown results become short records. Views are stably reordered with prioritized
 * ones first. analysis_focus then reads pointers the views hold into the envelope, and
 * factor_policies groups equal policy keys. Only after both does computed_record copy fields, so
 * the envelope must stay alive and unchanged for the whole call.
 */
#include "calculations/model_view/statistics_view.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calculations/model_view/json_measure.h"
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

// Only the first five entries of ordered_categories are checked for the leading digits 1 to 5, and
// the groups use positions 0–1 and 3–4. A scale may list more entries, but each of them must still
// be a string.
constexpr std::size_t SCALE_LEVELS = 5;

// Linear search over the ten policy names; it is called once per field per view, so the list stays
// short.
bool is_policy_field(std::string_view field) {
    return std::find(POLICY_FIELDS.begin(), POLICY_FIELDS.end(), field) != POLICY_FIELDS.end();
}

// A JSON integer (booleans are not), as a signed value when it fits.
std::optional<std::int64_t> integer_of(const ordered_json& value) {
    // An unsigned value above INT64_MAX gives nullopt instead of wrapping to a negative count.
    // Floating-point values and non-numbers fail both checks.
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
    // A length of 0 is how callers learn the text has ended; the U+FFFF returned with it is only a
    // filler they never look at.
    if (at >= text.size()) {
        length = 0;
        return U'\uFFFF';
    }
    char32_t cp = 0;
    length = common::decode_utf8_at(text, at, cp);
    // A byte sequence that does not decode counts as one byte of U+FFFD, so a scan always moves
    // forward.
    if (length == 0) {
        length = 1;
        return U'\uFFFD';
    }
    return cp;
}

// "N" followed by white space or the end.
bool begins_with_level(std::string_view label, char digit) {
    // Only the first byte is compared. "1 Agree" and "1" match digit '1'; "10" and "1." do not,
    // because '0' and '.' are not white space.
    if (label.empty() || label[0] != digit) return false;
    std::size_t length = 0;
    const char32_t next = code_point_at(label, 1, length);
    return length == 0 || common::is_space(next);
}

// A level that names its meaning: a digit, white space, then a non-space.
bool carries_wording(std::string_view label) {
    // "1 Never" gives true. "1" and "1   " give false because the text ends before a non-space.
    // "1x" gives false because a non-space comes while spaced is still false.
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

// The envelope's results by id, so that the ids a scope lists mark results
// directly: text ids by view into the records, anything else (a null id of a
// rejected result) by its JSON text; results with equal ids are chained.
class ResultsById {
  public:
    // Ends each chain in next_ and marks a Chain that has no member yet.
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    explicit ResultsById(const ordered_json& results) {
        // A non-array leaves next_ empty, so size() is 0 and every lookup finds nothing.
        if (!results.is_array()) return;
        next_.assign(results.size(), NONE);
        for (std::size_t r = 0; r < results.size(); ++r) {
            // A non-object entry keeps NONE in next_ and joins no chain, but it still counts in
            // size().
            if (!results[r].is_object()) continue;
            const ordered_json& id = member_or_null(results[r], "id");
            // Text keys are views into the result records, so the index is valid only while
            // `results` lives. Non-text ids are keyed by their compact JSON, so all null ids share
            // one chain.
            Chain& chain = id.is_string() ? texts_[id.get_ref<const std::string&>()]
                                          : others_[common::compact_dump(id)];
            // Chains append in envelope order. If results 0 and 3 both have id "a", then first=0,
            // next_[0]=3 and last=3, and each("a") visits 0 and then 3.
            if (chain.first == NONE) {
                chain.first = r;
            } else {
                next_[chain.last] = r;
            }
            chain.last = r;
        }
    }
    // The number of entries in the results array, including non-objects; it sizes every per-result
    // vector.
    std::size_t size() const { return next_.size(); }
    // Calls `f` with the position of every result whose id is `id`.
    template <class F>
    void each(const ordered_json& id, F&& f) const {
        for (std::size_t r = first(id); r != NONE; r = next_[r]) f(r);
    }
    template <class F>
    void each_text(std::string_view id, F&& f) const {
        const auto found = texts_.find(id);
        if (found == texts_.end()) return;
        for (std::size_t r = found->second.first; r != NONE; r = next_[r]) f(r);
    }
    // `marks` must hold size() entries. An id that names no result marks nothing.
    void mark(const ordered_json& id, std::vector<char>& marks) const {
        each(id, [&](std::size_t r) { marks[r] = 1; });
    }

  private:
    struct Chain {
        std::size_t first = NONE;
        std::size_t last = NONE;
    };
    std::size_t first(const ordered_json& id) const {
        if (id.is_string()) {
            const auto found = texts_.find(id.get_ref<const std::string&>());
            return found == texts_.end() ? NONE : found->second.first;
        }
        // Skips dumping the id when no result had a non-text id.
        if (others_.empty()) return NONE;
        const auto found = others_.find(common::compact_dump(id));
        return found == others_.end() ? NONE : found->second.first;
    }
    std::unordered_map<std::string_view, Chain> texts_;
    std::unordered_map<std::string, Chain> others_;
    std::vector<std::size_t> next_;
};

// Flags per result position, combined over all scopes: a result marked by any scope stays marked.
struct ScopeHints {
    explicit ScopeHints(std::size_t results)
        : selected(results), matched(results), prioritized(results) {}
    std::vector<char> selected;  // by result position
    std::vector<char> matched;
    std::vector<char> prioritized;
    std::unordered_set<std::string> requested;
    // Set when any scope lacks a text mode or has a mode that is not restricted; every
    // non-computed result is then shown.
    bool all_results = false;
};

// A missing or non-array member yields a static empty array, so callers can loop over it without
// checks and the reference stays valid after return.
const ordered_json& list_member(const ordered_json& record, std::string_view key) {
    static const ordered_json EMPTY = ordered_json::array();
    const ordered_json& value = member_or_null(record, key);
    return value.is_array() ? value : EMPTY;
}

void gather(const ordered_json& scopes, const ResultsById& by_id, ScopeHints& hints) {
    if (!scopes.is_array()) return;
    for (const ordered_json& scope : scopes) {
        const std::string* mode = text_of(scope, "mode");
        // A scope without a text mode counts as unrestricted.
        if (mode == nullptr || !is_restricted_mode(*mode)) hints.all_results = true;
        for (const auto& id : list_member(scope, "selected_calculation_ids"))
            by_id.mark(id, hints.selected);
        for (const auto& id : list_member(scope, "matched_result_ids"))
            by_id.mark(id, hints.matched);
        for (const auto& id : list_member(scope, "prioritized_calculation_ids"))
            by_id.mark(id, hints.prioritized);
        for (const auto& code : list_member(scope, "requested_codes")) {
            if (code.is_string()) hints.requested.insert(code.get<std::string>());
        }
    }
}

// Returns a pointer into the record, or null when the key is absent. This keeps an absent member
// apart from a member whose value is JSON null.
const ordered_json* slot_or_null(const ordered_json& record, std::string_view key) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// Where each allowed field goes in a view, looked up once per member: the
// fields grouped by length, so that a key is compared only with the few
// fields of its own length (records have dozens of members, views thousands).
class ViewSlots {
  public:
    // Buckets the positions of VIEW_FIELDS by name length, so find compares a key only with names
    // of its own length.
    ViewSlots() {
        for (std::size_t i = 0; i < VIEW_FIELDS.size(); ++i)
            by_length_[VIEW_FIELDS[i].size()].push_back(i);
    }
    // The slot of `key`, or VIEW_FIELDS.size() when it is not allowed.
    std::size_t find(std::string_view key) const {
        // Keys of LONGEST characters or more cannot be a field, and this check also keeps the
        // index inside by_length_.
        if (key.size() >= by_length_.size()) return VIEW_FIELDS.size();
        for (std::size_t i : by_length_[key.size()]) {
            if (VIEW_FIELDS[i] == key) return i;
        }
        return VIEW_FIELDS.size();
    }

  private:
    static constexpr std::size_t LONGEST = 32;
    // Proves at compile time that every field length indexes by_length_ within bounds in the
    // constructor.
    static_assert([] {
        for (std::string_view field : VIEW_FIELDS) {
            if (field.size() >= LONGEST) return false;
        }
        return true;
    }());
    std::array<std::vector<std::size_t>, LONGEST> by_length_;
};

const ViewSlots& view_slots() {
    // A function-local static is built once on first use, and the language makes that first
    // construction happen only once even across threads.
    static const ViewSlots slots;
    return slots;
}

// A short view carries its finished record from the start. A computed view holds pointers into the
// envelope and gets its record from computed_record at the end.
struct View {
    ordered_json record;  // short views: their record; computed views: built last
    bool computed = false;
    bool prioritized = false;
    // Lets analysis_focus go from an envelope position to a view. Short views keep 0 here, but
    // they never have a wording, so it is never read for them.
    std::size_t result = 0;  // position of its result in the envelope
    // Computed views: the allowed fields found in the result (or its
    // envelope policy), copied only once the shared policies are known, so
    // that a policy shared by many views is copied once.
    std::array<const ordered_json*, VIEW_FIELDS.size()> slot{};
    // Moved into the record by computed_record.
    ordered_json category_groups;
    std::string policy_key;  // the policy texts, for sharing; empty when none
    // Set by factor_policies only when at least one other view has the same policy key.
    std::string policy_ref;  // the shared policy, once factored
    // For the focus list, in the result the view was made from (computed
    // views with a verified wording only).
    const ordered_json* id = nullptr;
    const ordered_json* calculation = nullptr;
    const std::string* scale_kind = nullptr;
    std::optional<std::string> wording_text;
    // Points into wording_text. model_statistics sets it only after the views stop moving, because
    // moving a View would leave it pointing at the moved-from optional.
    const std::string* wording = nullptr;
};

// A computed result's view: its allowed fields found in one pass over the
// result's members, its policy key, wording and category groups.
View computed_view(const ordered_json& result, const ordered_json& envelope_policies) {
    View view;
    view.computed = true;
    auto& slot = view.slot;
    const auto& slots = view_slots();
    // Each member of the result is looked up once. Members whose names are not allowed are dropped
    // here.
    for (auto it = result.begin(); it != result.end(); ++it) {
        const std::size_t found = slots.find(it.key());
        if (found < slot.size()) slot[found] = &it.value();
    }
    // Fills only policy fields that the result itself lacks from envelope_policies[policy_ref], so
    // the result's own value wins. A missing or non-object policy adds nothing, and non-policy
    // fields never come from it.
    if (const std::string* ref = text_of(result, "policy_ref")) {
        const ordered_json& policy = member_or_null(envelope_policies, *ref);
        if (policy.is_object()) {
            for (std::size_t i = 0; i < VIEW_FIELDS.size(); ++i) {
                if (slot[i] != nullptr || !is_policy_field(VIEW_FIELDS[i])) continue;
                const auto it = policy.find(VIEW_FIELDS[i]);
                if (it != policy.end()) slot[i] = &*it;
            }
        }
    }
    // A size hint for reserve: 24 bytes per field covers the number and prefixes. Non-text values
    // are counted only by that overhead.
    std::size_t key_size = 0;
    for (std::size_t i = 0; i < VIEW_FIELDS.size(); ++i) {
        if (slot[i] != nullptr && is_policy_field(VIEW_FIELDS[i]))
            key_size +=
                24 + (slot[i]->is_string() ? slot[i]->get_ref<const std::string&>().size() : 0);
    }
    view.policy_key.reserve(key_size);
    for (std::size_t i = 0; i < VIEW_FIELDS.size(); ++i) {
        if (slot[i] == nullptr || !is_policy_field(VIEW_FIELDS[i])) continue;
        // Field number and length-prefixed text: equal keys, equal policies.
        std::string& key = view.policy_key;
        const bool is_text = slot[i]->is_string();
        const std::string dumped = is_text ? std::string() : common::compact_dump(*slot[i]);
        const std::string& text = is_text ? slot[i]->get_ref<const std::string&>() : dumped;
        // For formula (field 13) with text "a/b" this appends "13:4:sa/b". The length counts the
        // type letter, so field boundaries cannot blur, and the string "1" and the number 1 give
        // different keys.
        key += std::to_string(i);
        key += ':';
        key += std::to_string(text.size() + 1);
        key += ':';
        key += is_text ? 's' : 'j';
        key += text;
    }
    // The wording may be absent. Only views that have one can become focus candidates.
    view.wording_text = trusted_question_text(result);
    // Empty unless every check in likert_category_groups passes.
    view.category_groups = likert_category_groups(result);
    return view;
}

// The record of a computed view: its fields in the allowed order (policy
// fields only when not shared), the wording, the category groups and the
// shared policy's name last.
ordered_json computed_record(View& view) {
    // Room for the allowed fields plus question_text, category_groups and policy_ref.
    ordered_json record = object_with_room(VIEW_FIELDS.size() + 3);
    const bool shared = !view.policy_ref.empty();
    for (std::size_t i = 0; i < VIEW_FIELDS.size(); ++i) {
        // Unshared views keep their policy fields inline; shared views drop them and name the
        // policy at the end instead.
        if (view.slot[i] == nullptr || (shared && is_policy_field(VIEW_FIELDS[i]))) continue;
        append_member(record, std::string(VIEW_FIELDS[i]), *view.slot[i]);
    }
    if (view.wording_text) append_member(record, "question_text", *view.wording_text);
    if (!view.category_groups.empty())
        append_member(record, "category_groups", std::move(view.category_groups));
    if (shared) append_member(record, "policy_ref", view.policy_ref);
    return record;
}

ordered_json short_view(const ordered_json& result) {
    // Copies only the SHORT_FIELDS members the result has, in SHORT_FIELDS order whatever the
    // result's own order.
    ordered_json view = object_with_room(SHORT_FIELDS.size());
    for (std::string_view field : SHORT_FIELDS) {
        const auto it = result.find(field);
        if (it != result.end()) append_member(view, std::string(field), *it);
    }
    return view;
}

ordered_json analysis_focus(const ordered_json& scopes, const std::vector<View>& views,
                            const ResultsById& by_id) {
    ordered_json focus = ordered_json::array();
    if (!scopes.is_array()) return focus;
    // The views that can be candidates (computed, with a verified wording),
    // by the position of their result, so that the envelope's id index
    // finds them.
    constexpr std::size_t NONE = ResultsById::NONE;
    std::vector<std::size_t> view_at(by_id.size(), NONE);
    for (std::size_t v = 0; v < views.size(); ++v) {
        if (views[v].wording != nullptr) view_at[views[v].result] = v;
    }
    std::vector<char> hinted(views.size());
    std::vector<const ordered_json*> match_of(views.size());
    for (const ordered_json& scope : scopes) {
        // Candidates are chosen per scope, so the flags from the previous scope are cleared.
        std::fill(hinted.begin(), hinted.end(), 0);
        bool any = false;
        const auto hint = [&](const ordered_json& id) {
            by_id.each(id, [&](std::size_t r) {
                if (view_at[r] == NONE) return;
                hinted[view_at[r]] = 1;
                any = true;
            });
        };
        // Prioritized ids always hint; selected ids hint only when the scope's mode is restricted.
        for (const auto& id : list_member(scope, "prioritized_calculation_ids")) hint(id);
        const std::string* mode = text_of(scope, "mode");
        if (mode != nullptr && is_restricted_mode(*mode)) {
            for (const auto& id : list_member(scope, "selected_calculation_ids")) hint(id);
        }
        // A scope that hints no candidate adds no item to the focus list.
        if (!any) continue;
        // The first match of each result id.
        std::fill(match_of.begin(), match_of.end(), nullptr);
        // Only the first match naming a result is kept; later matches for it and matches without a
        // text result_id are ignored.
        for (const auto& match : list_member(scope, "matches")) {
            const std::string* id = text_of(match, "result_id");
            if (id == nullptr) continue;
            by_id.each_text(*id, [&](std::size_t r) {
                const std::size_t v = view_at[r];
                if (v != NONE && match_of[v] == nullptr) match_of[v] = &match;
            });
        }
        ordered_json candidates = ordered_json::array();
        // Candidates follow view order, so prioritized views come first.
        for (std::size_t v = 0; v < views.size(); ++v) {
            if (!hinted[v]) continue;
            const View& view = views[v];
            const ordered_json* match = match_of[v];
            ordered_json candidate = object_with_room(6);
            append_member(candidate, "id", *view.id);
            append_member(candidate, "question_text", *view.wording);
            append_member(candidate, "calculation",
                          view.calculation ? *view.calculation : ordered_json());
            append_member(candidate, "scale_kind",
                          view.scale_kind ? ordered_json(*view.scale_kind) : ordered_json());
            append_member(candidate, "matched_target",
                          match ? member_or_null(*match, "matched_target") : ordered_json());
            // Without a match, the basis falls back to the scope's mode.
            append_member(candidate, "basis",
                          match ? member_or_null(*match, "basis") : member_or_null(scope, "mode"));
            candidates.push_back(std::move(candidate));
        }
        if (!candidates.empty()) {
            ordered_json item = object_with_room(2);
            append_member(item, "question_id", member_or_null(scope, "question_id"));
            append_member(item, "candidates", std::move(candidates));
            focus.push_back(std::move(item));
        }
    }
    return focus;
}

// Computed views with the same policy texts share them under "P1", "P2",
// ... when at least two have them; a policy of one view stays on it.
ordered_json factor_policies(std::vector<View>& views) {
    // Groups are numbered in the order their keys first appear among the views. With keys K, L, K,
    // M, M, K becomes P1, L stays inline because it has one view, and M becomes P2.
    std::vector<std::vector<std::size_t>> groups;
    // Keys view into the views' policy_key strings; the views vector must not be resized while
    // this map is in use.
    std::unordered_map<std::string_view, std::size_t> by_key;
    for (std::size_t v = 0; v < views.size(); ++v) {
        if (!views[v].computed || views[v].policy_key.empty()) continue;
        const auto [it, fresh] = by_key.try_emplace(views[v].policy_key, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(v);
    }
    ordered_json out = ordered_json::object();
    std::size_t number = 0;
    for (const auto& members : groups) {
        if (members.size() < 2) continue;
        const std::string key = "P" + std::to_string(++number);
        // Equal keys imply equal texts, so the first member's fields stand for the whole group.
        const View& first = views[members.front()];
        ordered_json fields = object_with_room(POLICY_FIELDS.size());
        for (std::size_t i = 0; i < VIEW_FIELDS.size(); ++i) {
            if (first.slot[i] != nullptr && is_policy_field(VIEW_FIELDS[i]))
                append_member(fields, std::string(VIEW_FIELDS[i]), *first.slot[i]);
        }
        for (std::size_t m : members) views[m].policy_ref = key;
        append_member(out, key, std::move(fields));
    }
    return out;
}

}  // namespace

// Every failed check returns the empty array, so groups come only from a scale that passes all of
// them.
ordered_json likert_category_groups(const ordered_json& result) {
    ordered_json groups = ordered_json::array();
    if (!text_is(result, "status", "computed")) return groups;
    const ordered_json& scale = member_or_null(result, "response_scale");
    if (!text_is(scale, "kind", "likert") || !text_is(result, "category_scheme", SCHEME))
        return groups;
    const auto denominator = integer_of(member_or_null(result, "denominator"));
    // Refuses zero or negative denominators, which also meets the positive-denominator
    // precondition of percentage.
    if (!denominator || *denominator <= 0) return groups;
    const ordered_json& ordered = member_or_null(scale, "ordered_categories");
    if (!ordered.is_array() || ordered.size() < SCALE_LEVELS) return groups;
    for (const auto& category : ordered) {
        // Every category must be a string, even past the fifth, because is_level reads all of them
        // as text.
        if (!category.is_string()) return groups;
    }
    // Level i must begin with digit i+1 followed by white space or the end: "1 …" through "5 …".
    for (std::size_t level = 0; level < SCALE_LEVELS; ++level) {
        if (!begins_with_level(ordered[level].get_ref<const std::string&>(),
                               static_cast<char>('1' + level)))
            return groups;
    }

    const ordered_json& distribution = member_or_null(result, "distribution");
    if (!distribution.is_array()) return groups;
    // Keys view into the result, which outlives this call.
    std::unordered_map<std::string_view, std::int64_t> count_of;
    const auto is_level = [&ordered](const std::string& category) {
        for (const auto& level : ordered) {
            if (level.get_ref<const std::string&>() == category) return true;
        }
        return false;
    };
    std::int64_t total = 0;
    for (const auto& item : distribution) {
        const std::string* category = text_of(item, "category");
        const auto count = integer_of(member_or_null(item, "count"));
        // A negative count, or one above the denominator, refuses the whole scale.
        if (category == nullptr || !count || *count < 0 || *count > *denominator) return groups;
        if (!is_level(*category)) return groups;
        // A category listed twice refuses the whole scale.
        if (!count_of.emplace(*category, *count).second) return groups;  // categories distinct
        total += *count;  // each count is at most the denominator: no overflow
        if (total > *denominator) return groups;
    }
    // Counts must add up exactly to the denominator. A level may be missing from the distribution
    // as long as the sum still matches.
    if (total != *denominator) return groups;

    // Pairs positions 0–1 and 3–4, that is levels 1–2 and 4–5; level 3 is never grouped.
    for (const auto& [low, high] : {std::pair<std::size_t, std::size_t>{0, 1}, {3, 4}}) {
        const std::string& first = ordered[low].get_ref<const std::string&>();
        const std::string& second = ordered[high].get_ref<const std::string&>();
        if (!carries_wording(first) || !carries_wording(second)) continue;
        const auto a = count_of.find(first);
        const auto b = count_of.find(second);
        // A pair is skipped when either level has no published count. With denominator 40 and
        // counts 6 and 10 at levels 1 and 2, the group has count 16 and percentage 40.
        if (a == count_of.end() || b == count_of.end()) continue;
        const std::int64_t count = a->second + b->second;
        ordered_json group = object_with_room(4);
        group["categories"] = {first, second};
        group["count"] = count;
        group["denominator"] = *denominator;
        group["percentage"] = percentage(count, *denominator);
        groups.push_back(std::move(group));
    }
    return groups;
}

ordered_json model_statistics(const ordered_json& envelope, const ordered_json& question_scopes) {
    const ordered_json& envelope_policies = member_or_null(envelope, "policies");
    const ordered_json& results = member_or_null(envelope, "results");
    // The id index, the hint flags and the loop below all use positions in this same results
    // array.
    const ResultsById by_id(results);
    ScopeHints hints(by_id.size());
    gather(question_scopes, by_id, hints);
    std::vector<View> views;
    if (results.is_array()) {
        views.reserve(results.size());
        for (std::size_t r = 0; r < results.size(); ++r) {
            const ordered_json& result = results[r];
            if (!result.is_object()) continue;
            const ordered_json& id = member_or_null(result, "id");
            // A computed result appears only if some scope selected its id.
            if (is_computed(result)) {
                if (!hints.selected[r]) continue;
                views.push_back(computed_view(result, envelope_policies));
                View& view = views.back();
                view.result = r;
                view.prioritized = hints.prioritized[r] != 0;
                view.id = &id;
                view.calculation = slot_or_null(result, "calculation");
                view.scale_kind = scale_kind(result);
                continue;
            }
            // A non-computed result is shown when any scope is unrestricted, when a scope matched
            // it, or when the whole-question code of its question was requested.
            bool shown = hints.all_results || hints.matched[r];
            if (!shown) {
                if (const std::string* question = text_of(result, "question")) {
                    const auto code = whole_question_code(*question);
                    shown = code && hints.requested.count(*code) != 0;
                }
            }
            if (shown) views.push_back({short_view(result), false, hints.prioritized[r] != 0, {}});
        }
    }
    // Keeps envelope order within the prioritized views and within the rest.
    std::stable_partition(views.begin(), views.end(),
                          [](const View& view) { return view.prioritized; });
    for (View& view : views) {
        if (view.wording_text) view.wording = &*view.wording_text;
    }

    // Both steps must come before computed_record: focus reads the slots, and the records need
    // each policy_ref and move the category groups away.
    ordered_json focus = analysis_focus(question_scopes, views, by_id);
    ordered_json policies = factor_policies(views);
    for (View& view : views) {
        if (view.computed) view.record = computed_record(view);
    }

    ordered_json out = object_with_room(6);
    append_member(out, "version", member_or_null(envelope, "version"));
    append_member(out, "status", member_or_null(envelope, "status"));
    ordered_json list = ordered_json::array();
    list.get_ref<ordered_json::array_t&>().reserve(views.size());
    for (View& view : views) list.push_back(std::move(view.record));
    append_member(out, "results", std::move(list));
    // Always an empty array; tables never reach this view.
    append_member(out, "tables", ordered_json::array());
    // Optional members are left out when they are empty.
    if (!focus.empty()) append_member(out, "analysis_focus", std::move(focus));
    if (!policies.empty()) append_member(out, "policies", std::move(policies));
    return out;
}

}  // namespace veltrani::calculations
