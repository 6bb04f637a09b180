// Reads the choices of a structured fuzz input from the front of the bytes: a byte, a flag, a
// short text. Past the end every read gives zero or empty, so any input is a whole choice.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallyhand::fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  // One of `count` choices.
  std::size_t pick(std::size_t count) { return count ? byte() % count : 0; }
  // A text of at most `max` bytes: a length byte, then the bytes.
  std::string text(std::size_t max) {
    const std::size_t length = std::min<std::size_t>(byte() % (max + 1), bytes_.size() - at_);
    std::string out(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return out;
  }
  // One of `choices`, or (for the last byte values) a text of the input.
  template <std::size_t N>
  std::string word(const std::string_view (&choices)[N], std::size_t max = 24) {
    const std::size_t choice = byte() % (N + 1);
    return choice < N ? std::string(choices[choice]) : text(max);
  }
  // Whatever is left.
  std::span<const std::uint8_t> rest() {
    auto out = bytes_.subspan(at_);
    at_ = bytes_.size();
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace tallyhand::fuzz
