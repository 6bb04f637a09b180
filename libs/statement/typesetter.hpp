// The typesetting engine: Typst 0.14 in one long-lived Node process of our own
// (libs/statement/typesetter/typeset.js), reused from one document to the next.
//
// The build places the script and the Node packages it loads in a folder "typesetter" beside
// each program (build/bin/typesetter, build/tests/typesetter), so a program needs no source tree
// and can be moved together with that folder.
//
// The process is started on first use with an argument vector (never a shell) inside a
// bubblewrap sandbox that sees only what it needs, read-only: the system's programs and
// libraries (/usr and the /bin, /lib... folders or links of the root), the dynamic linker's
// cache, Node.js, and the typesetter's folder as /typesetter; the system font folders hidden
// behind empty folders, a fresh empty /tmp as the engine's project root, no network, an empty
// environment. The only font it knows is the one it is sent, so no document can silently use
// another font, and no document can read a file.
//
// Requests and answers are length-prefixed frames over the process's standard input and
// output (a socket pair, so that writing to a dead process fails instead of raising SIGPIPE).
// A document that takes longer than the time limit is refused and the process replaced; a
// process that died is started again, and a document it died on is tried once more on the new
// one. One document is typeset at a time; the object may be shared between threads.
//
// Each process is sized to the documents it typesets: its JavaScript heap holds the request a few
// times over (64 MiB for every ordinary statement), a larger statement than the process holds is
// typeset by a new process that holds it, and a much smaller one after it by a small one again,
// so that a large statement's memory is given back rather than kept by an idle process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "periods/error.hpp"

namespace tallyhand::statement {

struct TypesetterSettings {
  // The Node.js program; empty: "node" searched on PATH.
  std::filesystem::path node;
  // bubblewrap; empty: "bwrap" searched on PATH.
  std::filesystem::path sandbox;
  // The folder holding the typesetting script (typeset.js) and the Node packages it loads
  // (node_modules); empty: the folder "typesetter" beside the running program.
  std::filesystem::path folder;
  // How long one document may take, from its request to its PDF.
  std::chrono::milliseconds time_limit{20'000};
  // How long starting the process may take, up to its taking the font (not counted in a
  // document's time).
  std::chrono::milliseconds start_time_limit{30'000};
  // The folders hidden from the engine; empty: the system font folders and the fontconfig
  // configuration ("/usr/share/fonts", "/usr/local/share/fonts", "/etc/fonts",
  // "/var/cache/fontconfig"). Only those that exist are hidden.
  std::vector<std::filesystem::path> hidden_folders;
  // The font list handed to the engine; empty: Inter Regular, compiled into the program.
  std::vector<std::uint8_t> font;
};

// The inputs of a document, by name, as the template reads them from `sys.inputs`.
using TypesetInputs = std::map<std::string, std::string>;

// The typesetter ran out of memory: its engine said so as it ended, or it could not be started
// for want of memory. Thrown as a failed allocation of the program's own would be: the operation
// that typesets answers out_of_memory and writes nothing.
class TypesetterOutOfMemory : public std::bad_alloc {
 public:
  const char* what() const noexcept override;
};

class Typesetter {
 public:
  explicit Typesetter(TypesetterSettings settings = {});
  ~Typesetter();
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  // Compiles `main` as "main.typ" with `inputs` and exports every page as PDF, with
  // `timestamp` (seconds since 1970) as the time of documents that ask for the current one.
  // Failures: `layout` with the engine's description (or why the process could not do it:
  // it could not be started, it stopped, it took longer than the time limit); `pdf` with the
  // messages of the export's errors joined by "; ". A typesetter that runs out of memory
  // throws TypesetterOutOfMemory.
  std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset(std::string_view main,
                                                                            const TypesetInputs& inputs,
                                                                            std::int64_t timestamp);

  // The process id of the running typesetter, if one runs; and how many were started so far.
  // For tests and benchmarks.
  std::optional<int> process_id() const;
  int starts() const;

  // Ends the running process, if any; the next document starts a new one.
  void stop();

  // Ends the running process when it was sized above the ordinary statements (the memory a large
  // one took is given back); the next document starts a new one.
  void release_if_grown();

  // The JavaScript heap of the running process in MiB, if one runs. For tests.
  std::optional<std::size_t> heap_mib() const;

  // The resident size of the running process and those below it (the sandbox's and the
  // engine's), 0 when none runs. Never waits for the document being typeset.
  std::size_t resident_bytes() const;

 private:
  class Process;

  TypesetterSettings settings_;
  mutable std::mutex mutex_;
  std::unique_ptr<Process> process_;
  std::atomic<int> running_pid_{-1};  // the last process started, read without the lock
  int starts_ = 0;
};

// The program's one typesetter, made on first use with the default settings and ended when the
// program ends.
Typesetter& shared_typesetter();

// Several typesetters, each its own sandboxed process, so that documents are laid out at once:
// one per thread that typesets. The processes start on their first document.
class TypesetterPool {
 public:
  // `first` and `count - 1` more made with `settings` (at least `first` alone).
  TypesetterPool(Typesetter& first, std::size_t count, const TypesetterSettings& settings = {});
  TypesetterPool(const TypesetterPool&) = delete;
  TypesetterPool& operator=(const TypesetterPool&) = delete;

  std::size_t size() const { return members_.size(); }
  Typesetter& at(std::size_t index) { return *members_.at(index); }

 private:
  std::vector<std::unique_ptr<Typesetter>> owned_;
  std::vector<Typesetter*> members_;
};

// How many typesetters a program keeps by default: the cores, at most 4; the environment
// variable TALLYHAND_TYPESETTERS (a number from 1 to 64) sets it otherwise.
std::size_t default_typesetter_count();

// The memory an issue's processes may hold together, the program's own and its typesetters': 448
// MiB, or the environment variable TALLYHAND_TYPESETTING_MEMORY in MiB (64 to 1,048,576). How
// many typesetters work at once follows from it (statement_run/run.cpp); one always does.
std::size_t typesetting_memory_bytes();

// The program's pool: the shared typesetter and `default_typesetter_count() - 1` more, made on
// first use and ended when the program ends.
TypesetterPool& shared_typesetter_pool();

}  // namespace tallyhand::statement
