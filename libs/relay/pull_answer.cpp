#include "relay/pull_answer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "store/error.hpp"

namespace tallyhand::relay {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

SyncError file_error(int error) { return SyncError::store(store::StoreError::file(std::strerror(error)).message()); }

// A buffered reading of the answer's bytes from the start.
class Cursor {
 public:
  explicit Cursor(const AnswerBytes& bytes)
      : bytes_(bytes), buffer_(static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes.size(), 1, kBufferSize))) {}

  // The next byte without taking it, or -1 at the end (also when the file cannot be read, which
  // `failed` then says).
  int peek() {
    if (at_ == end_ && !fill()) return -1;
    return buffer_[at_];
  }
  int get() {
    const int c = peek();
    if (c >= 0) ++at_;
    return c;
  }
  // Takes the byte `peek` gave.
  void advance() { ++at_; }
  // The bytes buffered from here on (empty at the end).
  std::span<const std::uint8_t> run() {
    if (at_ == end_ && !fill()) return {};
    return std::span<const std::uint8_t>(buffer_.data() + at_, end_ - at_);
  }
  void consume(std::size_t n) { at_ += n; }
  bool failed() const noexcept { return failed_; }
  int error() const noexcept { return error_; }

 private:
  bool fill() {
    if (failed_) return false;
    base_ += end_;
    at_ = end_ = 0;
    if (base_ >= bytes_.size()) return false;
    const auto read = bytes_.read_at(base_, buffer_);
    if (!read) {
      failed_ = true;
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    end_ = *read;
    return end_ > 0;
  }

  const AnswerBytes& bytes_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t base_ = 0;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

// Whether the whole text opens more than the JSON reader's levels, counted as base's
// json_nests_too_deep counts them (over every byte, whatever follows the value).
std::expected<bool, SyncError> nests_too_deep(const AnswerBytes& bytes) {
  Cursor in(bytes);
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  while (true) {
    const auto run = in.run();
    if (run.empty()) break;
    for (const std::uint8_t c : run) {
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > base::kJsonNestingLevels) return true;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
    in.consume(run.size());
  }
  if (in.failed()) return std::unexpected(file_error(in.error()));
  return false;
}

// What a string's characters go to: nowhere (checked only), a member name (its first bytes), or
// the bytes of a hex text.
struct DiscardSink {
  void put(std::uint8_t) {}
  void put_run(std::span<const std::uint8_t>) {}
};

// A member name, kept when short enough to be one of the names read.
struct KeySink {
  std::array<char, 16> text{};
  std::size_t size = 0;
  void put(std::uint8_t c) {
    if (size < text.size()) text[size] = static_cast<char>(c);
    ++size;
  }
  void put_run(std::span<const std::uint8_t> run) {
    for (const std::uint8_t c : run) put(c);
  }
  bool is(std::string_view name) const {
    return size == name.size() && std::string_view(text.data(), std::min(size, text.size())) == name;
  }
};

// The value of a hex digit of either case, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kNibbles = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

int nibble(std::uint8_t c) { return kNibbles[c]; }

// A hex text: whether every character is a hex digit (either case), how many there are, and
// the bytes when they are kept.
struct HexSink {
  explicit HexSink(bool keep_bytes, std::size_t expected) : keep(keep_bytes) {
    if (keep) bytes.reserve(expected);
  }
  void put(std::uint8_t c) {
    const int value = nibble(c);
    if (value < 0) {
      hex = false;
      return;
    }
    if (keep && hex) {
      if (count % 2 == 0) {
        high = value;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      }
    }
    ++count;
  }
  void put_run(std::span<const std::uint8_t> run) {
    std::size_t i = 0;
    // Whole pairs at a time while they are hex digits: the bulk of a batch's body.
    if (hex && count % 2 == 0) {
      while (i + 1 < run.size()) {
        const int high_digit = nibble(run[i]);
        const int low_digit = nibble(run[i + 1]);
        if (high_digit < 0 || low_digit < 0) break;
        if (keep) bytes.push_back(static_cast<std::uint8_t>(high_digit << 4 | low_digit));
        i += 2;
      }
      count += i;
    }
    for (; i < run.size(); ++i) put(run[i]);
  }
  bool valid() const { return hex && count % 2 == 0; }

  bool keep;
  bool hex = true;
  std::uint64_t count = 0;
  int high = 0;
  Bytes bytes;
};

enum class Member : std::uint8_t { seq, header, body, signature, other };

Member member_of(const KeySink& key) {
  if (key.is("seq")) return Member::seq;
  if (key.is("header")) return Member::header;
  if (key.is("body")) return Member::body;
  if (key.is("signature")) return Member::signature;
  return Member::other;
}

// Byte counts of the hex members of one batch (the last of each), to size the reading's buffers.
struct BatchSizes {
  std::uint64_t header = 0;
  std::uint64_t body = 0;
  std::uint64_t signature = 0;
};

// The JSON grammar over the cursor. Every function answers false when the text is not JSON (or
// its file cannot be read, which the cursor then says); the answer's own rules are the caller's.
class Parser {
 public:
  explicit Parser(Cursor& in) : in_(in) {}

  void skip_ws() {
    while (true) {
      const int c = in_.peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      in_.advance();
    }
  }

  bool expect(int wanted) {
    skip_ws();
    if (in_.peek() != wanted) return false;
    in_.advance();
    return true;
  }

  // A byte-order mark at the very start is passed over, as the JSON reader does.
  bool skip_byte_order_mark() {
    if (in_.peek() != 0xEF) return true;
    in_.advance();
    return in_.get() == 0xBB && in_.get() == 0xBF;
  }

  // The string whose opening quote was just taken, its characters (escapes decoded, UTF-8 as
  // the JSON reader accepts it) handed to `sink`.
  template <typename Sink>
  bool string(Sink& sink) {
    while (true) {
      const auto run = in_.run();
      if (run.empty()) return false;
      std::size_t plain = 0;
      while (plain < run.size()) {
        const std::uint8_t c = run[plain];
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++plain;
      }
      if (plain > 0) {
        sink.put_run(run.first(plain));
        in_.consume(plain);
        continue;
      }
      const std::uint8_t c = run[0];
      in_.consume(1);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(sink)) return false;
      } else if (!multibyte(c, sink)) {
        return false;
      }
    }
  }

  // A number whose first character is next. `count` is set when it is a non-negative whole
  // number as the reader of answers takes one (no fraction, no exponent, within 64 bits; "-0"
  // counts as 0), with its value. Like the JSON reader, a number it would have to hold as a
  // floating-point value (a fraction, an exponent, a whole number past 64 bits) is not JSON when
  // that value is not finite.
  bool number(bool& count, std::uint64_t& value) {
    std::string text;
    const auto take = [&] {
      text += static_cast<char>(in_.peek());
      in_.advance();
    };
    bool negative = false;
    if (in_.peek() == '-') {
      negative = true;
      take();
    }
    bool overflow = false;
    value = 0;
    int c = in_.peek();
    if (c == '0') {
      take();
    } else if (c >= '1' && c <= '9') {
      while (c >= '0' && c <= '9') {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
        take();
        c = in_.peek();
      }
    } else {
      return false;
    }
    bool whole = true;
    if (in_.peek() == '.') {
      take();
      if (!digits(text)) return false;
      whole = false;
    }
    c = in_.peek();
    if (c == 'e' || c == 'E') {
      take();
      c = in_.peek();
      if (c == '+' || c == '-') take();
      if (!digits(text)) return false;
      whole = false;
    }
    // A negative whole number past 64 bits is held as floating-point too.
    const bool signed_overflow = negative && value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (!whole || overflow || signed_overflow) {
      if (!finite(text)) return false;
    }
    count = whole && !overflow && (!negative || value == 0);
    return true;
  }

  // One value of any kind, passed over without keeping anything of it.
  bool skip_value() {
    std::array<std::uint8_t, base::kJsonNestingLevels + 1> closers{};
    std::size_t depth = 0;
    bool want_value = true;
    while (true) {
      if (want_value) {
        skip_ws();
        const int c = in_.peek();
        if (c == '{' || c == '[') {
          if (depth == closers.size()) return false;
          in_.advance();
          closers[depth++] = c == '{' ? '}' : ']';
          skip_ws();
          if (in_.peek() == closers[depth - 1]) {
            in_.advance();
            --depth;
            want_value = false;
          } else if (c == '{') {
            if (!member_name_then_colon()) return false;
          }
          continue;
        }
        if (!skip_scalar()) return false;
        want_value = false;
        continue;
      }
      if (depth == 0) return true;
      skip_ws();
      const int c = in_.get();
      if (c == ',') {
        if (closers[depth - 1] == '}' && !member_name_then_colon()) return false;
        want_value = true;
      } else if (c == closers[depth - 1]) {
        --depth;
      } else {
        return false;
      }
    }
  }

  // A member's name and the colon after it, the name handed to `sink`.
  template <typename Sink>
  bool member_name(Sink& sink) {
    skip_ws();
    if (in_.get() != '"') return false;
    if (!string(sink)) return false;
    return expect(':');
  }

  // After a member's value: true with `more` set for a comma, cleared for the closing brace.
  bool after_member(bool& more) {
    skip_ws();
    const int c = in_.get();
    if (c == ',') {
      more = true;
      return true;
    }
    more = false;
    return c == '}';
  }

  // What follows the top value: nothing but blanks up to the end, or a NUL byte, which ends the
  // text for the JSON reader.
  bool at_end() {
    skip_ws();
    const int c = in_.peek();
    return c == -1 ? !in_.failed() : c == 0;
  }

  Cursor& cursor() { return in_; }

 private:
  bool digits(std::string& text) {
    int c = in_.peek();
    if (c < '0' || c > '9') return false;
    while (c >= '0' && c <= '9') {
      text += static_cast<char>(c);
      in_.advance();
      c = in_.peek();
    }
    return true;
  }

  // Whether the number's text reads as a finite double, read as C reads it whatever the locale.
  static bool finite(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return std::isfinite(strtod_l(text.c_str(), nullptr, c_locale));
  }

  bool member_name_then_colon() {
    DiscardSink name;
    return member_name(name);
  }

  bool skip_scalar() {
    const int c = in_.peek();
    if (c == '"') {
      in_.advance();
      DiscardSink sink;
      return string(sink);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      bool count = false;
      std::uint64_t value = 0;
      return number(count, value);
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return false;
  }

  bool literal(std::string_view word) {
    for (const char expected : word) {
      if (in_.get() != static_cast<unsigned char>(expected)) return false;
    }
    return true;
  }

  std::optional<std::uint32_t> hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = in_.get();
      const int digit = c < 0 ? -1 : nibble(static_cast<std::uint8_t>(c));
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  template <typename Sink>
  bool escape(Sink& sink) {
    const int c = in_.get();
    switch (c) {
      case '"': sink.put('"'); return true;
      case '\\': sink.put('\\'); return true;
      case '/': sink.put('/'); return true;
      case 'b': sink.put(0x08); return true;
      case 'f': sink.put(0x0C); return true;
      case 'n': sink.put(0x0A); return true;
      case 'r': sink.put(0x0D); return true;
      case 't': sink.put(0x09); return true;
      case 'u': break;
      default: return false;
    }
    auto point = hex4();
    if (!point) return false;
    if (*point >= 0xD800 && *point <= 0xDBFF) {
      if (in_.get() != '\\' || in_.get() != 'u') return false;
      const auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      *point = 0x10000 + ((*point - 0xD800) << 10) + (*low - 0xDC00);
    } else if (*point >= 0xDC00 && *point <= 0xDFFF) {
      return false;
    }
    // A checked point: never a lone surrogate, never past U+10FFFF.
    std::string encoded;
    base::append_utf8(encoded, static_cast<char32_t>(*point));
    sink.put_run(std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()));
    return true;
  }

  // A character of two to four bytes whose first byte `c` was taken: well-formed UTF-8 only (no
  // overlong form, no surrogate, nothing past U+10FFFF).
  template <typename Sink>
  bool multibyte(std::uint8_t c, Sink& sink) {
    const auto next = [&](int low, int high) {
      const int d = in_.get();
      if (d < low || d > high) return false;
      sink.put(static_cast<std::uint8_t>(d));
      return true;
    };
    sink.put(c);
    if (c >= 0xC2 && c <= 0xDF) return next(0x80, 0xBF);
    if (c == 0xE0) return next(0xA0, 0xBF) && next(0x80, 0xBF);
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return next(0x80, 0xBF) && next(0x80, 0xBF);
    if (c == 0xED) return next(0x80, 0x9F) && next(0x80, 0xBF);
    if (c == 0xF0) return next(0x90, 0xBF) && next(0x80, 0xBF) && next(0x80, 0xBF);
    if (c >= 0xF1 && c <= 0xF3) return next(0x80, 0xBF) && next(0x80, 0xBF) && next(0x80, 0xBF);
    if (c == 0xF4) return next(0x80, 0x8F) && next(0x80, 0xBF) && next(0x80, 0xBF);
    return false;
  }

  Cursor& in_;
};

