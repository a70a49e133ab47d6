// veltrani_inspect: runs one operation of the service's subsystems without
// the HTTP server (see README "Diagnostic command").
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>

#include "inspect/inspect.h"
#include "sources/source_error.h"

namespace veltrani::inspect {

namespace {

// Built on first use as a function-local static, so a register_command call made while other
// files' namespace-scope objects are being initialised still finds a constructed vector, whatever
// order the files are initialised in.
std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}

// Lists every registered command in name order. Each name is padded to 22 columns so the synopses
// line up; a name of 22 characters or more gets no padding, only the two-space gap.
void print_help() {
    std::cout << "usage: veltrani_inspect SUBCOMMAND [OPTIONS]\n"
                 "       veltrani_inspect SUBCOMMAND --help\n\n"
                 "Record-level subcommands read one JSON document on stdin; file-level ones\n"
                 "take paths. Output is one JSON document on stdout. Exit status: 0 record\n"
                 "produced, 1 the system's own error (its JSON body on stdout), 2 usage error.\n\n"
                 "subcommands:\n";
    // commands() sorts the shared registry in place before this loop reads it.
    for (const Command& c : commands()) {
        std::cout << "  " << c.name;
        if (c.name.size() < 22) std::cout << std::string(22 - c.name.size(), ' ');
        std::cout << "  " << c.synopsis << "\n";
    }
}

}  // namespace

// Appends without checking for duplicate names; commands() sorts later, so registration order does
// not matter.
void register_command(Command command) { registry().push_back(std::move(command)); }

// Sorts the shared registry by name on every call and returns it. Both the help listing and the
// prefix search in main therefore walk the commands alphabetically.
const std::vector<Command>& commands() {
    auto& all = registry();
    std::sort(all.begin(), all.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return all;
}

// Always throws. main catches the SystemFailure, prints the {"error": message} body on stdout and
// exits 1.
void fail(std::string_view message) {
    common::ordered_json body;
    body["error"] = std::string(message);
    throw SystemFailure(std::move(body));
}

// Reads stdin to its end in 64 KiB chunks. A total of exactly max_bytes is accepted; the chunk
// that would push the total past it raises a UsageError. For example, with a limit of 100000 the
// second 65536-byte chunk (131072 in all) fails.
std::string read_stdin(std::size_t max_bytes) {
    std::string data;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (data.size() + got > max_bytes)
            throw UsageError("input is larger than the diagnostic command reads");
        data.append(buffer, got);
    }
    return data;
}

common::ordered_json read_stdin_json() {
    const std::string text = read_stdin();
    auto parsed = common::parse_ordered_json(text);
    // A parse refusal counts as the caller's usage error (exit 2), and only the refusal code is
    // reported.
    if (!parsed) throw UsageError("input is not a JSON document (" + parsed.refusal().code + ")");
    return std::move(parsed).value();
}

const common::ordered_json& required_member(const common::ordered_json& input,
                                            std::string_view key) {
    // The object check comes before the lookup, so a list or scalar input gets its own message
    // rather than a missing-member one.
    if (!input.is_object()) throw UsageError("input must be a JSON object");
    auto it = input.find(std::string(key));
    if (it == input.end()) throw UsageError("input lacks the member \"" + std::string(key) + "\"");
    return *it;
}

void print_json(const common::ordered_json& value) {
    const std::string text = common::spaced_dump(value);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed so the whole document has reached stdout before main returns the exit status.
    std::fflush(stdout);
}

// Every value given for the option, in command-line order, so repeated options are all kept.
std::vector<std::string> ParsedArgs::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : options) {
        if (k == name) out.push_back(v);
    }
    return out;
}

// The last occurrence wins: "--x a --x b" yields "b". The fallback is returned only when the
// option never appears.
std::string ParsedArgs::value(std::string_view name, std::string_view fallback) const {
    std::string out(fallback);
    for (const auto& [k, v] : options) {
        if (k == name) out = v;
    }
    return out;
}

// True for a named flag and also for an option that was given with a value.
bool ParsedArgs::has(std::string_view name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end() ||
           std::any_of(options.begin(), options.end(),
                       [&](const auto& kv) { return kv.first == name; });
}

ParsedArgs parse_args(const Args& args, const std::vector<std::string>& with_value,
                      const std::vector<std::string>& flag_names) {
    ParsedArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only words longer than "--" that start with it are options; "--" itself and single-dash
        // words such as "-h" fall through as positionals. Option names are compared with their
        // dashes included.
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
                // An option listed in with_value consumes the next word even when that word itself
                // starts with "--".
                if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
                parsed.options.emplace_back(a, args[++i]);
            } else if (std::find(flag_names.begin(), flag_names.end(), a) != flag_names.end()) {
                parsed.flags.push_back(a);
            } else {
                throw UsageError("unknown option " + a);
            }
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

// isatty returns 1 only for a terminal; any other result, including an error, reads as not a
// terminal.
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace veltrani::inspect

int main(int argc, char** argv) {
    using namespace veltrani;
    // With SIGPIPE ignored, writing to a closed pipe (output piped into a reader that exits early)
    // fails as a write error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        inspect::print_help();
        // A bare invocation is a usage error (exit 2); asking for help explicitly succeeds (exit
        // 0).
        return words.empty() ? 2 : 0;
    }
    // The longest registered name that the words start with ("derived validate").
    const inspect::Command* chosen = nullptr;
    std::size_t used = 0;
    for (const inspect::Command& c : inspect::commands()) {
        std::size_t n = 0;
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i) {
            joined += (i ? " " : "") + words[i];
            // joined grows one word at a time. For the words "derived validate x", the name
            // "derived validate" matches at i = 1, giving n = 2. A name that needs more words than
            // were given never matches.
            if (joined == c.name) {
                n = i + 1;
                break;
            }
        }
        // The strict comparison keeps the longest match. Between equally long matches, the first
        // in sorted order stays chosen.
        if (n > used) {
            chosen = &c;
            used = n;
        }
    }
    if (!chosen) {
        std::cerr << "veltrani_inspect: unknown subcommand \"" << words[0]
                  << "\" (see: veltrani_inspect help)\n";
        return 2;
    }
    inspect::Args args(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
    // This check runs before any option parsing, so "--help" anywhere after the subcommand prints
    // that command's help, even in the place of an option's value.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::cout << chosen->help << "\n";
        return 0;
    }
    // Usage errors and unexpected exceptions go to stderr with exit 2; the system's own failures
    // print a JSON body on stdout with exit 1. The std::exception handler is last so the more
    // specific types are matched first.
    try {
        return chosen->run(args);
    } catch (const inspect::UsageError& e) {
        std::cerr << "veltrani_inspect " << chosen->name << ": " << e.what() << "\n";
        return 2;
    } catch (const inspect::SystemFailure& e) {
        inspect::print_json(e.body());
        return 1;
    } catch (const sources::SourceError& e) {
        common::ordered_json body;
        body["error"] = e.what();
        inspect::print_json(body);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "veltrani_inspect " << chosen->name << ": internal error: " << e.what()
                  << "\n";
        return 2;
    }
}
