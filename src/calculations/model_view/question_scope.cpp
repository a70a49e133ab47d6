/*
 * Builds the calculation scope for a question plan: for each planned question it decides which
 * computed results of the envelope the model may use, and records why. Scoper reads the envelope's
 * results once into tables that all questions share: Q-codes, word forms of wordings, survey
 * groups from export parts, and Likert statements. question_scope reads one item's text and
 * criteria and picks a mode from codes, code ranges and how results are labelled. It may match
 * wordings, multiselect groups and statements before selecting results. build_scope runs it over
 * the plan in order and unions the selected results across questions. Scoper holds pointers into
 * the envelope, so the envelope must outlive it.
 */
#include "calculations/model_view/question_scope.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calculations/model_view/json_measure.h"
#include "calculations/model_view/result_facts.h"
#include "calculations/model_view/scope_words.h"
#include "calculations/survey_questions.h"
#include "common/text.h"

namespace veltrani::calculations {

// Restricted modes narrow selection in question_scope to matched and registry results; every other
// mode selects all computed results.
bool is_restricted_mode(std::string_view mode) {
    return mode == MODE_EXPLICIT_CODES || mode == MODE_SOURCE_TEXT;
}

namespace {

using common::ordered_json;
using Ids = std::vector<std::uint32_t>;

// Values of the `basis` member of match records: phrase and overlap come from wording matches, the
// group pair from match_groups and the statement pair from match_statements.
constexpr std::string_view BASIS_PHRASE = "source_phrase";
constexpr std::string_view BASIS_OVERLAP = "source_word_overlap";
constexpr std::string_view BASIS_GROUP_QUESTION = "source_group_question";
constexpr std::string_view BASIS_GROUP_OPTION = "source_group_and_option";
constexpr std::string_view BASIS_STATEMENT = "source_statement_topics";
constexpr std::string_view BASIS_STATEMENT_GROUP = "source_statement_and_group_topics";

// The prefix is joined in match_groups with one of the two suffixes below, chosen by whether the
// group's question matched directly or through an option.
constexpr std::string_view GROUP_EXPLANATION_PREFIX = "Alkuperäisen kysymysotsikon";
constexpr std::string_view GROUP_DIRECT_EXPLANATION =
    " sanastovastaavuus; mukana koko kysymysryhmä.";
constexpr std::string_view GROUP_OPTION_EXPLANATION =
    " ja vaihtoehto-otsikon sanat esiintyvät samassa kohteessa; mukana koko kysymysryhmä.";
// Written as the `explanation` of every statement match record from match_statements.
constexpr std::string_view STATEMENT_EXPLANATION =
    "Väittämän aihe vastaa arviointikysymyksen tai kriteerin sanastoa. Ehdotus koskee tätä "
    "väittämää, ei muita saman ryhmän väittämiä.";

// Label matching needs at least two shared content words, and an overlap
// match at least three quarters of the label's: 4 * shared >= 3 * words.
constexpr std::size_t MIN_SHARED_WORDS = 2;

// phrase means the label's tokens occur contiguously in the target; overlap means enough content
// words are shared without that.
enum class Basis { none, phrase, overlap };

// Contiguous token-id subsequence test: text [5,7,9] contains [7,9] but not [9,7]. An empty phrase
// never matches.
bool contains_phrase(const Ids& text, const Ids& phrase) {
    if (phrase.empty() || phrase.size() > text.size()) return false;
    return std::search(text.begin(), text.end(), phrase.begin(), phrase.end()) != text.end();
}

// A label that can match at all: two content words, and no negation word
// unless negation is allowed.
bool can_match(const WordForms& label, bool allow_negation) {
    // A label with one content word can never match, so single-word wordings never scope a
    // question by text.
    return label.content.size() >= MIN_SHARED_WORDS && (allow_negation || !label.negative);
}

// One label against one target, for a label that can match.
Basis match_target(const WordForms& label, const WordForms& target) {
    // Digit runs must agree before any word counting, so labels that differ only by numbers stay
    // apart. Phrase is tested before overlap and wins. Example: a label with 4 content words
    // sharing 3 gives 12 >= 12, overlap; sharing 2 gives 8 < 12, none.
    if (!digits_agree(label.digits, target.digits)) return Basis::none;
    // A phrase match shares every content word of the label, so both
    // matches need at least two shared words.
    const std::size_t shared = shared_count(label.content, target.content);
    if (shared < MIN_SHARED_WORDS) return Basis::none;
    if (contains_phrase(target.tokens, label.tokens)) return Basis::phrase;
    if (4 * shared >= 3 * label.content.size()) return Basis::overlap;
    return Basis::none;
}

// The first target that gives any basis decides. A later target that would give a phrase match is
// not looked at once an earlier one gives overlap. Negative labels are refused unless
// allow_negation is set.
Basis label_match(const WordForms& label, const std::vector<WordForms>& targets,
                  bool allow_negation = false) {
    if (!can_match(label, allow_negation)) return Basis::none;
    for (const WordForms& target : targets) {
        const Basis basis = match_target(label, target);
        if (basis != Basis::none) return basis;
    }
    return Basis::none;
}

// Callers pass only phrase or overlap; they skip none before calling.
std::string_view basis_text(Basis basis) {
    return basis == Basis::phrase ? BASIS_PHRASE : BASIS_OVERLAP;
}

// Facts about one envelope result, gathered once in add_result. Pointers point into the envelope
// JSON. The int members are indices into forms_ or groups_, and -1 means absent.
struct ResultFacts {
    const ordered_json* record = nullptr;
    const ordered_json* id = nullptr;         // the `id` member, or a null value
    const ordered_json* source_id = nullptr;  // likewise `source_id` and `question`
    const ordered_json* question = nullptr;
    // From is_computed; only computed results can be selected or counted in total_results.
    bool computed = false;
    bool registry = false;
    std::optional<std::string> code;  // whole Q-code of `question`, upper case
    std::optional<std::string> wording;
    // Index in forms_ of the wording; -1 when the result has no wording.
    int label = -1;  // forms of the wording
    std::optional<ExportParts> parts;
    // stem_forms and label_forms are set only when export parts exist.
    int stem_forms = -1;
    int label_forms = -1;
    // Index into groups_, set only when export parts exist.
    int group = -1;
    bool multiselect = false;
    // True only for computed results with export parts, a distribution calculation and a likert
    // scale kind.
    bool likert_statement = false;
    // For statements: their content words and the stem's, less the generic
    // words, and the digit runs of both.
    Ids statement_words;
    Ids statement_stem_words;
    Ids statement_digits;
};

// One survey question group, keyed by the export parts' group_key. stem_forms comes from the first
// member added.
struct Group {
    // Indices into results_, in envelope order.
    std::vector<std::size_t> members;
    bool has_multiselect = false;
    int stem_forms = -1;
    Ids group_words;  // the stem's content words less the instruction words
};

// One match record while a question is scoped.
struct Match {
    // Index into results_ of the matched result.
    std::size_t result = 0;
    ordered_json record;
    // Only wording matches can be phrase; group and statement matches are false, which counts as a
    // non-phrase match in ambiguous().
    bool phrase = false;
};

// Not const in use, because word_forms interns new words into vocabulary_ while questions are
// scoped. forms_ only grows in add_result, so pointers into it taken during question_scope stay
// valid.
class Scoper {
  public:
    // All results are added first. The word sets that depend on the vocabulary and on every group
    // are built only afterwards: instruction words before group words, generic words before
    // statement words.
    explicit Scoper(const ordered_json& envelope) {
        const ordered_json& results = member_or_null(envelope, "results");
        if (results.is_array()) {
            // Most results bring one wording of their own.
            results_.reserve(results.size());
            // The forms table also holds stems and option labels, so it needs more room than one
            // entry per result. Indices rather than pointers are stored because it may reallocate
            // while results are added.
            forms_.reserve(results.size() + 16);
            forms_index_.reserve(results.size() + 16);
            for (const ordered_json& result : results) add_result(result);
        }
        instruction_words_ = content_words_of(INSTRUCTION_WORDS, vocabulary_);
        generic_words_ = content_words_of(GENERIC_WORDS, vocabulary_);
        for (Group& group : groups_) {
            // Group words are what option_supports requires the target to contain beside the
            // option's own words.
            group.group_words = set_difference(
                forms_[static_cast<std::size_t>(group.stem_forms)].content, instruction_words_);
        }
        for (ResultFacts& facts : results_) {
            if (!facts.likert_statement) continue;
            const WordForms& statement = forms_[static_cast<std::size_t>(facts.label_forms)];
            const WordForms& stem = forms_[static_cast<std::size_t>(facts.stem_forms)];
            facts.statement_words = set_difference(statement.content, generic_words_);
            facts.statement_stem_words = set_difference(stem.content, generic_words_);
            // std::set_union expects both digit lists sorted; the result is their merged sorted
            // union.
            std::set_union(stem.digits.begin(), stem.digits.end(), statement.digits.begin(),
                           statement.digits.end(), std::back_inserter(facts.statement_digits));
        }
        // Conjunctions cut targets into fragments in target_covered. They are sorted to match how
        // the other Ids sets are tested with set_contains.
        for (const char* word : {"ja", "sekä", "tai", "and", "or"})
            split_words_.push_back(vocabulary_.intern(word));
        std::sort(split_words_.begin(), split_words_.end());
    }

