#pragma once
// A large mail message written to a file as it is made, never held whole (for the tests and
// benchmarks that deliver one to a real mail server): a text part, then attachments, each as
// base64 lines of the bytes its maker hands over; and random bytes to fill them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::test {

// The bytes in base64; with `line` > 0 (a multiple of 3), a CRLF after every `line` bytes encoded
// (57 makes the 76-character lines of mail) and after the last.
inline std::string base64(std::string_view bytes, std::size_t line = 0) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4 + (line > 0 ? bytes.size() / line * 2 + 2 : 0));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    if (line > 0 && ((i + 3) % line == 0 || i + 3 >= bytes.size())) out += "\r\n";
  }
  return out;
}

// Fills its buffer with the next bytes of an attachment.
using BytesMaker = std::function<void(std::span<std::uint8_t>)>;

// Random bytes, fast (xorshift), so that nothing compresses and no two seeds give the same file.
inline BytesMaker random_bytes(std::uint64_t seed) {
  return [x = seed * 0x9E3779B97F4A7C15ull + 1](std::span<std::uint8_t> out) mutable {
    for (std::size_t i = 0; i < out.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (std::size_t b = 0; b < 8 && i + b < out.size(); ++b) out[i + b] = static_cast<std::uint8_t>(x >> (8 * b));
    }
  };
}

class MessageFile {
 public:
  MessageFile(const std::filesystem::path& path, int n) : path_(path), out_(path, std::ios::binary) {
    out_ << "From: Ventes <ventes@distrib.example>\r\nTo: alice@example.com\r\nSubject: Envoi " << n
         << "\r\nDate: Wed, 12 Mar 2025 12:00:00 +0000\r\nMessage-ID: <large-" << n
         << "@distrib.example>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nCi-joint les fichiers.\r\n";
  }

  // An attachment of `size` bytes from `next`, in lines of 76 base64 characters.
  void attach(const std::string& name, std::uint64_t size, const BytesMaker& next) {
    out_ << "--b\r\nContent-Type: application/octet-stream; name=\"" << name << "\"\r\nContent-Disposition: attachment; "
         << "filename=\"" << name << "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    std::vector<std::uint8_t> piece(57 * 4096);
    for (std::uint64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left));
      next(std::span(piece.data(), n));
      out_ << base64(std::string_view(reinterpret_cast<const char*>(piece.data()), n), 57);
      left -= n;
    }
  }
  void attach(const std::string& name, std::string_view bytes) {
    attach(name, bytes.size(), [&, at = std::size_t{0}](std::span<std::uint8_t> out) mutable {
      std::copy_n(bytes.data() + at, out.size(), out.data());
      at += out.size();
    });
  }

  // Ends the message and closes the file; answers its path.
  std::filesystem::path close() {
    out_ << "--b--\r\n";
    out_.close();
    return path_;
  }

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

}  // namespace tallyhand::test
