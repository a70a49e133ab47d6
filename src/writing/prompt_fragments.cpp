/*
 * Assembles chapter writing's guidance fragments from keyed Finnish pieces. Each builder picks
 * piece keys from its flags and adds them to a Builder in a fixed order, and done() joins the
 * texts with join_guidance while keeping the keys. Builders nest: adding a Fragment appends its
 * text as one entry and all its keys, so the report-goal prose starts with the whole voice
 * fragment. Method detection goes through method_flags, which accepts either a method code or a
 * word stem in the lowercased methods text. Builders that return several fragments use fixed
 * positions, and an empty slot holds an empty Fragment rather than being left out.
 */
#include "writing/prompt_fragments.h"

#include <algorithm>

#include "common/text.h"
#include "planning/classification.h"
#include "sources/roles/literature_sources.h"
#include "writing/guidance_join.h"
#include "writing/prompt_texts_fi.h"

namespace veltrani::writing {

namespace {

using common::ordered_json;

// Joins named pieces; `foreign` texts (keys without a piece) come from other
// modules and are joined as they stand, only their end blanks normalised.
class Builder {
  public:
    // Looks the key up through prompt_piece, which asserts that the key exists. The piece text is
    // copied, so the Builder does not depend on the map afterwards.
    Builder& add(const char* key) {
        texts_.push_back(prompt_piece(key));
        keys_.emplace_back(key);
        return *this;
    }
    // A blank text is skipped along with its key, so `pieces` lists only texts that were actually
    // joined. The key only labels the text for tests; it is not looked up.
    Builder& add_text(const char* key, std::string_view text) {
        if (common::is_blank(text)) return *this;
        texts_.emplace_back(text);
        keys_.emplace_back(key);
        return *this;
    }
    // An empty fragment adds neither text nor keys. A non-empty one adds its already joined text
    // as a single entry. Its trailing space is removed again by the trim in join_guidance, so the
    // result still has single spaces. All of its keys are appended in their order, which is why
    // texts_ and keys_ need not have the same length.
    Builder& add(const Fragment& fragment) {
        if (fragment.text.empty()) return *this;
        texts_.push_back(fragment.text);
        keys_.insert(keys_.end(), fragment.pieces.begin(), fragment.pieces.end());
        return *this;
    }
    // The views point into texts_, which lives as long as this Builder. join_guidance copies them
    // into the new string before the views go away.
    Fragment done() const {
        std::vector<std::string_view> views(texts_.begin(), texts_.end());
        return Fragment{join_guidance(views), keys_};
    }