    const std::vector<ResultFacts>& results() const { return results_; }

    // Target 0 is the item text, or an empty string when there is none. Each criterion text
    // follows in order. selected_any collects selections across all questions of the plan and is
    // only ever set to true.
    ordered_json question_scope(const ordered_json& item, std::vector<bool>& selected_any) {
        std::vector<std::string> targets;
        const std::string* text = text_of(item, "text");
        targets.push_back(text ? *text : std::string());
        const ordered_json& criteria = member_or_null(item, "criteria");
        if (criteria.is_array()) {
            for (const ordered_json& criterion : criteria) {
                const std::string* criterion_text = text_of(criterion, "text");
                targets.push_back(criterion_text ? *criterion_text : std::string());
            }
        }
        // The newline-joined text is used for code detection and negation. Per-target forms are
        // used for word matching.
        std::string joined;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (t > 0) joined += '\n';
            joined += targets[t];
        }
        std::vector<WordForms> target_forms;
        target_forms.reserve(targets.size());
        for (const std::string& target : targets)
            target_forms.push_back(word_forms(target, vocabulary_));
        // Negation is judged on the item and its criteria together, so one negative criterion
        // marks the whole question.
        const bool negative_text = word_forms(joined, vocabulary_).negative;

        std::vector<std::string> requested;
        // Duplicates are dropped, keeping the first occurrence, and the list is then sorted by
        // code number.
        for (std::string& code : question_codes_in(joined)) {
            if (std::find(requested.begin(), requested.end(), code) == requested.end())
                requested.push_back(std::move(code));
        }
        std::sort(requested.begin(), requested.end(), code_number_less);

