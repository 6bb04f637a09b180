// A whole message's bytes where they are kept (a downloaded message spooled to disk, or a buffer),
// read at any offset, and the GMime stream over them through which the classification parses a
// message without holding it: GMime keeps each part's content as a range of the stream, read
// again when the part is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

typedef struct _GMimeStream GMimeStream;

namespace tallyhand::mail {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual std::uint64_t size() const = 0;
  // Up to out.size() bytes from `offset` (fewer only at the end, none past it); nothing when the
  // bytes cannot be read. Called from one thread at a time.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// Bytes in memory, borrowed: they must outlive the source.
class MemorySource final : public MessageSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::string_view bytes_;
};

// A source being read through GMime, and whether any read of it failed (GMime itself reads a
// failed read as the end of the stream, which would make a partial message of it).
struct SourceReading {
  const MessageSource* source = nullptr;
  bool failed = false;
};

// A new read-only, seekable GMime stream over the source (one reference, the caller's); the
// reading must outlive it and every substream GMime makes of it. A read failure of the source
// reads as an error of the stream (-1) and is recorded in the reading.
GMimeStream* new_source_stream(SourceReading& reading);

}  // namespace tallyhand::mail
