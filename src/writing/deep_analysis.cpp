/*
 * Plans the questions and criteria of a deep-analysis stage and checks the model's JSON answers to
 * it. question_plan turns question and criterion texts into entries with stable hashed ids, and
 * to_json and planned_question_from_json carry a plan to and from JSON. object_schema,
 * theme_schema and citation_schema build the answer schemas, with every evidence_ids list narrowed
 * to the ids the stage allows. checked_json sends one call through a StageCall, may make one more,
 * and passes each object answer to a validator. The check_ functions are those validators: they
 * throw AnswerRejected through reject, and checked_json sends that message back to the model in
 * the repair round.
 */
#include "writing/deep_analysis.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/hashing.h"
#include "common/text.h"
#include "sources/source_error.h"

namespace veltrani::writing {

using common::ordered_json;

// The ids it names use the same E- and CALC- prefixes that citations.h recognises as tokens.
const char* const CITATION_GUIDANCE =
    "Kenttä allowed_evidence_ids on tämän vaiheen sallittujen lähdeviitteiden tarkka luettelo. "
    "Kopioi viite täsmälleen sellaisenaan: otteen tunniste (E-…) tai laskentatuloksen tunniste "
    "(CALC-…). "
    "Kenttä source_id yhdistää saman asiakirjan otteet ja tulokset, mutta se ei ole lähdeviite. "
    "Myöskään content_hash, policy_ref tai kysymysten ja kriteerien tunnisteet eivät ole "
    "lähdeviitteitä. "
    "Älä koskaan muodosta tunnistetta lisäämällä \"E-\" tai \"CALC-\" minkään kentän arvon eteen. "
    "Sama sääntö koskee jokaista evidence_ids-luetteloa ja jokaista tekstikenttien hakasulkeissa "
    "olevaa viitettä. ";

// checked_json adds this after a blank to the system text, and only on the repair call.
const char* const REPAIR_INSTRUCTION =
    "Korjaa edellinen vastauksesi: noudata annettua skeemaa, käsittele jokainen annettu kriteerin "
    "tunniste ja "
    "käytä vain annettuja lähdetunnisteita.";

namespace {

// The message is what the model gets back as validation_errors, so it describes the answer, not
// the program.
[[noreturn]] void reject(const char* message) { throw AnswerRejected(message); }

// The code point at byte i and its length; bytes that are not valid UTF-8
// count as one character that is not white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t len = common::decode_utf8_at(s, i, cp);
    return len == 0 ? std::pair<char32_t, std::size_t>{0xFFFD, 1}
                    : std::pair<char32_t, std::size_t>{cp, len};
}

// Returns the first index that is not white space, or s.size(). An i already at or past the end
// comes back unchanged.
std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const auto [cp, len] = code_point_at(s, i);
        if (!common::is_space(cp)) break;
        i += len;
    }
    return i;
}

// lower_word must be lower-case ASCII, because only A-Z in s is folded. The length check keeps the
// loop inside s, so "KYSYMYS" and "Kysymys" both match "kysymys".
bool ascii_iequals_at(std::string_view s, std::size_t i, std::string_view lower_word) {
    if (i + lower_word.size() > s.size()) return false;
    for (std::size_t k = 0; k < lower_word.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[k]) return false;
    }
    return true;
}

// "Kysymys", white space, a number, optional white space and "-", "–" or ":".
struct NumberedPrefix {
    std::string_view digits;
    std::size_t end = 0;  // byte after the mark
};

// Example: "Kysymys 2 – Selkeys" gives digits "2" and end just after the dash. "Kysymys2:" fails
// because at least one white-space character must follow the word.
std::optional<NumberedPrefix> numbered_prefix(std::string_view s) {
    if (!ascii_iequals_at(s, 0, "kysymys")) return std::nullopt;
    std::size_t i = skip_spaces(s, 7);
    if (i == 7) return std::nullopt;
    const std::size_t digits_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits_start) return std::nullopt;
    NumberedPrefix out;
    out.digits = s.substr(digits_start, i - digits_start);
    i = skip_spaces(s, i);
    if (i < s.size() && (s[i] == '-' || s[i] == ':')) {
        out.end = i + 1;
    } else if (s.substr(i, 3) == "\xE2\x80\x93") {
        out.end = i + 3;
    } else {
        return std::nullopt;
    }
    return out;
}

