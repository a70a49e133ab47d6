// The in-process queue in front of the ledger's write transaction. SQLite's
// busy handler sleeps and polls, so under contention some threads of one
// process lose again and again and wait for seconds; a paid request whose
// reconciliation waits past the busy timeout would turn into an "uncertain"
// charge. Threads of one process therefore take turns here in arrival order
// (first come, first served) and only then ask SQLite for its lock, which
// still serialises other processes. A waiter that reaches its deadline
// leaves the queue without having held it.
// Thread-safe: one queue per ledger file, shared by every store of the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace veltrani::budget {

class LedgerQueue;

// The process's queue for one ledger file (created on first use, kept for the
// life of the process).
LedgerQueue& ledger_queue(const std::filesystem::path& ledger_file);

// How many threads wait for a turn now (for the operator and tests).
std::size_t waiting_turns(LedgerQueue& queue);

// Holds the turn for its lifetime; `acquired()` is false when the deadline
// passed first.
class LedgerTurn {
  public:
    LedgerTurn(LedgerQueue& queue, std::chrono::steady_clock::time_point deadline);
    ~LedgerTurn();
    LedgerTurn(const LedgerTurn&) = delete;
    LedgerTurn& operator=(const LedgerTurn&) = delete;
    bool acquired() const { return acquired_; }

  private:
    LedgerQueue& queue_;
    bool acquired_ = false;
};

// The longest and the count of waits for a ledger transaction in this process
// (from asking for the turn until SQLite's write lock was held), for the
// benchmark and the operator.
struct LedgerWaitStats {
    std::int64_t transactions = 0;
    std::int64_t longest_wait_us = 0;
};
LedgerWaitStats ledger_wait_stats();
void record_ledger_wait(std::chrono::steady_clock::duration wait);
void reset_ledger_wait_stats();

}  // namespace veltrani::budget
