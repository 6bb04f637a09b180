#include "base/canonical_cbor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "base/utf8.hpp"

namespace tallyhand::base {
namespace {

constexpr std::uint8_t kMajorUnsigned = 0;
constexpr std::uint8_t kMajorNegative = 1;
constexpr std::uint8_t kMajorBytes = 2;
constexpr std::uint8_t kMajorText = 3;
constexpr std::uint8_t kMajorArray = 4;
constexpr std::uint8_t kMajorMap = 5;
constexpr std::uint8_t kMajorTag = 6;
constexpr std::uint8_t kMajorSimple = 7;
constexpr std::uint8_t kIndefinite = 31;
constexpr std::uint8_t kBreak = 0xFF;

// The half-precision bits of a double that half precision holds exactly.
std::optional<std::uint16_t> exact_half(double value) {
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (magnitude == 0) return sign;
  int exponent = 0;
  const double mantissa = std::frexp(magnitude, &exponent);  // magnitude = mantissa * 2^exponent
  const int unbiased = exponent - 1;                          // magnitude = (2 * mantissa) * 2^unbiased
  if (unbiased >= -14 && unbiased <= 15) {
    const double fraction = (2 * mantissa - 1) * 1024;
    if (fraction != std::floor(fraction)) return std::nullopt;
    return static_cast<std::uint16_t>(sign | ((unbiased + 15) << 10) | static_cast<unsigned>(fraction));
  }
  if (unbiased < -14) {  // subnormal halves are multiples of 2^-24 below 2^-14
    const double units = std::ldexp(magnitude, 24);
    if (units != std::floor(units) || units >= 1024) return std::nullopt;
    return static_cast<std::uint16_t>(sign | static_cast<unsigned>(units));
  }
  return std::nullopt;
}

double half_to_double(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F;
  const int fraction = bits & 0x3FF;
  double magnitude = 0;
  if (exponent == 0) {
    magnitude = std::ldexp(fraction, -24);
  } else if (exponent == 31) {
    magnitude = fraction == 0 ? INFINITY : NAN;
  } else {
    magnitude = std::ldexp(fraction + 1024, exponent - 25);
  }
  return (bits & 0x8000) ? -magnitude : magnitude;
}

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t max_depth) : in_(bytes), max_depth_(max_depth) {}

  std::expected<CborValue, CborError> item(std::size_t depth) {
    auto initial = byte();
    if (!initial) return std::unexpected(initial.error());
    if (*initial == kBreak) return fail(CborError::Kind::malformed);
    return item_after(*initial, depth);
  }

  std::size_t position() const noexcept { return at_; }

 private:
  static std::unexpected<CborError> fail(CborError::Kind kind) { return std::unexpected(CborError(kind)); }

  std::size_t remaining() const noexcept { return in_.size() - at_; }

  std::expected<std::uint8_t, CborError> byte() {
    if (at_ >= in_.size()) return fail(CborError::Kind::truncated);
    return in_[at_++];
  }