// The question number named by a digit string, or 0 when it is 0 or too
// large for any plan (compared as digits: no conversion can overflow).
std::size_t question_number(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    digits.remove_prefix(first);
    if (digits.size() > 2) return 0;
    std::size_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
    return n;
}

// The full numbered form: the prefix, white space, an optional
// "kriteeri :" label, and a remainder on one line (one or two final line
// breaks tolerated, as an end anchor before a final newline allows).
struct NumberedCriterion {
    std::size_t number = 0;
    std::string remainder;
};

// The "kriteeri" label is skipped only when a ":" follows it. Otherwise the word stays in the
// remainder. Example: "Kysymys 1: Kriteeri: Selkeys\n" gives number 1 and remainder "Selkeys". Any
// text after the first line break makes the result nullopt.
std::optional<NumberedCriterion> numbered_criterion(std::string_view s) {
    const auto prefix = numbered_prefix(s);
    if (!prefix) return std::nullopt;
    std::size_t i = skip_spaces(s, prefix->end);
    if (ascii_iequals_at(s, i, "kriteeri")) {
        const std::size_t j = skip_spaces(s, i + 8);
        if (j < s.size() && s[j] == ':') i = skip_spaces(s, j + 1);
    }
    std::string_view rest = s.substr(i);
    const std::size_t newline = rest.find('\n');
    if (newline != std::string_view::npos) {
        const std::string_view tail = rest.substr(newline);
        if (tail != "\n" && tail != "\n\n") return std::nullopt;
        rest = rest.substr(0, newline);
    }
    return NumberedCriterion{question_number(prefix->digits), std::string(rest)};
}

bool is_status(const ordered_json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return std::any_of(std::begin(STATUSES), std::end(STATUSES),
                       [&](const char* st) { return s == st; });
}

// A null pointer fails. An empty array passes.
bool is_text_list(const ordered_json* v) {
    return v && v->is_array() &&
           std::all_of(v->begin(), v->end(), [](const ordered_json& x) { return x.is_string(); });
}

// Returns null for non-objects as well as for missing keys, so the checks can probe any value
// without a JSON exception.
const ordered_json* find(const ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_nonblank_text(const ordered_json* v) {
    return v && v->is_string() && !common::is_blank(v->get_ref<const std::string&>());
}

// A missing member counts as citing nothing. Callers check presence on their own where it is
// required.
bool cites_unknown(const ordered_json* v, const CitationSet& allowed) {
    return v && find_unknown_citation(*v, allowed);
}

// Fails on a missing list or a non-array. An empty array passes, so check_unit has to reject an
// empty "answered" list on its own.
bool all_allowed(const ordered_json* list, const CitationSet& allowed) {
    if (!list || !list->is_array()) return false;
    return std::all_of(list->begin(), list->end(), [&](const ordered_json& x) {
        return x.is_string() && allowed.count(x.get_ref<const std::string&>()) > 0;
    });
}

// Walks "properties" and "items" at any depth and narrows each evidence_ids property whose type is
// "array". A narrowed property is not walked further. With no allowed ids, maxItems 0 forces the
// list to be empty and no enum is set.
void visit_schema(ordered_json& node, const ordered_json& allowed_enum, bool allowed_empty) {
    if (!node.is_object()) return;
    if (auto props = node.find("properties"); props != node.end() && props->is_object()) {
        for (auto it = props->begin(); it != props->end(); ++it) {
            ordered_json& property = it.value();
            const bool narrow = it.key() == "evidence_ids" && property.is_object() &&
                                property.contains("type") && property["type"] == "array";
            if (narrow) {
                if (allowed_empty) {
                    property["items"] = ordered_json{{"type", "string"}};
                    property["maxItems"] = 0;
                } else {
                    property["items"] = ordered_json{{"type", "string"}, {"enum", allowed_enum}};
                }
            } else {
                visit_schema(property, allowed_enum, allowed_empty);
            }
        }
    }
    if (auto items = node.find("items"); items != node.end())
        visit_schema(*items, allowed_enum, allowed_empty);
}

std::string stage_message(const char* before, const std::string& stage, const char* after) {
    return std::string(before) + stage + after;
}

}  // namespace

