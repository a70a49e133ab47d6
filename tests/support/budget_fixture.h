// Helpers of the budget ledger's tests: a wall clock pinned inside the
// pricing window (the real date may lie outside it, which would make every
// send refused and every "nothing was sent" proof pass by accident), model
// answers with a usage record, and a child process that re-runs the current
// test program with one test selected (for a second process that holds the
// ledger's lock or dies between reserve and reconcile). Each child is killed
// and reaped when its handle dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

#include "common/json.h"

namespace veltrani::testing {

// 2026-10-20 12:00 UTC: inside the window in every time zone.
std::chrono::system_clock::time_point inside_pricing_window();
// 2026-12-15 12:00 UTC: after the window.
std::chrono::system_clock::time_point after_pricing_window();
// Noon UTC of a "YYYY-MM-DD" day.
std::chrono::system_clock::time_point noon_utc(const std::string& day);

// A chat-completions answer with `usage` {prompt_tokens, completion_tokens}
// and the given extra members (merged into the answer at the top level).
std::string answer_with_usage(const common::ordered_json& prompt_tokens,
                              const common::ordered_json& completion_tokens,
                              const common::ordered_json& extra = common::ordered_json::object());

// A copy of this test program running only `test_filter`, with `env` added
// to the environment and the write end of a pipe whose number is in the
// variable VELTRANI_CHILD_FD. The parent reads lines the child writes there.
class ChildTest {
  public:
    ChildTest(const std::string& test_filter, std::map<std::string, std::string> env);
    ~ChildTest();
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;

    // The next line from the child (without "\n"); "" when the child closed
    // the pipe or `timeout` passed.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void kill_hard();  // SIGKILL and reap
    int wait_exit();   // exit status, -1 when killed

  private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::string buffer_;
};

// In the child: writes one line to the parent (VELTRANI_CHILD_FD).
void tell_parent(const std::string& line);
// The value of an environment variable, or "" (children check theirs).
std::string child_env(const char* name);

}  // namespace veltrani::testing