// One element of "batches": whether it is JSON, and whether it is a batch (its four members,
// the last of each when one is given twice, of the right kinds). With `out`, the batch's bytes
// are kept there.
struct ElementReading {
  bool json = false;
  bool batch = false;
};

ElementReading read_element(Parser& parser, PulledBatch* out, BatchSizes& sizes) {
  enum class State : std::uint8_t { absent, good, bad };
  std::array<State, 4> states{State::absent, State::absent, State::absent, State::absent};
  Cursor& in = parser.cursor();
  in.advance();  // the opening brace
  parser.skip_ws();
  if (in.peek() == '}') {
    in.advance();
    return {true, false};
  }
  while (true) {
    KeySink key;
    if (!parser.member_name(key)) return {};
    parser.skip_ws();
    const Member member = member_of(key);
    if (member == Member::other) {
      if (!parser.skip_value()) return {};
    } else {
      auto& state = states[static_cast<std::size_t>(member)];
      const int c = in.peek();
      if (member == Member::seq) {
        if (c == '-' || (c >= '0' && c <= '9')) {
          bool count = false;
          std::uint64_t value = 0;
          if (!parser.number(count, value)) return {};
          state = count ? State::good : State::bad;
          if (count && out != nullptr) out->seq = value;
        } else {
          if (!parser.skip_value()) return {};
          state = State::bad;
        }
      } else if (c == '"') {
        in.advance();
        std::uint64_t& size = member == Member::header ? sizes.header
                              : member == Member::body ? sizes.body
                                                       : sizes.signature;
        HexSink hex(out != nullptr, static_cast<std::size_t>(size));
        if (!parser.string(hex)) return {};
        state = hex.valid() ? State::good : State::bad;
        if (hex.valid()) {
          size = hex.count / 2;
          if (out != nullptr) {
            Bytes& field = member == Member::header ? out->header : member == Member::body ? out->body : out->signature;
            field = std::move(hex.bytes);
          }
        }
      } else {
        if (!parser.skip_value()) return {};
        state = State::bad;
      }
    }
    bool more = false;
    if (!parser.after_member(more)) return {};
    if (!more) break;
  }
  const bool batch = std::all_of(states.begin(), states.end(), [](State s) { return s == State::good; });
  return {true, batch};
}

