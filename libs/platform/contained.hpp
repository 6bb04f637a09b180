// Work on outside bytes whose library may crash, hang or exhaust memory (a PDF library on a
// malformed file), run where none of that can reach the program: a child process made with
// fork(), which writes its answer to a pipe and ends. A crash, an abort, a time past the
// deadline or a memory cap reached ends the child only; the caller gets a failure.
//
// The child runs with the program's memory as it stood (copy on write) and must touch only the
// heap and the library in question: it keeps no lock another thread held, it writes nothing to
// shared state, and it never returns into the caller's code (it ends with _exit). Meant for the
// mailbox worker's reading of documents, one call at a time per thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tallyhand::platform {

enum class ContainedFailure {
  not_started,  // no pipe or no child process could be made
  crashed,      // the child ended by a signal, an exception or a non-zero exit
  timed_out,    // the deadline passed: the child was killed
  too_large,    // the child's answer was larger than the caller allows
};

struct ContainedLimits {
  std::chrono::milliseconds deadline{60'000};
  // What the child's address space may grow by, in bytes, over what the program held when it was
  // made (0: no cap). Not applied in sanitizer builds, whose shadow memory needs far more
  // address space than any real use.
  std::size_t memory_bytes = std::size_t{4} << 30;
  std::size_t answer_bytes = std::size_t{512} << 20;
};

// Runs `work` in a child process and answers the text it returned.
std::expected<std::string, ContainedFailure> run_contained(const std::function<std::string()>& work,
                                                           const ContainedLimits& limits = {});

}  // namespace tallyhand::platform
