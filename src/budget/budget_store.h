// The spending ledger of the budget guard (`BudgetStore`): one SQLite file
// that holds runs (budgets), their dispatched calls, the calls' measurements
// and operator decisions, and the guarded dispatch of one budgeted request:
// reserve the request's conservative cost in a committed transaction, send it
// exactly once, then replace the reservation with the cost of the verified
// usage. Any doubt about what a request cost keeps the whole reservation and
// stops the run until an operator records a decision; nothing is released,
// retried or reset automatically. The ledger holds identifiers, the policy,
// token counts, times and micro-euro units only: never keys, prompts,
// answers or provider error texts.
//
// Every operation opens its own connection and runs one BEGIN IMMEDIATE
// transaction with its checks and writes inside; no budget state is kept in
// memory between operations. Threads of one process take turns in arrival
// order (ledger_queue.h) before asking SQLite for its lock; other processes
// wait up to the busy timeout. Any number of threads may share one store.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "budget/budget_error.h"
#include "budget/request_bounds.h"
#include "common/json.h"

namespace veltrani::budget {

inline constexpr const char* LEDGER_DIRECTORY = "analysis_budgets";
inline constexpr const char* LEDGER_FILE = "ledger.sqlite3";
inline constexpr std::chrono::milliseconds LEDGER_BUSY_TIMEOUT{10000};

inline constexpr const char* BUDGET_NOT_FOUND_MESSAGE =
    "Budjettia ei löydy. Luo ja hyväksy ajon budjetti ennen analyysiä.";
inline constexpr const char* LIMIT_MISMATCH_MESSAGE =
    "Budjetin rajaa ei voi muuttaa samalla tunnisteella. Käytä tämän ajon alkuperäistä "
    "hyväksyttyä rajaa.";
inline constexpr const char* PRICING_EXPIRED_MESSAGE =
    "Budjetin hintaperusta vaatii tarkistuksen. Päivitä budjettisuojan hintatiedot ennen uusia "
    "maksullisia pyyntöjä.";
inline constexpr const char* UNRESOLVED_MESSAGE =
    "Aiempi pyyntö on kesken tai sen veloitus on epäselvä. Koko varaus säilyy. Tarkista ajon tila "
    "ja OpenAI-käyttötiedot; älä käynnistä automaattista uusintaa.";
inline constexpr const char* EXCEEDED_MESSAGE =
    "Seuraavan pyynnön konservatiivinen varaus ylittäisi ajon budjetin. Pyyntöä ei lähetetty. "
    "Keskeytä ajo ja tarkista jäljellä oleva budjetti.";
inline constexpr const char* STORAGE_MESSAGE =
    "Budjettikirjanpitoa ei voitu varmistaa. Ajo pysäytettiin. Mahdolliset aiemmat varaukset "
    "säilyvät; tarkista tallennustila ja budjetin tila.";
inline constexpr const char* UNCERTAIN_TAIL =
    ". OpenAI-pyynnön veloitusta ei voitu varmistaa. Koko varaus säilyy ja ajo on pysäytetty. "
    "Tarkista budjetin tila ja OpenAI-käyttötiedot ennen jatkopäätöstä. Automaattista uusintaa "
    "ei tehdä.";
inline constexpr const char* CONTINUATION_NEEDS_APPROVAL_MESSAGE =
    "Jatkaminen vaatii dokumentoidun hyväksynnän ja vähintään aiemman rajan.";
inline constexpr const char* CONTINUATION_WRONG_CALL_MESSAGE =
    "Vain tämän ajon säilynyt epäselvä varaus voidaan käsitellä.";
inline constexpr const char* CONTINUATION_DIFFERS_MESSAGE = "Aiempi jatkopäätös ei vastaa pyyntöä.";
inline constexpr const char* CONTINUATION_LIMIT_CHANGED_MESSAGE =
    "Ajon kustannusraja muuttui; tarkista hyväksyntä.";

// What one send of a budgeted request came back with, as the opener reports
// it. Only `ok` can be reconciled; every other kind is an uncertain charge.
struct SendOutcome {
    enum class Kind {
        ok,                // a 2xx answer with the whole body
        http_error,        // any other status, 3xx included
        timeout,           // the connection or a wait for data timed out
        connection_error,  // no connection, name, TLS or CA failure
        transport,         // dropped, truncated or oversized reply, or anything else
    };
    Kind kind = Kind::transport;
    long http_status = 0;
    std::string body;
};

// Sends the request once (no retries, no reused connection) and reads the
// whole reply. It must not throw; a throw counts as a transport failure.
using Opener = std::function<SendOutcome(const PreparedRequest& request, double timeout_seconds)>;

// Labels of a dispatch for its measurement row; each passes through
// measurement_id, so anything else is stored as null.
struct DispatchContext {
    common::ordered_json request_id;
    common::ordered_json chapter_id;
    common::ordered_json phase;
};

// A reconciled answer: returned only after the reconciliation committed.
struct DispatchResult {
    std::string call_id;
    long http_status = 0;
    std::string body;
};

struct StoreOptions {
    std::filesystem::path directory;  // DATA_DIR/analysis_budgets
    RequestGuard guard;               // the address and token estimate of bounded_request
    // The wall clock for the pricing window and the stored times (tests pin a
    // date inside the window).
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
    std::chrono::milliseconds busy_timeout = LEDGER_BUSY_TIMEOUT;
    std::FILE* warnings = stderr;  // where the one warning line of an uncertain call goes
};

class BudgetStore {
  public:
    explicit BudgetStore(StoreOptions options);

    const std::filesystem::path& ledger_file() const { return file_; }

    // Creates the budget (limit in euro) unless it exists with the same limit;
    // another limit raises budget_limit_mismatch. Returns the summary.
    common::ordered_json create(const common::ordered_json& budget_id,
                                const common::ordered_json& limit_eur) const;
    common::ordered_json status(const common::ordered_json& budget_id) const;
    // The summary, every call in dispatch order and the measurement totals.
    common::ordered_json report(const common::ordered_json& budget_id) const;

    // Reserve, send once through `opener`, reconcile. Raises BudgetError
    // before anything is sent (refused shape, unknown or blocked budget, no
    // room, storage), or budget_uncertain after the reservation when the
    // cost cannot be verified; the reservation then stays and the run stops.
    DispatchResult dispatch(const common::ordered_json& budget_id, const PreparedRequest& request,
                            double timeout_seconds, const Opener& opener,
                            const DispatchContext& context) const;

    // The operator's recorded decision to keep an uncertain reservation as an
    // assumed charge and let the run continue under `new_limit_eur`. For a
    // local operator tool only; no HTTP route reaches it.
    common::ordered_json authorize_conservative_continuation(
        const common::ordered_json& budget_id, const common::ordered_json& call_id,
        const common::ordered_json& expected_limit_eur, const common::ordered_json& new_limit_eur,
        const common::ordered_json& evidence_ref) const;

    // When the call of that budget was reserved (its started_at), or nullopt
    // when there is no such call. The operator tool uses it to warn about a
    // call that may still be in flight.
    std::optional<std::chrono::system_clock::time_point> call_started_at(
        const common::ordered_json& budget_id, const std::string& call_id) const;

  private:
    template <class Work>
    auto transact(Work&& work) const;

    StoreOptions options_;
    std::filesystem::path file_;
};

// The message of budget_uncertain for a reason ("http_error", "timeout",
// "connection_error", "transport", "response_decode", "usage_validation",
// "ledger_reconcile"); the status is added for an HTTP error.
std::string uncertain_message(const std::string& reason, long http_status);

}  // namespace veltrani::budget