// The check of a whole answer: its batches (with the byte counts of the last "batches" member's
// elements), the number of "batches" members of the top object (the last is the one read), or
// nothing for an answer that is refused.
struct AnswerPlan {
  std::size_t occurrences = 0;
  std::vector<BatchSizes> sizes;
};

// The value of one "batches" member: whether it is JSON and whether it is an array of batches.
ElementReading check_batches(Parser& parser, std::vector<BatchSizes>& sizes) {
  Cursor& in = parser.cursor();
  sizes.clear();
  if (in.peek() != '[') return {parser.skip_value(), false};
  in.advance();
  parser.skip_ws();
  if (in.peek() == ']') {
    in.advance();
    return {true, true};
  }
  bool all = true;
  while (true) {
    parser.skip_ws();
    if (in.peek() == '{') {
      BatchSizes batch_sizes;
      const ElementReading element = read_element(parser, nullptr, batch_sizes);
      if (!element.json) return {};
      all = all && element.batch;
      if (all) sizes.push_back(batch_sizes);
    } else {
      if (!parser.skip_value()) return {};
      all = false;
    }
    parser.skip_ws();
    const int c = in.get();
    if (c == ']') break;
    if (c != ',') return {};
  }
  if (!all) sizes.clear();
  return {true, all};
}

