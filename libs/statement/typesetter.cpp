#include "statement/typesetter.hpp"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "statement/embedded.hpp"

extern char** environ;

namespace tallyhand::statement {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr std::size_t kFrameHeader = 5;
constexpr std::size_t kStderrTail = 4096;
// The largest answer accepted: far above any document, far below what would exhaust memory.
constexpr std::uint32_t kMaxReply = 512u * 1024 * 1024;
const std::array<const char*, 4> kFontFolders = {"/usr/share/fonts", "/usr/local/share/fonts", "/etc/fonts",
                                                 "/var/cache/fontconfig"};
// The folders of the root that hold the system's programs and libraries: each is shown to the
// sandbox read-only (or, where it is a link such as /lib -> usr/lib, as the same link).
const std::array<const char*, 5> kSystemFolders = {"/usr", "/bin", "/lib", "/lib32", "/lib64"};
// Where the sandbox sees the typesetter's folder, and a Node.js that lies outside the system
// folders.
constexpr const char* kSandboxFolder = "/typesetter";
// The engine's allocator inside the process (glibc's): big blocks mapped and unmapped on their own
// and the heap's top given back once freed, in two arenas, so that what a large document took is
// returned when it is done rather than kept for the next one.
constexpr const char* kAllocatorTunables =
    "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=1048576:glibc.malloc.trim_threshold=4194304";
constexpr const char* kSandboxNode = "/node";

// The folder "typesetter" beside the running program, or nothing when the program's own path
// cannot be read.
std::filesystem::path folder_beside_program() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return {};
  return program.parent_path() / "typesetter";
}

// Whether `path` (absolute, without "." or "..") is `folder` or lies inside it.
bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Whether the sandbox shows `path` through one of the system folders it binds.
bool in_system_folders(const std::filesystem::path& path) {
  for (const char* folder : kSystemFolders) {
    std::error_code error;
    if (std::filesystem::is_symlink(folder, error)) continue;
    if (lies_in(path, folder)) return true;
  }
  return false;
}

// An executable named `name` in a folder of PATH, or `name` itself when it holds a "/".
std::filesystem::path find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string time_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// The JavaScript heap a process is given (node's --max-old-space-size), in MiB: the smallest that
// holds the typesetting of every ordinary statement, doubled until it holds the request's text a
// few times over (its frame, its parsed JSON, the texts handed to the engine). Sizes go by powers
// of two so that statements of about one size share one process.
constexpr std::size_t kBaseHeapMiB = 64;
std::size_t heap_mib_for(std::size_t request_bytes) {
  const std::size_t need = 32 + 4 * ((request_bytes + (std::size_t{1} << 20) - 1) >> 20);
  std::size_t heap = kBaseHeapMiB;
  while (heap < need) heap *= 2;
  return heap;
}

// The last non-empty lines of what the process wrote to its standard error, on one line.
std::string last_words(std::string_view tail) {
  std::string text(tail);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const auto cut = text.size() > 600 ? text.size() - 600 : 0;
  text = text.substr(cut);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

// Whether what the engine said last, or the error of its start, tells of memory running out:
// Node.js ends on "# Fatal process OOM in …" (its address space held by the program's limit) or
// "… JavaScript heap out of memory", the engine's native code on "memory allocation of N bytes
// failed", a buffer or WebAssembly memory that cannot be had on "… allocation failed" or "… could
// not allocate memory"; a process that cannot be made fails with ENOMEM or EAGAIN.
bool tells_of_no_memory(std::string_view said) {
  std::string lower(said);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view words : {"fatal process oom", "out of memory", "allocate memory", "memory allocation of", "allocation failed"}) {
    if (lower.find(words) != std::string::npos) return true;
  }
  return false;
}

// Whether the process ended on a signal, or (as the sandbox passes on its child's end) with the
// status 128 and the signal's number.
bool ended_on_signal(int status) {
  return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128);
}

// Whether this process, and so the engine it starts, may map only so much: an engine that then
// ends on a signal has run into the limit (Node.js faults where a reservation of memory failed,
// without a word).
bool address_space_held() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("it ended with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("it ended on signal {}", WTERMSIG(status));
  return "it ended";
}

