// The crash log: one line per unrecoverable error of any thread, in "crash.log" of the log
// folder, rotated to "crash.old.log" once it passes 64 KiB. The program keeps no other log.
//
// An unrecoverable error is an exception that abandons work by unwinding it (or a direct
// std::terminate). Every one passes through the handler first: one that nothing catches
// reaches it as the terminate handler, on the failing thread before that thread unwinds, which
// writes the line, prints nothing and ends the process; one that is caught (a command answering
// "internal", a background thread or task that ends) is handed to it through
// desktop/services/unrecoverable.hpp, which writes the line and lets the program go on.
#pragma once

#include <chrono>
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop/shell/version.hpp"

namespace tallyhand {

// An unrecoverable error that knows where it was raised. Code that must end its thread throws
// it through `fail_unrecoverably`; the crash line then names the place. Any other exception is
// logged with the place "unknown:0", since a C++ exception carries no location of its own.
class Unrecoverable : public std::runtime_error {
 public:
  Unrecoverable(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void fail_unrecoverably(const std::string& message,
                                     std::source_location where = std::source_location::current());

// What the handler is told about one crash.
struct CrashInfo {
  std::string file;    // source file of the place that raised the error
  unsigned line = 0;   // its line
  std::string thread;  // "main", "unnamed" or the thread's own name
  std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
};

// "<seconds> version=0.1.9 os=<os> arch=<arch> thread=<name> at=<file>:<line>\n"; seconds are
// 0 for a clock before 1970. The error's message is never part of it.
std::string crash_line(const CrashInfo& info);

// Appends the crash line to "crash.log" in `log_folder` (created with its parents when missing;
// the file with mode 0600), first moving a "crash.log" of more than 65,536 bytes to
// "crash.old.log". Every failure is swallowed: a folder or file that cannot be made leaves the
// crash unrecorded. Never throws.
void write_crash_log(const std::filesystem::path& log_folder, const CrashInfo& info) noexcept;

// The name the crash line gives the calling thread: its own name when it was given one, "main"
// on the process's main thread otherwise, "unnamed" on any other thread.
std::string current_thread_name();

// Installs the process-wide handler that calls write_crash_log with `log_folder` for every
// unrecoverable error: for an uncaught one it then ends the process (status 134, as an abort)
// without printing; a caught one (pass_unrecoverable) only leaves its line.
void install_crash_handler(std::filesystem::path log_folder);

}  // namespace tallyhand
