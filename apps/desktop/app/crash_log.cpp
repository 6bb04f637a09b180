#include "desktop/app/crash_log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>

#include <fmt/core.h>

#include "desktop/services/unrecoverable.hpp"

namespace tallyhand {

namespace {

// The folder the installed handler writes to; set once before the handler is installed.
std::filesystem::path& handler_folder() {
  static std::filesystem::path folder;
  return folder;
}

// The process's own name: a thread started without a name inherits it on Linux, so a thread
// whose name equals it has no name of its own.
std::string process_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Writes the crash line of `error` (none: a direct std::terminate) from the calling thread.
void record_crash(std::exception_ptr error) noexcept {
  CrashInfo info;
  info.file = "unknown";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const Unrecoverable& raised) {
      info.file = raised.where().file_name();
      info.line = raised.where().line();
    } catch (...) {
    }
  }
  try {
    info.thread = current_thread_name();
  } catch (...) {
    info.thread = "unnamed";
  }
  write_crash_log(handler_folder(), info);
}

// An unrecoverable error that nothing caught: its line, then the end of the process.
void crash_handler() noexcept {
  record_crash(std::current_exception());
  std::_Exit(134);
}

}  // namespace

void fail_unrecoverably(const std::string& message, std::source_location where) {
  throw Unrecoverable(message, where);
}

std::string crash_line(const CrashInfo& info) {
  const auto since = info.when.time_since_epoch();
  const long long seconds =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return fmt::format("{} version={} os={} arch={} thread={} at={}:{}\n", seconds, kProgramVersion, build_os(),
                     build_arch(), info.thread, info.file, info.line);
}

void write_crash_log(const std::filesystem::path& log_folder, const CrashInfo& info) noexcept {
  try {
    const std::string line = crash_line(info);
    const auto current = log_folder / "crash.log";
    const auto old = log_folder / "crash.old.log";
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0 && st.st_size > 0x10000) {
      if (::rename(current.c_str(), old.c_str()) != 0) {
        ::unlink(old.c_str());
        (void)::rename(current.c_str(), old.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::create_directories(log_folder, ec);
    if (ec) return;
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  } catch (...) {
  }
}

std::string current_thread_name() {
  char buffer[64] = {};
  const bool main = ::gettid() == ::getpid();
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) buffer[0] = '\0';
  std::string name = buffer;
  if (!name.empty() && name != process_name()) return name;
  return main ? "main" : "unnamed";
}

void install_crash_handler(std::filesystem::path log_folder) {
  handler_folder() = std::move(log_folder);
  std::set_terminate(crash_handler);
  set_unrecoverable_observer(record_crash);
}

}  // namespace tallyhand
