// A pull answer read one batch at a time from where it was kept (a scratch file for an answer of
// the relay, or bytes in memory), so that reading an answer of any size costs the memory of its
// largest batch, never that of the whole answer.
//
// The reading is read_pull_answer's over parse_json_text exactly: the answers it refuses are
// refused here (Undecodable) and every other gives the same batches in the same order. That
// means JSON as the program's JSON reader takes it (a byte-order mark at the start, a NUL byte
// after the value ending the text, at most 127 nested levels counted over the whole text, a
// member given twice read as its last), an object whose member "batches" is an array of objects
// each with a non-negative whole "seq" and hex texts "header", "body" and "signature". The whole
// answer is checked before the first batch is handed out, so nothing of a refused answer is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "relay/endpoints.hpp"

namespace tallyhand::relay {

// The bytes of an answer: a file read where it lies (never loaded whole), or bytes in memory that
// the caller keeps alive.
class AnswerBytes {
 public:
  // Takes over the descriptor of an open, readable file (closed when the value goes); its size
  // is the file's at this call.
  static std::expected<AnswerBytes, SyncError> of_file(int fd);
  static AnswerBytes of_memory(std::span<const std::uint8_t> bytes);

  AnswerBytes(AnswerBytes&&) noexcept;
  AnswerBytes& operator=(AnswerBytes&&) noexcept;
  ~AnswerBytes();

  std::uint64_t size() const noexcept { return size_; }
  // Up to `into.size()` bytes from `offset`: how many were read (fewer only at the end), or
  // nothing when the file cannot be read.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  AnswerBytes() = default;
  int fd_ = -1;
  std::span<const std::uint8_t> memory_;
  std::uint64_t size_ = 0;
};

// The batches of one checked answer, handed out in order.
class PullAnswerReader {
 public:
  // Checks the whole answer: Undecodable exactly when read_pull_answer over parse_json_text would
  // refuse it; Store ("file error: ...") when its file cannot be read.
  static std::expected<PullAnswerReader, SyncError> open(AnswerBytes bytes);

  PullAnswerReader(PullAnswerReader&&) noexcept;
  PullAnswerReader& operator=(PullAnswerReader&&) noexcept;
  ~PullAnswerReader();

  // The number of batches the answer holds.
  std::size_t batches() const noexcept;
  // The next batch; nothing after the last. Memory: that batch (and a read buffer).
  std::expected<std::optional<PulledBatch>, SyncError> next();

 private:
  struct State;
  explicit PullAnswerReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The most bytes one pull answer may take in its scratch file; a longer answer counts as a relay
// that cannot be reached, as any answer over the client's limit does.
inline constexpr std::uint64_t kPullAnswerFileLimit = std::uint64_t{2} << 30;

// pull_batches with the answer kept in a scratch file in `scratch` (the system's temporary
// folder when empty; the file is unlinked at once and goes with its descriptor) rather than in
// memory, checked whole, its batches then read one at a time. The failures of pull_batches, and
// Store ("file error: ...") when the scratch file cannot be made, written or read.
std::expected<PullAnswerReader, SyncError> pull_batches_paged(RelayClient& client, std::string_view stream,
                                                              std::uint64_t after,
                                                              const std::filesystem::path& scratch);

// The batches of an answer in memory, read as above (for the fuzz target and the tests).
std::expected<std::vector<PulledBatch>, SyncError> read_pull_answer_bytes(std::span<const std::uint8_t> answer);

}  // namespace tallyhand::relay
