// Starts the built veltrani_api program for end-to-end tests: a clean
// environment with only the variables a test gives (plus a temporary data
// directory unless one is given), port 0 so the system picks a free one,
// stdout and stderr captured in files. The process is killed on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace veltrani::testing {

std::filesystem::path service_binary();

class ServiceProcess {
  public:
    // Starts the program with `args` after its name; waits for its banner
    // unless `wait_for_banner` is false.
    explicit ServiceProcess(std::map<std::string, std::string> env = {},
                            bool wait_for_banner = true, std::vector<std::string> args = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    bool started() const { return port_ > 0; }

    std::string stdout_text() const;
    std::string stderr_text() const;

    // Waits for the process to end by itself; returns its exit status (or -1).
    int wait_exit(int timeout_seconds = 30);
    void kill_hard();  // SIGKILL, then reap

  private:
    TempDir scratch_;
    std::filesystem::path data_dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace veltrani::testing
