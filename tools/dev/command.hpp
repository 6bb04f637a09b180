// The development command's subcommand table.
//
// Each subcommand lives in its own source file and registers itself with a file-scope
// `Registration`, so adding one needs no edit elsewhere:
//
//   static int run_blake3(std::span<const std::string> args);
//   static const Registration reg{{"blake3", "prints the BLAKE3 digest of a file", run_blake3}};
//
// A subcommand gets the words after its name, writes its answer to stdout and its
// complaints to stderr, and returns the process exit status.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::dev {

using CommandFn = int (*)(std::span<const std::string> args);

struct Command {
  std::string_view name;
  std::string_view description;  // one line, shown by `help`
  CommandFn run;
};

// All registered subcommands, sorted by name.
std::vector<Command> commands();

struct Registration {
  explicit Registration(Command command);
};

// The text of a JSON argument: the argument itself, or for "-" everything on standard input (an
// argument of the command line cannot exceed 128 KB; standard input has no such limit).
// Standard input is read once: a second "-" in the same run, or input that cannot be read, is
// reported on stderr and gives nothing.
std::optional<std::string> json_argument(const std::string& argument);

// Prints "usage: tallyhand-dev USAGE" to stderr and returns the status for bad usage (2).
int usage(std::string_view usage);

// Prints the message and a newline to stderr and returns `status`.
int failed(std::string_view message, int status = 1);

}  // namespace tallyhand::dev
