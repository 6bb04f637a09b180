// A string whose whole capacity is overwritten with zeros when it is released: command lines and
// buffers of the mail protocols that hold a password or a token.
#pragma once

#include <sodium.h>

#include <string>

namespace tallyhand::mail {

class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(); }
  std::string& text() noexcept { return text_; }
  void wipe() noexcept {
    if (text_.capacity() > 0) sodium_memzero(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  std::string text_;
};

// Overwrites the whole capacity of a string that held a secret.
inline void wipe_string(std::string& text) noexcept {
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace tallyhand::mail