        // Precedence: a code range wins, then the presence of computed unlabelled results, then
        // explicit codes. Unmapped is chosen only when no codes were requested, so matched below
        // starts all false in that case.
        std::string_view mode;
        if (has_code_range(joined)) {
            mode = MODE_CODE_RANGE;
        } else if (unlabelled_) {
            mode = MODE_UNLABELLED;
        } else if (!requested.empty()) {
            mode = MODE_EXPLICIT_CODES;
        } else {
            mode = MODE_UNMAPPED;
        }
        // Matched by exact whole-code equality with a requested code, whatever the mode.
        std::vector<bool> matched(results_.size(), false);
        for (std::size_t r = 0; r < results_.size(); ++r) {
            const auto& code = results_[r].code;
            matched[r] =
                code && std::find(requested.begin(), requested.end(), *code) != requested.end();
        }

        std::vector<Match> matches;
        std::vector<std::string> unmatched_targets;
        std::vector<std::size_t> prioritized;
        // Only an unmapped question is matched by text. Negative text excludes by text without
        // matching. When some wording is missing, mode becomes missing text only if any computed
        // result has a wording, otherwise it stays unmapped. Otherwise match_wording may change
        // the mode.
        if (mode == MODE_UNMAPPED) {
            if (negative_text) {
                mode = MODE_TEXT_EXCLUSION;
            } else if (wording_missing_) {
                if (any_computed_wording_) mode = MODE_MISSING_TEXT;
            } else {
                match_wording(target_forms, targets, mode, matched, matches, unmatched_targets,
                              prioritized);
            }
        }
        // Statement matches add records and prioritized ids but never set matched, so they do not
        // narrow selection.
        if ((mode == MODE_UNMAPPED || mode == MODE_MISSING_TEXT || mode == MODE_PARTIAL_TEXT) &&
            !negative_text) {
            match_statements(target_forms, targets, matches, prioritized);
        }

        // Example: explicit codes requesting Q3 with computed results Q3, Q4 and one registry
        // result selects Q3 and the registry result. In unmapped mode all three would be selected.
        const bool restricted = is_restricted_mode(mode);
        std::vector<std::size_t> selected;
        for (std::size_t r = 0; r < results_.size(); ++r) {
            const ResultFacts& facts = results_[r];
            if (!facts.computed) continue;
            if (!restricted || matched[r] || facts.registry) {
                selected.push_back(r);
                selected_any[r] = true;
            }
        }

