/*
 * Builds one chapter's method plan as an ordered JSON object from the request, its routing
 * digests, the source context warnings and the registry results. plan_methods groups the digests
 * by source and asks the injected classifier about each group. It adds registry sources that were
 * computed or suppressed, maps the detected types to proposed methods through TYPE_METHODS, and
 * then lets the chapter role and a manual selection override the proposal before it collects
 * warnings, a summary and constraints. apply_plan copies a finished plan into a copy of the
 * request, and plan_guidance returns a fixed paragraph for any non-empty plan. Lists are
 * deduplicated keeping first positions, so each output follows from the order of the inputs alone.
 */
#include "planning/method_planner.h"

#include <algorithm>
#include <map>
#include <utility>

#include "planning/classification.h"

namespace veltrani::planning {
namespace {

using common::json;
using common::ordered_json;

// Finnish texts are written as they stand into plan summaries, reasons and warnings, so any change
// to them changes the plan output.
constexpr const char* INTRODUCTION_SUMMARY =
    "Johdannon yhteensovitus raportin lukuihin ja toimeksiantoon";
constexpr const char* REGISTRY_REASON =
    "Erikseen valitun rekisterin hanketunnus-, rahoituslaji- ja hakijarakenne tarkistettiin "
    "paikallisesti. "
    "Havaintoyksikkö on eri hanke, ei päätösrivi.";
constexpr const char* DIGEST_REASON =
    "Ehdotus perustuu tähän lukuun haettuihin otteisiin, ei koko aineiston laadun arviointiin.";
constexpr const char* NO_MATERIAL_WARNING =
    "Analysoitavaa aineistoa ei ole vielä valittuna. Lisää aineisto tai aiempien lukujen "
    "analyysit.";
constexpr const char* UNKNOWN_DOCUMENTS_WARNING =
    "Kaikkien lähteiden tyyppi ei ole varma. Tarkista ehdotus ja muuta menetelmiä tarvittaessa.";
constexpr const char* SYNTHESIS_MATERIAL_WARNING =
    "Valitse ensisijaiseksi aineistoksi valmiit havaintoluvut tai johtopäätökset.";
constexpr const char* SURVEY_AGGREGATE_WARNING =
    "Valmiista kyselytuloksista tulkitaan raportoidut luvut; vastaajatason testejä ei tehdä.";
constexpr const char* STATISTICS_WARNING =
    "Tarkista yksiköt, ajanjaksot ja prosenttien nimittäjät. Laskenta tehdään vain luettavaksi "
    "varmennetusta, "
    "rakenteeltaan soveltuvasta kokonaisesta lähdetaulukosta.";
constexpr const char* MANUAL_WARNING =
    "Omat menetelmävalinnat säilytetään, vaikka aineistosta ei löytynyt kaikille vahvistusta.";
constexpr const char* NO_MATERIAL_SUMMARY = "Lisää aineisto menetelmien tunnistamista varten";
constexpr const char* GENERAL_SUMMARY = "Yleinen aineiston tulkinta";
constexpr const char* MANUAL_PREFIX = "Omat valinnat: ";
// Only registry results of this calculation count as registry material in plan_methods.
constexpr const char* REGISTRY_CALCULATION = "distinct_project_distribution";

// These are listed under constraints.required_checks only when the chosen methods include
// statistics or survey.
constexpr std::array<const char*, 5> REQUIRED_CHECKS{"Yksiköt", "Ajanjaksot", "Nimittäjät",
                                                     "Puuttuvat havainnot", "Pienet ryhmät"};

// Detected source type -> the method it proposes, in proposal order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> TYPE_METHODS{{
    {"document", "document_analysis"},
    {"interview", "interviews"},
    {"workshop", "workshop"},
    {"survey_rows", "survey"},
    {"survey_aggregate", "survey"},
    {"survey_open", "survey"},
    {"survey_material", "survey"},
    {"numeric_table", "statistics"},
    {"statistical_material", "statistics"},
    {"registry_distribution", "statistics"},
}};

// Returns a fixed summary for the synthesis, literature and appendix roles. The empty result tells
// plan_methods to build the summary from the chosen method labels instead.
std::string role_summary(std::string_view role) {
    if (role == "conclusion") return "Havaintojen synteesi johtopäätöksiksi";
    if (role == "recommendation") return "Johtopäätöksiin perustuvat suositukset";
    if (role == "literature_review") return "Kirjallisuuskatsaus";
    if (role == "appendix") return "Liite \u2014 ei automaattista analyysiä";
    return {};
}

