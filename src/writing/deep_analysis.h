// The deterministic base of question-scoped chapter writing: the question
// plan with stable "Q-"/"C-" identifiers, strict answer schemas and their
// narrowing to the references a stage may cite, the checked model call that
// retries once with the validation error attached, and the checks of the
// theme, report, case inventory and case answers. Everything here is a pure
// function of its arguments; the only side effect is the model call handed to
// `checked_json`. Safe on any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "writing/citations.h"

namespace veltrani::writing {

inline constexpr std::size_t MAX_QUESTIONS = 12;
inline constexpr int VERSION = 20;
inline constexpr const char* STATUSES[] = {"answered", "partial", "insufficient"};
inline constexpr std::int64_t MAX_RETRY_TOKENS = 16000;
inline constexpr const char* OUTPUT_LENGTH_ERROR = "output_length";
inline constexpr const char* EMPTY_ANSWER_MESSAGE = "Tyhjä vastaus";

inline constexpr const char* TOO_MANY_QUESTIONS =
    "Syventävä analyysi tarvitsee 1–12 arviointikysymystä. Jaa laajempi kokonaisuus lukuihin.";
inline constexpr const char* CRITERION_NAMES_MISSING_QUESTION =
    "Kriteeri viittaa puuttuvaan arviointikysymykseen. Korjaa kriteerin kysymysnumero; omia "
    "kriteerejä ei "
    "muutettu.";

// Finnish rules on citing, placed in the system text of every
// question-scoped stage.
extern const char* const CITATION_GUIDANCE;
// Appended (after one space) to the system text of a repair attempt.
extern const char* const REPAIR_INSTRUCTION;

struct PlannedCriterion {
    std::string id;     // "C-" + 16 hex digits
    std::string text;   // without its question prefix, trimmed
    std::string scope;  // "question" or "shared"
};

struct PlannedQuestion {
    std::string id;  // "Q-" + 16 hex digits
    std::string text;
    std::vector<PlannedCriterion> criteria;
};

using QuestionPlan = std::vector<PlannedQuestion>;

// prefix + the first 16 lowercase hex digits of SHA-256(text).
std::string stable_id(std::string_view prefix, std::string_view text);

// Throws sources::SourceError (TOO_MANY_QUESTIONS, CRITERION_NAMES_MISSING_QUESTION).
// Criteria must be passed untrimmed: their identifiers depend on it.
QuestionPlan question_plan(const std::vector<std::string>& questions,
                           const std::vector<std::string>& criteria);
// The same over JSON lists (each element by its text form); a non-list is empty.
QuestionPlan question_plan(const common::ordered_json& questions,
                           const common::ordered_json& criteria);

common::ordered_json to_json(const PlannedQuestion& question);
common::ordered_json to_json(const QuestionPlan& plan);
// Reads a planned question back (the JSON shape of to_json); missing members are empty.
PlannedQuestion planned_question_from_json(const common::ordered_json& value);

// {"type": "object", "additionalProperties": false, "properties", "required"}.
common::ordered_json object_schema(
    const std::vector<std::pair<std::string, common::ordered_json>>& properties);
const common::ordered_json& string_schema();   // STRING
const common::ordered_json& strings_schema();  // STRINGS
const common::ordered_json& theme_schema();    // THEME_SCHEMA

// A copy of `schema` whose `evidence_ids` arrays may hold only `allowed`
// (sorted enumeration), or nothing at all when `allowed` is empty.
common::ordered_json citation_schema(const common::ordered_json& schema,
                                     const CitationSet& allowed);

// A check's refusal of an answer; its message goes back to the model.
class AnswerRejected : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// (answer or null, error text or null)
using CallResult = std::pair<std::optional<common::ordered_json>, std::optional<std::string>>;
using StageCall = std::function<CallResult(
    const std::string& stage, const std::string& system, const common::ordered_json& data,
    const common::ordered_json& schema, std::int64_t tokens)>;
using AnswerCheck =
    std::function<void(const common::ordered_json& answer)>;  // throws AnswerRejected

// At most two calls. Only the check is guarded: exceptions of `call` (budget
// and transport refusals) pass through after exactly one call. Throws
// sources::SourceError when both attempts fail.
common::ordered_json checked_json(const StageCall& call, const std::string& stage,
                                  const std::string& system, const common::ordered_json& data,
                                  const common::ordered_json& schema, std::int64_t tokens,
                                  const AnswerCheck& validate);

// Answer checks; each throws AnswerRejected with its English message.
void check_theme(const common::ordered_json& answer, const PlannedQuestion& question,
                 const CitationSet& allowed);
// `questions` and `criteria` of the answer are echoes of the user's own texts
// (replaced afterwards) and are not searched for citations.
void check_report(const common::ordered_json& answer, const CitationSet& allowed);
// `catalog`: source id -> that source's excerpt ids.
void check_case_inventory(
    const common::ordered_json& answer,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& catalog,
    const CitationSet& allowed);
void check_case(const common::ordered_json& answer, const std::string& case_name,
                const CitationSet& case_ids);

}  // namespace veltrani::writing