// The whole answer checked; Undecodable when it is refused.
std::expected<AnswerPlan, SyncError> check_answer(const AnswerBytes& bytes) {
  auto deep = nests_too_deep(bytes);
  if (!deep) return std::unexpected(deep.error());
  if (*deep) return std::unexpected(SyncError::undecodable());
  Cursor in(bytes);
  Parser parser(in);
  const auto refused = [&]() -> std::unexpected<SyncError> {
    if (in.failed()) return std::unexpected(file_error(in.error()));
    return std::unexpected(SyncError::undecodable());
  };
  if (!parser.skip_byte_order_mark() || !parser.expect('{')) return refused();
  AnswerPlan plan;
  bool last_good = false;
  parser.skip_ws();
  if (in.peek() == '}') return refused();  // no "batches"
  std::vector<BatchSizes> sizes;
  while (true) {
    KeySink key;
    if (!parser.member_name(key)) return refused();
    parser.skip_ws();
    if (key.is("batches")) {
      ++plan.occurrences;
      const ElementReading batches = check_batches(parser, sizes);
      if (!batches.json) return refused();
      last_good = batches.batch;
      if (last_good) plan.sizes = std::move(sizes);
    } else if (!parser.skip_value()) {
      return refused();
    }
    bool more = false;
    if (!parser.after_member(more)) return refused();
    if (!more) break;
  }
  if (!parser.at_end() || !last_good) return refused();
  return plan;
}

}  // namespace