  std::expected<std::uint64_t, CborError> big_endian(std::size_t width) {
    if (remaining() < width) return fail(CborError::Kind::truncated);
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < width; ++k) value = (value << 8) | in_[at_++];
    return value;
  }

  // The argument of a head whose additional information is below 28.
  std::expected<std::uint64_t, CborError> argument(std::uint8_t info) {
    if (info < 24) return info;
    if (info == 24) return big_endian(1);
    if (info == 25) return big_endian(2);
    if (info == 26) return big_endian(4);
    if (info == 27) return big_endian(8);
    return fail(CborError::Kind::malformed);
  }

  std::expected<std::string, CborError> chunk_bytes(std::uint64_t length) {
    if (length > remaining()) return fail(CborError::Kind::truncated);
    std::string out(reinterpret_cast<const char*>(in_.data() + at_), static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return out;
  }

  // A byte or text string: definite, or indefinite as definite chunks of the same major type.
  std::expected<std::string, CborError> string_content(std::uint8_t major, std::uint8_t info) {
    if (info != kIndefinite) {
      auto length = argument(info);
      if (!length) return std::unexpected(length.error());
      return chunk_bytes(*length);
    }
    std::string out;
    while (true) {
      auto initial = byte();
      if (!initial) return std::unexpected(initial.error());
      if (*initial == kBreak) return out;
      if ((*initial >> 5) != major || (*initial & 0x1F) == kIndefinite) return fail(CborError::Kind::malformed);
      auto length = argument(*initial & 0x1F);
      if (!length) return std::unexpected(length.error());
      auto chunk = chunk_bytes(*length);
      if (!chunk) return std::unexpected(chunk.error());
      // Each chunk of a text must be valid UTF-8 on its own.
      if (major == kMajorText && !valid_utf8(*chunk)) return fail(CborError::Kind::invalid_text);
      out += *chunk;
    }
  }

  std::expected<CborValue, CborError> item_after(std::uint8_t initial, std::size_t depth) {
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1F;
    switch (major) {
      case kMajorUnsigned:
      case kMajorNegative: {
        auto value = argument(info);
        if (!value) return std::unexpected(value.error());
        return major == kMajorUnsigned ? CborValue::unsigned_integer(*value) : CborValue::negative_integer(*value);
      }
      case kMajorBytes: {
        auto content = string_content(major, info);
        if (!content) return std::unexpected(content.error());
        return CborValue::bytes(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
      }
      case kMajorText: {
        auto content = string_content(major, info);
        if (!content) return std::unexpected(content.error());
        if (!valid_utf8(*content)) return fail(CborError::Kind::invalid_text);
        return CborValue::text(std::move(*content));
      }
      case kMajorArray:
      case kMajorMap:
        return container(major, info, depth);
      case kMajorTag: {
        if (depth >= max_depth_) return fail(CborError::Kind::too_deep);
        auto tag = argument(info);
        if (!tag) return std::unexpected(tag.error());
        auto content = item(depth + 1);
        if (!content) return content;
        return CborValue::tagged(*tag, std::move(*content));
      }
      default:
        return simple_or_float(info);
    }
  }

  std::expected<CborValue, CborError> container(std::uint8_t major, std::uint8_t info, std::size_t depth) {
    if (depth >= max_depth_) return fail(CborError::Kind::too_deep);
    const bool is_map = major == kMajorMap;
    std::optional<std::uint64_t> count;
    if (info != kIndefinite) {
      auto value = argument(info);
      if (!value) return std::unexpected(value.error());
      // Every item takes at least one byte: a count beyond the input cannot be satisfied, and
      // must not make us reserve memory for it.
      if (*value > remaining() || (is_map && *value > remaining() / 2)) return fail(CborError::Kind::truncated);
      count = *value;
    }
    CborValue::Array items;
    CborValue::Map entries;
    for (std::uint64_t k = 0; !count || k < *count; ++k) {
      if (!count) {
        if (at_ >= in_.size()) return fail(CborError::Kind::truncated);
        if (in_[at_] == kBreak) {
          ++at_;
          break;
        }
      }
      auto first = item(depth + 1);
      if (!first) return first;
      if (!is_map) {
        items.push_back(std::move(*first));
        continue;
      }
      auto second = item(depth + 1);
      if (!second) return second;
      entries.emplace_back(std::move(*first), std::move(*second));
    }
    return is_map ? CborValue::map(std::move(entries)) : CborValue::array(std::move(items));
  }

  std::expected<CborValue, CborError> simple_or_float(std::uint8_t info) {
    if (info < 24) return CborValue::simple(info);
    if (info == 24) {
      auto value = big_endian(1);
      if (!value) return std::unexpected(value.error());
      // Simple values below 32 have only the one-byte form.
      if (*value < 32) return fail(CborError::Kind::malformed);
      return CborValue::simple(static_cast<std::uint8_t>(*value));
    }
    if (info == 25) {
      auto bits = big_endian(2);
      if (!bits) return std::unexpected(bits.error());
      return CborValue::floating(half_to_double(static_cast<std::uint16_t>(*bits)));
    }
    if (info == 26) {
      auto bits = big_endian(4);
      if (!bits) return std::unexpected(bits.error());
      return CborValue::floating(std::bit_cast<float>(static_cast<std::uint32_t>(*bits)));
    }
    if (info == 27) {
      auto bits = big_endian(8);
      if (!bits) return std::unexpected(bits.error());
      return CborValue::floating(std::bit_cast<double>(*bits));
    }
    return fail(CborError::Kind::malformed);  // reserved 28..30, or a break outside an indefinite item
  }

  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  std::size_t max_depth_;
};

}  // namespace

// ---- CborValue ----

CborValue CborValue::unsigned_integer(std::uint64_t value) {
  CborValue v;
  v.type_ = Type::unsigned_integer;
  v.number_ = value;
  return v;
}

CborValue CborValue::negative_integer(std::uint64_t argument) {
  CborValue v;
  v.type_ = Type::negative_integer;
  v.number_ = argument;
  return v;
}

