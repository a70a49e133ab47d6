// Runs the built veltrani_inspect for end-to-end tests: exactly the given
// environment (plus PATH, TZ and the sanitizer settings, and a temporary data
// directory unless one is given), `input` on stdin, stdout and stderr
// captured. Blocks until the program ends.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace veltrani::testing {

struct InspectRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

InspectRun run_inspect(const std::vector<std::string>& args, const std::string& input = "",
                       std::map<std::string, std::string> env = {});

}  // namespace veltrani::testing