        // Codes of the matched results, and where they are ambiguous.
        std::map<std::string, std::set<std::string>, decltype(&code_number_less)> matched_codes(
            &code_number_less);
        // Maps each matched code to its distinct source ids, with NULL_TEXT_FORM standing for a
        // missing one. Two or more sources make the code ambiguous.
        for (std::size_t r = 0; r < results_.size(); ++r) {
            if (!matched[r] || !results_[r].code) continue;
            const std::string* source = text_of(*results_[r].record, "source_id");
            matched_codes[*results_[r].code].insert(source ? *source
                                                           : std::string(common::NULL_TEXT_FORM));
        }
        // Requested codes that no result carries, computed or not, in code order.
        ordered_json unknown = ordered_json::array();
        for (const std::string& code : requested) {
            if (known_codes_.count(code) == 0) unknown.push_back(code);
        }
        // Without requested codes, the codes of wording or group matches are checked instead.
        std::vector<std::string> reach_codes;
        if (!requested.empty()) {
            reach_codes = requested;
        } else {
            for (const auto& [code, sources] : matched_codes) reach_codes.push_back(code);
        }
        std::unordered_set<std::string> computed_in_reach;
        // In source-text mode a code counts as computed only when a selected result carries it; in
        // other modes any computed result with the code counts.
        if (mode == MODE_SOURCE_TEXT) {
            for (std::size_t r : selected) {
                if (results_[r].code) computed_in_reach.insert(*results_[r].code);
            }
        } else {
            computed_in_reach = computed_codes_;
        }
        // Codes that some result carries but that are not computed in reach.
        ordered_json unavailable_codes = ordered_json::array();
        for (const std::string& code : reach_codes) {
            if (known_codes_.count(code) != 0 && computed_in_reach.count(code) == 0)
                unavailable_codes.push_back(code);
        }
        // Matched results that are not computed are reported with their source id and question.
        ordered_json unavailable_results = ordered_json::array();
        ordered_json matched_ids = ordered_json::array();
        for (std::size_t r = 0; r < results_.size(); ++r) {
            if (!matched[r]) continue;
            const ordered_json& record = *results_[r].record;
            matched_ids.push_back(*results_[r].id);
            if (!results_[r].computed) {
                unavailable_results.push_back({{"source_id", member_or_null(record, "source_id")},
                                               {"question", member_or_null(record, "question")}});
            }
        }
        ordered_json ambiguous = ordered_json::array();
        for (const auto& [code, sources] : matched_codes) {
            if (sources.size() > 1) ambiguous.push_back(code);
        }

        // Records are moved out of matches, which is not read again.
        ordered_json match_records = ordered_json::array();
        match_records.get_ref<ordered_json::array_t&>().reserve(matches.size());
        for (Match& match : matches) match_records.push_back(std::move(match.record));
        // Member order is fixed; the 14 members below fill the reserved room.
        ordered_json scope = object_with_room(14);
        append_member(scope, "question_id", member_or_null(item, "id"));
        append_member(scope, "mode", mode);
        append_member(scope, "requested_codes", std::move(requested));
        append_member(scope, "matches", std::move(match_records));
        append_member(scope, "matched_result_ids", std::move(matched_ids));
        append_member(scope, "unmatched_targets", std::move(unmatched_targets));
        append_member(scope, "prioritized_calculation_ids", ids_of(prioritized));
        append_member(scope, "unknown_codes", std::move(unknown));
        append_member(scope, "unavailable_codes", std::move(unavailable_codes));
        append_member(scope, "unavailable_results", std::move(unavailable_results));
        append_member(scope, "ambiguous_codes", std::move(ambiguous));
        append_member(scope, "selected_calculation_ids", ids_of(selected));
        append_member(scope, "selected_results", selected.size());
        // Counts every computed result, not only those selected.
        append_member(scope, "total_results", total_computed_);
        return scope;
    }

    // Ids in the order of the indices, one per index.
    ordered_json ids_of(const std::vector<std::size_t>& indices) const {
        ordered_json ids = ordered_json::array();
        ids.get_ref<ordered_json::array_t&>().reserve(indices.size());
        for (std::size_t r : indices) ids.push_back(*results_[r].id);
        return ids;
    }

    std::size_t total_computed() const { return total_computed_; }
    std::size_t registry_computed() const { return registry_computed_; }

  private:
    // Each distinct text gets one forms entry. try_emplace stores the next index, forms_.size(),
    // before the entry is appended at that index. A repeated text returns the stored index without
    // recomputing.
    int forms_of(const std::string& text) {
        const auto [it, fresh] = forms_index_.try_emplace(text, static_cast<int>(forms_.size()));
        if (fresh) forms_.push_back(word_forms(text, vocabulary_));
        return it->second;
    }