std::expected<AnswerBytes, SyncError> AnswerBytes::of_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(file_error(error));
  }
  AnswerBytes bytes;
  bytes.fd_ = fd;
  bytes.size_ = static_cast<std::uint64_t>(info.st_size);
  return bytes;
}

AnswerBytes AnswerBytes::of_memory(std::span<const std::uint8_t> memory) {
  AnswerBytes bytes;
  bytes.memory_ = memory;
  bytes.size_ = memory.size();
  return bytes;
}

AnswerBytes::AnswerBytes(AnswerBytes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), memory_(other.memory_), size_(other.size_) {}

AnswerBytes& AnswerBytes::operator=(AnswerBytes&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    memory_ = other.memory_;
    size_ = other.size_;
  }
  return *this;
}

AnswerBytes::~AnswerBytes() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> AnswerBytes::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (offset >= size_) return 0;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset));
  if (fd_ < 0) {
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(offset), wanted, into.begin());
    return wanted;
  }
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::pread(fd_, into.data() + done, wanted - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct PullAnswerReader::State {
  explicit State(AnswerBytes answer) : bytes(std::move(answer)), in(bytes), parser(in) {}
  AnswerBytes bytes;
  Cursor in;
  Parser parser;
  AnswerPlan plan;
  std::size_t taken = 0;
  bool done = false;
};

PullAnswerReader::PullAnswerReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PullAnswerReader::PullAnswerReader(PullAnswerReader&&) noexcept = default;
PullAnswerReader& PullAnswerReader::operator=(PullAnswerReader&&) noexcept = default;
PullAnswerReader::~PullAnswerReader() = default;

std::expected<PullAnswerReader, SyncError> PullAnswerReader::open(AnswerBytes bytes) {
  auto plan = check_answer(bytes);
  if (!plan) return std::unexpected(plan.error());
  auto state = std::make_unique<State>(std::move(bytes));
  state->plan = std::move(*plan);
  // To the opening bracket of the last "batches" member: the one the check read.
  Parser& parser = state->parser;
  if (!parser.skip_byte_order_mark() || !parser.expect('{')) return std::unexpected(SyncError::undecodable());
  std::size_t seen = 0;
  while (true) {
    KeySink key;
    if (!parser.member_name(key)) return std::unexpected(SyncError::undecodable());
    parser.skip_ws();
    if (key.is("batches") && ++seen == state->plan.occurrences) break;
    bool more = false;
    if (!parser.skip_value() || !parser.after_member(more) || !more) return std::unexpected(SyncError::undecodable());
  }
  if (state->in.get() != '[') return std::unexpected(SyncError::undecodable());
  return PullAnswerReader(std::move(state));
}

std::size_t PullAnswerReader::batches() const noexcept { return state_->plan.sizes.size(); }

std::expected<std::optional<PulledBatch>, SyncError> PullAnswerReader::next() {
  State& s = *state_;
  if (s.done || s.taken == s.plan.sizes.size()) {
    s.done = true;
    return std::optional<PulledBatch>();
  }
  Parser& parser = s.parser;
  parser.skip_ws();
  if (s.taken > 0) {
    if (s.in.get() != ',') return std::unexpected(SyncError::undecodable());
    parser.skip_ws();
  }
  if (s.in.peek() != '{') return std::unexpected(SyncError::undecodable());
  PulledBatch batch;
  const ElementReading element = read_element(parser, &batch, s.plan.sizes[s.taken]);
  if (!element.json || !element.batch) {
    if (s.in.failed()) return std::unexpected(file_error(s.in.error()));
    return std::unexpected(SyncError::undecodable());
  }
  ++s.taken;
  return std::optional<PulledBatch>(std::move(batch));
}

std::expected<PullAnswerReader, SyncError> pull_batches_paged(RelayClient& client, std::string_view stream,
                                                              std::uint64_t after,
                                                              const std::filesystem::path& scratch) {
  std::error_code ec;
  const std::filesystem::path folder = scratch.empty() ? std::filesystem::temp_directory_path(ec) : scratch;
  std::string name = (folder / "pull-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error(errno));
  ::unlink(name.c_str());
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } owner{fd};

  std::uint64_t written = 0;
  int write_error = 0;
  const AnswerSink sink = [&](std::span<const std::uint8_t> piece) {
    if (written + piece.size() > kPullAnswerFileLimit) return false;
    // The file is new and written only in order: its own position is the offset.
    write_error = base::write_all(fd, piece);
    if (write_error != 0) return false;
    written += piece.size();
    return true;
  };
  const std::string text = relay_json_text(nlohmann::json{{"stream", stream}, {"after", after}});
  auto answer = stream_relay_request(
      client, "/pull", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "application/json",
      /*sign=*/true, sink);
  if (write_error != 0) return std::unexpected(file_error(write_error));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) return std::unexpected(relay_refusal_error(*answer));
  owner.fd = -1;
  auto kept = AnswerBytes::of_file(fd);
  if (!kept) return std::unexpected(kept.error());
  return PullAnswerReader::open(std::move(*kept));
}

std::expected<std::vector<PulledBatch>, SyncError> read_pull_answer_bytes(std::span<const std::uint8_t> answer) {
  auto reader = PullAnswerReader::open(AnswerBytes::of_memory(answer));
  if (!reader) return std::unexpected(reader.error());
  std::vector<PulledBatch> batches;
  batches.reserve(reader->batches());
  while (true) {
    auto batch = reader->next();
    if (!batch) return std::unexpected(batch.error());
    if (!*batch) break;
    batches.push_back(std::move(**batch));
  }
  return batches;
}

}  // namespace tallyhand::relay