// First positions kept: the plan is hashed, so the order must never depend
// on anything but the inputs' order.
template <class T>
void push_unique(std::vector<T>& list, const T& value) {
    // The first occurrence wins: pushing a, b, a in turn leaves [a, b].
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

template <class T>
std::vector<T> unique_in_order(const std::vector<T>& list) {
    // Example: [statistics, survey, statistics] becomes [statistics, survey].
    std::vector<T> out;
    for (const auto& v : list) push_unique(out, v);
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Yields null instead of throwing for a non-object or a missing key, so optional members of
// loosely shaped input need only one check.
const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The source context's warnings that are texts, in order.
std::vector<std::string> context_warnings(const json& source_context) {
    std::vector<std::string> out;
    const json* warnings = member(source_context, "warnings");
    // A missing or non-array warnings member gives no warnings, and non-string entries are
    // skipped.
    if (!warnings || !warnings->is_array()) return out;
    for (const json& w : *warnings) {
        if (w.is_string()) out.push_back(w.get<std::string>());
    }
    return out;
}

// source_id, else name, else "source" (each by truthiness), as text.
std::string group_key(const json& digest) {
    for (const char* key : {"source_id", "name"}) {
        const json* value = member(digest, key);
        // A source_id that is not truthy falls through to name. Digests with neither share the
        // group "source", so they are classified together as one source.
        if (value && common::is_truthy(*value)) return common::text_form(*value);
    }
    return "source";
}

ordered_json string_list(const std::vector<std::string>& list) {
    ordered_json out = ordered_json::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

ordered_json labels_of(const std::vector<std::string>& codes) {
    ordered_json out = ordered_json::array();
    // Codes are mapped in order, so methods and method_types in the plan line up index by index.
    for (const auto& code : codes) out.push_back(std::string(method_label(code)));
    return out;
}

// Detected types in order of first detection, each with its sources in order.
struct Detection {
    // Type codes with their source keys are kept in a vector, so the plan lists types in order of
    // first detection rather than in key order.
    std::vector<std::pair<std::string, std::vector<std::string>>> types;
    // Reasons come from every classified group plus the registry and digest reasons. They may
    // repeat and are deduplicated only when written out.
    std::vector<std::string> reasons;
    // Set when any group reports numeric evidence or when registry material is present.
    bool numeric = false;
    // Set when a group is classified as a document but none of its digests has
    // routing_folder_method document_analysis.
    bool unknown_documents = false;

    // Adds the source to an existing entry for the type, keeping that entry's sources unique, or
    // appends a new entry holding just this source.
    void detect(const std::string& type, const std::string& source) {
        for (auto& [code, sources] : types) {
            if (code == type) {
                push_unique(sources, source);
                return;
            }
        }
        types.push_back({type, {source}});
    }
    bool has(std::string_view type) const {
        return std::any_of(types.begin(), types.end(),
                           [&](const auto& t) { return t.first == type; });
    }
};

}  // namespace

// Uses a linear scan of SOURCE_TYPES and returns an empty view for a code not listed there.
std::string_view source_type_label(std::string_view code) {
    for (const auto& t : SOURCE_TYPES) {
        if (t.code == code) return t.label;
    }
    return {};
}

ordered_json plan_methods(const json& request, const json& routing_digests,
                          const json& source_context, const json& registry_results,
                          const SourceClassifier& classify) {
    // Static, so the reference below can bind to an object when the request has no subsection
    // object. A non-object subsection is read as empty.
    static const json EMPTY_OBJECT = json::object();
    const json* subsection_member = member(request, "subsection");
    const json& subsection =
        subsection_member && subsection_member->is_object() ? *subsection_member : EMPTY_OBJECT;
    const std::string mode = selection_mode(subsection);
    const std::string role = section_role(request);
    std::vector<std::string> warnings = context_warnings(source_context);

    // ordered_json keeps insertion order, so the order of these assignments is the member order of
    // the plan.
    ordered_json plan;
    plan["version"] = 1;
    plan["selection_mode"] = mode;
    plan["section_kind"] = role;
    // Introduction chapters skip detection entirely: digests and registry results are not read,
    // and only the context warnings are carried over.
    if (role == "introduction") {
        plan["method_types"] = ordered_json::array();
        plan["methods"] = ordered_json::array();
        plan["recommended_method_types"] = ordered_json::array();
        plan["summary"] = INTRODUCTION_SUMMARY;
        plan["reasons"] = ordered_json::array();
        plan["warnings"] = string_list(warnings);
        plan["source_types"] = ordered_json::array();
        plan["constraints"] = {{"inferential_statistics", false}, {"reported_values_only", true}};
        return plan;
    }

    // Detection over the digests, grouped by source in order of first appearance.
    std::vector<std::pair<std::string, std::vector<json>>> groups;
    // Maps a key to its index in groups. The map only serves lookup, while groups keeps the order
    // of first appearance.
    std::map<std::string, std::size_t> group_index;
    std::size_t digest_count = 0;
    if (routing_digests.is_array()) {
        for (const json& digest : routing_digests) {
            // Non-object entries are neither grouped nor counted, so on their own they never make
            // digest_count non-zero.
            if (!digest.is_object()) continue;
            ++digest_count;
            const std::string key = group_key(digest);
            // emplace leaves an existing key in place, so a later digest of a known source joins
            // that source's group. Keys a, b, a give group a with two digests and group b with
            // one.
            const auto [it, inserted] = group_index.emplace(key, groups.size());
            if (inserted) groups.push_back({key, {}});
            groups[it->second].second.push_back(digest);
        }
    }
    Detection detection;
    for (const auto& [key, digests] : groups) {
        // The classifier sees all of a source's digests at once. Its types are recorded under the
        // group key, and its reasons are appended in group order.
        const SourceClassification c = classify(digests);
        for (const auto& type : c.types) detection.detect(type, key);
        detection.reasons.insert(detection.reasons.end(), c.reasons.begin(), c.reasons.end());
        detection.numeric = detection.numeric || c.numeric_evidence;
        const bool filed_as_document =
            std::any_of(digests.begin(), digests.end(), [](const json& d) {
                const json* folder = member(d, "routing_folder_method");
                return folder && folder->is_string() &&
                       folder->get<std::string>() == "document_analysis";
            });
        // A document type counts as unknown only when no digest of the group carries
        // routing_folder_method document_analysis.
        if (contains(c.types, "document") && !filed_as_document) detection.unknown_documents = true;
    }

    // Registry material chosen for this chapter.
    std::vector<std::string> registry_sources;
    // Non-array registry_results, including null, yield no registry sources.
    if (registry_results.is_array()) {
        for (const json& result : registry_results) {
            const json* calculation = member(result, "calculation");
            const json* status = member(result, "status");
            const json* source_id = member(result, "source_id");
            // A result needs calculation, status and a truthy source_id; any other result is
            // skipped.
            if (!calculation || !status || !source_id || !common::is_truthy(*source_id)) continue;
            if (*calculation != REGISTRY_CALCULATION) continue;
            // Only computed or suppressed results count.
            if (*status != "computed" && *status != "suppressed") continue;
            push_unique(registry_sources, common::text_form(*source_id));
        }
    }
    // Registry material always sets numeric evidence. It adds the registry reason once, however
    // many registry sources there are.
    if (!registry_sources.empty()) {
        for (const auto& id : registry_sources) detection.detect("registry_distribution", id);
        detection.numeric = true;
        detection.reasons.push_back(REGISTRY_REASON);
    }
    // The digest reason is added whenever at least one object digest was read, and it comes after
    // all classifier and registry reasons.
    if (digest_count > 0) detection.reasons.push_back(DIGEST_REASON);

    // Proposal from the material, then the role's override.
    std::vector<std::string> proposal;
    // Proposal order follows TYPE_METHODS, not detection order, and several types share one
    // method. For example, survey_rows and survey_open together propose survey once.
    for (const auto& [type, method] : TYPE_METHODS) {
        if (detection.has(type)) push_unique(proposal, std::string(method));
    }
    // Numeric evidence alongside respondent rows or aggregates adds statistics even when no
    // statistics type was detected. For example, survey_rows with numeric evidence proposes survey
    // and then statistics.
    if (detection.numeric && (detection.has("survey_rows") || detection.has("survey_aggregate"))) {
        push_unique(proposal, std::string("statistics"));
    }
    // Role overrides come after detection, so source_types and reasons still report what was
    // found. A literature review replaces the proposal, and synthesis roles empty it.
    if (role == "literature_review") proposal = {"literature_review"};
    if (role == "conclusion" || role == "recommendation") proposal.clear();

    // In manual mode the user's methods replace the proposal, after deduplication, while
    // recommended_method_types still shows the proposal.
    const std::vector<std::string> chosen =
        unique_in_order(mode == "manual" ? manual_methods(subsection) : proposal);

    const json* derived = member(subsection, "derived_sources");
    const bool has_derived = derived && common::is_truthy(*derived);
    // Material counts as absent only when there are no object digests, no registry sources and no
    // truthy derived_sources.
    const bool no_material = digest_count == 0 && registry_sources.empty() && !has_derived;
    if (no_material) warnings.push_back(NO_MATERIAL_WARNING);
    if (detection.unknown_documents) warnings.push_back(UNKNOWN_DOCUMENTS_WARNING);
    // Synthesis chapters get this warning whenever derived sources are missing, even if other
    // material was selected.
    if ((role == "conclusion" || role == "recommendation") && !has_derived) {
        warnings.push_back(SYNTHESIS_MATERIAL_WARNING);
    }
    if (detection.has("survey_aggregate")) warnings.push_back(SURVEY_AGGREGATE_WARNING);
    // The statistics warning follows the chosen methods, so a manual statistics choice triggers it
    // too.
    if (contains(chosen, "statistics")) warnings.push_back(STATISTICS_WARNING);
    // Warns when any chosen method lies outside the proposal. In a conclusion chapter the proposal
    // is empty, so any manual choice triggers the warning.
    if (mode == "manual" && std::any_of(chosen.begin(), chosen.end(), [&](const std::string& m) {
            return !contains(proposal, m);
        })) {
        warnings.push_back(MANUAL_WARNING);
    }

    // Example: in a finding chapter, chosen [survey, statistics] gives their two labels joined by
    // " + ". An empty choice gives the general summary.
    std::string summary = role_summary(role);
    if (summary.empty()) {
        for (const auto& code : chosen) {
            if (!summary.empty()) summary += " + ";
            summary += method_label(code);
        }
        if (summary.empty()) summary = GENERAL_SUMMARY;
    }
    // The manual prefix is also placed before a role summary.
    if (mode == "manual") summary = MANUAL_PREFIX + summary;
    // This runs after the manual prefix and only in auto mode, where it replaces whatever summary
    // was built above.
    if (mode == "auto" && no_material) summary = NO_MATERIAL_SUMMARY;

    // Holds one entry per detected type in order of first detection. A code missing from
    // SOURCE_TYPES gets an empty label.
    ordered_json source_types = ordered_json::array();
    for (const auto& [code, sources] : detection.types) {
        source_types.push_back({{"kind", code},
                                {"label", std::string(source_type_label(code))},
                                {"source_ids", string_list(sources)}});
    }
    // Required checks apply when either counted method was chosen, whether it was proposed or
    // picked manually.
    const bool counted = contains(chosen, "statistics") || contains(chosen, "survey");
    ordered_json checks = ordered_json::array();
    if (counted) {
        for (const char* check : REQUIRED_CHECKS) checks.push_back(check);
    }

    plan["method_types"] = string_list(chosen);
    plan["methods"] = labels_of(chosen);
    plan["recommended_method_types"] = string_list(proposal);
    plan["summary"] = summary;
    // Reasons are deduplicated only here, keeping the first position of each.
    plan["reasons"] = string_list(unique_in_order(detection.reasons));
    plan["warnings"] = string_list(warnings);
    plan["source_types"] = std::move(source_types);
    plan["constraints"] = {{"reported_values_only", true},
                           {"inferential_statistics", false},
                           {"numeric_evidence_detected", detection.numeric},
                           {"respondent_rows_detected", detection.has("survey_rows")},
                           {"required_checks", std::move(checks)}};
    return plan;
}

ordered_json apply_plan(const ordered_json& request, const ordered_json& plan) {
    // A non-object request starts from an empty object. The copy leaves the caller's request
    // unchanged.
    ordered_json out = request.is_object() ? request : ordered_json::object();
    ordered_json subsection = ordered_json::object();
    // A missing or non-object subsection is replaced by a new object rather than merged.
    if (const auto it = out.find("subsection"); it != out.end() && it->is_object())
        subsection = *it;
    // Returns the plan's member or the fallback. For a non-object plan every member falls back, so
    // the section kind becomes finding.
    const auto plan_member = [&plan](const char* key, ordered_json fallback) {
        if (plan.is_object()) {
            if (const auto it = plan.find(key); it != plan.end()) return *it;
        }
        return fallback;
    };
    const ordered_json kind = plan_member("section_kind", "finding");
    // A non-string section_kind gives an empty role, which sets neither mode flag and keeps the
    // questions.
    const std::string role = kind.is_string() ? kind.get<std::string>() : std::string();
    subsection["methods"] = plan_member("methods", ordered_json::array());
    subsection["method_types"] = plan_member("method_types", ordered_json::array());
    subsection["section_kind"] = kind;
    subsection["section_kind_override"] = "";
    subsection["analysis_conclusion_mode"] = role == "conclusion";
    subsection["analysis_recommendation_mode"] = role == "recommendation";
    if (role == "conclusion" || role == "introduction" || role == "recommendation" ||
        role == "literature_review") {
        // Synthesis, introduction and literature chapters answer no questions of their own.
        subsection["questions"] = ordered_json::array();
        subsection["evaluation_criteria"] = ordered_json::array();
        subsection["survey_questions"] = ordered_json::array();
        subsection["analysis_qc_table"] = false;
    }
    out["subsection"] = std::move(subsection);
    // The whole plan is stored as well, including members that are not copied into the subsection.
    out["method_plan"] = plan;
    return out;
}

std::string plan_guidance(const ordered_json& plan) {
    // Null, non-object and empty-object plans give no guidance. Any other plan gets the same fixed
    // text, whatever it contains.
    if (!plan.is_object() || plan.empty()) return {};
    return " Noudata menetelmäsuunnitelmaa method_plan: se määrää tämän ajon menetelmät ja "
           "rajaukset."
           " Pidä aineistotyyppien tunnistusta paikallisena ehdotuksena, älä vahvistuksena "
           "aineiston edustavuudesta"
           " tai lähteiden laadusta."
           " Muista, että oma menetelmävalinta ei luo puuttuvaa aineistoa."
           " Raportoi lähteissä annetut numeeriset tulokset tai ohjelman laskentatulokset kentästä"
           " computed_statistics muuttamatta niitä; älä koskaan laske valituista otteista koko "
           "aineiston jakaumia,"
           " merkitsevyystestejä, korrelaatioita tai syy-vaikutuksia."
           " Jos nimittäjä, yksikkö, ajanjakso tai vertailukelpoisuus puuttuu, jätä laskelma "
           "tekemättä ja mainitse"
           " johtopäätöksen kannalta olennainen puute siinä kohdassa, jossa sillä on merkitystä, "
           "tekemättä siitä"
           " yleistä aineistokatsausta."
           " Älä keksi vastaajatason havaintoja valmiista kyselytaulukoista."
           " Esitä lainaus vain, jos sen voi tarkistaa lähteestä sanasta sanaan; dokumentin "
           "mukaelma ei ole"
           " haastattelulainaus."
           " Älä päättele haastattelumainintojen määrästä, kuinka yleinen asia on perusjoukossa."
           " Älä esitä suunniteltua toimenpidettä toteutuneena vaikutuksena."
           " Yhdistä eri aineistotyyppien vahvistava ja ristiriitainen näyttö äläkä anna yhden "
           "menetelmän ohittaa"
           " toista."
           " Johtopäätös- ja suositusluvuissa syntetisoi vain annetut havainnot äläkä tee uutta "
           "aineiston analyysiä."
           " Noudata näitä aineiston riittävyyden rajoja silloinkin, kun muut ohjeet pyytävät "
           "useita taulukoita tai"
           " laskelmia."
           " Jos tunnistettu aineisto sisältää vain avovastauksia tai raakoja vastaajarivejä, älä "
           "keksi valmiita"
           " jakaumia tai pakollisia kuvioita."
           " Älä lisää johtopäätös-, suositus- tai kirjallisuuskatsausluvuissa "
           "arviointikysymys–kriteeritaulukkoa. ";
}

}  // namespace veltrani::planning