  private:
    std::vector<std::string> texts_;
    std::vector<std::string> keys_;
};

// Matches whole codes exactly. Non-string elements are ignored, and a non-array (null, object,
// string) holds no code at all.
bool has_code(const ordered_json& types, std::string_view code) {
    if (!types.is_array()) return false;
    return std::any_of(types.begin(), types.end(), [&](const ordered_json& t) {
        return t.is_string() && t.get_ref<const std::string&>() == code;
    });
}

bool any_code(const ordered_json& types, std::initializer_list<std::string_view> codes) {
    return std::any_of(codes.begin(), codes.end(),
                       [&](std::string_view c) { return has_code(types, c); });
}

// Plain substring search. The callers lowercase the text first and pass lowercase stems, so a stem
// such as "kysely" also matches inflected or capitalised forms in the original text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> fragments) {
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

// True as soon as any source has a `verdict` member in which at least one of rating,
// evidence_strength or justification is a non-blank string. Sources without a verdict, and fields
// that are non-strings or only blanks, do not count. An empty or non-array list gives false.
bool verdict_present(const ordered_json& derived_sources) {
    if (!derived_sources.is_array()) return false;
    for (const auto& source : derived_sources) {
        const ordered_json* verdict = common::object_member(source, "verdict");
        if (!verdict) continue;
        for (const char* field : {"rating", "evidence_strength", "justification"}) {
            auto it = verdict->find(field);
            if (it != verdict->end() && it->is_string() &&
                !common::is_blank(it->get_ref<const std::string&>())) {
                return true;
            }
        }
    }
    return false;
}

// Anything that is not an array counts as empty, so null, an object and [] all lead to the same
// guidance.
bool is_empty_list(const ordered_json& v) { return !v.is_array() || v.empty(); }

}  // namespace

// Each flag is set when its method code is present or its stem occurs in the lowercased text.
// `qualitative` is the union of the interview, survey and workshop cases, so codes ["survey"] with
// an empty text give survey and qualitative true and interviews false. Workshop also matches the
// "tyopaj" spelling.
MethodFlags method_flags(const ordered_json& method_types, std::string_view methods_text) {
    const std::string text = common::to_lower(methods_text);
    MethodFlags f;
    f.interviews = has_code(method_types, "interviews") || contains_any(text, {"haastattel"});
    f.qualitative = any_code(method_types, {"interviews", "survey", "workshop"}) ||
                    contains_any(text, {"haastattel", "kysely", "työpaj"});
    f.survey = has_code(method_types, "survey") || contains_any(text, {"kysely"});
    f.statistics = has_code(method_types, "statistics") || contains_any(text, {"tilasto"});
    f.workshop = has_code(method_types, "workshop") || contains_any(text, {"työpaj", "tyopaj"});
    f.literature_review =
        has_code(method_types, "literature_review") || contains_any(text, {"kirjallisuuskatsaus"});
    return f;
}

Fragment build_evaluator_voice_guidance() { return Builder().add("voice").done(); }

Fragment build_criteria_target_guidance() { return Builder().add("criteria_target").done(); }

// Returns {paragraph, table} in that order. A literature review or disabled questions and criteria
// give an empty paragraph slot and the omit piece in the table slot. Otherwise the paragraph piece
// is present and the table piece depends on force_qc_table.
std::vector<Fragment> build_qc_guidance(bool force_qc_table, bool uses_lit_review,
                                        bool disable_qc) {
    if (uses_lit_review || disable_qc) return {Fragment{}, Builder().add("qc.table.omit").done()};
    return {Builder().add("qc.paragraph").done(),
            Builder().add(force_qc_table ? "qc.table.forced" : "qc.table.not_forced").done()};
}

// Only whether the sentence is blank matters; the sentence itself never enters the guidance. A
// blank one gives two empty slots, otherwise both method-introduction pieces.
std::vector<Fragment> build_method_intro_guidance(std::string_view method_sentence) {
    if (common::is_blank(method_sentence)) return {Fragment{}, Fragment{}};
    return {Builder().add("method_intro").done(), Builder().add("method_intro.summary").done()};
}

// Nothing at all for an empty or non-array source list. Recommendation mode adds the
// recommendation-specific piece after the shared scope piece.
Fragment build_derived_scope_guidance(const ordered_json& derived_sources,
                                      bool is_recommendation_mode) {
    if (is_empty_list(derived_sources)) return Fragment{};
    Builder b;
    b.add("derived_scope");
    if (is_recommendation_mode) b.add("derived_scope.recommendation");
    return b.done();
}

// The derived-source part is built only for a non-empty list, in this order: background, the
// nested scope fragment (its keys merged), then the recommendation anchor or the
// higher-conclusions piece. The verdict piece also needs conclusion or recommendation mode and at
// least one verdict with content.
Fragment build_derived_guidance(const ordered_json& derived_sources, bool is_recommendation_mode,
                                std::int64_t doc_count, bool uses_survey, bool uses_stats,
                                bool is_conclusion_mode, bool uses_lit_review) {
    Builder b;
    if (!is_empty_list(derived_sources)) {
        b.add("derived.background");
        b.add(build_derived_scope_guidance(derived_sources, is_recommendation_mode));
        b.add(is_recommendation_mode ? "derived.anchor_recommendation"
                                     : "derived.higher_conclusions");
        if ((is_conclusion_mode || is_recommendation_mode) && verdict_present(derived_sources)) {
            b.add("derived.verdict");
        }
    }
    // Independent of derived sources: it needs two or more documents and none of survey,
    // statistics, conclusion mode, recommendation mode or literature review. For example,
    // doc_count 3 with all flags false and no derived sources gives only "derived.documents".
    if (doc_count >= 2 && !uses_survey && !uses_stats && !is_conclusion_mode &&
        !is_recommendation_mode && !uses_lit_review) {
        b.add("derived.documents");
    }
    return b.done();
}

// Interviews take precedence: the anonymity piece is added only for qualitative methods without
// interviews. The survey-questions piece needs both the survey flag and a non-empty question list.
Fragment build_method_guidance(const ordered_json& method_types, std::string_view methods_text,
                               const ordered_json& survey_questions,
                               std::string_view method_intro_guidance) {
    const MethodFlags f = method_flags(method_types, methods_text);
    Builder b;
    if (f.interviews) {
        b.add("method.interviews");
    } else if (f.qualitative) {
        b.add("method.anonymity");
    }
    if (f.workshop) b.add("method.workshop");
    if (f.statistics) b.add("method.statistics");
    if (f.literature_review) {
        b.add("method.literature");
        // A text from the literature sources module, added under its own key and joined as it
        // stands.
        b.add_text("literature_source_guidance", sources::LITERATURE_SOURCE_GUIDANCE);
    }
    if (f.survey) {
        b.add("method.survey");
        if (!is_empty_list(survey_questions)) b.add("method.survey_questions");
    }
    // Comes last and is skipped when blank, so an empty method-introduction guidance leaves the
    // fragment unchanged.
    b.add_text("passed.method_intro", method_intro_guidance);
    return b.done();
}

// The arguments are ignored; both slots are always filled with the pieces that ask for empty
// question and criteria lists.
std::vector<Fragment> build_question_criteria_guidance(const ordered_json&, const ordered_json&,
                                                       bool) {
    return {Builder().add("qcpair.questions").done(), Builder().add("qcpair.criteria").done()};
}

Fragment build_recommendation_rationale_guidance() { return Builder().add("rationale").done(); }

Fragment build_prose_format_guidance(bool is_recommendation_mode) {
    // Recommendation mode joins three pieces, with the shared "rationale" piece in the middle. The
    // same piece also appears in the mode guidance and in build_recommendation_rationale_guidance.
    if (!is_recommendation_mode) return Builder().add("prose.plain").done();
    return Builder()
        .add("prose.recommendation")
        .add("rationale")
        .add("prose.recommendation_tail")
        .done();
}

// Returns {conclusions, recommendations, points-count clause}. Recommendation mode is checked
// first, so it wins when both mode flags are set. Each mode fills only its own slot and the points
// clause.
std::vector<Fragment> build_mode_guidance(bool is_conclusion_mode, bool is_recommendation_mode,
                                          bool uses_survey, bool uses_stats) {
    if (is_recommendation_mode) {
        return {Fragment{},
                Builder()
                    .add("mode.recommendations")
                    .add("rationale")
                    .add("mode.recommendations_tail")
                    .done(),
                Builder().add("mode.points.recommendation").done()};
    }
    if (is_conclusion_mode) {
        return {Builder().add("mode.conclusions").done(), Fragment{},
                Builder().add("mode.points.conclusion").done()};
    }
    // Outside both modes the points clause depends on the data: survey comes before statistics,
    // and default is used when neither is set.
    const char* points = uses_survey  ? "mode.points.survey"
                         : uses_stats ? "mode.points.statistics"
                                      : "mode.points.default";
    return {Fragment{}, Fragment{}, Builder().add(points).done()};
}

Fragment build_summary_body_guidance() { return Builder().add("summary_body").done(); }

// Unlike method_flags, the flags here come from the method codes only. Any section kind other than
// the exact "conclusion" or "recommendation" is treated as a finding chapter.
std::vector<Fragment> build_report_goal_guidance(std::string_view section_kind,
                                                 const ordered_json& method_types) {
    const bool literature = has_code(method_types, "literature_review");
    const bool quantitative = any_code(method_types, {"survey", "statistics"});
    const bool conclusion = section_kind == "conclusion";
    const bool recommendation = section_kind == "recommendation";

    Builder prose;
    prose.add(build_evaluator_voice_guidance()).add("goal.prose");
    if (quantitative) prose.add("goal.quantitative");
    if (literature) prose.add("goal.literature");
    prose.add(conclusion       ? "goal.kind.conclusion"
              : recommendation ? "goal.kind.recommendation"
                               : "goal.kind.finding");

    Builder summary;
    summary.add(build_summary_body_guidance()).add("goal.summary");
    if (recommendation) summary.add("goal.summary.recommendation");
    if (conclusion) summary.add("goal.summary.conclusion");

    // Recommendation chapters replace the general points piece rather than extending it;
    // conclusion chapters add one piece after it.
    Builder points;
    if (recommendation) {
        points.add("goal.points.recommendation");
    } else {
        points.add("goal.points");
        if (conclusion) points.add("goal.points.conclusion");
    }
    return {prose.done(), summary.done(), points.done()};
}

// A reduced form of the method choice used for tables: interviews or anonymity, then statistics,
// then survey. The anonymity piece is shared with build_method_guidance, so it shows the same key
// in both.
Fragment build_tables_method_guidance(const ordered_json& method_types,
                                      std::string_view methods_text) {
    const MethodFlags f = method_flags(method_types, methods_text);
    Builder b;
    if (f.interviews) {
        b.add("tables.interviews");
    } else if (f.qualitative) {
        b.add("method.anonymity");
    }
    if (f.statistics) b.add("tables.statistics");
    if (f.survey) b.add("tables.survey");
    return b.done();
}

// Only ASCII digits count as a number. Whitespace is matched by decoded code point, and the skip
// stops at a byte that does not decode.
std::string strip_section_number(std::string_view title) {
    std::size_t i = 0;
    auto skip_spaces = [&](std::size_t at) {
        char32_t cp = 0;
        while (at < title.size()) {
            const std::size_t len = common::decode_utf8_at(title, at, cp);
            if (len == 0 || !common::is_space(cp)) break;
            at += len;
        }
        return at;
    };
    auto is_digit = [&](std::size_t at) {
        return at < title.size() && title[at] >= '0' && title[at] <= '9';
    };
    i = skip_spaces(i);
    // Without a leading digit the title comes back unchanged, including any leading blanks.
    if (!is_digit(i)) return std::string(title);
    while (is_digit(i)) ++i;
    while (i + 1 < title.size() && title[i] == '.' && is_digit(i + 1)) {
        ++i;
        while (is_digit(i)) ++i;
    }
    if (i < title.size() && (title[i] == '.' || title[i] == ')')) ++i;
    const std::size_t after = skip_spaces(i);
    // At least one blank must follow the number. "3.Tausta" and "3." therefore stay unchanged. A
    // bare number followed by a blank is removed too: "3.2.1. Tausta" gives "Tausta", "1) X" gives
    // "X" and "2024 budget" gives "budget".
    if (after == i) return std::string(title);
    return std::string(title.substr(after));
}

// Only a subsection object with a non-null title can get guidance.
Fragment build_chapter_task_guidance(const ordered_json& subsection) {
    if (!subsection.is_object()) return Fragment{};
    auto it = subsection.find("title");
    if (it == subsection.end() || it->is_null()) return Fragment{};
    // Trims and lowercases first, then strips the number, so " 2. Yhteenveto" becomes "yhteenveto"
    // and matches one of the four titles.
    const std::string title =
        strip_section_number(common::to_lower(common::trim(common::text_form(*it))));
    const bool summary_title = title == "summary" || title == "yhteenveto" ||
                               title == "keskeiset havainnot" || title == "yhteenveto havainnoista";
    if (!summary_title) return Fragment{};
    // infer_section_kind takes the other JSON type, so the subsection is converted through its
    // compact text form. A summary-titled subsection still gets nothing unless its kind is
    // "finding".
    const common::json plain = common::parse_or_discarded(common::compact_dump(subsection));
    if (planning::infer_section_kind(plain) != "finding") return Fragment{};
    return Builder().add("chapter_task.summary").done();
}

}  // namespace veltrani::writing