// The prefix plus the first 16 hex digits of the SHA-256 of text. The same text always gives the
// same id, so ids stay the same across runs.
std::string stable_id(std::string_view prefix, std::string_view text) {
    return std::string(prefix) + common::sha256_hex(text).substr(0, 16);
}

// First pass: any criterion with a numbered prefix must name a question from 1 to the count. This
// also applies when the full numbered form fails, so with three questions "Kysymys 4: X" throws.
QuestionPlan question_plan(const std::vector<std::string>& questions,
                           const std::vector<std::string>& criteria) {
    if (questions.empty() || questions.size() > MAX_QUESTIONS)
        throw sources::SourceError(TOO_MANY_QUESTIONS);
    for (const std::string& criterion : criteria) {
        if (const auto prefix = numbered_prefix(criterion)) {
            const std::size_t n = question_number(prefix->digits);
            if (n < 1 || n > questions.size())
                throw sources::SourceError(CRITERION_NAMES_MISSING_QUESTION);
        }
    }
    // Criteria parsed once; the per-question work is hashing.
    std::vector<std::optional<NumberedCriterion>> parsed;
    std::vector<std::string> shared_text;
    parsed.reserve(criteria.size());
    shared_text.reserve(criteria.size());
    for (const std::string& criterion : criteria) {
        // A criterion whose prefix parses but whose full form fails, such as one with text on a
        // second line, becomes shared and keeps its whole trimmed text.
        parsed.push_back(numbered_criterion(criterion));
        shared_text.push_back(parsed.back() ? common::trim(parsed.back()->remainder)
                                            : common::trim(criterion));
    }

    QuestionPlan plan;
    std::map<std::string, std::size_t> seen;
    for (std::size_t q = 0; q < questions.size(); ++q) {
        PlannedQuestion question;
        question.text = common::trim(questions[q]);
        // Numbers repeated question texts, so two identical questions "A" hash "A:1" and "A:2" and
        // get different ids.
        const std::size_t occurrence = ++seen[question.text];
        question.id = stable_id("Q-", question.text + ":" + std::to_string(occurrence));
        std::map<std::string, std::size_t> position;  // id -> index in criteria
        for (std::size_t c = 0; c < criteria.size(); ++c) {
            const bool numbered = parsed[c].has_value();
            // A numbered criterion attaches only to the question it names. An unnumbered one
            // attaches to every question.
            if (numbered && parsed[c]->number != q + 1) continue;
            const std::string& text = shared_text[c];
            // Criteria that trim to nothing are left out of every question.
            if (text.empty()) continue;
            // The id hashes the question id together with the text. The same shared text therefore
            // gets a different id under each question, and repeated text within one question gives
            // the same id.
            PlannedCriterion criterion{stable_id("C-", question.id + text), text,
                                       numbered ? "question" : "shared"};
            auto [it, inserted] = position.emplace(criterion.id, question.criteria.size());
            if (inserted) {
                question.criteria.push_back(std::move(criterion));
            } else {
                // Example: a shared "X" and "Kysymys 1: X" give the same id in question 1. The
                // entry keeps the shared one's place but takes scope "question".
                question.criteria[it->second] = std::move(criterion);  // first place, last fields
            }
        }
        plan.push_back(std::move(question));
    }
    return plan;
}