    // Every result is appended, even one that is not an object, so result indices equal envelope
    // positions.
    void add_result(const ordered_json& result) {
        ResultFacts facts;
        facts.record = &result;
        facts.id = &member_or_null(result, "id");
        facts.source_id = &member_or_null(result, "source_id");
        facts.question = &member_or_null(result, "question");
        facts.computed = is_computed(result);
        facts.registry = is_registry_result(result);
        // The code is taken only from a string `question` member.
        if (const std::string* question = text_of(result, "question"))
            facts.code = whole_question_code(*question);
        if (result.is_object()) facts.wording = trusted_question_text(result);
        if (facts.wording) facts.label = forms_of(*facts.wording);
        facts.parts = export_parts(result, facts.wording);
        facts.multiselect = text_is(result, "calculation", MULTISELECT_CALCULATION) ||
                            text_is(result, "column_role", "multiselect_option");
        if (facts.code) {
            known_codes_.insert(*facts.code);
            if (facts.computed) computed_codes_.insert(*facts.code);
        }
        // Flags that steer mode choice. unlabelled_ marks a computed non-registry result without a
        // code. wording_missing_ marks a computed result without a wording, or an export
        // multiselect without parts.
        if (facts.computed) {
            ++total_computed_;
            if (facts.registry) ++registry_computed_;
            if (!facts.registry && !facts.code) unlabelled_ = true;
            if (!facts.wording || (is_export_multiselect(result) && !facts.parts))
                wording_missing_ = true;
            if (facts.wording) any_computed_wording_ = true;
        }
        // The first result with a new group_key creates the group and gives it its stem.
        if (facts.parts) {
            facts.stem_forms = forms_of(facts.parts->stem);
            facts.label_forms = forms_of(facts.parts->label);
            const auto [it, fresh] =
                group_index_.try_emplace(facts.parts->group_key, static_cast<int>(groups_.size()));
            if (fresh) {
                groups_.push_back({});
                groups_.back().stem_forms = facts.stem_forms;
            }
            facts.group = it->second;
            Group& group = groups_[static_cast<std::size_t>(facts.group)];
            // results_.size() is this result's index, because the result is appended only at the
            // end.
            group.members.push_back(results_.size());
            group.has_multiselect = group.has_multiselect || facts.multiselect;
            const std::string* kind = scale_kind(result);
            facts.likert_statement = facts.computed &&
                                     text_is(result, "calculation", DISTRIBUTION_CALCULATION) &&
                                     kind != nullptr && *kind == "likert";
        }
        results_.push_back(std::move(facts));
    }

    // Callers add the remaining members after these five base ones.
    ordered_json base_record(std::size_t r, std::string_view basis) const {
        const ResultFacts& facts = results_[r];
        // Group and statement matches add five members more.
        ordered_json out = object_with_room(10);
        append_member(out, "result_id", *facts.id);
        append_member(out, "source_id", *facts.source_id);
        append_member(out, "question", *facts.question);
        append_member(out, "question_text", *facts.wording);
        append_member(out, "basis", basis);
        return out;
    }

    // Whether the labels cover one target: phrase-matching labels are
    // masked out, the rest is cut at masks, conjunctions and sentence
    // punctuation, and every piece with content words must match a label.
    bool target_covered(const WordForms& target, const std::vector<const WordForms*>& labels) {
        // A target with a NUL character is never covered.
        if (target.has_nul) return false;
        const std::size_t n = target.tokens.size();
        std::vector<bool> cut(n, false);
        // Only labels that phrase-match the whole target are masked. Advancing by one after each
        // hit also finds overlapping occurrences.
        for (const WordForms* label : labels) {
            if (!can_match(*label, false) || match_target(*label, target) != Basis::phrase)
                continue;
            const Ids& phrase = label->tokens;
            for (auto at = target.tokens.begin();
                 (at = std::search(at, target.tokens.end(), phrase.begin(), phrase.end())) !=
                 target.tokens.end();
                 ++at) {
                const auto first = static_cast<std::size_t>(at - target.tokens.begin());
                for (std::size_t k = 0; k < phrase.size(); ++k) cut[first + k] = true;
            }
        }
        // Conjunctions are cut as well, so "a b and c d" is tested as "a b" and "c d".
        for (std::size_t t = 0; t < n; ++t) {
            if (set_contains(split_words_, target.tokens[t])) cut[t] = true;
        }
        // A fragment is re-read from the folded text between its first and last token. A fragment
        // without content words counts as covered; any other needs a label that matches it by
        // phrase or overlap.
        auto fragment_covered = [&](std::size_t first, std::size_t last) {
            const std::string_view text(target.folded);
            WordForms fragment = folded_word_forms(
                std::string(text.substr(target.token_begin[first],
                                        target.token_end[last] - target.token_begin[first])),
                vocabulary_);
            if (fragment.content.empty()) return true;
            for (const WordForms* label : labels) {
                if (can_match(*label, false) && match_target(*label, fragment) != Basis::none)
                    return true;
            }
            return false;
        };
        // Running t up to n closes the last fragment. Example: tokens [a b and c d] with label "a
        // b" phrase-matching cuts positions 0 to 2, leaving fragment [c d], which must match a
        // label with at least two shared words.
        std::size_t first = n;  // start of the open fragment, n when none
        for (std::size_t t = 0; t <= n; ++t) {
            bool boundary = t == n || cut[t];
            if (!boundary && first != n) {
                const std::string_view gap =
                    std::string_view(target.folded)
                        .substr(target.token_end[t - 1],
                                target.token_begin[t] - target.token_end[t - 1]);
                // Sentence punctuation in the gap between two uncut tokens closes the fragment
                // before token t. The else branch below then opens a new fragment at t.
                if (gap.find_first_of(";.!?") != std::string_view::npos) {
                    if (!fragment_covered(first, t - 1)) return false;
                    first = n;
                }
            }
            if (boundary) {
                if (first != n && !fragment_covered(first, t - 1)) return false;
                first = n;
            } else if (first == n) {
                first = t;
            }
        }
        return true;
    }

