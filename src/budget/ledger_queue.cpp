/*
 * Gives each ledger file one first-come-first-served queue for the life of the process, and lets a
 * LedgerTurn hold that queue from its constructor to its destructor. A waiter takes an increasing
 * ticket and joins the deque in arrival order. It proceeds only when nothing holds the queue and
 * its ticket is at the front. Waits are tallied separately in process-wide atomics for the
 * operator.
 */
#include "budget/ledger_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace veltrani::budget {

class LedgerQueue {
  public:
    // Takes a ticket; waits until it is served or the deadline passes.
    bool enter(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        waiting_.push_back(ticket);
        // The predicate is rechecked on every wakeup, so notify_all lets each waiter see whether
        // it is now first; a ticket behind the front keeps waiting even while the queue is free.
        const bool served = changed_.wait_until(
            lock, deadline, [&] { return !held_ && waiting_.front() == ticket; });
        if (!served) {
            // Leave the line; the one behind may now be first.
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
            changed_.notify_all();
            return false;
        }
        waiting_.erase(waiting_.begin());
        held_ = true;
        return true;
    }

    void leave() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ticket_ = 0;      // guarded by mutex_
    std::deque<std::uint64_t> waiting_;  // guarded by mutex_; arrival order
    bool held_ = false;                  // guarded by mutex_
};

namespace {

std::atomic<std::int64_t> wait_count{0};
std::atomic<std::int64_t> longest_wait{0};

}  // namespace

LedgerQueue& ledger_queue(const std::filesystem::path& ledger_file) {
    static std::mutex guard;
    static std::map<std::filesystem::path, std::unique_ptr<LedgerQueue>> queues;
    // lexically_normal makes spellings such as dir/./ledger and dir/ledger share one queue; it
    // resolves no symlinks, so paths that differ in other ways get separate queues.
    const std::filesystem::path key = ledger_file.lexically_normal();
    std::lock_guard lock(guard);
    auto& slot = queues[key];
    // Entries are never erased, so the returned reference stays valid for every later caller.
    if (!slot) slot = std::make_unique<LedgerQueue>();
    return *slot;
}

std::size_t waiting_turns(LedgerQueue& queue) { return queue.waiting(); }

LedgerTurn::LedgerTurn(LedgerQueue& queue, std::chrono::steady_clock::time_point deadline)
    : queue_(queue), acquired_(queue.enter(deadline)) {}

LedgerTurn::~LedgerTurn() {
    if (acquired_) queue_.leave();
}

LedgerWaitStats ledger_wait_stats() { return {wait_count.load(), longest_wait.load()}; }

void record_ledger_wait(std::chrono::steady_clock::duration wait) {
    const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    ++wait_count;
    std::int64_t seen = longest_wait.load();
    // compare_exchange_weak reloads `seen` on failure, so the loop ends once the stored longest is
    // at least `us`, whichever thread raised it.
    while (us > seen && !longest_wait.compare_exchange_weak(seen, us)) {
    }
}

void reset_ledger_wait_stats() {
    wait_count = 0;
    longest_wait = 0;
}

}  // namespace veltrani::budget
