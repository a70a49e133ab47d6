/*
 * Implements the budget tests' helpers: noon-UTC clocks, a canned chat-completion reply with
 * chosen usage values, and ChildTest, which spawns this same test binary with one test selected
 * and a pipe back to the parent. The child finds the pipe's write end through VELTRANI_CHILD_FD
 * and calls tell_parent. The parent reads those lines with read_line and then ends the child with
 * wait_exit or kill_hard. The destructor kills and reaps any child still running before closing
 * the read end.
 */
#include "support/budget_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

extern char** environ;

namespace veltrani::testing {

// Reads fixed positions of a "YYYY-MM-DD" string (year 0-3, month 5-6, day 8-9) without checking
// separators. tm_year counts from 1900 and tm_mon from zero. timegm interprets the fields as UTC,
// so the result does not depend on TZ.
std::chrono::system_clock::time_point noon_utc(const std::string& day) {
    std::tm parts{};
    parts.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    parts.tm_mday = std::stoi(day.substr(8, 2));
    parts.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

std::chrono::system_clock::time_point inside_pricing_window() { return noon_utc("2026-10-20"); }
std::chrono::system_clock::time_point after_pricing_window() { return noon_utc("2026-12-15"); }

// Token counts are taken as JSON values rather than integers, so any value, including strings or
// null, can appear in usage. total_tokens is always 0. Members of extra overwrite top-level
// members of the same name, usage and choices included.
std::string answer_with_usage(const common::ordered_json& prompt_tokens,
                              const common::ordered_json& completion_tokens,
                              const common::ordered_json& extra) {
    common::ordered_json answer;
    answer["id"] = "chatcmpl-budget";
    answer["object"] = "chat.completion";
    answer["choices"] = common::ordered_json::parse(
        R"([{"index": 0, "message": {"role": "assistant", "content": "{\"ok\": true}"},
             "finish_reason": "stop"}])");
    answer["usage"] = {{"prompt_tokens", prompt_tokens},
                       {"completion_tokens", completion_tokens},
                       {"total_tokens", 0}};
    for (const auto& [key, value] : extra.items()) answer[key] = value;
    return answer.dump();
}

// If the pipe cannot be created, the constructor returns with pid_ and read_fd_ at -1: read_line
// then returns "" at once and wait_exit returns -1. Otherwise the child's environment is the
// parent's, with every variable named in env replaced, plus the pipe variable.
ChildTest::ChildTest(const std::string& test_filter, std::map<std::string, std::string> env) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read_fd_ = fds[0];
    env["VELTRANI_CHILD_FD"] = std::to_string(fds[1]);
    std::vector<std::string> entries;
    // Inherited entries whose name env overrides are dropped, so no variable appears twice in the
    // child's environment.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) entries.push_back(entry);
    }
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp and argv point into local strings, which stay alive until posix_spawn returns.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // /proc/self/exe is the running test binary on Linux, so the child is this same program. The
    // extra flag lets the filter select disabled tests, which ordinary runs skip.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test_filter;
    std::string also = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv{self.data(), filter.data(), also.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the write end of the pipe.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child's own test output is not wanted beside the parent's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves pid_ at -1, which kill_hard and wait_exit treat as having no child.
    if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    // Once the parent drops its own write end below, the child holds the only writer, so read
    // returns 0 when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
}

ChildTest::~ChildTest() {
    kill_hard();
    if (read_fd_ >= 0) ::close(read_fd_);
}

// Lines already buffered are returned first. Otherwise it polls for the time left until the
// deadline and appends up to 256 bytes per read. A timeout, a poll error, end of file and a
// missing pipe all give "", so an empty line from the child looks the same as no line.
std::string ChildTest::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || read_fd_ < 0) return "";
        pollfd p{read_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
        char chunk[256];
        const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
        if (n <= 0) return "";
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// SIGKILL cannot be caught, so the blocking waitpid returns promptly. Resetting pid_ makes any
// later call, including the destructor's, do nothing.
void ChildTest::kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Blocks without a timeout until the child ends; death by a signal returns -1, just like having no
// child.
int ChildTest::wait_exit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes to the descriptor number read from the environment, so it only reaches a parent in a
// process started by ChildTest; elsewhere the variable is empty and nothing is written.
void tell_parent(const std::string& line) {
    const std::string fd_text = child_env("VELTRANI_CHILD_FD");
    if (fd_text.empty()) return;
    const std::string text = line + "\n";
    (void)!::write(std::stoi(fd_text), text.data(), text.size());
}

std::string child_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace veltrani::testing
