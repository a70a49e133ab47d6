// The builders of chapter writing's guidance fragments. Each builder is a pure
// function of a few flags and returns one or more texts; every text reports
// the keys of the pieces it joined, so tests check conditions without
// depending on wording. No argument text (titles, questions, source text) is
// ever placed inside a fragment. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace veltrani::writing {

struct Fragment {
    std::string text;                 // joined pieces ending with one space, or empty
    std::vector<std::string> pieces;  // keys of the joined pieces, in order
};

// Method flags from method codes and the chapter's methods text.
struct MethodFlags {
    bool interviews = false;
    bool qualitative = false;
    bool survey = false;
    bool statistics = false;
    bool workshop = false;
    bool literature_review = false;
};
MethodFlags method_flags(const common::ordered_json& method_types, std::string_view methods_text);

Fragment build_evaluator_voice_guidance();
Fragment build_criteria_target_guidance();
// {paragraph guidance, table guidance}
std::vector<Fragment> build_qc_guidance(bool force_qc_table, bool uses_lit_review,
                                        bool disable_qc = false);
// {method-introduction guidance, summary guidance}
std::vector<Fragment> build_method_intro_guidance(std::string_view method_sentence);
Fragment build_derived_scope_guidance(const common::ordered_json& derived_sources,
                                      bool is_recommendation_mode);
Fragment build_derived_guidance(const common::ordered_json& derived_sources,
                                bool is_recommendation_mode, std::int64_t doc_count,
                                bool uses_survey, bool uses_stats, bool is_conclusion_mode,
                                bool uses_lit_review = false);
Fragment build_method_guidance(const common::ordered_json& method_types,
                               std::string_view methods_text,
                               const common::ordered_json& survey_questions,
                               std::string_view method_intro_guidance);
// {questions guidance, criteria guidance}; the only defined use is for
// chapters that take no questions or criteria, so the arguments do not matter.
std::vector<Fragment> build_question_criteria_guidance(const common::ordered_json& questions,
                                                       const common::ordered_json& criteria,
                                                       bool uses_lit_review);
Fragment build_recommendation_rationale_guidance();
Fragment build_prose_format_guidance(bool is_recommendation_mode);
// {conclusions guidance, recommendations guidance, points-count clause}
std::vector<Fragment> build_mode_guidance(bool is_conclusion_mode, bool is_recommendation_mode,
                                          bool uses_survey, bool uses_stats);
Fragment build_summary_body_guidance();
// {prose guidance, summary guidance, points guidance}; flags from method codes only.
std::vector<Fragment> build_report_goal_guidance(std::string_view section_kind,
                                                 const common::ordered_json& method_types);
Fragment build_tables_method_guidance(const common::ordered_json& method_types,
                                      std::string_view methods_text);
Fragment build_chapter_task_guidance(const common::ordered_json& subsection);

// A title with its leading section number ("3.2.1. ", "1) ") removed, or
// the title itself when it has none. Linear; never a regular expression.
std::string strip_section_number(std::string_view title);

}  // namespace veltrani::writing