CborValue CborValue::integer(std::int64_t value) {
  if (value >= 0) return unsigned_integer(static_cast<std::uint64_t>(value));
  return negative_integer(static_cast<std::uint64_t>(-(value + 1)));
}

CborValue CborValue::bytes(std::span<const std::uint8_t> value) {
  return bytes(std::vector<std::uint8_t>(value.begin(), value.end()));
}

CborValue CborValue::bytes(std::vector<std::uint8_t> value) {
  CborValue v;
  v.type_ = Type::bytes;
  v.number_ = 0;
  v.bytes_ = std::move(value);
  return v;
}

CborValue CborValue::text(std::string value) {
  CborValue v;
  v.type_ = Type::text;
  v.number_ = 0;
  v.text_ = std::move(value);
  return v;
}

CborValue CborValue::array(Array items) {
  CborValue v;
  v.type_ = Type::array;
  v.number_ = 0;
  v.items_ = std::move(items);
  return v;
}

CborValue CborValue::map(Map entries) {
  CborValue v;
  v.type_ = Type::map;
  v.number_ = 0;
  v.entries_ = std::move(entries);
  return v;
}

CborValue CborValue::tagged(std::uint64_t tag, CborValue item) {
  CborValue v;
  v.type_ = Type::tag;
  v.number_ = tag;
  v.items_.push_back(std::move(item));
  return v;
}

CborValue CborValue::boolean(bool value) { return simple(value ? 21 : 20); }

CborValue CborValue::null() { return CborValue(); }

CborValue CborValue::simple(std::uint8_t value) {
  CborValue v;
  v.number_ = value;
  return v;
}

CborValue CborValue::floating(double value) {
  CborValue v;
  v.type_ = Type::floating;
  v.number_ = 0;
  v.floating_ = value;
  return v;
}

const CborValue& CborValue::tagged_item() const noexcept {
  static const CborValue none;
  return type_ == Type::tag && !items_.empty() ? items_.front() : none;
}

bool operator==(const CborValue& a, const CborValue& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case CborValue::Type::unsigned_integer:
    case CborValue::Type::negative_integer:
    case CborValue::Type::simple:
      return a.number_ == b.number_;
    case CborValue::Type::floating:
      return a.floating_ == b.floating_ || (std::isnan(a.floating_) && std::isnan(b.floating_));
    case CborValue::Type::bytes:
      return a.bytes_ == b.bytes_;
    case CborValue::Type::text:
      return a.text_ == b.text_;
    case CborValue::Type::array:
      return a.items_ == b.items_;
    case CborValue::Type::map:
      return a.entries_ == b.entries_;
    case CborValue::Type::tag:
      return a.number_ == b.number_ && a.items_ == b.items_;
  }
  return false;
}

// ---- CborWriter ----

void CborWriter::head(std::uint8_t major, std::uint64_t argument) {
  const auto initial = static_cast<std::uint8_t>(major << 5);
  int width = 0;
  if (argument < 24) {
    out_.push_back(static_cast<std::uint8_t>(initial | argument));
    return;
  }
  if (argument <= 0xFF) {
    out_.push_back(initial | 24);
    width = 1;
  } else if (argument <= 0xFFFF) {
    out_.push_back(initial | 25);
    width = 2;
  } else if (argument <= 0xFFFFFFFF) {
    out_.push_back(initial | 26);
    width = 4;
  } else {
    out_.push_back(initial | 27);
    width = 8;
  }
  for (int k = width - 1; k >= 0; --k) out_.push_back(static_cast<std::uint8_t>(argument >> (8 * k)));
}

CborWriter& CborWriter::unsigned_integer(std::uint64_t value) {
  head(kMajorUnsigned, value);
  return *this;
}

CborWriter& CborWriter::negative_integer(std::uint64_t argument) {
  head(kMajorNegative, argument);
  return *this;
}

CborWriter& CborWriter::integer(std::int64_t value) {
  if (value >= 0) return unsigned_integer(static_cast<std::uint64_t>(value));
  return negative_integer(static_cast<std::uint64_t>(-(value + 1)));
}

