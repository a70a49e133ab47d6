/*
 * Checks stored registry aggregates field by field and builds the copy the model sees.
 * validate_statistics accepts an empty object as an aggregate with no results; otherwise it
 * requires exactly the version and results keys and runs validate_record on each record, sharing
 * one id set across them. Every failed check goes through require to invalid, which throws
 * SourceError carrying DERIVED_ERROR. model_sources validates each stored aggregate before adding
 * the policy texts, because the added keys would fail the exact-key checks.
 */
#include "calculations/registry/derived_registry.h"

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "calculations/percentages.h"
#include "calculations/registry/registry_analysis.h"
#include "sources/source_error.h"

namespace veltrani::calculations::registry {

// Guidance paragraph for the model about the computed_statistics field; the trailing space is part
// of the value.
const std::string_view GUIDANCE =
    "Kenttä derived_sources.computed_statistics kuvaa aiemmista luvuista tallennettuja "
    "rekisterikoosteita. Niiden luvut ovat erillisiä hankkeita, eivät kyselyn vastaajia, "
    "päätöksiä, tuensaajia tai euroja. Säilytä jokaisen tuloksen oma nimittäjä ja "
    "laskentasäännöt, äläkä koskaan laske yhteen eri lähteiden hankemääriä. Jos lähdeluvun "
    "tallennetun tekstin luvut poikkeavat sen mukana tulevasta nykyisestä computed_statistics-"
    "tuloksesta, käytä nykyisiä laskettuja määriä ja niiden hankeyksikköä, äläkä siirrä vanhoja "
    "lukuja uuteen synteesiin. Tarkistus koskee vain tallennetun koosteen rakennetta ja "
    "laskennallista johdonmukaisuutta, ei lähdetiedoston nykytilaa eikä laskennan aitoutta. ";

namespace {

using common::ordered_json;

// The message is always DERIVED_ERROR, whichever rule failed, so callers cannot tell the failures
// apart.
[[noreturn]] void invalid() { throw sources::SourceError(std::string(DERIVED_ERROR)); }

void require(bool ok) {
    if (!ok) invalid();
}

// Exactly 64 characters of 0-9 and a-f; uppercase hex fails, so stored ids and hashes must be
// lowercase.
bool is_hex64_lower(const ordered_json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A JSON integer (never a boolean or a float) within [lo, hi].
bool is_int_in(const ordered_json& v, std::int64_t lo, std::int64_t hi) {
    if (!v.is_number_integer()) return false;
    // Unsigned values above hi become hi + 1, so they fail the range test instead of wrapping in
    // the cast; for example, 2^64-1 with hi = 5 becomes 6 and is refused.
    const std::int64_t n = v.is_number_unsigned()
                               ? (v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)
                                      ? hi + 1
                                      : static_cast<std::int64_t>(v.get<std::uint64_t>()))
                               : v.get<std::int64_t>();
    return n >= lo && n <= hi;
}

// Every call here follows a passing is_int_in check on the same value, so the unsigned cast cannot
// overflow.
std::int64_t int_of(const ordered_json& v) {
    return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>())
                                  : v.get<std::int64_t>();
}

// JSON object keys are unique, so equal sizes plus every key being in the set means identical key
// sets: {a,b} against {a,c} fails on b, and {a} against {a,b} fails on size.
bool has_exact_keys(const ordered_json& obj, std::set<std::string> keys) {
    if (!obj.is_object() || obj.size() != keys.size()) return false;
    for (const auto& item : obj.items())
        if (keys.count(item.key()) == 0) return false;
    return true;
}

bool is_text(const ordered_json& v, std::string_view want) {
    return v.is_string() && v.get_ref<const std::string&>() == want;
}

const std::set<std::string> RECORD_KEYS = {"id",
                                           "calculation_id",
                                           "source_id",
                                           "source_hash",
                                           "scope",
                                           "status",
                                           "calculation",
                                           "observation_unit",
                                           "category_scheme",
                                           "unit",
                                           "privacy",
                                           "denominator",
                                           "valid",
                                           "observation_count",
                                           "missing",
                                           "counts",
                                           "distribution"};

// ids spans all records of one aggregate, so a calculation_id repeated in a later record is
// refused; classification_policy is the only optional key.
void validate_record(const ordered_json& r, std::set<std::string>& ids) {
    require(r.is_object());
    std::set<std::string> keys = RECORD_KEYS;
    if (r.contains("classification_policy")) keys.insert("classification_policy");
    require(has_exact_keys(r, keys));
    require(is_hex64_lower(r["calculation_id"]) && is_hex64_lower(r["source_id"]) &&
            is_hex64_lower(r["source_hash"]));
    const std::string& calc = r["calculation_id"].get_ref<const std::string&>();
    require(is_text(r["id"], "CALC-" + calc));
    require(ids.insert(calc).second);
    require(is_text(r["scope"], "registry") && is_text(r["status"], "computed") &&
            is_text(r["calculation"], RECIPE) &&
            is_text(r["observation_unit"], "distinct_projects") &&
            is_text(r["category_scheme"], CATEGORY_SCHEME));
    const ordered_json& unit = r["unit"];
    require(has_exact_keys(unit, {"count", "percentage"}) &&
            is_text(unit["count"], "distinct_projects") && is_text(unit["percentage"], "%"));
    const ordered_json& privacy = r["privacy"];
    require(has_exact_keys(privacy, {"status", "suppression", "min_distinct_projects",
                                     "min_distinct_known_applicants"}) &&
            is_text(privacy["status"], "passed") &&
            is_text(privacy["suppression"], "whole_distribution") &&
            is_int_in(privacy["min_distinct_projects"], 5, 5) &&
            is_int_in(privacy["min_distinct_known_applicants"], 5, 5));
    if (r.contains("classification_policy"))
        require(is_text(r["classification_policy"], CLASSIFICATION_POLICY));
    // denominator, valid and observation_count must be the same integer of at least 5, and missing
    // must be 0.
    require(is_int_in(r["denominator"], 5, MAX_PROJECTS));
    const std::int64_t denominator = int_of(r["denominator"]);
    require(is_int_in(r["valid"], 5, MAX_PROJECTS) && int_of(r["valid"]) == denominator);
    require(is_int_in(r["observation_count"], 5, MAX_PROJECTS) &&
            int_of(r["observation_count"]) == denominator);
    require(is_int_in(r["missing"], 0, 0));

    const ordered_json& counts = r["counts"];
    require(counts.is_object() && !counts.empty() && counts.size() <= CATEGORIES.size());
    std::int64_t sum = 0;
    for (const auto& item : counts.items()) {
        bool known = false;
        for (const auto c : CATEGORIES) known = known || item.key() == c;
        require(known);
        require(is_int_in(item.value(), 0, MAX_PROJECTS));
        const std::int64_t n = int_of(item.value());
        // Small cells are forbidden and the counts must add up to the denominator; with
        // denominator 12, {7, 5} passes, while {8, 4} fails on the 4.
        require(n == 0 || n >= 5);
        sum += n;
    }
    require(sum == denominator);

    const ordered_json& distribution = r["distribution"];
    // Equal size, membership in counts and no repeats make distribution a one-to-one listing of
    // counts, in any order, with matching counts.
    require(distribution.is_array() && distribution.size() == counts.size());
    std::set<std::string> seen;
    for (const auto& item : distribution) {
        require(has_exact_keys(item, {"category", "count", "percentage"}));
        require(item["category"].is_string());
        const std::string& category = item["category"].get_ref<const std::string&>();
        require(counts.contains(category) && seen.insert(category).second);
        require(is_int_in(item["count"], 0, MAX_PROJECTS) &&
                int_of(item["count"]) == int_of(counts[category]));
        // Any JSON number: a front end may write 50.0 as 50.
        const ordered_json& p = item["percentage"];
        require(p.is_number());
        const double value = p.get<double>();
        require(std::isfinite(value) && value >= 0.0 && value <= 100.0);
        // Exact floating-point equality with percentage() for the same count and denominator, so a
        // value rounded any other way is refused.
        require(value == percentage(int_of(item["count"]), denominator));
    }
}

}  // namespace