std::vector<std::uint8_t> frame(char kind, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes(kFrameHeader + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  bytes[0] = static_cast<std::uint8_t>(kind);
  bytes[1] = static_cast<std::uint8_t>(length >> 24);
  bytes[2] = static_cast<std::uint8_t>(length >> 16);
  bytes[3] = static_cast<std::uint8_t>(length >> 8);
  bytes[4] = static_cast<std::uint8_t>(length);
  std::memcpy(bytes.data() + kFrameHeader, payload.data(), payload.size());
  return bytes;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct Reply {
  char kind = 0;
  std::vector<std::uint8_t> payload;
};

enum class Trouble { died, timed_out };

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The sandbox ends the typesetter when the thread that started it ends (bubblewrap's
// --die-with-parent follows the parent thread, not the program), so a typesetter first used by
// a short-lived thread would die with it. Every process is therefore started from one thread
// that lasts as long as the program.
int spawn_on_lasting_thread(const std::function<int()>& spawn) {
  struct Spawner {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<int()>> tasks;
  };
  static Spawner* const spawner = [] {
    auto* made = new Spawner;  // never destroyed: its thread uses it until the program ends
    std::thread([made] {
      for (;;) {
        std::packaged_task<int()> task;
        {
          std::unique_lock lock(made->mutex);
          made->wake.wait(lock, [&] { return !made->tasks.empty(); });
          task = std::move(made->tasks.front());
          made->tasks.pop_front();
        }
        task();
      }
    }).detach();
    return made;
  }();
  std::packaged_task<int()> task(spawn);
  std::future<int> done = task.get_future();
  {
    std::lock_guard lock(spawner->mutex);
    spawner->tasks.push_back(std::move(task));
  }
  spawner->wake.notify_one();
  return done.get();
}

}  // namespace

const char* TypesetterOutOfMemory::what() const noexcept { return "the typesetter ran out of memory"; }

// Why a typesetter could not be started, in words, and whether memory ran out.
struct StartFailure {
  StartFailure(std::string why, bool no_memory = false) : reason(std::move(why)), out_of_memory(no_memory) {}
  StartFailure(const char* why) : reason(why) {}
  std::string reason;
  bool out_of_memory = false;
};

// One running typesetting process and the two channels to it.
class Typesetter::Process {
 public:
  ~Process() { end(); }

  // Starts the process and hands it the font; fails with the reason in words.
  static std::expected<std::unique_ptr<Process>, StartFailure> start(const TypesetterSettings& settings,
                                                                       std::size_t heap_mib) {
    const std::filesystem::path sandbox = find_program(settings.sandbox.empty() ? "bwrap" : settings.sandbox.string());
    if (sandbox.empty()) return std::unexpected("bubblewrap (bwrap) was not found");
    const std::string node_name = settings.node.empty() ? "node" : settings.node.string();
    const std::filesystem::path found_node = find_program(node_name);
    std::error_code error;
    const std::filesystem::path node = found_node.empty() ? found_node : std::filesystem::canonical(found_node, error);
    if (node.empty() || error) return std::unexpected(fmt::format("Node.js ({}) was not found", node_name));
    const std::filesystem::path given = settings.folder.empty() ? folder_beside_program() : settings.folder;
    const std::filesystem::path folder = given.empty() ? given : std::filesystem::weakly_canonical(given, error);
    if (folder.empty() || error || ::access((folder / "typeset.js").c_str(), R_OK) != 0) {
      return std::unexpected(
          fmt::format("the typesetting script {} cannot be read", (given / "typeset.js").string()));
    }

    auto process = std::unique_ptr<Process>(new Process());
    process->heap_mib_ = heap_mib;
    if (auto spawned = process->spawn(sandbox_arguments(settings, sandbox, node, folder, heap_mib)); !spawned) {
      return std::unexpected(StartFailure(spawned.error(), process->out_of_memory_));
    }
    const std::span<const std::uint8_t> font =
        settings.font.empty() ? inter_regular_font() : std::span<const std::uint8_t>(settings.font);
    auto ready = process->exchange(frame('F', font), Clock::now() + settings.start_time_limit);
    if (!ready || ready->kind != 'K') {
      std::string reason = process->why_it_failed(ready ? std::optional<Trouble>() : ready.error());
      return std::unexpected(StartFailure(std::move(reason), process->out_of_memory_));
    }
    return process;
  }

  // Sends one request frame and reads the one answer frame, until `deadline`.
  std::expected<Reply, Trouble> exchange(const std::vector<std::uint8_t>& request, Clock::time_point deadline) {
    std::size_t sent = 0;
    std::vector<std::uint8_t> received;
    for (;;) {
      if (auto reply = complete_reply(received)) return std::move(*reply);
      if (received.size() >= kFrameHeader && declared_length(received) > kMaxReply) return std::unexpected(Trouble::died);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(Trouble::timed_out);
      std::array<pollfd, 2> fds{{{socket_, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0},
                                 {stderr_, POLLIN, 0}}};
      const int ready = ::poll(fds.data(), stderr_ >= 0 ? 2 : 1, static_cast<int>(std::min<long>(left.count(), 60'000)));
      if (ready < 0 && errno != EINTR) return std::unexpected(Trouble::died);
      if (ready <= 0) continue;
      if (fds[1].revents != 0) drain_stderr();
      if ((fds[0].revents & POLLOUT) != 0 && !send_more(request, sent)) return std::unexpected(Trouble::died);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive_more(received)) {
        if (auto reply = complete_reply(received)) return std::move(*reply);
        return std::unexpected(Trouble::died);
      }
    }
  }

  // Whether the process still runs (reaps it when it has ended).
  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == 0) return true;
    if (ended == pid_) exit_status_ = status;
    pid_ = -1;
    return false;
  }

  // Ends the process at once.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    close_fd(socket_);
    close_fd(stderr_);
  }

  int pid() const { return pid_; }
  std::size_t heap_mib() const { return heap_mib_; }

  // Whether the process ended for want of memory (as `why_it_failed` found), or could not be
  // made for want of it.
  bool ran_out_of_memory() const { return out_of_memory_; }

  // Why the process gave no answer, in words, with what it said last.
  std::string why_it_failed(std::optional<Trouble> trouble) {
    if (trouble == Trouble::timed_out) {
      kill();
      return "it did not answer in time";
    }
    drain_stderr();
    const bool ended_by_itself = !alive();
    kill();
    out_of_memory_ = out_of_memory_ || tells_of_no_memory(stderr_tail_) ||
                     (ended_by_itself && exit_status_ && ended_on_signal(*exit_status_) && address_space_held());
    std::string reason = exit_status_ ? status_text(*exit_status_) : std::string("it stopped");
    const std::string said = last_words(stderr_tail_);
    if (!said.empty()) reason += ": " + said;
    return reason;
  }

 private:
  Process() = default;

  // bubblewrap's arguments: an empty root of its own in which only what the engine needs is
  // bound, read-only.
  static std::vector<std::string> sandbox_arguments(const TypesetterSettings& settings,
                                                    const std::filesystem::path& sandbox,
                                                    const std::filesystem::path& node,
                                                    const std::filesystem::path& folder, std::size_t heap_mib) {
    std::vector<std::string> args = {sandbox.string()};
    for (const char* system_folder : kSystemFolders) {
      std::error_code error;
      if (std::filesystem::is_symlink(system_folder, error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(system_folder, error);
        if (!error) args.insert(args.end(), {"--symlink", target.string(), system_folder});
      } else if (std::filesystem::is_directory(system_folder, error)) {
        args.insert(args.end(), {"--ro-bind", system_folder, system_folder});
      }
    }
    args.insert(args.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache"});
    std::string node_inside = node.string();
    if (!in_system_folders(node)) {
      args.insert(args.end(), {"--ro-bind", node.string(), kSandboxNode});
      node_inside = kSandboxNode;
    }
    args.insert(args.end(), {"--ro-bind", folder.string(), kSandboxFolder, "--dev", "/dev", "--proc", "/proc",
                             "--tmpfs", "/tmp"});
    std::vector<std::filesystem::path> hidden = settings.hidden_folders;
    if (hidden.empty()) hidden.assign(kFontFolders.begin(), kFontFolders.end());
    for (const std::filesystem::path& hidden_folder : hidden) {
      std::error_code error;
      if (!in_system_folders(hidden_folder) || !std::filesystem::is_directory(hidden_folder, error)) continue;
      args.insert(args.end(), {"--tmpfs", hidden_folder.string()});
    }
    args.insert(args.end(), {"--unshare-all", "--die-with-parent", "--new-session"});
    if (::geteuid() == 0) args.insert(args.end(), {"--cap-drop", "ALL"});
    args.insert(args.end(), {"--clearenv", "--setenv", "HOME", "/tmp", "--setenv", "GLIBC_TUNABLES", kAllocatorTunables,
                             "--chdir", "/tmp", "--", node_inside, fmt::format("--max-old-space-size={}", heap_mib),
                             "--max-semi-space-size=4", "--expose-gc", std::string(kSandboxFolder) + "/typeset.js", "/tmp"});
    return args;
  }

  std::expected<void, std::string> spawn(const std::vector<std::string>& args) {
    int channel[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
      return std::unexpected(fmt::format("no socket pair: {}", std::strerror(errno)));
    }
    int errors[2] = {-1, -1};
    if (::pipe2(errors, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(channel[0]);
      ::close(channel[1]);
      return std::unexpected(fmt::format("no pipe: {}", std::strerror(error)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = spawn_on_lasting_thread(
        [&] { return ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(channel[1]);
    ::close(errors[1]);
    if (spawned != 0) {
      ::close(channel[0]);
      ::close(errors[0]);
      out_of_memory_ = spawned == ENOMEM || spawned == EAGAIN;
      return std::unexpected(fmt::format("{} could not be run: {}", args[0], std::strerror(spawned)));
    }
    pid_ = pid;
    socket_ = channel[0];
    stderr_ = errors[0];
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    ::fcntl(stderr_, F_SETFL, ::fcntl(stderr_, F_GETFL) | O_NONBLOCK);
    return {};
  }

  static std::uint32_t declared_length(const std::vector<std::uint8_t>& bytes) {
    return (std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 8) |
           std::uint32_t{bytes[4]};
  }

  static std::optional<Reply> complete_reply(std::vector<std::uint8_t>& received) {
    if (received.size() < kFrameHeader) return std::nullopt;
    const std::uint32_t length = declared_length(received);
    if (received.size() < kFrameHeader + length) return std::nullopt;
    Reply reply;
    reply.kind = static_cast<char>(received[0]);
    reply.payload.assign(received.begin() + kFrameHeader, received.begin() + kFrameHeader + length);
    return reply;
  }

  bool send_more(const std::vector<std::uint8_t>& request, std::size_t& sent) {
    while (sent < request.size()) {
      const ssize_t wrote = ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote > 0) {
        sent += static_cast<std::size_t>(wrote);
        continue;
      }
      if (wrote < 0 && errno == EINTR) continue;
      return wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  // False when the process closed its end.
  bool receive_more(std::vector<std::uint8_t>& received) {
    std::array<std::uint8_t, 64 * 1024> buffer;
    for (;;) {
      const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void drain_stderr() {
    if (stderr_ < 0) return;
    std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t got = ::read(stderr_, buffer.data(), buffer.size());
      if (got > 0) {
        stderr_tail_.append(buffer.data(), static_cast<std::size_t>(got));
        if (stderr_tail_.size() > kStderrTail) stderr_tail_.erase(0, stderr_tail_.size() - kStderrTail);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) close_fd(stderr_);
      return;
    }
  }

  void reap() {
    if (pid_ <= 0) return;
    int status = 0;
    pid_t ended = -1;
    do {
      ended = ::waitpid(pid_, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended == pid_) exit_status_ = status;
    pid_ = -1;
  }

  // Closes the process's input, which ends it, and waits a moment before forcing it.
  void end() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_WR);
    for (int waited = 0; waited < 200 && alive(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill();
  }

  pid_t pid_ = -1;
  std::size_t heap_mib_ = kBaseHeapMiB;
  int socket_ = -1;
  int stderr_ = -1;
  std::string stderr_tail_;
  std::optional<int> exit_status_;
  bool out_of_memory_ = false;
};

Typesetter::Typesetter(TypesetterSettings settings) : settings_(std::move(settings)) {}

Typesetter::~Typesetter() = default;

std::expected<std::vector<std::uint8_t>, periods::DocumentError> Typesetter::typeset(std::string_view main,
                                                                                      const TypesetInputs& inputs,
                                                                                      std::int64_t timestamp) {
  json request = {{"main", main}, {"inputs", inputs}, {"timestamp", timestamp}};
  const std::vector<std::uint8_t> bytes =
      frame('D', bytes_of(request.dump(-1, ' ', false, json::error_handler_t::replace)));

  std::lock_guard lock(mutex_);
  // Each statement in a process sized to it: a larger one than the running process holds starts
  // one that holds it, and a much smaller one after it starts a small one again, which gives the
  // large one's memory back. A process that stopped (its heap too small, say) is started again
  // with four times the heap for the one try more.
  std::size_t heap = heap_mib_for(bytes.size());
  if (process_ && (process_->heap_mib() < heap || (process_->heap_mib() > kBaseHeapMiB &&
                                                     process_->heap_mib() >= 4 * heap))) {
    process_.reset();
  }
  for (int attempt = 0;; ++attempt) {
    if (!process_ || !process_->alive()) {
      process_.reset();
      auto started = Process::start(settings_, heap);
      ++starts_;
      if (!started) {
        if (started.error().out_of_memory) throw TypesetterOutOfMemory();
        return std::unexpected(
            periods::DocumentError::layout("the typesetter could not be started: " + started.error().reason));
      }
      process_ = std::move(*started);
      running_pid_.store(process_->pid());
    }
    auto reply = process_->exchange(bytes, Clock::now() + settings_.time_limit);
    if (reply) {
      switch (reply->kind) {
        case 'P': return std::move(reply->payload);
        case 'L': return std::unexpected(periods::DocumentError::layout(text_of(reply->payload)));
        case 'X': return std::unexpected(periods::DocumentError::pdf(text_of(reply->payload)));
        default:
          return std::unexpected(
              periods::DocumentError::layout("the typesetter refused the request: " + text_of(reply->payload)));
      }
    }
    if (reply.error() == Trouble::timed_out) {
      process_->kill();  // the next document starts a new one
      process_.reset();
      return std::unexpected(periods::DocumentError::layout(
          fmt::format("the typesetter took longer than {}", time_limit_text(settings_.time_limit))));
    }
    std::string reason = process_->why_it_failed(Trouble::died);
    const bool no_memory = process_->ran_out_of_memory();
    process_.reset();
    if (no_memory) throw TypesetterOutOfMemory();
    if (attempt > 0) return std::unexpected(periods::DocumentError::layout("the typesetter stopped: " + reason));
    heap *= 4;
  }
}

std::optional<int> Typesetter::process_id() const {
  std::lock_guard lock(mutex_);
  if (!process_ || process_->pid() <= 0) return std::nullopt;
  return process_->pid();
}

int Typesetter::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

void Typesetter::stop() {
  std::lock_guard lock(mutex_);
  process_.reset();
}

std::size_t Typesetter::resident_bytes() const {
  const int root = running_pid_.load();
  if (root <= 0) return 0;
  // The sandbox's processes and the engine's below them, each read once.
  const auto read_text = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::array<char, 4096> buffer;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
  };
  std::size_t bytes = 0;
  std::vector<int> pending{root};
  for (std::size_t seen = 0; !pending.empty() && seen < 16; ++seen) {
    const int pid = pending.back();
    pending.pop_back();
    const std::string status = read_text(fmt::format("/proc/{}/status", pid));
    if (const auto at = status.find("VmRSS:"); at != std::string::npos) {
      bytes += static_cast<std::size_t>(std::strtoull(status.c_str() + at + 6, nullptr, 10)) * 1024;
    }
    const std::string children = read_text(fmt::format("/proc/{}/task/{}/children", pid, pid));
    const char* at = children.c_str();
    for (char* end = nullptr;; at = end) {
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      pending.push_back(static_cast<int>(child));
    }
  }
  return bytes;
}

void Typesetter::release_if_grown() {
  std::lock_guard lock(mutex_);
  if (process_ && process_->heap_mib() > kBaseHeapMiB) process_.reset();
}

std::optional<std::size_t> Typesetter::heap_mib() const {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return process_->heap_mib();
}

Typesetter& shared_typesetter() {
  static Typesetter typesetter;
  return typesetter;
}

TypesetterPool::TypesetterPool(Typesetter& first, std::size_t count, const TypesetterSettings& settings) {
  members_.push_back(&first);
  for (std::size_t i = 1; i < count; ++i) {
    owned_.push_back(std::make_unique<Typesetter>(settings));
    members_.push_back(owned_.back().get());
  }
}

std::size_t default_typesetter_count() {
  if (const char* set = std::getenv("TALLYHAND_TYPESETTERS"); set != nullptr) {
    std::size_t count = 0;
    const std::string_view text(set);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size() && count >= 1 && count <= 64) return count;
  }
  // The cores this process may run on (a program pinned to two cores keeps two).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores <= 0 ? 1 : static_cast<std::size_t>(cores), 1, 4);
}

std::size_t typesetting_memory_bytes() {
  std::size_t mib = 448;
  if (const char* set = std::getenv("TALLYHAND_TYPESETTING_MEMORY"); set != nullptr) {
    std::size_t count = 0;
    const std::string_view text(set);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size() && count >= 64 && count <= 1'048'576) mib = count;
  }
  return mib << 20;
}

TypesetterPool& shared_typesetter_pool() {
  static TypesetterPool pool(shared_typesetter(), default_typesetter_count());
  return pool;
}

}  // namespace tallyhand::statement