// A non-array becomes an empty list, so a non-array questions value ends in TOO_MANY_QUESTIONS.
// Items are read through common::text_form.
QuestionPlan question_plan(const ordered_json& questions, const ordered_json& criteria) {
    auto texts = [](const ordered_json& list) {
        std::vector<std::string> out;
        if (list.is_array()) {
            for (const auto& item : list) out.push_back(common::text_form(item));
        }
        return out;
    };
    return question_plan(texts(questions), texts(criteria));
}

ordered_json to_json(const PlannedQuestion& question) {
    ordered_json criteria = ordered_json::array();
    for (const auto& c : question.criteria) {
        criteria.push_back(ordered_json{{"id", c.id}, {"text", c.text}, {"scope", c.scope}});
    }
    return ordered_json{
        {"id", question.id}, {"text", question.text}, {"criteria", std::move(criteria)}};
}

ordered_json to_json(const QuestionPlan& plan) {
    ordered_json out = ordered_json::array();
    for (const auto& q : plan) out.push_back(to_json(q));
    return out;
}

// Reads back the shape that to_json(PlannedQuestion) writes. A missing or non-array "criteria"
// gives a question with no criteria.
PlannedQuestion planned_question_from_json(const ordered_json& value) {
    PlannedQuestion q;
    q.id = common::member_text(value, "id");
    q.text = common::member_text(value, "text");
    if (const ordered_json* criteria = find(value, "criteria"); criteria && criteria->is_array()) {
        for (const auto& c : *criteria) {
            q.criteria.push_back(PlannedCriterion{common::member_text(c, "id"),
                                                  common::member_text(c, "text"),
                                                  common::member_text(c, "scope")});
        }
    }
    return q;
}

// Every listed property becomes required and no other property is allowed. The order given is kept
// in "properties" and in "required".
ordered_json object_schema(const std::vector<std::pair<std::string, ordered_json>>& properties) {
    ordered_json props = ordered_json::object();
    ordered_json required = ordered_json::array();
    for (const auto& [name, schema] : properties) {
        props[name] = schema;
        required.push_back(name);
    }
    return ordered_json{{"type", "object"},
                        {"additionalProperties", false},
                        {"properties", std::move(props)},
                        {"required", std::move(required)}};
}

// Function-local statics are built once, on first use, and C++ makes that first build safe across
// threads.
const ordered_json& string_schema() {
    static const ordered_json schema{{"type", "string"}};
    return schema;
}

const ordered_json& strings_schema() {
    static const ordered_json schema{{"type", "array"}, {"items", string_schema()}};
    return schema;
}

// The fields and nesting here are the ones check_theme reads.
const ordered_json& theme_schema() {
    static const ordered_json schema = [] {
        const ordered_json status{{"type", "string"},
                                  {"enum", {"answered", "partial", "insufficient"}}};
        const ordered_json criterion = object_schema({{"criterion_id", string_schema()},
                                                      {"status", status},
                                                      {"finding", string_schema()},
                                                      {"evidence_ids", strings_schema()}});
        return object_schema({{"question_id", string_schema()},
                              {"status", status},
                              {"analysis", string_schema()},
                              {"evidence_ids", strings_schema()},
                              {"criteria", ordered_json{{"type", "array"}, {"items", criterion}}},
                              {"counterevidence", strings_schema()},
                              {"limitations", strings_schema()}});
    }();
    return schema;
}

// Works on a copy, so the cached static schemas stay wide. The allowed set is sorted, so equal
// sets always give identical enums.
ordered_json citation_schema(const ordered_json& schema, const CitationSet& allowed) {
    ordered_json copy = schema;
    ordered_json allowed_enum = ordered_json::array();
    for (const auto& id : allowed) allowed_enum.push_back(id);  // the set is sorted by bytes
    visit_schema(copy, allowed_enum, allowed.empty());
    return copy;
}