    // Group matching runs first, so members of a matched group are not also matched by their own
    // wording. Coverage is judged against both the wordings and the stems of matched groups.
    void match_wording(const std::vector<WordForms>& targets,
                       const std::vector<std::string>& target_texts, std::string_view& mode,
                       std::vector<bool>& matched, std::vector<Match>& matches,
                       std::vector<std::string>& unmatched_targets,
                       std::vector<std::size_t>& prioritized) {
        // Labels: the verified wordings of all results, each text once.
        std::vector<int> label_ids;
        for (const ResultFacts& facts : results_) {
            if (facts.label >= 0) label_ids.push_back(facts.label);
        }
        std::sort(label_ids.begin(), label_ids.end());
        // Each distinct wording is tested once, even when many results share it.
        label_ids.erase(std::unique(label_ids.begin(), label_ids.end()), label_ids.end());

        std::vector<Match> group_matches;
        std::vector<int> group_labels;
        std::vector<bool> in_group_match(results_.size(), false);
        match_groups(targets, group_matches, group_labels, in_group_match);

        std::vector<const WordForms*> labels;
        for (int id : label_ids) labels.push_back(&forms_[static_cast<std::size_t>(id)]);
        for (int id : group_labels) labels.push_back(&forms_[static_cast<std::size_t>(id)]);
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (!target_covered(targets[t], labels)) unmatched_targets.push_back(target_texts[t]);
        }
        bool negative_label = false;
        std::unordered_map<int, Basis> basis_of;
        // negative_label records whether any negative wording would match if negation were
        // allowed. Such a question is then scoped as a text exclusion.
        for (int id : label_ids) {
            const WordForms& label = forms_[static_cast<std::size_t>(id)];
            basis_of[id] = label_match(label, targets);
            if (label.negative && !negative_label)
                negative_label = label_match(label, targets, true) != Basis::none;
        }
        for (std::size_t r = 0; r < results_.size(); ++r) {
            const ResultFacts& facts = results_[r];
            if (facts.label < 0 || in_group_match[r]) continue;
            // Every facts.label is among label_ids, so this reads an entry set above.
            const Basis basis = basis_of[facts.label];
            if (basis == Basis::none) continue;
            matches.push_back({r, base_record(r, basis_text(basis)), basis == Basis::phrase});
        }
        for (Match& match : group_matches) matches.push_back(std::move(match));
        // With no matches the mode stays unmapped and nothing is marked matched.
        if (matches.empty()) return;

        // Precedence: an uncovered target, then a negative label, then ambiguity. Only a plain
        // source-text match marks every match as matched.
        if (!unmatched_targets.empty()) {
            mode = MODE_PARTIAL_TEXT;
        } else if (negative_label) {
            mode = MODE_TEXT_EXCLUSION;
        } else if (ambiguous(matches)) {
            mode = MODE_AMBIGUOUS_TEXT;
        } else {
            mode = MODE_SOURCE_TEXT;
            for (const Match& match : matches) matched[match.result] = true;
        }
        // With group matches, partial text also marks all matches as matched, and computed group
        // members become prioritized in result order.
        if (!group_matches.empty() && (mode == MODE_SOURCE_TEXT || mode == MODE_PARTIAL_TEXT)) {
            for (const Match& match : matches) matched[match.result] = true;
            for (std::size_t r = 0; r < results_.size(); ++r) {
                if (in_group_match[r] && results_[r].computed) prioritized.push_back(r);
            }
        }
    }

    // Matches grouped by the content words of their wording: a group with
    // two wordings that differ beyond case, one of them matched only by
    // overlap, leaves the question ambiguous.
    bool ambiguous(const std::vector<Match>& matches) {
        // Example: two wordings with the same content words in a different order are two folded
        // texts. If either was matched by overlap, the question is ambiguous; if both were phrase
        // matches, it is not.
        struct Wordings {
            std::set<std::string> folded;
            bool any_not_phrase = false;
        };
        std::map<Ids, Wordings> by_words;
        for (const Match& match : matches) {
            const ResultFacts& facts = results_[match.result];
            Wordings& group = by_words[forms_[static_cast<std::size_t>(facts.label)].content];
            group.folded.insert(common::casefold(*facts.wording));
            group.any_not_phrase = group.any_not_phrase || !match.phrase;
        }
        for (const auto& [words, group] : by_words) {
            if (group.folded.size() > 1 && group.any_not_phrase) return true;
        }
        return false;
    }

