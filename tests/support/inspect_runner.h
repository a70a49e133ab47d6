// Runs the built veltrani_inspect program for end-to-end tests: the given
// arguments, stdin from a string, stdout and stderr captured, a clean
// environment with only the given variables. Thread-safe (each run has its
// own temporary files).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace veltrani::testing {

struct InspectRun {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

InspectRun run_inspect(const std::vector<std::string>& args, const std::string& input = "",
                       const std::map<std::string, std::string>& env = {});

}  // namespace veltrani::testing
