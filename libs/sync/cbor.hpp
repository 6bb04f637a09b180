// The CBOR of the sync records: the writer that every record of the subsystem is written with,
// and the reader whose rules every record reader shares.
//
// Writing: shortest heads, definite lengths, no tags; map keys are text strings in the record's
// declaration order; integers unsigned; every byte value, fixed or variable in length, is an
// array of unsigned integers, one element per byte (0x90 heads a 16-byte id, 0x98 0x20 a 32-byte
// value; a byte of 24 or more takes two bytes, 0x18 and the byte).
//
// Reading (CborIn): one item from the front of the bytes, whatever follows it ignored. Tags are
// skipped in front of every item (the callers that must refuse one check `at_tag` first); an
// integer also reads from a bignum (tag 2 over a byte string). Each array and map entered takes
// one level, skipped ones included, and more than 256 levels are refused. Keys are text or byte
// strings of definite length, at most 4096 bytes, text keys valid UTF-8. Fixed N-byte fields are
// an array of at least N unsigned integers 0..255 (elements after the N-th are skipped, whatever
// they hold) or a byte string of at least N bytes (its first N used); variable-length bytes are
// such an array of any length or a byte string, definite or in chunks. Texts are definite or in
// chunks, valid UTF-8. A declared length never makes the reader reserve more than 1 MiB up
// front.
//
// The reader keeps no reason for a refusal: the first refusal makes it failed for good, every
// later call does nothing and gives an empty value, and the record readers turn a failed reader
// into the one decode error. Loops over items stop on their own once the reader has failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::sync {

inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxKeyBytes = 4096;
inline constexpr std::size_t kMaxReservation = 1024 * 1024;

class CborOut {
 public:
  explicit CborOut(std::vector<std::uint8_t>& out) noexcept : out_(out) {}

  void head(std::uint8_t major, std::uint64_t argument);
  void uint(std::uint64_t value) { head(0, value); }
  void text(std::string_view value);
  void array(std::uint64_t count) { head(4, count); }
  void map(std::uint64_t count) { head(5, count); }
  // An array of unsigned integers, one per byte.
  void byte_array(std::span<const std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t>& out_;
};

// Bytes that CborOut::byte_array writes for these bytes (for sizing a buffer up front).
std::size_t byte_array_size(std::span<const std::uint8_t> bytes) noexcept;
// Bytes of the head of an item with this argument.
std::size_t head_size(std::uint64_t argument) noexcept;

class CborIn {
 public:
  explicit CborIn(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  bool ok() const noexcept { return ok_; }
  void fail() noexcept { ok_ = false; }
  // Bytes taken from the front so far.
  std::size_t position() const noexcept { return pos_; }

  // The entries of a map or the elements of an array being read.
  struct Items {
    bool indefinite = false;
    std::uint64_t left = 0;  // definite: entries or elements not yet read
  };

  // A map (definite or indefinite), tags before it skipped; enters one level. Anything else
  // fails the reader.
  Items enter_map();
  // The same for an array.
  Items enter_array();
  // True while another entry or element follows (it consumes the break of an indefinite one).
  bool more(Items& items);
  // Skips the entries or elements not read yet.
  void skip_rest_of_map(Items& items);
  void skip_rest_of_array(Items& items);
  // Leaves the level entered by enter_map or enter_array (or enter_level).
  void leave() noexcept;
  // Takes one level without a container of its own (a change takes one); fails past the limit.
  void enter_level();

  // An unsigned integer of at most `bits` bits (8, 32 or 64).
  std::uint64_t read_uint(unsigned bits);
  // A text string, definite or in chunks, valid UTF-8.
  std::string read_text();
  // A key or a variant name: a text or byte string of definite length, at most 4096 bytes,
  // text valid UTF-8. The view points into the input.
  std::string_view read_key();
  // A fixed-size byte field of out.size() bytes, written into `out` (which is zeroed on failure).
  void read_fixed_bytes(std::span<std::uint8_t> out);
  // A variable-length byte field.
  std::vector<std::uint8_t> read_bytes();
  // Skips one item whatever it holds (tags, strings, containers within the nesting limit).
  void skip();

  // True when the next item is a tag (nothing consumed).
  bool at_tag() const noexcept;
  // The major type of the next item after its tags (which are consumed); 0xff at the end of the
  // input (the reader then fails).
  std::uint8_t peek_major_after_tags();
  // Consumes a null or undefined (tags before it skipped) and answers true; otherwise leaves
  // the input as it was and answers false.
  bool take_null_or_undefined();

 private:
  struct Head {
    std::uint8_t major = 0;
    std::uint8_t info = 0;
    std::uint64_t argument = 0;
    bool indefinite = false;
  };
  bool read_head(Head& head);
  // Skips tags; gives the number of the last one (the one right before the item), or -1.
  std::int64_t skip_tags();
  // The bytes of a string item whose head is read, appended to `out` (chunks joined).
  void string_body(const Head& head, std::vector<std::uint8_t>& out);
  std::span<const std::uint8_t> take(std::uint64_t count);
  Items enter(std::uint8_t major);
  // One element of a byte array: an unsigned integer 0..255.
  std::uint8_t read_byte_element();

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool ok_ = true;
};

}  // namespace tallyhand::sync