    // Survey groups with a multiselect option whose question, or one of
    // whose options together with the question, shares the targets'
    // vocabulary: every member of such a group matches.
    void match_groups(const std::vector<WordForms>& targets, std::vector<Match>& matches,
                      std::vector<int>& group_labels, std::vector<bool>& in_group_match) {
        // Only groups with a multiselect member and a non-negative stem are considered. A direct
        // stem match or one supporting option makes every member match, negative and uncomputed
        // members included.
        for (const Group& group : groups_) {
            if (!group.has_multiselect) continue;
            const WordForms& stem = forms_[static_cast<std::size_t>(group.stem_forms)];
            if (stem.negative) continue;
            const bool direct = label_match(stem, targets) != Basis::none;
            const Ids& group_words = group.group_words;
            std::vector<std::string> supporting;
            for (std::size_t r : group.members) {
                const ResultFacts& facts = results_[r];
                const WordForms& label = forms_[static_cast<std::size_t>(facts.label_forms)];
                if (label.negative) continue;
                for (const WordForms& target : targets) {
                    if (option_supports(stem, group_words, label, target)) {
                        // Supporting option labels are kept once each, in member order.
                        if (std::find(supporting.begin(), supporting.end(), facts.parts->label) ==
                            supporting.end())
                            supporting.push_back(facts.parts->label);
                        break;
                    }
                }
            }
            if (!direct && supporting.empty()) continue;
            group_labels.push_back(group.stem_forms);
            for (std::size_t r : group.members) {
                const ResultFacts& facts = results_[r];
                ordered_json record =
                    base_record(r, direct ? BASIS_GROUP_QUESTION : BASIS_GROUP_OPTION);
                append_member(record, "group_question_text", facts.parts->stem);
                append_member(record, "option_label", facts.parts->label);
                append_member(record, "matched_option_labels", supporting);
                append_member(
                    record, "explanation",
                    std::string(GROUP_EXPLANATION_PREFIX) +
                        std::string(direct ? GROUP_DIRECT_EXPLANATION : GROUP_OPTION_EXPLANATION));
                matches.push_back({r, std::move(record), false});
                in_group_match[r] = true;
            }
        }
    }

    bool option_supports(const WordForms& stem, const Ids& group_words, const WordForms& label,
                         const WordForms& target) const {
        // Both the stem's and the option's digits must agree with the target.
        if (!digits_agree(stem.digits, target.digits) || !digits_agree(label.digits, target.digits))
            return false;
        const Ids& option = label.content;
        // A one-word option must appear as a whole word in the target, not only through its stem.
        if (option.size() == 1 && !whole_run_in(label, option.front(), target)) return false;
        const Ids option_shared = set_intersection(option, target.content);
        if (option_shared.empty()) return false;
        // The target must also contain a stem word that is not among the shared option words, so
        // the question itself is named independently of the option.
        bool independent = false;
        for (std::uint32_t word : group_words) {
            if (set_contains(target.content, word) && !set_contains(option_shared, word)) {
                independent = true;
                break;
            }
        }
        if (!independent) return false;
        // All option words shared, or at least two and at least half. Example: 3 words with 2
        // shared gives 4 >= 3 and supports; 5 words with 2 shared gives 4 < 5 and does not.
        return option_shared.size() == option.size() ||
               (option_shared.size() >= 2 && 2 * option_shared.size() >= option.size());
    }

    // Whether a whole letter run of `source` that gave content word `word`
    // also occurs as a whole run in the target (not merely its stem).
    static bool whole_run_in(const WordForms& source, std::uint32_t word, const WordForms& target) {
        // run_words pairs each letter run of the source with the content word it gave.
        for (const auto& [run, run_word] : source.run_words) {
            if (run_word == word && set_contains(target.letter_runs, run)) return true;
        }
        return false;
    }

