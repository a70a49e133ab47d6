/*
 * Runs a statistics request from start to end. scan_exclusions runs first, and only when it
 * reports no failure does calculate check the request's lists, limits and inventory entries.
 * calculate then reads and classifies each selected source's table and refuses duplicate content
 * and overlapping versions. calculation_envelope turns the outcomes into results, tables and
 * warnings, and with_exclusions adds the scan's candidate ids and flag. A Failure stops everything
 * and yields a one-warning envelope, while a Rejection removes only its own source. compute then
 * enforces MAX_OUTPUT_BYTES through two fallback envelopes.
 */
#include "calculations/quantitative_analysis.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "calculations/calculation_ids.h"
#include "calculations/statistics/exclusion_scan.h"
#include "calculations/statistics/respondent_tables.h"
#include "calculations/statistics/survey_exports.h"
#include "common/text.h"
#include "sources/file_status.h"

namespace veltrani::calculations {

using common::ordered_json;
using namespace statistics;

namespace {

// Added as a warning by with_exclusions whenever the exclusion scan failed.
constexpr const char* UNSAFE_MESSAGE =
    "Raw-data exclusion scan did not complete. Do not send ANY original corpus blocks to an LLM.";

// One selected source ready to calculate.
struct Prepared {
    // Copied from the outcome so that the later steps have the source's identity at hand.
    SourceIdentity identity;
    ParsedTable table;
    std::optional<SurveyExportSchema> schema;  // an export
    // After calculate, a kept source has exactly one of schema and respondent; the respondent
    // schema is tried only when no export header parsed.
    std::optional<RespondentSchema> respondent;
    // Filled by describe_version; two tables can be versions of each other only if these are
    // equal.
    std::string signature;                // normalised header rows
    std::vector<std::size_t> row_hashes;  // sorted, data rows
};

// The fate of one selected source, in sorted id order.
struct SourceOutcome {
    // After calculate, each outcome holds either a rejection or a prepared table.
    // reject_overlapping_versions may still turn a prepared one into a rejection.
    SourceIdentity identity;
    std::optional<Rejection> rejection;
    std::optional<Prepared> prepared;
};

struct Calculation {
    // When set, the sources are ignored and the envelope carries only this failure.
    std::optional<Failure> failure;
    // Set when the selection holds no ids after duplicates are removed; that case is not a
    // failure.
    bool empty_selection = false;
    std::vector<SourceOutcome> sources;
};

// Limit failures get LIMIT_SUFFIX appended to their message.
ordered_json failure_warning(const Failure& failure) {
    return warning(failure.code, failure.limit ? failure.message + LIMIT_SUFFIX : failure.message,
                   nullptr, nullptr);
}

Calculation fail(Failure failure) {
    Calculation out;
    out.failure = std::move(failure);
    return out;
}

// A text of at most `max` bytes cannot have more than `max` code points, so counting code points
// is skipped for it.
std::optional<Failure> check_text(const TextRef& ref, std::size_t max) {
    if (!ref.is_text()) return refusal("invalid_input", METADATA_TYPE_MESSAGE);
    if (ref.text->size() > max && common::code_point_count(*ref.text) > max)
        return limit_failure(METADATA_LENGTH_MESSAGE);
    return std::nullopt;
}

// Both hashes must be text and equal, and both block counts must be integers and equal; a missing
// hash never matches.
bool same_entry_facts(const EntryRef& a, const EntryRef& b) {
    return a.content_hash.is_text() && b.content_hash.is_text() &&
           *a.content_hash.text == *b.content_hash.text && a.block_count_integer &&
           b.block_count_integer && a.block_count == b.block_count;
}

// The entry's status allows calculation: "read", or a "duplicate" whose
// original is present as "read" with the same content and block count (the
// catalog may hand out a duplicate as the representative of a content).
bool eligible_status(
    const EntryRef& entry,
    const std::unordered_map<std::string_view, std::vector<const EntryRef*>>& all) {
    // A duplicate qualifies only if every inventory entry with its duplicate_of id is "read" and
    // has the same facts. An id with no entry refuses it.
    if (!entry.status.is_text()) return false;
    if (sources::has_status(*entry.status.text, sources::FileStatus::read)) return true;
    if (!sources::has_status(*entry.status.text, sources::FileStatus::duplicate) ||
        !entry.duplicate_of.is_text())
        return false;
    const auto it = all.find(*entry.duplicate_of.text);
    if (it == all.end() || it->second.empty()) return false;
    for (const EntryRef* original : it->second) {
        if (!original->status.is_text() ||
            !sources::has_status(*original->status.text, sources::FileStatus::read) ||
            !same_entry_facts(*original, entry))
            return false;
    }
    return true;
}

// A data row's identity for the version comparison: the trimmed cells of a
// respondent table, the exact row text of an export (cells are used untrimmed).
std::size_t row_hash(const ParsedTable& table, std::size_t row, bool trimmed) {
    // Export rows are compared by their exact text; respondent rows by trimmed cells, so spacing
    // differences do not separate them.
    if (!trimmed) return std::hash<std::string_view>{}(table.rows[row].text);
    std::string joined;
    for (std::size_t c = 0; c < table.width; ++c) {
        joined += common::trim_view(table.cell(row, c));
        // Separates cells so that ("ab", "c") and ("a", "bc") join to different texts.
        joined.push_back('\x1f');
    }
    return std::hash<std::string>{}(joined);
}

void describe_version(Prepared& prepared) {
    const ParsedTable& table = prepared.table;
    // Export tables have two header rows and respondent tables one. The kind prefix keeps an
    // export and a respondent table from sharing a signature.
    const std::size_t header_rows = prepared.schema ? 2 : 1;
    prepared.signature = prepared.schema ? "export" : "respondent";
    for (std::size_t r = 0; r < header_rows && r < table.row_count(); ++r) {
        prepared.signature.push_back('\x1e');
        for (std::size_t c = 0; c < table.width; ++c) {
            prepared.signature += normalize_header(common::trim_view(table.cell(r, c)));
            prepared.signature.push_back('\x1f');
        }
    }
    for (std::size_t r = header_rows; r < table.row_count(); ++r)
        prepared.row_hashes.push_back(row_hash(table, r, !prepared.schema));
    // Sorted so that sub_multiset can compare two tables in one merge pass.
    std::sort(prepared.row_hashes.begin(), prepared.row_hashes.end());
}

// Whether sorted `small` is a sub-multiset of sorted `large`.
bool sub_multiset(const std::vector<std::size_t>& small, const std::vector<std::size_t>& large) {
    // Each element of `large` is used at most once, so repeats in `small` need as many in `large`:
    // [2, 2] is not inside [1, 2, 3].
    std::size_t j = 0;
    for (std::size_t value : small) {
        while (j < large.size() && large[j] < value) ++j;
        if (j == large.size() || large[j] != value) return false;
        ++j;
    }
    return true;
}

// Two versions of one table selected together would reveal the rows that
// differ by subtraction: the smaller (or, when equal, the later) is refused.
void reject_overlapping_versions(std::vector<SourceOutcome>& sources) {
    // Compares every pair with the same signature. A rejected source has no prepared value, so
    // later comparisons skip it.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].prepared) continue;
        for (std::size_t j = 0; j < sources.size(); ++j) {
            if (i == j || !sources[j].prepared) continue;
            const Prepared& a = *sources[i].prepared;
            const Prepared& b = *sources[j].prepared;
            if (a.signature != b.signature) continue;
            // With rows {1, 2} against {1, 2, 3}, the first is refused. Two versions with the same
            // rows refuse only the later index, so one of them is kept.
            const bool smaller = a.row_hashes.size() < b.row_hashes.size();
            const bool later_equal = a.row_hashes.size() == b.row_hashes.size() && i > j;
            if ((smaller || later_equal) && sub_multiset(a.row_hashes, b.row_hashes)) {
                sources[i].prepared.reset();
                sources[i].rejection =
                    Rejection{"overlapping_source_version",
                              "Overlapping versions of one table are not calculated together."};
                break;
            }
        }
    }
}

Calculation calculate(const Request& request) {
    // All three lists must be present; an empty list is allowed, but a missing one is not.
    if (!request.blocks_list || !request.inventories_list || !request.selection_list) {
        return fail(
            refusal("invalid_input",
                    "Expected block/inventory lists and an explicit source-ID collection."));
    }
    std::vector<std::string> selected;
    // The first id that is not text, or is too long, fails the whole request.
    for (const TextRef& id : request.selection) {
        if (auto failure = check_text(id, MAX_ID_CHARS)) return fail(std::move(*failure));
        selected.push_back(*id.text);
    }
    // Sorting and removing duplicates make the order and repeats of the selection irrelevant;
    // outcomes follow sorted id order.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    // The source limit applies after duplicates are removed.
    if (selected.size() > MAX_SOURCES || request.inventory_count > MAX_INVENTORY_FILES)
        return fail(limit_failure("Input exceeds MAX_SOURCES, MAX_BLOCKS or MAX_INVENTORY_FILES."));
    Calculation out;
    if (selected.empty()) {
        out.empty_selection = true;
        return out;
    }
    // An empty string sorts first, so checking the front finds any empty id.
    if (selected.front().empty())
        return fail(refusal("invalid_input", "Source IDs must not be empty."));
    // Views into `selected`, which lives until calculate returns.
    const std::unordered_set<std::string_view> chosen(selected.begin(), selected.end());

    std::unordered_map<std::string_view, std::vector<const EntryRef*>> entries;
    std::size_t files = 0;
    // Checks every inventory's shape and the running file total before any entry is read.
    for (const InventoryRef& inventory : request.inventories) {
        if (!inventory.object || !inventory.files_list) {
            return fail(refusal("unknown_completeness",
                                "Full inventory files are required, not retrieval inventory "
                                "summaries."));
        }
        files += inventory.files.size();
        if (files > MAX_INVENTORY_FILES)
            return fail(limit_failure("Input exceeds MAX_INVENTORY_FILES."));
    }
    // Indexes entries of unselected ids too, because eligible_status looks up the originals of
    // duplicates.
    for (const InventoryRef& inventory : request.inventories) {
        for (const EntryRef& entry : inventory.files) {
            if (!entry.object)
                return fail(refusal("invalid_input", "Inventory files must be objects."));
            if (!entry.id.is_text()) continue;
            entries[*entry.id.text].push_back(&entry);
            // Names and hashes are length-checked only for selected sources; a hash is checked
            // only when it is present.
            if (!chosen.contains(*entry.id.text)) continue;
            if (auto failure = check_text(entry.name, MAX_SELECTED_NAME_CHARS))
                return fail(std::move(*failure));
            if (entry.content_hash.present) {
                if (auto failure = check_text(entry.content_hash, MAX_SELECTED_NAME_CHARS))
                    return fail(std::move(*failure));
            }
        }
    }

    std::unordered_map<std::string_view, std::vector<const BlockRef*>> blocks;
    std::size_t selected_blocks = 0;
    std::size_t characters = 0;
    for (const BlockRef& block : request.blocks) {
        // A non-object block fails the request even when it belongs to an unselected source.
        if (!block.object) return fail(refusal("invalid_input", "Blocks must be objects."));
        if (!block.source_id.is_text() || !chosen.contains(*block.source_id.text)) continue;
        // Only blocks of selected sources count toward MAX_BLOCKS and MAX_INPUT_CHARS.
        if (++selected_blocks > MAX_BLOCKS)
            return fail(limit_failure("Selected source blocks exceed MAX_BLOCKS."));
        // Text, locator and hash must each be text within its own limit; their code points add to
        // one total across all selected blocks.
        for (const auto& [ref, max] : {std::pair{&block.text, MAX_BLOCK_CHARS},
                                       std::pair{&block.locator, MAX_METADATA_CHARS},
                                       std::pair{&block.content_hash, MAX_METADATA_CHARS}}) {
            if (!ref->is_text()) return fail(refusal("invalid_input", METADATA_TYPE_MESSAGE));
            const std::size_t length = common::code_point_count(*ref->text);
            if (length > max) return fail(limit_failure(METADATA_LENGTH_MESSAGE));
            characters += length;
        }
        if (characters > MAX_INPUT_CHARS)
            return fail(limit_failure("Input exceeds MAX_INPUT_CHARS."));
        if (!block.ordinal_integer)
            return fail(refusal("invalid_input", "Every block requires an integer ordinal."));
        // Blocks keep their request order within each source.
        blocks[*block.source_id.text].push_back(&block);
    }

    std::size_t cells_used = 0;
    std::size_t questions = 0;
    std::unordered_set<std::string> calculated_hashes;
    for (const std::string& id : selected) {
        SourceOutcome outcome;
        outcome.identity.source_id = id;
        // The lambda moves the outcome into the results, so each call is followed by continue.
        auto reject = [&](std::string reason, std::string message) {
            outcome.rejection = Rejection{std::move(reason), std::move(message)};
            out.sources.push_back(std::move(outcome));
        };
        const auto found = entries.find(id);
        if (found == entries.end()) {
            reject("unknown_completeness", "Selected source has no inventory entry.");
            continue;
        }
        // Its name is text because check_text ran on every entry of a selected id.
        const EntryRef& entry = *found->second.front();
        outcome.identity.name = *entry.name.text;
        if (entry.content_hash.is_text()) outcome.identity.content_hash = *entry.content_hash.text;
        // Repeated entries for one id must have equal canonical forms; any difference rejects the
        // source.
        if (found->second.size() > 1) {
            const std::string first = entry.canonical();
            const bool differ =
                std::any_of(found->second.begin() + 1, found->second.end(),
                            [&](const EntryRef* other) { return other->canonical() != first; });
            if (differ) {
                reject("conflicting_inventory",
                       "Selected source has conflicting inventory entries.");
                continue;
            }
        }
        if (!eligible_status(entry, entries)) {
            reject("source_not_complete",
                   "Only inventory status='read' is eligible; partial, duplicate and unknown "
                   "sources are rejected.");
            continue;
        }
        // Sources without blocks get an empty list here.
        static const std::vector<const BlockRef*> NONE;
        const auto source_blocks = blocks.find(id);
        // The cell budget shrinks as each table is read, so MAX_CELLS bounds all selected tables
        // together.
        TableRead read =
            read_table(entry, source_blocks == blocks.end() ? NONE : source_blocks->second,
                       MAX_CELLS - cells_used);
        // A failure while reading ends the whole calculation; a rejection drops only this source.
        if (read.failure) return fail(std::move(*read.failure));
        if (read.rejection) {
            reject(read.rejection->reason, read.rejection->message);
            continue;
        }
        Prepared prepared{outcome.identity, std::move(*read.table), {}, {}, {}, {}};
        ParsedTable& table = prepared.table;
        cells_used += table.row_count() * table.width;
        // An export header takes three rows, so shorter tables go straight to the respondent
        // schema.
        if (table.row_count() >= 3) {
            std::vector<std::vector<std::string>> head(3);
            for (std::size_t r = 0; r < 3; ++r) {
                for (std::size_t c = 0; c < table.width; ++c)
                    head[r].emplace_back(table.cell(r, c));
            }
            prepared.schema = parse_export_header(head);
        }
        if (prepared.schema) {
            questions += prepared.schema->columns.size();
        } else {
            auto schema = respondent_schema(table);
            // A schema refusal rejects only this source.
            if (!schema) {
                reject(schema.refusal().reason, schema.refusal().message);
                continue;
            }
            questions += schema->questions.size();
            prepared.respondent = std::move(*schema);
        }
        // Questions add up across sources, and exceeding the limit fails everything instead of
        // truncating.
        if (questions > MAX_QUESTIONS) {
            return fail(limit_failure(
                "Input exceeds MAX_QUESTIONS; no first-N question truncation is performed."));
        }
        // Runs after cells and questions are counted, so a duplicate of earlier content still uses
        // up both budgets.
        if (!calculated_hashes.insert(*entry.content_hash.text).second) {
            reject("duplicate_content", "Identical source content is not calculated twice.");
            continue;
        }
        describe_version(prepared);
        outcome.prepared = std::move(prepared);
        out.sources.push_back(std::move(outcome));
    }
    // Needs every prepared source, so it runs after the loop.
    reject_overlapping_versions(out.sources);
    return out;
}

// Fixes the key order as version, status, results, tables, warnings.
ordered_json base_envelope(const char* status) {
    ordered_json out = ordered_json::object();
    out["version"] = VERSION;
    out["status"] = status;
    out["results"] = ordered_json::array();
    out["tables"] = ordered_json::array();
    out["warnings"] = ordered_json::array();
    return out;
}

ordered_json failure_envelope(const Failure& failure) {
    // The status follows the failure kind; the reason goes in the only warning.
    ordered_json out = base_envelope(failure.limit ? "limit_exceeded" : "invalid_input");
    out["warnings"].push_back(failure_warning(failure));
    return out;
}

// Results, tables and warnings of the selected sources, or the output limit.
ordered_json calculation_envelope(Calculation& calculation) {
    if (calculation.failure) return failure_envelope(*calculation.failure);
    // Stays no_results unless at least one question yields a table.
    ordered_json out = base_envelope("no_results");
    ordered_json schemas = ordered_json::array();
    ordered_json& results = out["results"];
    ordered_json& tables = out["tables"];
    ordered_json& warnings = out["warnings"];
    std::size_t computed = 0;
    for (SourceOutcome& source : calculation.sources) {
        const SourceIdentity& identity = source.identity;
        if (source.rejection) {
            ordered_json result = ordered_json::object();
            result["scope"] = "source";
            result["source_id"] = identity.source_id;
            add_identity(result, identity);
            // The id is built from the version, the source id, the content hash (or "" without
            // one) and null.
            result["id"] = calculation_id(ordered_json::array(
                {VERSION, identity.source_id, identity.content_hash.value_or(""), nullptr}));
            result["status"] = "rejected";
            result["reason"] = source.rejection->reason;
            results.push_back(std::move(result));
            warnings.push_back(warning(source.rejection->reason, source.rejection->message,
                                       &identity.source_id, nullptr));
            continue;
        }
        Prepared& prepared = *source.prepared;
        std::vector<QuestionOutcome> outcomes;
        const char* omitted_message = QUESTION_OMITTED_MESSAGE;
        if (prepared.schema) {
            schemas.push_back(schema_entry(prepared.table, *prepared.schema, identity));
            outcomes = export_results(prepared.table, *prepared.schema, identity);
            omitted_message = EXPORT_OMITTED_MESSAGE;
        } else {
            outcomes = respondent_results(prepared.table, *prepared.respondent, identity);
        }
        // An outcome with a table counts as computed. One without a table is an omitted question
        // and also gets a warning built from its question and reason.
        for (QuestionOutcome& outcome : outcomes) {
            if (outcome.table) {
                ++computed;
                tables.push_back(std::move(*outcome.table));
            } else {
                const std::string question = outcome.result["question"].get<std::string>();
                warnings.push_back(warning(outcome.result["reason"].get<std::string>(),
                                           omitted_message, &identity.source_id, &question));
            }
            results.push_back(std::move(outcome.result));
        }
        // The source's result records and tables are already in the envelope at this point.
        prepared.table = ParsedTable();  // release the cells early
    }
    // With 3 results of which 2 have tables the status is "partial"; with all 3 it is "computed";
    // with none it stays "no_results".
    if (computed > 0) out["status"] = computed == results.size() ? "computed" : "partial";
    if (!schemas.empty()) out["survey_schemas"] = std::move(schemas);
    // The whole envelope is replaced by a failure, not trimmed.
    if (common::spaced_dump(out).size() > MAX_OUTPUT_BYTES) {
        return failure_envelope(
            limit_failure("Output exceeds MAX_OUTPUT_BYTES; no partial output was retained."));
    }
    return out;
}

// Adds the exclusions in their place (before `survey_schemas`).
ordered_json with_exclusions(ordered_json calculation, const std::vector<std::string>& candidates,
                             bool safe) {
    // Rebuilt so that the candidate ids and the flag come after warnings and before
    // survey_schemas.
    ordered_json out = ordered_json::object();
    for (const char* key : {"version", "status", "results", "tables", "warnings"})
        out[key] = std::move(calculation[key]);
    if (!safe)
        out["warnings"].push_back(warning("raw_context_unsafe", UNSAFE_MESSAGE, nullptr, nullptr));
    out["candidate_source_ids"] = candidates;
    out["raw_context_safe"] = safe;
    if (calculation.contains("survey_schemas"))
        out["survey_schemas"] = std::move(calculation["survey_schemas"]);
    return out;
}

ordered_json compute(const Request& request) {
    // The scan always runs first, and a scan failure means no calculation is made at all.
    const ScanOutcome scan = scan_exclusions(request);
    ordered_json calculation;
    if (scan.failure) {
        // The first failure decides; nothing is calculated without exclusions.
        calculation = failure_envelope(*scan.failure);
    } else {
        Calculation outcome = calculate(request);
        calculation = calculation_envelope(outcome);
    }
    const bool safe = !scan.failure;
    ordered_json envelope = with_exclusions(std::move(calculation), scan.candidates, safe);
    // The first size tier returns the full envelope when its spaced dump fits.
    if (common::spaced_dump(envelope).size() <= MAX_OUTPUT_BYTES) return envelope;
    ordered_json bounded = base_envelope("limit_exceeded");
    bounded["warnings"].push_back(warning(
        "limit_exceeded",
        "Output exceeds MAX_OUTPUT_BYTES. No calculations returned; raw-data exclusions are "
        "retained when bounded.",
        nullptr, nullptr));
    bounded["candidate_source_ids"] = scan.candidates;
    bounded["raw_context_safe"] = safe;
    // The second tier drops all calculations but keeps the scan's candidate ids.
    if (common::spaced_dump(bounded).size() <= MAX_OUTPUT_BYTES) return bounded;
    // The last tier clears candidates and sets the flag to false, with one warning in place of all
    // others.
    bounded["warnings"] = ordered_json::array(
        {warning("raw_context_unsafe",
                 "Exclusions exceed the output limit. Do not send ANY original corpus blocks to an "
                 "LLM.",
                 nullptr, nullptr)});
    bounded["candidate_source_ids"] = ordered_json::array();
    bounded["raw_context_safe"] = false;
    return bounded;
}

}  // namespace

// Both overloads feed the same compute through request_view with the same reference and file
// limits; only the input form differs.
ordered_json compute_statistics(std::span<const sources::SourceBlock> blocks,
                                std::span<const sources::SourceInventory> inventories,
                                std::span<const std::string> selected_source_ids) {
    return compute(request_view(blocks, inventories, selected_source_ids,
                                MAX_CORPUS_BLOCK_REFERENCES, MAX_INVENTORY_FILES));
}

ordered_json compute_statistics(const ordered_json& blocks, const ordered_json& inventories,
                                const ordered_json& selected_source_ids) {
    return compute(request_view(blocks, inventories, selected_source_ids,
                                MAX_CORPUS_BLOCK_REFERENCES, MAX_INVENTORY_FILES));
}

}  // namespace veltrani::calculations