// Makes at most two calls. If the first call hits the output length limit, it is repeated once
// with a larger budget and no repair round. If the first answer fails judge, one repair call
// follows with the original budget. Any failure on the second call throws SourceError.
ordered_json checked_json(const StageCall& call, const std::string& stage,
                          const std::string& system, const ordered_json& data,
                          const ordered_json& schema, std::int64_t tokens,
                          const AnswerCheck& validate) {
    const std::string length_message =
        stage_message("Syventävän analyysin vaihe ", stage,
                      " ylitti vastauksen pituusrajan myös toisella yrityksellä. Aiempi analyysi "
                      "säilyy. Rajaa luvun kysymyksiä "
                      "tai kriteerejä ennen uutta yritystä.");
    const std::string failed_message = stage_message("Syventävän analyysin vaihe ", stage,
                                                     " epäonnistui. Aiempi analyysi säilyy.");

    // nullopt when accepted; otherwise the message sent back to the model.
    auto judge = [&](const CallResult& result) -> std::optional<std::string> {
        // A transport or model error string from the call becomes the problem text itself.
        if (result.second) return *result.second;
        if (!result.first || !result.first->is_object()) return std::string(EMPTY_ANSWER_MESSAGE);
        try {
            validate(*result.first);
        } catch (const AnswerRejected& e) {
            return std::string(e.what());
        } catch (const ordered_json::exception& e) {
            // A check that touched a missing member or a wrong type rejects the answer.
            return std::string("Malformed answer");
        }
        return std::nullopt;
    };

    CallResult first = call(stage, system, data, schema, tokens);
    if (first.second && *first.second == OUTPUT_LENGTH_ERROR) {
        // The budget doubles, is capped at MAX_RETRY_TOKENS, and never drops below the original.
        // If the cap were 8000, then 3000 would give 6000, 5000 would give 8000, and 9000 would
        // stay 9000.
        const std::int64_t doubled =
            std::max(tokens, std::min<std::int64_t>(2 * tokens, MAX_RETRY_TOKENS));
        CallResult second = call(stage, system, data, schema, doubled);
        if (second.second && *second.second == OUTPUT_LENGTH_ERROR)
            throw sources::SourceError(length_message);
        // There is no third attempt after a length retry: a rejected second answer ends the stage.
        if (judge(second)) throw sources::SourceError(failed_message);
        return std::move(*second.first);
    }
    const std::optional<std::string> problem = judge(first);
    if (!problem) return std::move(*first.first);

    // The repair data is the original data plus _repair, which holds the rejected answer (null
    // when there was none) and the reason for rejecting it.
    ordered_json repair_data = data;
    repair_data["_repair"] =
        ordered_json{{"previous_response", first.first ? *first.first : ordered_json(nullptr)},
                     {"validation_errors", *problem}};
    CallResult second = call(stage, system + " " + REPAIR_INSTRUCTION, repair_data, schema, tokens);
    if (second.second && *second.second == OUTPUT_LENGTH_ERROR)
        throw sources::SourceError(length_message);
    if (judge(second)) throw sources::SourceError(failed_message);
    return std::move(*second.first);
}

