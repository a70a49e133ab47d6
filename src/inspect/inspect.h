// The diagnostic command's frame: subcommand registration, input and output
// conventions and exit codes. Each subsystem keeps its subcommands in its own
// file here (`<subsystem>_commands.cpp`) and registers them with a static
// `Registrar`, so adding subcommands never touches another subsystem's file.
//
// Exit codes: 0 the record was produced (a refusal inside a record included);
// 1 one of the system's own errors (stdout holds the JSON body the service
// would answer); 2 usage error or unreadable input (one line on stderr).
// Single-threaded: a subcommand runs on the main thread unless it starts its
// own threads.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::inspect {

using Args = std::vector<std::string>;  // the words after the subcommand name

struct Command {
    std::string name;      // e.g. "extract"; a two-word name ("derived validate") is allowed
    std::string synopsis;  // one line for `help`
    std::string help;      // the text of `SUBCOMMAND --help`
    std::function<int(const Args&)> run;
};

void register_command(Command command);
const std::vector<Command>& commands();  // in name order

struct Registrar {
    explicit Registrar(Command command) { register_command(std::move(command)); }
};

// Usage errors and unreadable input: exit 2 with the message on stderr.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One of the system's own errors: exit 1 with `body` on stdout.
class SystemFailure : public std::runtime_error {
  public:
    explicit SystemFailure(common::ordered_json body)
        : std::runtime_error("system failure"), body_(std::move(body)) {}
    const common::ordered_json& body() const { return body_; }

  private:
    common::ordered_json body_;
};

// {"error": message} as exit 1.
[[noreturn]] void fail(std::string_view message);

// Reads all of stdin; refuses more than `max_bytes` as a UsageError.
std::string read_stdin(std::size_t max_bytes = 1ull << 30);
// Reads stdin as one JSON document through the depth-guarded parse
// (UsageError when it is not JSON).
common::ordered_json read_stdin_json();
// The member `key` of an input object, or a UsageError naming it.
const common::ordered_json& required_member(const common::ordered_json& input,
                                            std::string_view key);

// Writes one JSON document and "\n" to stdout: ", " and ": " separators,
// non-ASCII unescaped.
void print_json(const common::ordered_json& value);

// Option parsing helpers over Args: `--name VALUE` (repeatable) and flags.
struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in order
    std::vector<std::string> flags;
    std::vector<std::string> values(std::string_view name) const;
    std::string value(std::string_view name, std::string_view fallback = "") const;
    bool has(std::string_view name) const;  // an option or a flag
};
// `with_value` names the options that take a value; every other "--x" is a
// flag, refused unless listed in `flag_names`.
ParsedArgs parse_args(const Args& args, const std::vector<std::string>& with_value,
                      const std::vector<std::string>& flag_names = {});

// True when stderr is a terminal (progress is shown only then).
bool stderr_is_terminal();

}  // namespace veltrani::inspect
