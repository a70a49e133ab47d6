/*
 * Forks and execs the built veltrani_inspect, with stdin, stdout and stderr bound to files in a
 * scratch directory; it waits for the program and reads both outputs back. The child's environment
 * is only env, plus PATH, the sanitizer options and TZ from the parent where env lacks them. A
 * QUINDORA_DATA_DIR inside the scratch directory is added unless env already sets one.
 */
#include "support/inspect_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace veltrani::testing {
namespace fs = std::filesystem;
namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

InspectRun run_inspect(const std::vector<std::string>& args, const std::string& input,
                       std::map<std::string, std::string> env) {
    TempDir scratch;
    const fs::path in = write_file(scratch.path() / "in", input);
    const fs::path out = scratch.path() / "out";
    const fs::path err = scratch.path() / "err";
    // A value given in env wins over the parent's value of the same name.
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"}) {
        if (const char* v = std::getenv(keep); v && !env.count(keep)) env[keep] = v;
    }
    if (!env.count("QUINDORA_DATA_DIR"))
        env["QUINDORA_DATA_DIR"] = (scratch.path() / "data").string();
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // VELTRANI_BINARY_DIR must be a string literal here, since it is joined to the suffix by
    // adjacent-literal concatenation.
    const std::string binary = VELTRANI_BINARY_DIR "/bin/veltrani_inspect";
    std::vector<std::string> argv_text{binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, the three files are opened and moved onto descriptors 0, 1 and 2 before
    // execve. If execve fails, exit status 127 reports it, and _exit skips the atexit handlers and
    // stdio buffers copied from the parent.
    if (pid == 0) {
        ::dup2(::open(in.c_str(), O_RDONLY), 0);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    InspectRun run;
    // Death by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

}  // namespace veltrani::testing
