// tallyhand-dev: drives the program's capabilities from the shell for tests and reviewers.
// Every subcommand calls the same library code the program calls; see tools/dev/README.md.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "command.hpp"

namespace tallyhand::dev {
namespace {

std::vector<Command>& table() {
  static std::vector<Command> commands;
  return commands;
}

int run_help(std::span<const std::string>) {
  for (const Command& c : commands()) fmt::print("{} {}\n", c.name, c.description);
  return 0;
}

const Registration help_registration{{"help", "lists every subcommand with a one-line description", run_help}};

}  // namespace

Registration::Registration(Command command) { table().push_back(command); }

std::vector<Command> commands() {
  std::vector<Command> sorted = table();
  std::ranges::sort(sorted, {}, &Command::name);
  return sorted;
}

std::optional<std::string> json_argument(const std::string& argument) {
  if (argument != "-") return argument;
  static bool taken = false;
  if (taken) {
    fmt::print(stderr, "tallyhand-dev: standard input can stand for one argument only\n");
    return std::nullopt;
  }
  taken = true;
  std::string text;
  char chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, got);
  if (std::ferror(stdin) != 0) {
    fmt::print(stderr, "tallyhand-dev: standard input cannot be read\n");
    return std::nullopt;
  }
  return text;
}

int usage(std::string_view text) {
  fmt::print(stderr, "usage: tallyhand-dev {}\n", text);
  return 2;
}

int failed(std::string_view message, int status) {
  fmt::print(stderr, "{}\n", message);
  return status;
}

}  // namespace tallyhand::dev

int main(int argc, char** argv) {
  using namespace tallyhand::dev;
  if (argc < 2) return usage("SUBCOMMAND [ARGS...] (tallyhand-dev help lists them)");
  const std::string name = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& c : commands()) {
    if (c.name != name) continue;
    try {
      return c.run(args);
    } catch (const std::system_error& error) {
      if (error.code().value() != EPIPE) throw;
      // The reader of the output went away (`| head`): end as a program does whose pipe closed,
      // quietly. The runtime's threads ignore the signal, so the write failed instead.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
      ::_exit(128 + SIGPIPE);
    }
  }
  fmt::print(stderr, "tallyhand-dev: unknown subcommand \"{}\" (tallyhand-dev help lists them)\n", name);
  return 2;
}