// The structural checks run first, so the loops below can read criteria, status and evidence
// without a null check.
void check_theme(const ordered_json& answer, const PlannedQuestion& question,
                 const CitationSet& allowed) {
    const ordered_json* criteria = find(answer, "criteria");
    const bool criteria_ok =
        criteria && criteria->is_array() &&
        std::all_of(criteria->begin(), criteria->end(), [](const ordered_json& c) {
            const ordered_json* finding = find(c, "finding");
            return c.is_object() && finding && finding->is_string();
        });
    if (!criteria_ok || !is_text_list(find(answer, "evidence_ids")) ||
        !is_text_list(find(answer, "counterevidence")) ||
        !is_text_list(find(answer, "limitations"))) {
        reject("Malformed theme fields");
    }
    const ordered_json* question_id = find(answer, "question_id");
    const ordered_json* status = find(answer, "status");
    if (!question_id || *question_id != question.id || !status || !is_status(*status))
        reject("Invalid question");
    if (!is_nonblank_text(find(answer, "analysis"))) reject("Missing analysis");

    // The id lists are compared sorted, as multisets. A missing, extra or repeated criterion id
    // fails: expected {C1, C2} against given {C1, C1} is rejected.
    std::vector<std::string> expected;
    for (const auto& c : question.criteria) expected.push_back(c.id);
    std::vector<std::string> given;
    for (const auto& c : *criteria) {
        const ordered_json* id = find(c, "criterion_id");
        if (!id || !id->is_string()) reject("Missing criteria");
        given.push_back(id->get<std::string>());
    }
    std::sort(expected.begin(), expected.end());
    std::sort(given.begin(), given.end());
    if (expected != given) reject("Missing criteria");

    // Inline citations in these texts must all be allowed ids. evidence_ids lists are checked
    // separately in check_unit.
    if (cites_unknown(find(answer, "analysis"), allowed) ||
        cites_unknown(find(answer, "counterevidence"), allowed) ||
        cites_unknown(find(answer, "limitations"), allowed)) {
        reject("Unknown inline citation");
    }
    // The theme first, then each criterion: finding, status and evidence, support.
    auto check_unit = [&](const ordered_json& unit, bool has_finding) {
        if (has_finding && cites_unknown(find(unit, "finding"), allowed))
            reject("Unknown criterion citation");
        const ordered_json* unit_status = find(unit, "status");
        const ordered_json* evidence = find(unit, "evidence_ids");
        if (!unit_status || !is_status(*unit_status) || !all_allowed(evidence, allowed))
            reject("Invalid evidence");
        // evidence is not null here because all_allowed has already passed.
        if (*unit_status == "answered" && evidence->empty()) reject("Unsupported answer");
    };
    check_unit(answer, false);
    for (const auto& c : *criteria) check_unit(c, true);
}

// The judge in checked_json has already made sure the answer is an object.
void check_report(const ordered_json& answer, const CitationSet& allowed) {
    const ordered_json* summary = find(answer, "summary");
    if (!is_nonblank_text(summary)) reject("Empty summary");
    if (cites_unknown(summary, allowed)) reject("Unknown summary citation");
    // Every top-level key and value except "questions" and "criteria" is scanned, keys included,
    // for citation tokens that are not in allowed.
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        if (it.key() == "questions" || it.key() == "criteria") continue;
        if (find_unknown_citation(std::string_view(it.key()), allowed) ||
            find_unknown_citation(it.value(), allowed)) {
            reject("Unknown citation in report fields");
        }
    }
    const ordered_json* points = find(answer, "points");
    if (!points || !points->is_array()) return;
    for (const auto& point : *points) {
        if (cites_unknown(find(point, "title"), allowed) ||
            cites_unknown(find(point, "rationale"), allowed)) {
            reject("Unknown point citation");
        }
        const ordered_json* evidence = find(point, "evidence_ids");
        // evidence_ids on a point is optional, but when present every entry must be an allowed id.
        if (evidence && !all_allowed(evidence, allowed)) reject("Unknown source");
    }
}