ordered_json validate_statistics(const ordered_json& aggregate) {
    require(aggregate.is_object());
    // The answer is a freshly built envelope, not the input object.
    if (aggregate.empty()) {
        ordered_json out = ordered_json::object();
        out["version"] = DERIVED_VERSION;
        out["results"] = ordered_json::array();
        return out;
    }
    require(has_exact_keys(aggregate, {"version", "results"}) &&
            is_text(aggregate["version"], DERIVED_VERSION));
    const ordered_json& results = aggregate["results"];
    // An empty results array is accepted.
    require(results.is_array() && results.size() <= MAX_RESULTS);
    std::set<std::string> ids;
    for (const auto& record : results) validate_record(record, ids);
    return aggregate;
}

ordered_json model_sources(const ordered_json& sources) {
    ordered_json copy = sources;
    // Anything other than an array passes through unchanged and unvalidated.
    if (!copy.is_array()) return copy;
    for (auto& source : copy) {
        if (!source.is_object() || !source.contains("computed_statistics") ||
            source["computed_statistics"].is_null())
            continue;
        // A failure throws out of the whole call, so one bad source yields no copy at all.
        ordered_json validated = validate_statistics(source["computed_statistics"]);
        for (auto& record : validated["results"]) {
            record["population"] = POPULATION;
            record["deduplication_policy"] = DEDUPLICATION;
            record["formula"] = FORMULA_TEXT;
            record["denominator_policy"] = DENOMINATOR_POLICY;
            record["missing_policy"] = MISSING_POLICY;
            // A stored classification_policy is kept; only records without one get the
            // literal-label text.
            if (!record.contains("classification_policy"))
                record["classification_policy"] = LITERAL_CLASSIFICATION;
            record["validation_basis"] = VALIDATION_BASIS;
        }
        // The added keys are ones validate_statistics refuses, so this output cannot pass back
        // through validation.
        source["computed_statistics"] = std::move(validated);
    }
    return copy;
}

}  // namespace veltrani::calculations::registry
