/*
 * Starts the built veltrani_inspect with posix_spawn, using file actions that open the scratch
 * input and output files as the child's descriptors 0, 1 and 2, then waits and reads both outputs
 * back. The environment holds only the given variables, plus a scratch QUINDORA_DATA_DIR when none
 * is given; nothing, including PATH or TZ, is carried over from the parent.
 */
#include "support/inspect_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace veltrani::testing {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

InspectRun run_inspect(const std::vector<std::string>& args, const std::string& input,
                       const std::map<std::string, std::string>& env) {
    TempDir scratch;
    const auto in_path = scratch.path() / "in";
    const auto out_path = scratch.path() / "out";
    const auto err_path = scratch.path() / "err";
    // The temporary stream is flushed and closed at the end of this statement, so the input file
    // is complete before the child opens it.
    std::ofstream(in_path, std::ios::binary) << input;

    const std::string program = std::string(VELTRANI_BINARY_DIR) + "/bin/veltrani_inspect";
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    for (const auto& [k, v] : env) env_words.push_back(k + "=" + v);
    // Appended only when env lacks the name, so the variable never appears twice.
    if (!env.count("QUINDORA_DATA_DIR")) env_words.push_back("QUINDORA_DATA_DIR=" + (scratch.path() / "data").string());
    std::vector<char*> envp;
    for (auto& e : env_words) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens run in the child before the program starts, with the output files truncated.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    InspectRun run;
    pid_t pid = 0;
    // If spawning fails, exit_code stays -1, and out and err come back empty because no child
    // created those files.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal leaves exit_code at -1.
        if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

}  // namespace veltrani::testing