// catalog pairs each source id with its excerpt ids. Every case must be grounded in its own
// sources. In the end each catalog source must be either assigned to a case or excluded with a
// reason, never both.
void check_case_inventory(
    const ordered_json& answer,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& catalog,
    const CitationSet& allowed) {
    std::map<std::string, std::string, std::less<>> source_of;  // excerpt id -> source id
    std::set<std::string, std::less<>> sources;
    for (const auto& [source, excerpts] : catalog) {
        sources.insert(source);
        // emplace keeps the first source when an excerpt id is listed under two sources.
        for (const auto& e : excerpts) source_of.emplace(e, source);
    }
    const ordered_json* cases = find(answer, "cases");
    // The case list must hold from 1 to 16 cases.
    if (!cases || !cases->is_array() || cases->empty() || cases->size() > 16)
        reject("Identify 1-16 actual cases");
    for (const auto& c : *cases) {
        const ordered_json* name = find(c, "name");
        const ordered_json* description = find(c, "description");
        auto grounded = [](const ordered_json* v) {
            return is_nonblank_text(v) &&
                   common::code_point_count(v->get_ref<const std::string&>()) <= 1500;
        };
        if (!grounded(name) || !grounded(description)) reject("Missing grounded case identity");
    }
    std::set<std::string> names;
    for (const auto& c : *cases) {
        // Names are compared after trimming and case folding, so "Hanke A" and " hanke a" count as
        // duplicates. The loop above has already made name a string.
        if (!names.insert(common::casefold(common::trim(c["name"].get<std::string>()))).second)
            reject("Duplicate case");
    }
    std::set<std::string, std::less<>> assigned;
    for (const auto& c : *cases) {
        const ordered_json* source_ids = find(c, "source_ids");
        const ordered_json* evidence_ids = find(c, "evidence_ids");
        if (!is_text_list(source_ids) || source_ids->empty() || !is_text_list(evidence_ids) ||
            evidence_ids->empty()) {
            reject("Case identity has unknown or mismatched sources");
        }
        std::set<std::string, std::less<>> own;
        for (const auto& s : *source_ids) {
            if (!sources.count(s.get_ref<const std::string&>()))
                reject("Case identity has unknown or mismatched sources");
            own.insert(s.get<std::string>());
        }
        std::set<std::string, std::less<>> evidenced;
        for (const auto& e : *evidence_ids) {
            const auto& id = e.get_ref<const std::string&>();
            auto src = source_of.find(id);
            // Each evidence id must be allowed and must belong to a source that this same case
            // lists.
            if (!allowed.count(id) || src == source_of.end() || !own.count(src->second)) {
                reject("Case identity has unknown or mismatched sources");
            }
            evidenced.insert(src->second);
        }
        // Every listed source needs at least one of the case's evidence excerpts. Example: sources
        // {S1, S2} with evidence only from S1 fails.
        if (evidenced != own) reject("Each assigned source requires identification evidence");
        assigned.insert(own.begin(), own.end());
    }
    const ordered_json* excluded = find(answer, "excluded_sources");
    if (!excluded || !excluded->is_array()) reject("Every excluded source requires a reason");
    std::set<std::string, std::less<>> excluded_ids;
    for (const auto& e : *excluded) {
        const ordered_json* source_id = find(e, "source_id");
        if (!source_id || !source_id->is_string() ||
            !sources.count(source_id->get_ref<const std::string&>()) ||
            !is_nonblank_text(find(e, "reason"))) {
            reject("Every excluded source requires a reason");
        }
        excluded_ids.insert(source_id->get<std::string>());
    }
    for (const auto& s : sources) {
        const bool a = assigned.count(s) > 0;
        const bool x = excluded_ids.count(s) > 0;
        // Rejects a source that is neither assigned nor excluded, and also one that is both.
        if (a == x)
            reject("Every source must be assigned or explicitly excluded, not silently omitted");
    }
}

// The name must equal case_name byte for byte, with no trimming. Evidence and inline citations may
// only use case_ids.
void check_case(const ordered_json& answer, const std::string& case_name,
                const CitationSet& case_ids) {
    const ordered_json* name = find(answer, "name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>() != case_name)
        reject("Case identity changed");
    const ordered_json* evidence = find(answer, "evidence_ids");
    if (!evidence || !evidence->is_array() || evidence->empty() ||
        !all_allowed(evidence, case_ids)) {
        reject("Missing or cross-case evidence");
    }
    for (const char* key : {"presentation", "findings", "lessons"}) {
        const ordered_json* text = find(answer, key);
        if (!is_nonblank_text(text) || cites_unknown(text, case_ids))
            reject("Missing case content or unknown citations");
    }
}

}  // namespace veltrani::writing