CborWriter& CborWriter::bytes(std::span<const std::uint8_t> value) {
  head(kMajorBytes, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
  return *this;
}

CborWriter& CborWriter::text(std::string_view value) {
  head(kMajorText, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
  return *this;
}

CborWriter& CborWriter::array(std::uint64_t count) {
  head(kMajorArray, count);
  return *this;
}

CborWriter& CborWriter::map(std::uint64_t count) {
  head(kMajorMap, count);
  return *this;
}

CborWriter& CborWriter::tag(std::uint64_t tag) {
  head(kMajorTag, tag);
  return *this;
}

CborWriter& CborWriter::boolean(bool value) { return simple(value ? 21 : 20); }

CborWriter& CborWriter::null() { return simple(22); }

CborWriter& CborWriter::simple(std::uint8_t value) {
  if (value < 24) {
    out_.push_back(static_cast<std::uint8_t>(0xE0 | value));
  } else {
    out_.push_back(0xF8);
    out_.push_back(value);
  }
  return *this;
}

CborWriter& CborWriter::floating(double value) {
  auto put = [this](std::uint8_t initial, std::uint64_t bits, int width) {
    out_.push_back(initial);
    for (int k = width - 1; k >= 0; --k) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  };
  if (std::isnan(value)) {
    put(0xF9, 0x7E00, 2);
  } else if (auto half = exact_half(value)) {
    put(0xF9, *half, 2);
  } else if (const auto single = static_cast<float>(value); static_cast<double>(single) == value) {
    put(0xFA, std::bit_cast<std::uint32_t>(single), 4);
  } else {
    put(0xFB, std::bit_cast<std::uint64_t>(value), 8);
  }
  return *this;
}

CborWriter& CborWriter::value(const CborValue& v) {
  switch (v.type()) {
    case CborValue::Type::unsigned_integer: return unsigned_integer(v.number());
    case CborValue::Type::negative_integer: return negative_integer(v.number());
    case CborValue::Type::bytes: return bytes(v.as_bytes());
    case CborValue::Type::text: return text(v.as_text());
    case CborValue::Type::simple: return simple(static_cast<std::uint8_t>(v.number()));
    case CborValue::Type::floating: return floating(v.as_double());
    case CborValue::Type::tag:
      tag(v.number());
      return value(v.tagged_item());
    case CborValue::Type::array:
      array(v.as_array().size());
      for (const CborValue& item : v.as_array()) value(item);
      return *this;
    case CborValue::Type::map:
      map(v.as_map().size());
      for (const auto& [key, item] : v.as_map()) {
        value(key);
        value(item);
      }
      return *this;
  }
  return *this;
}

CborWriter& CborWriter::canonical_value(const CborValue& v) {
  switch (v.type()) {
    case CborValue::Type::tag:
      tag(v.number());
      return canonical_value(v.tagged_item());
    case CborValue::Type::array:
      array(v.as_array().size());
      for (const CborValue& item : v.as_array()) canonical_value(item);
      return *this;
    case CborValue::Type::map: {
      std::vector<std::pair<std::vector<std::uint8_t>, const CborValue*>> sorted;
      sorted.reserve(v.as_map().size());
      for (const auto& [key, item] : v.as_map()) {
        CborWriter key_writer;
        key_writer.canonical_value(key);
        sorted.emplace_back(key_writer.take(), &item);
      }
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      map(sorted.size());
      for (const auto& [key_bytes, item] : sorted) {
        out_.insert(out_.end(), key_bytes.begin(), key_bytes.end());
        canonical_value(*item);
      }
      return *this;
    }
    default:
      return value(v);
  }
}

std::vector<std::uint8_t> encode_cbor(const CborValue& value) { return CborWriter().value(value).take(); }

std::vector<std::uint8_t> encode_canonical_cbor(const CborValue& value) {
  return CborWriter().canonical_value(value).take();
}

// ---- reading ----

std::string_view CborError::message() const noexcept {
  switch (kind_) {
    case Kind::truncated: return "the CBOR data ends inside an item";
    case Kind::malformed: return "the CBOR data is not well-formed";
    case Kind::too_deep: return "the CBOR data is nested too deeply";
    case Kind::invalid_text: return "a CBOR text is not valid UTF-8";
    case Kind::trailing_bytes: return "bytes follow the CBOR item";
  }
  return "the CBOR data is not well-formed";
}

std::expected<CborPrefix, CborError> decode_cbor_prefix(std::span<const std::uint8_t> bytes, std::size_t max_depth) {
  Reader reader(bytes, max_depth);
  auto value = reader.item(0);
  if (!value) return std::unexpected(value.error());
  return CborPrefix{std::move(*value), reader.position()};
}

std::expected<CborValue, CborError> decode_cbor(std::span<const std::uint8_t> bytes, std::size_t max_depth) {
  auto prefix = decode_cbor_prefix(bytes, max_depth);
  if (!prefix) return std::unexpected(prefix.error());
  if (prefix->size != bytes.size()) return std::unexpected(CborError(CborError::Kind::trailing_bytes));
  return std::move(prefix->value);
}

}  // namespace tallyhand::base
