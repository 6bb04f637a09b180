// CBOR (RFC 8949) in its preferred serialisation: a streaming writer, a value tree, and a
// reader with a nesting limit for bytes that come from outside.
//
// The writer always uses the shortest head for every integer, length and tag, definite lengths
// only, texts as major type 3 and byte strings as major type 2; floating-point numbers take the
// shortest of half, single and double precision that holds the value exactly. Arrays and maps
// hold no order of their own: the caller writes their items in the order the format fixes. With
// those rules a structure without maps and floats has exactly one encoding, which is what makes
// a hash or a signature over the bytes reproducible. `encode_canonical_cbor` adds the map rule
// of RFC 8949 section 4.2.1 (keys sorted by their encoded bytes) for values that hold maps.
//
// The reader accepts every well-formed item (also the non-shortest heads and indefinite lengths
// that this writer never produces), so that what it accepts does not depend on who wrote it,
// and refuses texts that are not valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhand::base {

// One decoded or to-be-encoded CBOR data item.
class CborValue {
 public:
  enum class Type {
    unsigned_integer,  // major type 0: 0 .. 2^64-1
    negative_integer,  // major type 1: the value -1 - argument, from -1 down to -2^64
    bytes,             // major type 2
    text,              // major type 3, UTF-8
    array,             // major type 4
    map,               // major type 5, entries in the order written or read
    tag,               // major type 6: a tag number over one item
    simple,            // major type 7 without floats: false 20, true 21, null 22, undefined 23, ...
    floating,          // major type 7 floats of any width, held as a double
  };
  using Array = std::vector<CborValue>;
  using Map = std::vector<std::pair<CborValue, CborValue>>;

  // null
  CborValue() = default;

  static CborValue unsigned_integer(std::uint64_t value);
  // The integer -1 - argument.
  static CborValue negative_integer(std::uint64_t argument);
  static CborValue integer(std::int64_t value);
  static CborValue bytes(std::span<const std::uint8_t> value);
  static CborValue bytes(std::vector<std::uint8_t> value);
  static CborValue text(std::string value);
  static CborValue array(Array items);
  static CborValue map(Map entries);
  static CborValue tagged(std::uint64_t tag, CborValue item);
  static CborValue boolean(bool value);
  static CborValue null();
  static CborValue simple(std::uint8_t value);
  static CborValue floating(double value);

  Type type() const noexcept { return type_; }
  bool is_unsigned() const noexcept { return type_ == Type::unsigned_integer; }
  bool is_bytes() const noexcept { return type_ == Type::bytes; }
  bool is_text() const noexcept { return type_ == Type::text; }
  bool is_array() const noexcept { return type_ == Type::array; }
  bool is_map() const noexcept { return type_ == Type::map; }
  bool is_null() const noexcept { return type_ == Type::simple && number_ == 22; }
  bool is_bool() const noexcept { return type_ == Type::simple && (number_ == 20 || number_ == 21); }

  // The accessors below read the matching type; on another type they answer zero or empty.
  // Unsigned integer value, negative integer argument, tag number or simple value.
  std::uint64_t number() const noexcept { return number_; }
  bool as_bool() const noexcept { return number_ == 21; }
  double as_double() const noexcept { return floating_; }
  const std::vector<std::uint8_t>& as_bytes() const noexcept { return bytes_; }
  const std::string& as_text() const noexcept { return text_; }
  const Array& as_array() const noexcept { return items_; }
  const Map& as_map() const noexcept { return entries_; }
  // The item under a tag (null for any other type).
  const CborValue& tagged_item() const noexcept;

  // Structural equality; floats compare by value (NaN equals NaN).
  friend bool operator==(const CborValue& a, const CborValue& b);

 private:
  Type type_ = Type::simple;
  std::uint64_t number_ = 22;
  double floating_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::string text_;
  Array items_;  // array items, or the one item under a tag
  Map entries_;
};

// Appends CBOR items to a byte buffer. Heads of arrays and maps announce a count; the caller
// then writes exactly that many items (maps: key, value, key, value ...).
class CborWriter {
 public:
  CborWriter& unsigned_integer(std::uint64_t value);
  // The integer -1 - argument.
  CborWriter& negative_integer(std::uint64_t argument);
  CborWriter& integer(std::int64_t value);
  CborWriter& bytes(std::span<const std::uint8_t> value);
  CborWriter& text(std::string_view value);
  CborWriter& array(std::uint64_t count);
  CborWriter& map(std::uint64_t count);
  CborWriter& tag(std::uint64_t tag);
  CborWriter& boolean(bool value);
  CborWriter& null();
  CborWriter& simple(std::uint8_t value);
  // Shortest exact width; every NaN is written as the half-precision quiet NaN f9 7e 00.
  CborWriter& floating(double value);
  // Writes a whole value; maps keep their entries' order.
  CborWriter& value(const CborValue& value);
  // Writes a whole value with every map's entries sorted by the bytes of their encoded keys.
  CborWriter& canonical_value(const CborValue& value);

  const std::vector<std::uint8_t>& data() const noexcept { return out_; }
  std::vector<std::uint8_t> take() noexcept { return std::move(out_); }

 private:
  void head(std::uint8_t major, std::uint64_t argument);
  std::vector<std::uint8_t> out_;
};

// The value in preferred serialisation, maps in their entries' order.
std::vector<std::uint8_t> encode_cbor(const CborValue& value);
// The value in RFC 8949 core deterministic encoding: preferred serialisation with every map's
// keys sorted by their encoded bytes.
std::vector<std::uint8_t> encode_canonical_cbor(const CborValue& value);

class CborError {
 public:
  enum class Kind {
    truncated,       // the bytes end inside an item
    malformed,       // a reserved head, a misplaced break, a bad chunk of an indefinite string
    too_deep,        // arrays, maps and tags nested deeper than the limit
    invalid_text,    // a text that is not valid UTF-8
    trailing_bytes,  // bytes after the item (decode_cbor only)
  };

  explicit CborError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string_view message() const noexcept;

 private:
  Kind kind_;
};

// Arrays, maps and tags nest at most this deep by default (an item that is not a container
// is not counted).
inline constexpr std::size_t kCborMaxDepth = 256;

struct CborPrefix {
  CborValue value;
  std::size_t size;  // bytes the item took from the front of the input
};

// Reads one item from the front of the bytes; what follows it is left alone.
std::expected<CborPrefix, CborError> decode_cbor_prefix(std::span<const std::uint8_t> bytes,
                                                        std::size_t max_depth = kCborMaxDepth);

// Reads bytes that hold exactly one item, nothing before or after it.
std::expected<CborValue, CborError> decode_cbor(std::span<const std::uint8_t> bytes,
                                                std::size_t max_depth = kCborMaxDepth);

}  // namespace tallyhand::base
