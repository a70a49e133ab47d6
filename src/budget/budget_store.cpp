/*
 * Keeps the spending-budget ledger in one SQLite file: budgets with a limit in units, calls
 * reserved against them, a measurement row per call, and operator decisions that let a budget
 * continue. Each public method validates its arguments first and then does its database work
 * inside transact, which waits for a turn in a per-file queue, opens the file owner-only, creates
 * any missing tables and commits only when the work returns. dispatch reserves the worst-case cost
 * in one committed transaction, sends the request through the caller's opener, checks the reported
 * usage and then confirms the call with its real cost in a second transaction. status, report and
 * the other writers rebuild their answer from the stored rows, pricing confirmed calls with the
 * rates saved in the budget's policy. A reservation that is never confirmed blocks further
 * dispatches until authorize_conservative_continuation records a decision for it.
 */
#include "budget/budget_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "budget/budget_policy.h"
#include "budget/ledger_queue.h"
#include "budget/usage_amount.h"
#include "common/hashing.h"
#include "common/sqlite_db.h"
#include "common/text.h"

namespace veltrani::budget {
namespace {

using common::ordered_json;
using common::SqliteConnection;
using SteadyClock = std::chrono::steady_clock;

// Prefixes every message raised by unreadable and is the label given to the SQLite connection.
constexpr const char* LEDGER_LABEL = "budget ledger";
// Fixed labels copied into every summary and report, so a reader of the JSON sees that the figures
// are estimates and not an invoice.
constexpr const char* ACCOUNTING = "conservative_estimate_not_invoice";
constexpr const char* ESTIMATE_BASIS =
    "saved_policy_rates_without_safety_factors_or_cache_discounts";

// Created when missing inside every transaction, so a fresh file and an old
// one go through the same path.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS budgets ("
    " id TEXT PRIMARY KEY,"
    " limit_units INTEGER NOT NULL CHECK (limit_units > 0),"
    " policy TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS calls ("
    " id TEXT PRIMARY KEY,"
    " budget_id TEXT NOT NULL REFERENCES budgets(id),"
    " model TEXT NOT NULL,"
    " input_bound INTEGER NOT NULL,"
    " output_bound INTEGER NOT NULL,"
    " reserved_units INTEGER NOT NULL,"
    " used_units INTEGER NOT NULL,"
    " status TEXT NOT NULL CHECK (status IN ('reserved', 'confirmed')),"
    " input_tokens INTEGER,"
    " output_tokens INTEGER)",
    "CREATE INDEX IF NOT EXISTS calls_by_budget ON calls(budget_id)",
    "CREATE TABLE IF NOT EXISTS call_measurements ("
    " call_id TEXT PRIMARY KEY REFERENCES calls(id),"
    " request_id TEXT,"
    " chapter_id TEXT,"
    " stage TEXT,"
    " started_at TEXT NOT NULL,"
    " finished_at TEXT,"
    " duration_ms INTEGER,"
    " cached_input_tokens INTEGER,"
    " reasoning_output_tokens INTEGER)",
    "CREATE TABLE IF NOT EXISTS authorized_continuations ("
    " call_id TEXT PRIMARY KEY REFERENCES calls(id),"
    " old_limit_units INTEGER NOT NULL,"
    " new_limit_units INTEGER NOT NULL,"
    " evidence_ref TEXT NOT NULL,"
    " authorized_at TEXT NOT NULL)",
};

// A 503 budget_storage error; transact turns every exception that is not a budget error into this,
// so lock timeouts, file errors and unreadable rows all get the same answer.
BudgetError storage_error() { return BudgetError("budget_storage", STORAGE_MESSAGE, 503); }

// A stored value the ledger cannot read: the same storage failure.
[[noreturn]] void unreadable(const std::string& what) {
    // SqliteError is a std::exception and not a BudgetError, so inside transact it rolls the work
    // back and reaches the caller as storage_error, like any other database failure.
    throw common::SqliteError(std::string(LEDGER_LABEL) + ": " + what);
}

// Formats whole microseconds since the epoch; parse_utc_text reads this form back for started_at.
std::string utc_text(std::chrono::system_clock::time_point t) {
    return common::utc_isoformat_from_microseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" as written by utc_text.
std::optional<std::chrono::system_clock::time_point> parse_utc_text(std::string_view text) {
    // 25 characters is the shortest accepted text: 19 for the date and time plus the six of
    // "+00:00", with no fraction.
    if (text.size() < 25) return std::nullopt;
    // Reads a fixed-width run of decimal digits; a single non-digit makes the whole text
    // unreadable.
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::int64_t micros = 0;
    std::size_t at = 19;
    // The fraction is padded on the right to six digits, so ".25" gives 25 and then 250000
    // microseconds.
    if (text[at] == '.') {
        std::size_t digits = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
            micros = micros * 10 + (text[at] - '0');
        for (; digits < 6; ++digits) micros *= 10;
    }
    // Whatever follows the seconds or the fraction must be exactly "+00:00"; any other offset or
    // suffix is rejected.
    if (text.substr(at) != "+00:00") return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the fields as UTC rather than local time, matching the suffix; the microseconds
    // are added after the whole seconds.
    const std::time_t seconds = timegm(&parts);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::microseconds(micros);
}

// Turns an optional into its value or JSON null, so each report member is present even when the
// column is NULL.
ordered_json nullable(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}
ordered_json nullable(const std::optional<std::int64_t>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Converts ledger units to euros for display only; all limits and sums are kept and compared in
// integer units.
double eur(std::int64_t units) {
    return static_cast<double>(units) / static_cast<double>(UNITS_PER_EUR);
}

// One budgets row; policy is the stored JSON text, compared as text against the current POLICY.
struct BudgetRow {
    std::string id;
    std::int64_t limit_units = 0;
    std::string policy;
};

// One calls row joined with its measurement and its continuation decision; those joined fields are
// empty when the call has no such row.
struct CallRow {
    std::string id;
    std::string budget_id;
    std::string model;
    std::int64_t input_bound = 0;
    std::int64_t output_bound = 0;
    std::int64_t reserved_units = 0;
    std::int64_t used_units = 0;
    std::string status;
    std::optional<std::int64_t> input_tokens, output_tokens;
    std::optional<std::string> request_id, chapter_id, stage, started_at, finished_at;
    std::optional<std::int64_t> duration_ms, cached_input_tokens, reasoning_output_tokens;
    std::optional<std::string> evidence, authorized_at;

    // authorized_at is NOT NULL in authorized_continuations, so it is set exactly when a decision
    // row exists for the call.
    bool decided() const { return authorized_at.has_value(); }
    bool confirmed() const { return status == "confirmed"; }
    // A reservation with no decision; one such call blocks the whole budget, while a decided
    // reservation stays charged at its reserved units.
    bool unresolved() const { return status == "reserved" && !decided(); }
};

// Returns nullopt when no budget has this id; create uses that to decide between inserting and
// comparing limits.
std::optional<BudgetRow> read_budget(SqliteConnection& db, const std::string& id) {
    auto select = db.prepare("SELECT id, limit_units, policy FROM budgets WHERE id = ?1");
    select.bind(1, id);
    if (!select.step()) return std::nullopt;
    return BudgetRow{std::string(select.column_text(0)), select.column_int(1),
                     std::string(select.column_text(2))};
}

// The 404 is a BudgetError, so transact passes it through unchanged instead of turning it into a
// storage error.
BudgetRow require_budget(SqliteConnection& db, const std::string& id) {
    auto budget = read_budget(db, id);
    if (!budget) throw BudgetError("budget_not_found", BUDGET_NOT_FOUND_MESSAGE, 404);
    return std::move(*budget);
}

// Ordering by rowid keeps insertion order, and the LEFT JOINs keep calls that lack a measurement
// or a decision; price_calls and report rely on this order matching index for index.
std::vector<CallRow> read_calls(SqliteConnection& db, const std::string& budget_id) {
    auto select = db.prepare(
        "SELECT c.id, c.budget_id, c.model, c.input_bound, c.output_bound, c.reserved_units,"
        " c.used_units, c.status, c.input_tokens, c.output_tokens, m.request_id, m.chapter_id,"
        " m.stage, m.started_at, m.finished_at, m.duration_ms, m.cached_input_tokens,"
        " m.reasoning_output_tokens, a.evidence_ref, a.authorized_at"
        " FROM calls c"
        " LEFT JOIN call_measurements m ON m.call_id = c.id"
        " LEFT JOIN authorized_continuations a ON a.call_id = c.id"
        " WHERE c.budget_id = ?1 ORDER BY c.rowid");
    select.bind(1, budget_id);
    std::vector<CallRow> calls;
    while (select.step()) {
        CallRow c;
        c.id = select.column_text(0);
        c.budget_id = select.column_text(1);
        c.model = select.column_text(2);
        c.input_bound = select.column_int(3);
        c.output_bound = select.column_int(4);
        c.reserved_units = select.column_int(5);
        c.used_units = select.column_int(6);
        c.status = select.column_text(7);
        c.input_tokens = select.column_optional_int(8);
        c.output_tokens = select.column_optional_int(9);
        c.request_id = select.column_optional_text(10);
        c.chapter_id = select.column_optional_text(11);
        c.stage = select.column_optional_text(12);
        c.started_at = select.column_optional_text(13);
        c.finished_at = select.column_optional_text(14);
        c.duration_ms = select.column_optional_int(15);
        c.cached_input_tokens = select.column_optional_int(16);
        c.reasoning_output_tokens = select.column_optional_int(17);
        c.evidence = select.column_optional_text(18);
        c.authorized_at = select.column_optional_text(19);
        // A negative stored amount is treated as corruption, so it cannot lower the sums that
        // limits are checked against.
        if (c.used_units < 0 || c.reserved_units < 0) unreadable("negative units");
        calls.push_back(std::move(c));
    }
    return calls;
}

// The stored policy and the usage amounts priced with its rates.
struct PricedCalls {
    ordered_json policy;
    std::vector<std::optional<UsdAmount>> usd;  // per call; set for confirmed calls
};

// Every call's model, confirmed or not, must have a pair of two rate strings in the stored policy,
// so one missing rate makes the whole budget unreadable. Calls that are not confirmed get an empty
// entry, so usd stays the same length as calls and lines up with it.
PricedCalls price_calls(const BudgetRow& budget, const std::vector<CallRow>& calls) {
    PricedCalls priced;
    auto policy = common::parse_ordered_json(budget.policy);
    if (!policy || !policy->is_object()) unreadable("stored policy is not an object");
    priced.policy = std::move(policy).value();
    const auto rates = priced.policy.find("rates");
    if (rates == priced.policy.end() || !rates->is_object())
        unreadable("stored policy has no rates");
    for (const CallRow& call : calls) {
        const auto pair = rates->find(call.model);
        if (pair == rates->end() || !pair->is_array() || pair->size() != 2 ||
            !(*pair)[0].is_string() || !(*pair)[1].is_string()) {
            unreadable("stored policy has no rates for a call's model");
        }
        if (!call.confirmed()) {
            priced.usd.emplace_back();
            continue;
        }
        // A confirmed call must carry both token counts, since its price is computed from them.
        if (!call.input_tokens || !call.output_tokens) unreadable("confirmed call without usage");
        auto usd = call_usage_usd((*pair)[0].get_ref<const std::string&>(),
                                  (*pair)[1].get_ref<const std::string&>(), *call.input_tokens,
                                  *call.output_tokens);
        if (!usd) unreadable("usage of a call cannot be priced");
        priced.usd.push_back(*usd);
    }
    return priced;
}

// Adds only the priced (confirmed) entries; an overflow while adding is reported as a storage
// failure rather than a wrong total.
UsdAmount confirmed_sum(const PricedCalls& priced) {
    UsdAmount sum;
    for (const auto& usd : priced.usd) {
        if (!usd) continue;
        auto next = add_usd(sum, *usd);
        if (!next) unreadable("usage sum overflows");
        sum = *next;
    }
    return sum;
}

// used adds the used_units of every call, so a reservation counts at its worst case until it is
// confirmed. Example: limit 1000 units, a confirmed call that used 300 and an undecided
// reservation of 200 give used 500, remaining 500 units, unresolved 1 and blocked true.
ordered_json make_summary(const BudgetRow& budget, const std::vector<CallRow>& calls,
                          const PricedCalls& priced, std::chrono::system_clock::time_point now) {
    std::int64_t used = 0, unknown_reserved = 0, unresolved = 0, confirmed = 0;
    for (const CallRow& call : calls) {
        // The overflow check turns a sum that cannot be held in 64 bits into a storage failure.
        if (__builtin_add_overflow(used, call.used_units, &used)) unreadable("units overflow");
        if (call.unresolved()) ++unresolved;
        if (call.confirmed()) {
            ++confirmed;
        } else {
            // Every call that is not confirmed, decided or not, adds its units to the unknown part
            // shown in euros.
            unknown_reserved += call.used_units;
        }
    }
    const auto requests = static_cast<std::int64_t>(calls.size());
    // Blocked on any of four grounds: an undecided reservation, the limit reached, a stored policy
    // other than the current POLICY, or a pricing window that is closed at `now`.
    const bool blocked = unresolved > 0 || used >= budget.limit_units || budget.policy != POLICY ||
                         !pricing_window_open(now);

    ordered_json estimate;
    // When calls exist but none is confirmed, the estimate is null rather than a sum, since no
    // usage has been measured; a budget with no calls takes the other branch and prices an empty
    // sum.
    if (confirmed == 0 && requests > 0) {
        estimate["usd"] = nullptr;
        estimate["eur"] = nullptr;
    } else {
        const UsdAmount sum = confirmed_sum(priced);
        estimate["usd"] = usd_text(sum);
        const auto in_eur = usd_to_eur(sum, DISPLAY_FX_USD_PER_EUR);
        if (!in_eur) unreadable("display rate unreadable");
        estimate["eur"] = *in_eur;
    }
    estimate["fx"] = display_fx();
    estimate["basis"] = ESTIMATE_BASIS;
    estimate["cache_discount_applied"] = false;
    estimate["not_invoice"] = true;
    // The two counts add up to requests; usage_complete is true only when every call is confirmed,
    // which includes a budget with no calls.
    estimate["confirmed_requests"] = confirmed;
    estimate["unknown_requests"] = requests - confirmed;
    estimate["usage_complete"] = confirmed == requests;
    estimate["unknown_reserved_eur"] = eur(unknown_reserved);

    ordered_json summary;
    summary["id"] = budget.id;
    summary["limit_eur"] = eur(budget.limit_units);
    summary["used_eur"] = eur(used);
    // Clamped at zero so the remaining amount is never shown as negative.
    summary["remaining_eur"] = eur(std::max<std::int64_t>(0, budget.limit_units - used));
    summary["unresolved_requests"] = unresolved;
    summary["requests"] = requests;
    summary["blocked"] = blocked;
    summary["accounting"] = ACCOUNTING;
    summary["usage_estimate"] = std::move(estimate);
    summary["pricing_source"] = std::string(PRICING_SOURCE);
    summary["policy"] = priced.policy;
    return summary;
}

// Shared by create, status and authorize; it reads inside the caller's transaction, so the summary
// shows the state that transaction commits.
ordered_json read_summary(SqliteConnection& db, const std::string& id,
                          std::chrono::system_clock::time_point now) {
    const BudgetRow budget = require_budget(db, id);
    const std::vector<CallRow> calls = read_calls(db, id);
    return make_summary(budget, calls, price_calls(budget, calls), now);
}

// A random version 4 UUID with its dashes removed; it names the call row and appears in the
// warning line.
std::string new_call_id() {
    std::string id;
    for (const char c : common::random_uuid4()) {
        if (c != '-') id += c;
    }
    return id;
}

// The stage of a call: the caller's phase when it is a label, else the
// answer schema's name, else the response format's type, else "text"; the
// result is a label or null.
std::optional<std::string> stage_name(const ordered_json& phase, const std::string& body) {
    // A phase that measurement_id accepts wins; otherwise the request body is searched, and an
    // unparsable body leaves the stage as "text".
    if (auto label = measurement_id(phase)) return label;
    const ordered_json request = common::parse_ordered_or_discarded(body);
    ordered_json stage = "text";
    if (request.is_object()) {
        const auto format = request.find("response_format");
        if (format != request.end() && format->is_object()) {
            const auto schema = format->find("json_schema");
            const auto type = format->find("type");
            if (schema != format->end() && schema->is_object() && schema->contains("name")) {
                // The schema name is preferred over the format type. The chosen value still goes
                // through measurement_id, so a value it rejects gives null and does not fall back
                // to "text".
                stage = (*schema)["name"];
            } else if (type != format->end()) {
                stage = *type;
            }
        }
    }
    return measurement_id(stage);
}

// Maps each reason code to its message; any other code, such as ledger_reconcile, gets the last,
// default message.
std::string reason_text(const std::string& reason) {
    if (reason == "http_error") return "OpenAI palautti HTTP-virheen";
    if (reason == "timeout") return "Vastauksen odotus aikakatkaistiin";
    if (reason == "connection_error") return "Yhteys OpenAI-palveluun epäonnistui";
    if (reason == "transport") return "Pyynnön lähetys tai vastauksen vastaanotto epäonnistui";
    if (reason == "response_decode") return "Vastausta ei voitu lukea";
    if (reason == "usage_validation") return "Vastauksen käyttötiedot eivät läpäisseet tarkistusta";
    return "Käyttötietojen tallennus paikalliseen kirjanpitoon epäonnistui";
}

// Token counts that passed verified_usage, so each lies within the bound that was reserved for it.
struct VerifiedUsage {
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::optional<std::int64_t> cached_input_tokens;
    std::optional<std::int64_t> reasoning_output_tokens;
};

// Step 5: the usage is verified only when both counts are whole numbers
// within the bounds that were reserved, the answer carries no error and its
// tier is the default one.
std::optional<VerifiedUsage> verified_usage(const ordered_json& response,
                                            const BoundedRequest& bounded) {
    // A null error member passes and a missing service_tier passes; only a present error that is
    // not null or a tier other than "default" rejects the answer.
    if (!response.is_object()) return std::nullopt;
    if (const auto error = response.find("error"); error != response.end() && !error->is_null())
        return std::nullopt;
    if (const auto tier = response.find("service_tier");
        tier != response.end() && *tier != "default") {
        return std::nullopt;
    }
    const auto usage = response.find("usage");
    if (usage == response.end() || !usage->is_object()) return std::nullopt;
    const auto prompt = usage->find("prompt_tokens");
    const auto completion = usage->find("completion_tokens");
    if (prompt == usage->end() || completion == usage->end()) return std::nullopt;
    // Each count must be a whole number from 0 to its reserved bound. With input_bound 1000,
    // prompt_tokens 1200 is rejected, so confirmed usage never goes past what was reserved.
    const auto p = whole_number(*prompt, 0, bounded.input_bound);
    const auto c = whole_number(*completion, 0, bounded.output_bound);
    if (!p || !c) return std::nullopt;
    VerifiedUsage verified{*p, *c, std::nullopt, std::nullopt};
    verified.cached_input_tokens =
        usage_detail(*usage, "prompt_tokens_details", "cached_tokens", *p);
    verified.reasoning_output_tokens =
        usage_detail(*usage, "completion_tokens_details", "reasoning_tokens", *c);
    return verified;
}

// Only called for outcomes other than ok; ok and transport both give "transport".
const char* outcome_reason(SendOutcome::Kind kind) {
    switch (kind) {
        case SendOutcome::Kind::http_error:
            return "http_error";
        case SendOutcome::Kind::timeout:
            return "timeout";
        case SendOutcome::Kind::connection_error:
            return "connection_error";
        case SendOutcome::Kind::ok:
        case SendOutcome::Kind::transport:
            break;
    }
    return "transport";
}

// Raised inside the reconcile transaction when the call is no longer a
// plain reservation (an operator decided it, or it was confirmed already).
struct ReconcileRefused : std::runtime_error {
    ReconcileRefused() : std::runtime_error("call is no longer reconcilable") {}
};

}  // namespace

// Example: the reason http_error with status 429 gives the http_error message, then " (429)", then
// UNCERTAIN_TAIL; other reasons get no status.
std::string uncertain_message(const std::string& reason, long http_status) {
    std::string message = reason_text(reason);
    if (reason == "http_error") message += " (" + std::to_string(http_status) + ")";
    return message + UNCERTAIN_TAIL;
}

// file_ is fixed here and serves both as the key of the ledger queue and as the path SQLite opens.
BudgetStore::BudgetStore(StoreOptions options)
    : options_(std::move(options)), file_(options_.directory / LEDGER_FILE) {}

// One deadline from busy_timeout covers both the queue and SQLite's busy wait. With a 5000 ms
// timeout and 4200 ms spent in the queue, the connection gets 800 ms; a wait past the deadline
// still gives it 1 ms.
template <class Work>
auto BudgetStore::transact(Work&& work) const {
    const SteadyClock::time_point asked = SteadyClock::now();
    const SteadyClock::time_point deadline = asked + options_.busy_timeout;
    try {
        LedgerTurn turn(ledger_queue(file_), deadline);
        // No turn before the deadline is the same 503 as any other storage failure.
        if (!turn.acquired()) throw storage_error();
        // The folder is made owner-only when new; the file exists with 0600
        // before SQLite sees it (SQLite would create it under the umask), and
        // is set to 0600 again at every open.
        std::filesystem::create_directories(options_.directory.parent_path());
        // mkdir with 0700 applies only to the last folder when it is new; an existing folder keeps
        // its mode, and the parents come from create_directories.
        if (::mkdir(options_.directory.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error(
                "cannot create the ledger folder", options_.directory,
                std::error_code(errno, std::generic_category()));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        SqliteConnection db(file_, LEDGER_LABEL,
                            static_cast<int>(std::max<std::int64_t>(1, left.count())),
                            common::CreateOwnerOnly{"the budget ledger"});
        // FULL synchronous makes a commit, including the reservation, reach the disk before
        // transact returns; foreign keys are switched on for each connection so the REFERENCES
        // clauses are enforced.
        db.exec("PRAGMA synchronous = FULL");
        db.exec("PRAGMA foreign_keys = ON");
        // The transaction begins before the schema statements, so creating tables and the work
        // commit or roll back together.
        common::SqliteTransaction transaction(db, true);
        // Records the time from asking to holding the transaction, covering the queue wait, folder
        // setup and opening the file.
        record_ledger_wait(SteadyClock::now() - asked);
        for (const char* statement : SCHEMA) db.exec(statement);
        // commit is reached only when work returns; an exception from work skips it.
        auto result = work(db);
        transaction.commit();
        return result;
    } catch (const BudgetError&) {
        throw;
    } catch (const ReconcileRefused&) {
        throw;
    } catch (const std::exception&) {
        throw storage_error();
    }
}

// Idempotent by id: the same id with the same limit returns the current summary, a different limit
// is refused, and a new budget is stored with the current POLICY. Both arguments are validated
// before the file is touched.
ordered_json BudgetStore::create(const ordered_json& budget_id,
                                 const ordered_json& limit_eur) const {
    const std::string id = validate_id(budget_id);
    const std::int64_t limit = limit_units(limit_eur);
    const auto now = options_.clock();
    return transact([&](SqliteConnection& db) {
        if (auto existing = read_budget(db, id)) {
            if (existing->limit_units != limit)
                throw BudgetError("budget_limit_mismatch", LIMIT_MISMATCH_MESSAGE);
        } else {
            auto insert =
                db.prepare("INSERT INTO budgets (id, limit_units, policy) VALUES (?1, ?2, ?3)");
            insert.bind(1, id).bind(2, limit).bind(3, POLICY);
            insert.run();
        }
        return read_summary(db, id, now);
    });
}

// Read-only, but it still takes a ledger turn and a transaction, so it waits behind any write in
// progress.
ordered_json BudgetStore::status(const ordered_json& budget_id) const {
    const std::string id = validate_id(budget_id);
    const auto now = options_.clock();
    return transact([&](SqliteConnection& db) { return read_summary(db, id, now); });
}

// The summary and the per-call figures share one priced result read in one transaction, so they
// agree with each other.
ordered_json BudgetStore::report(const ordered_json& budget_id) const {
    const std::string id = validate_id(budget_id);
    const auto now = options_.clock();
    return transact([&](SqliteConnection& db) {
        const BudgetRow budget = require_budget(db, id);
        const std::vector<CallRow> calls = read_calls(db, id);
        const PricedCalls priced = price_calls(budget, calls);
        ordered_json out;
        out["budget"] = make_summary(budget, calls, priced, now);
        ordered_json list = ordered_json::array();
        std::int64_t unattributed = 0;
        bool complete = true;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const CallRow& c = calls[i];
            ordered_json call;
            call["id"] = c.id;
            call["budget_id"] = c.budget_id;
            call["model"] = c.model;
            call["input_bound"] = c.input_bound;
            call["output_bound"] = c.output_bound;
            call["reserved_units"] = c.reserved_units;
            call["used_units"] = c.used_units;
            // A reservation with an operator decision is reported as assumed_charged; every other
            // call shows its stored status.
            call["status"] = c.status == "reserved" && c.decided() ? "assumed_charged" : c.status;
            call["input_tokens"] = nullable(c.input_tokens);
            call["output_tokens"] = nullable(c.output_tokens);
            call["request_id"] = nullable(c.request_id);
            call["chapter_id"] = nullable(c.chapter_id);
            call["stage"] = nullable(c.stage);
            call["started_at"] = nullable(c.started_at);
            call["finished_at"] = nullable(c.finished_at);
            call["duration_ms"] = nullable(c.duration_ms);
            call["cached_input_tokens"] = nullable(c.cached_input_tokens);
            call["reasoning_output_tokens"] = nullable(c.reasoning_output_tokens);
            call["continuation_evidence"] = nullable(c.evidence);
            call["continuation_authorized_at"] = nullable(c.authorized_at);
            call["usage_upper_estimate_usd"] =
                priced.usd[i] ? ordered_json(usd_text(*priced.usd[i])) : ordered_json(nullptr);
            list.push_back(std::move(call));
            // Counts calls with no chapter id, which includes calls with no measurement row.
            if (!c.chapter_id) ++unattributed;
            if (!c.confirmed()) complete = false;
        }
        out["calls"] = std::move(list);
        ordered_json measurement;
        // The confirmed sum here is a text even when no call is confirmed, unlike the summary's
        // estimate, which is null in that case.
        measurement["confirmed_usage_upper_estimate_usd"] = usd_text(confirmed_sum(priced));
        measurement["usage_complete"] = complete;
        measurement["unattributed_requests"] = unattributed;
        measurement["basis"] = ESTIMATE_BASIS;
        measurement["not_invoice"] = true;
        measurement["eur_conversion"] = nullptr;
        out["measurement"] = std::move(measurement);
        return out;
    });
}

// Step 1-2 refusals carry no reservation; after the step 3 commit, every failure leaves the call
// reserved (or as an operator decided it), so the budget blocks until the call is confirmed or
// decided.
DispatchResult BudgetStore::dispatch(const ordered_json& budget_id, const PreparedRequest& request,
                                     double timeout_seconds, const Opener& opener,
                                     const DispatchContext& context) const {
    // Step 1-2: everything that can refuse the request is decided before
    // anything is reserved.
    const std::string id = validate_id(budget_id);
    // The reservation is the cost of the bounds, which is the most the call can use; a model or
    // bounds that cannot be priced is refused with 422 before anything is written.
    const BoundedRequest bounded = bounded_request(request, options_.guard);
    const std::optional<std::string> stage = stage_name(context.phase, bounded.encoded_body);
    const auto reservation = cost_units(bounded.model, bounded.input_bound, bounded.output_bound);
    if (!reservation) throw BudgetError("budget_unsupported", UNSUPPORTED_REQUEST_MESSAGE, 422);
    // The bounded body is sent, not the caller's original body, and the method is always POST.
    PreparedRequest to_send{request.url, "POST", request.headers, bounded.encoded_body};
    // The id is chosen before reserving, so the same value names the row, the warning line and the
    // result.
    const std::string call_id = new_call_id();

    // Step 3: check and insert in one write-locked transaction; committed
    // (durable) before a byte is sent.
    const auto reserve_time = options_.clock();
    transact([&](SqliteConnection& db) {
        const BudgetRow budget = require_budget(db, id);
        if (budget.policy != POLICY || !pricing_window_open(reserve_time))
            throw BudgetError("budget_pricing_expired", PRICING_EXPIRED_MESSAGE);
        auto unresolved = db.prepare(
            "SELECT COUNT(*) FROM calls c WHERE c.budget_id = ?1 AND c.status = 'reserved'"
            " AND NOT EXISTS (SELECT 1 FROM authorized_continuations a WHERE a.call_id = c.id)");
        unresolved.bind(1, id);
        // Any undecided reservation on this budget refuses the new call, so at most one call per
        // budget can be in flight unresolved.
        if (!unresolved.step() || unresolved.column_int(0) != 0)
            throw BudgetError("budget_unresolved", UNRESOLVED_MESSAGE);
        auto used =
            db.prepare("SELECT COALESCE(SUM(used_units), 0) FROM calls WHERE budget_id = ?1");
        used.bind(1, id);
        if (!used.step()) unreadable("no sum");
        std::int64_t total = 0;
        // Reaching the limit exactly is allowed. Example: limit 1000, used 700 and a reservation
        // of 400 give 1100, so the call is refused; an overflow is refused in the same way.
        if (__builtin_add_overflow(used.column_int(0), *reservation, &total) ||
            total > budget.limit_units) {
            throw BudgetError("budget_exceeded", EXCEEDED_MESSAGE);
        }
        // used_units starts equal to reserved_units, both bound to ?6, so an unconfirmed call
        // counts at its worst-case cost in every sum.
        auto call = db.prepare(
            "INSERT INTO calls (id, budget_id, model, input_bound, output_bound, reserved_units,"
            " used_units, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, 'reserved')");
        call.bind(1, call_id).bind(2, id).bind(3, bounded.model).bind(4, bounded.input_bound);
        call.bind(5, bounded.output_bound).bind(6, *reservation);
        call.run();
        const auto request_id = measurement_id(context.request_id);
        const auto chapter_id = measurement_id(context.chapter_id);
        const std::string started_at = utc_text(reserve_time);
        auto measurement = db.prepare(
            "INSERT INTO call_measurements (call_id, request_id, chapter_id, stage, started_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5)");
        measurement.bind(1, call_id).bind(2, request_id).bind(3, chapter_id).bind(4, stage);
        measurement.bind(5, started_at);
        measurement.run();
        // The value is unused; transact needs the work to return one.
        return 0;
    });

    // Steps 4-8. From here on every failure keeps the reservation.
    const SteadyClock::time_point timer = SteadyClock::now();
    std::optional<VerifiedUsage> usage;
    long http_status = 0;
    // Writes one warning line, flushed at once so it is not lost, then returns the
    // budget_uncertain error for the caller to throw. It reads http_status and usage by reference,
    // so the line shows their values at the moment of failure.
    auto uncertain = [&](const std::string& phase, std::string reason) -> BudgetError {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - timer);
        std::string line = "analysis_budget_uncertain call_id=" + call_id + " phase=" + phase +
                           " reason=" + reason + " http_status=" +
                           (http_status > 0 ? std::to_string(http_status) : "none") +
                           " elapsed_ms=" + std::to_string(elapsed.count()) + " verified_usage=" +
                           (usage ? std::to_string(usage->prompt_tokens) + "," +
                                        std::to_string(usage->completion_tokens)
                                  : "none") +
                           "\n";
        if (options_.warnings) {
            std::fputs(line.c_str(), options_.warnings);
            std::fflush(options_.warnings);
        }
        return BudgetError("budget_uncertain", uncertain_message(reason, http_status));
    };

    SendOutcome outcome;
    try {
        outcome = opener(to_send, timeout_seconds);
    } catch (...) {
        outcome = SendOutcome{};  // a transport failure whose outcome is unknown
    }
    // The status is kept only for HTTP errors; for other failures the warning line shows "none".
    if (outcome.kind == SendOutcome::Kind::http_error) http_status = outcome.http_status;
    if (outcome.kind != SendOutcome::Kind::ok)
        throw uncertain("transport", outcome_reason(outcome.kind));

    // Invalid UTF-8 and invalid JSON both end as response_decode.
    if (!common::is_valid_utf8(outcome.body)) throw uncertain("response_decode", "response_decode");
    const auto response = common::parse_ordered_json(outcome.body);
    if (!response) throw uncertain("response_decode", "response_decode");
    usage = verified_usage(*response, bounded);
    if (!usage) throw uncertain("usage_validation", "usage_validation");
    // The cost is computed again from the verified token counts and replaces the reserved worst
    // case in the update below.
    const auto used_units =
        cost_units(bounded.model, usage->prompt_tokens, usage->completion_tokens);
    if (!used_units) throw uncertain("usage_validation", "usage_validation");

    // Any failure while reconciling, whether a storage error or a refused update, ends as
    // budget_uncertain; the transaction rolls back and the response body is not returned.
    try {
        const auto duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - timer);
        const std::string finished_at = utc_text(options_.clock());
        transact([&](SqliteConnection& db) {
            // Conditional: only a plain reservation without a decision is
            // confirmed, and only once.
            auto update = db.prepare(
                "UPDATE calls SET status = 'confirmed', used_units = ?2, input_tokens = ?3,"
                " output_tokens = ?4 WHERE id = ?1 AND status = 'reserved' AND NOT EXISTS"
                " (SELECT 1 FROM authorized_continuations a WHERE a.call_id = ?1)");
            update.bind(1, call_id).bind(2, *used_units).bind(3, usage->prompt_tokens);
            update.bind(4, usage->completion_tokens);
            update.run();
            // No changed row means an operator decided the call after it was reserved; the throw
            // rolls the transaction back, and the decision stands.
            if (db.changes() != 1) throw ReconcileRefused();
            auto measurement = db.prepare(
                "UPDATE call_measurements SET finished_at = ?2, duration_ms = ?3,"
                " cached_input_tokens = ?4, reasoning_output_tokens = ?5 WHERE call_id = ?1");
            measurement.bind(1, call_id)
                .bind(2, finished_at)
                .bind(3, std::int64_t{duration.count()});
            measurement.bind(4, usage->cached_input_tokens).bind(5, usage->reasoning_output_tokens);
            measurement.run();
            // The measurement row was inserted with the reservation, so anything other than one
            // changed row also refuses the update.
            if (db.changes() != 1) throw ReconcileRefused();
            return 0;
        });
    } catch (const std::exception&) {
        throw uncertain("ledger_reconcile", "ledger_reconcile");
    }
    // Reached only after the confirmation is committed; the response body is moved into the
    // result.
    return DispatchResult{call_id, outcome.http_status, std::move(outcome.body)};
}

// The new limit may not be below the expected one, and the evidence must be a non-blank string;
// both are checked before the ledger is opened.
ordered_json BudgetStore::authorize_conservative_continuation(
    const ordered_json& budget_id, const ordered_json& call_id,
    const ordered_json& expected_limit_eur, const ordered_json& new_limit_eur,
    const ordered_json& evidence_ref) const {
    const std::string id = validate_id(budget_id);
    const std::string call = validate_id(call_id);
    const std::int64_t expected = limit_units(expected_limit_eur);
    const std::int64_t new_limit = limit_units(new_limit_eur);
    if (new_limit < expected || !evidence_ref.is_string() ||
        common::is_blank(evidence_ref.get_ref<const std::string&>())) {
        throw BudgetError("invalid_continuation", CONTINUATION_NEEDS_APPROVAL_MESSAGE);
    }
    const std::string& evidence = evidence_ref.get_ref<const std::string&>();
    const auto now = options_.clock();
    return transact([&](SqliteConnection& db) {
        const BudgetRow budget = require_budget(db, id);
        auto select = db.prepare(
            "SELECT c.status, c.used_units, c.reserved_units, a.old_limit_units,"
            " a.new_limit_units, a.evidence_ref FROM calls c"
            " LEFT JOIN authorized_continuations a ON a.call_id = c.id"
            " WHERE c.id = ?1 AND c.budget_id = ?2");
        select.bind(1, call).bind(2, id);
        // The call must belong to this budget, still be reserved and still have used_units equal
        // to reserved_units, so a confirmed call cannot be decided.
        if (!select.step() || select.column_text(0) != "reserved" ||
            select.column_int(1) != select.column_int(2)) {
            throw BudgetError("invalid_continuation", CONTINUATION_WRONG_CALL_MESSAGE);
        }
        // A decision already stored makes a repeat with the same three values return the summary,
        // while any other values are refused.
        if (!select.column_is_null(3)) {
            if (select.column_int(3) == expected && select.column_int(4) == new_limit &&
                select.column_text(5) == evidence) {
                return read_summary(db, id, now);
            }
            throw BudgetError("invalid_continuation", CONTINUATION_DIFFERS_MESSAGE);
        }
        // The limit is compared and then set. Example: if the current limit is 1000 and this
        // request expected 1200, it is refused, so a change made in between is never overwritten.
        if (budget.limit_units != expected)
            throw BudgetError("budget_limit_mismatch", CONTINUATION_LIMIT_CHANGED_MESSAGE);
        auto insert = db.prepare(
            "INSERT INTO authorized_continuations (call_id, old_limit_units, new_limit_units,"
            " evidence_ref, authorized_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        const std::string authorized_at = utc_text(now);
        insert.bind(1, call).bind(2, expected).bind(3, new_limit).bind(4, evidence);
        insert.bind(5, authorized_at);
        insert.run();
        // The limit change and the decision row are in one transaction, so one is never stored
        // without the other.
        auto raise = db.prepare("UPDATE budgets SET limit_units = ?2 WHERE id = ?1");
        raise.bind(1, id).bind(2, new_limit);
        raise.run();
        return read_summary(db, id, now);
    });
}

// Returns nullopt when the call is not in this budget or has no measurement row, since the join is
// an inner join; call_id is only bound, not checked with validate_id.
std::optional<std::chrono::system_clock::time_point> BudgetStore::call_started_at(
    const ordered_json& budget_id, const std::string& call_id) const {
    const std::string id = validate_id(budget_id);
    return transact(
        [&](SqliteConnection& db) -> std::optional<std::chrono::system_clock::time_point> {
            auto select = db.prepare(
                "SELECT m.started_at FROM calls c JOIN call_measurements m ON m.call_id = c.id"
                " WHERE c.id = ?1 AND c.budget_id = ?2");
            select.bind(1, call_id).bind(2, id);
            if (!select.step()) return std::nullopt;
            // A started_at that cannot be parsed is a storage failure rather than an empty answer.
            auto when = parse_utc_text(select.column_text(0));
            if (!when) unreadable("started_at unreadable");
            return when;
        });
}

}  // namespace veltrani::budget
