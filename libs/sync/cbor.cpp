#include "sync/cbor.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace tallyhand::sync {

void CborOut::head(std::uint8_t major, std::uint64_t argument) {
  const auto initial = static_cast<std::uint8_t>(major << 5);
  if (argument < 24) {
    out_.push_back(static_cast<std::uint8_t>(initial | argument));
    return;
  }
  int bytes = 8;
  std::uint8_t info = 27;
  if (argument <= 0xff) {
    bytes = 1;
    info = 24;
  } else if (argument <= 0xffff) {
    bytes = 2;
    info = 25;
  } else if (argument <= 0xffffffffULL) {
    bytes = 4;
    info = 26;
  }
  out_.push_back(static_cast<std::uint8_t>(initial | info));
  for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

void CborOut::text(std::string_view value) {
  head(3, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void CborOut::byte_array(std::span<const std::uint8_t> bytes) {
  array(bytes.size());
  for (const std::uint8_t b : bytes) {
    if (b >= 24) out_.push_back(0x18);
    out_.push_back(b);
  }
}

std::size_t head_size(std::uint64_t argument) noexcept {
  if (argument < 24) return 1;
  if (argument <= 0xff) return 2;
  if (argument <= 0xffff) return 3;
  if (argument <= 0xffffffffULL) return 5;
  return 9;
}

std::size_t byte_array_size(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t size = head_size(bytes.size()) + bytes.size();
  for (const std::uint8_t b : bytes) size += b >= 24 ? 1 : 0;
  return size;
}

bool CborIn::read_head(Head& head) {
  if (!ok_) return false;
  if (pos_ >= bytes_.size()) {
    fail();
    return false;
  }
  const std::uint8_t initial = bytes_[pos_++];
  head.major = initial >> 5;
  head.info = initial & 0x1f;
  head.indefinite = false;
  if (head.info < 24) {
    head.argument = head.info;
    return true;
  }
  if (head.info == 31) {
    // Indefinite strings and containers, and the break (major 7); never an integer or a tag.
    if (head.major == 0 || head.major == 1 || head.major == 6) {
      fail();
      return false;
    }
    head.indefinite = true;
    head.argument = 0;
    return true;
  }
  if (head.info > 27) {
    fail();
    return false;
  }
  const std::size_t size = std::size_t{1} << (head.info - 24);
  if (bytes_.size() - pos_ < size) {
    fail();
    return false;
  }
  std::uint64_t argument = 0;
  for (std::size_t i = 0; i < size; ++i) argument = (argument << 8) | bytes_[pos_ + i];
  pos_ += size;
  head.argument = argument;
  return true;
}

std::int64_t CborIn::skip_tags() {
  std::int64_t last = -1;
  while (ok_ && pos_ < bytes_.size() && (bytes_[pos_] >> 5) == 6) {
    Head head;
    if (!read_head(head)) return -1;
    last = head.argument > 0x7fffffffffffffffULL ? 0x7fffffffffffffffLL : static_cast<std::int64_t>(head.argument);
  }
  return last;
}

std::span<const std::uint8_t> CborIn::take(std::uint64_t count) {
  if (!ok_ || bytes_.size() - pos_ < count) {
    fail();
    return {};
  }
  const auto out = bytes_.subspan(pos_, static_cast<std::size_t>(count));
  pos_ += static_cast<std::size_t>(count);
  return out;
}

void CborIn::string_body(const Head& head, std::vector<std::uint8_t>& out) {
  if (!head.indefinite) {
    const auto part = take(head.argument);
    out.insert(out.end(), part.begin(), part.end());
    return;
  }
  // Chunks: definite strings of the same major type, up to the break.
  for (;;) {
    if (!ok_ || pos_ >= bytes_.size()) {
      fail();
      return;
    }
    if (bytes_[pos_] == 0xff) {
      ++pos_;
      return;
    }
    Head chunk;
    if (!read_head(chunk)) return;
    if (chunk.major != head.major || chunk.indefinite) {
      fail();
      return;
    }
    const auto part = take(chunk.argument);
    out.insert(out.end(), part.begin(), part.end());
  }
}

CborIn::Items CborIn::enter(std::uint8_t major) {
  skip_tags();
  Head head;
  if (!read_head(head)) return {};
  if (head.major != major) {
    fail();
    return {};
  }
  enter_level();
  if (!ok_) return {};
  Items items{head.indefinite, head.argument};
  // Every element takes at least one byte (an entry two): a count beyond what is left is short.
  const std::uint64_t remaining = bytes_.size() - pos_;
  if (!head.indefinite && (major == 5 ? items.left > remaining / 2 : items.left > remaining)) fail();
  return items;
}

CborIn::Items CborIn::enter_map() { return enter(5); }
CborIn::Items CborIn::enter_array() { return enter(4); }

void CborIn::enter_level() {
  if (!ok_) return;
  if (++depth_ > kMaxNesting) fail();
}

void CborIn::leave() noexcept {
  if (depth_ > 0) --depth_;
}

bool CborIn::more(Items& items) {
  if (!ok_) return false;
  if (items.indefinite) {
    if (pos_ >= bytes_.size()) {
      fail();
      return false;
    }
    if (bytes_[pos_] == 0xff) {
      ++pos_;
      items.indefinite = false;
      items.left = 0;
      return false;
    }
    return true;
  }
  if (items.left == 0) return false;
  --items.left;
  return true;
}

void CborIn::skip_rest_of_map(Items& items) {
  while (more(items)) {
    skip();
    skip();
  }
}

void CborIn::skip_rest_of_array(Items& items) {
  while (more(items)) skip();
}

void CborIn::skip() {
  skip_tags();
  Head head;
  if (!read_head(head)) return;
  switch (head.major) {
    case 0:
    case 1:
      return;
    case 2:
    case 3: {
      if (!head.indefinite) {
        take(head.argument);
        return;
      }
      for (;;) {
        if (!ok_ || pos_ >= bytes_.size()) {
          fail();
          return;
        }
        if (bytes_[pos_] == 0xff) {
          ++pos_;
          return;
        }
        Head chunk;
        if (!read_head(chunk)) return;
        if (chunk.major != head.major || chunk.indefinite) {
          fail();
          return;
        }
        take(chunk.argument);
      }
    }
    case 4:
    case 5: {
      enter_level();
      Items items{head.indefinite, head.argument};
      if (head.major == 5) {
        skip_rest_of_map(items);
      } else {
        skip_rest_of_array(items);
      }
      leave();
      return;
    }
    default:
      // Simple values and floats; a break outside an indefinite container is malformed.
      if (head.indefinite) fail();
      return;
  }
}

std::uint64_t CborIn::read_uint(unsigned bits) {
  const std::int64_t tag = skip_tags();
  Head head;
  if (!read_head(head)) return 0;
  std::uint64_t value = 0;
  if (head.major == 0) {
    value = head.argument;
  } else if (head.major == 2 && tag == 2) {
    // A bignum: at most 16 bytes after its leading zeros, and it must still fit the field.
    std::vector<std::uint8_t> digits;
    string_body(head, digits);
    if (!ok_) return 0;
    const auto first = std::find_if(digits.begin(), digits.end(), [](std::uint8_t b) { return b != 0; });
    const auto significant = static_cast<std::size_t>(digits.end() - first);
    if (significant > 8) {
      fail();
      return 0;
    }
    for (auto it = first; it != digits.end(); ++it) value = (value << 8) | *it;
  } else {
    fail();
    return 0;
  }
  if (bits < 64 && value >> bits != 0) {
    fail();
    return 0;
  }
  return value;
}

std::uint8_t CborIn::read_byte_element() {
  // The written form's two shapes (the byte itself, or 0x18 and the byte) without the general path.
  if (ok_ && pos_ < bytes_.size()) {
    const std::uint8_t b = bytes_[pos_];
    if (b < 24) {
      ++pos_;
      return b;
    }
    if (b == 0x18 && bytes_.size() - pos_ >= 2) {
      pos_ += 2;
      return bytes_[pos_ - 1];
    }
  }
  return static_cast<std::uint8_t>(read_uint(8));
}

std::string CborIn::read_text() {
  skip_tags();
  Head head;
  if (!read_head(head)) return {};
  if (head.major != 3) {
    fail();
    return {};
  }
  std::vector<std::uint8_t> body;
  string_body(head, body);
  std::string text(body.begin(), body.end());
  if (!ok_ || !base::valid_utf8(text)) {
    fail();
    return {};
  }
  return text;
}

std::string_view CborIn::read_key() {
  skip_tags();
  Head head;
  if (!read_head(head)) return {};
  if ((head.major != 2 && head.major != 3) || head.indefinite || head.argument > kMaxKeyBytes) {
    fail();
    return {};
  }
  const auto bytes = take(head.argument);
  const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!ok_ || (head.major == 3 && !base::valid_utf8(key))) {
    fail();
    return {};
  }
  return key;
}

void CborIn::read_fixed_bytes(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  skip_tags();
  if (!ok_ || pos_ >= bytes_.size()) {
    fail();
    return;
  }
  const std::uint8_t major = bytes_[pos_] >> 5;
  if (major == 2) {
    Head head;
    read_head(head);
    std::vector<std::uint8_t> body;
    string_body(head, body);
    if (ok_ && body.size() < out.size()) fail();
    if (ok_) std::copy_n(body.begin(), out.size(), out.begin());
    sodium_memzero(body.data(), body.capacity());
    return;
  }
  Items items = enter_array();
  for (std::uint8_t& b : out) {
    if (!more(items)) {
      fail();
      break;
    }
    b = read_byte_element();
  }
  skip_rest_of_array(items);
  leave();
  if (!ok_) std::fill(out.begin(), out.end(), std::uint8_t{0});
}

std::vector<std::uint8_t> CborIn::read_bytes() {
  skip_tags();
  if (!ok_ || pos_ >= bytes_.size()) {
    fail();
    return {};
  }
  std::vector<std::uint8_t> out;
  if ((bytes_[pos_] >> 5) == 2) {
    Head head;
    read_head(head);
    string_body(head, out);
    if (!ok_) return {};
    return out;
  }
  Items items = enter_array();
  if (!items.indefinite) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(items.left, kMaxReservation)));
  while (more(items)) out.push_back(read_byte_element());
  leave();
  if (!ok_) return {};
  return out;
}

bool CborIn::at_tag() const noexcept { return ok_ && pos_ < bytes_.size() && (bytes_[pos_] >> 5) == 6; }

std::uint8_t CborIn::peek_major_after_tags() {
  skip_tags();
  if (!ok_ || pos_ >= bytes_.size()) {
    fail();
    return 0xff;
  }
  return bytes_[pos_] >> 5;
}

bool CborIn::take_null_or_undefined() {
  const std::size_t start = pos_;
  skip_tags();
  if (ok_ && pos_ < bytes_.size() && (bytes_[pos_] == 0xf6 || bytes_[pos_] == 0xf7)) {
    ++pos_;
    return true;
  }
  if (ok_) pos_ = start;
  return false;
}

}  // namespace tallyhand::sync
