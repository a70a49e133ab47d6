/*
 * Starts the built veltrani_api as a child whose stdout and stderr go to files in the object's
 * scratch directory. When asked, the constructor polls stdout until the startup banner reveals the
 * port. The child gets QUINDORA_PORT 0 unless it is set and a scratch data directory unless one is
 * given, plus PATH, the sanitizer options and TZ from the parent. pid_ is -1 whenever no child is
 * known. wait_exit, kill_hard and the destructor set it to -1 after reaping, so the child is
 * reaped at most once.
 */
#include "support/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veltrani::testing {
namespace fs = std::filesystem;
namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The prefix printed before the port number; the port is parsed from the characters right after
// it.
constexpr const char* BANNER = "Veltrani API running on http://127.0.0.1:";

}  // namespace

fs::path service_binary() { return fs::path(VELTRANI_BINARY_DIR) / "bin" / "veltrani_api"; }

ServiceProcess::ServiceProcess(std::map<std::string, std::string> env, bool wait_for_banner,
                               std::vector<std::string> args) {
    // data_dir_ records the data directory in either case.
    if (!env.count("QUINDORA_DATA_DIR")) {
        data_dir_ = scratch_.path() / "data";
        env["QUINDORA_DATA_DIR"] = data_dir_.string();
    } else {
        data_dir_ = env["QUINDORA_DATA_DIR"];
    }
    // With port 0 the actual port is known only from the banner.
    if (!env.count("QUINDORA_PORT")) env["QUINDORA_PORT"] = "0";
    // The sanitizer runtime and the loader need these to behave the same in the child.
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"}) {
        if (const char* v = std::getenv(keep); v && !env.count(keep)) env[keep] = v;
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    const fs::path out = scratch_.path() / "stdout.txt";
    const fs::path err = scratch_.path() / "stderr.txt";
    const std::string binary = service_binary().string();
    // argv points into binary and into this constructor's copy of args, both of which are still
    // alive when the child calls execve.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (!wait_for_banner) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Rereads the whole stdout file every 20 ms. The banner counts only once its line ends in a
    // newline, so a port number that is still being written is not parsed.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = slurp(out);
        const std::size_t at = text.find(BANNER);
        if (at != std::string::npos) {
            const std::size_t end = text.find('\n', at);
            if (end != std::string::npos) {
                // stoi stops at the first non-digit, so a banner line ending in ":43127" and a
                // newline gives 43127.
                port_ = std::stoi(text.substr(at + std::string(BANNER).size()));
                return;
            }
        }
        int status = 0;
        // A child that exits before printing the banner is reaped here and leaves port_ unset. If
        // 60 seconds pass instead, the constructor returns with the child still running and port_
        // unset.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;  // exited early; started() is false
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServiceProcess::~ServiceProcess() { kill_hard(); }

std::string ServiceProcess::stdout_text() const { return slurp(scratch_.path() / "stdout.txt"); }
std::string ServiceProcess::stderr_text() const { return slurp(scratch_.path() / "stderr.txt"); }

// Polls with WNOHANG every 20 ms. On timeout it returns -1 but keeps pid_, so the destructor still
// kills and reaps the child. Death by a signal also gives -1.
int ServiceProcess::wait_exit(int timeout_seconds) {
    if (pid_ < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// SIGKILL followed by a blocking waitpid, so the child is gone and reaped before the call returns.
void ServiceProcess::kill_hard() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

}  // namespace veltrani::testing