    // Likert statements whose own wording names the targets' topic: each
    // statement alone, never its siblings.
    void match_statements(const std::vector<WordForms>& targets,
                          const std::vector<std::string>& target_texts, std::vector<Match>& matches,
                          std::vector<std::size_t>& prioritized) {
        // Results already matched by wording or group are skipped. Generic words are removed from
        // targets as they were from statements.
        std::vector<bool> already(results_.size(), false);
        for (const Match& match : matches) already[match.result] = true;
        std::vector<bool> is_prioritized(results_.size(), false);
        for (std::size_t r : prioritized) is_prioritized[r] = true;
        std::vector<Ids> target_words;
        for (const WordForms& target : targets)
            target_words.push_back(set_difference(target.content, generic_words_));
        for (std::size_t r = 0; r < results_.size(); ++r) {
            const ResultFacts& facts = results_[r];
            if (!facts.likert_statement || already[r]) continue;
            const WordForms& statement = forms_[static_cast<std::size_t>(facts.label_forms)];
            const Ids& words = facts.statement_words;
            if (words.empty()) continue;
            for (std::size_t t = 0; t < targets.size(); ++t) {
                const WordForms& target = targets[t];
                // The digits checked are the union of the statement's and its stem's, so a number
                // in either must agree.
                if (!digits_agree(facts.statement_digits, target.digits)) continue;
                const std::size_t shared_words = shared_count(words, target_words[t]);
                if (shared_words == 0) continue;
                const Ids shared = set_intersection(words, target_words[t]);
                const Ids group = set_difference(
                    set_intersection(facts.statement_stem_words, target_words[t]), shared);
                // 40 % and 50 % of the statement's words, in integers.
                const bool direct = shared.size() >= 2 && 5 * shared.size() >= 2 * words.size();
                // Contextual needs exactly one shared word in a statement of at most two words, a
                // different stem word shared with the target, and the shared word as a whole run.
                // Example for direct: 5 statement words with 2 shared gives 10 >= 10.
                const bool contextual = shared.size() == 1 && !group.empty() &&
                                        2 * shared.size() >= words.size() &&
                                        whole_run_in(statement, shared.front(), target);
                if (!direct && !contextual) continue;
                std::vector<std::string> anchors;
                for (std::uint32_t word : shared) anchors.push_back(vocabulary_.word(word));
                if (contextual) {
                    for (std::uint32_t word : group) anchors.push_back(vocabulary_.word(word));
                }
                // Anchors are sorted by text, so the record does not depend on word ids.
                std::sort(anchors.begin(), anchors.end());
                ordered_json record =
                    base_record(r, direct ? BASIS_STATEMENT : BASIS_STATEMENT_GROUP);
                append_member(record, "group_question_text", facts.parts->stem);
                append_member(record, "option_label", facts.parts->label);
                append_member(record, "matched_target", target_texts[t]);
                append_member(record, "topic_anchors", anchors);
                append_member(record, "explanation", STATEMENT_EXPLANATION);
                matches.push_back({r, std::move(record), false});
                // A statement is prioritized at most once, after any group members already listed.
                if (!is_prioritized[r]) {
                    is_prioritized[r] = true;
                    prioritized.push_back(r);
                }
                // The first qualifying target decides, so each statement gets at most one record.
                break;
            }
        }
    }

    // Interns words to the ids used in every Ids set and WordForms.
    Vocabulary vocabulary_;
    std::vector<WordForms> forms_;
    // Text to index in forms_, so equal texts share one forms entry.
    std::unordered_map<std::string, int> forms_index_;
    std::vector<ResultFacts> results_;
    std::vector<Group> groups_;
    std::unordered_map<std::string, int> group_index_;
    // Codes of all results, computed or not. computed_codes_ holds only those of computed results.
    std::unordered_set<std::string> known_codes_;
    std::unordered_set<std::string> computed_codes_;
    Ids instruction_words_;
    Ids generic_words_;
    Ids split_words_;
    std::size_t total_computed_ = 0;
    std::size_t registry_computed_ = 0;
    // Set by add_result and read when question modes are chosen.
    bool unlabelled_ = false;
    bool wording_missing_ = false;
    bool any_computed_wording_ = false;
};

}  // namespace

// Every plan item is scoped in order. When the plan is not an array or is empty, one empty item is
// scoped, so `questions` always has an entry. Selection is the union over questions, in envelope
// order.
ordered_json build_scope(const ordered_json& envelope, const ordered_json& question_plan) {
    Scoper scoper(envelope);
    std::vector<bool> selected_any(scoper.results().size(), false);
    ordered_json questions = ordered_json::array();
    bool any_item = false;
    if (question_plan.is_array()) {
        for (const ordered_json& item : question_plan) {
            questions.push_back(scoper.question_scope(item, selected_any));
            any_item = true;
        }
    }
    if (!any_item) questions.push_back(scoper.question_scope(ordered_json::object(), selected_any));

    std::vector<std::size_t> selected;
    for (std::size_t r = 0; r < selected_any.size(); ++r) {
        if (selected_any[r]) selected.push_back(r);
    }
    ordered_json scope = object_with_room(7);
    append_member(scope, "version", SCOPE_VERSION);
    append_member(scope, "basis", SCOPE_BASIS);
    append_member(scope, "registry_results", scoper.registry_computed());
    append_member(scope, "selected_calculation_ids", scoper.ids_of(selected));
    append_member(scope, "selected_results", selected.size());
    append_member(scope, "total_results", scoper.total_computed());
    append_member(scope, "questions", std::move(questions));
    return scope;
}

}  // namespace veltrani::calculations
