/*
 * Writes a JSON value as canonical text, appending to one string. append_scalar handles values
 * without members and answers false for arrays and objects; append_value keeps those on an
 * explicit stack and goes back to the parent once a child is closed. Object keys and string values
 * share append_string, and floating-point numbers go through append_double.
 */
#include "base/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace tallyhand::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(s, i);
      // Advancing by a single byte lets the scan pick up again at the next one, so a valid
      // character after a stray byte survives.
      if (length == 0) {
        out.append(kReplacement);
        ++i;
      } else {
        out.append(s.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

template <typename Int>
void append_integer(std::string& out, Int value) {
  // The longest 64-bit results, such as -9223372036854775808, take 20 characters. to_chars adds no
  // terminating zero, hence the append up to result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Lays the shortest round-trip digits of a finite double out in the canonical form: the
// digits d1..dL stand for d1.d2..dL times ten to the power `exponent`.
void append_double(std::string& out, double value) {
  // Infinities and NaN must leave here: their text has no exponent for the parsing below to find.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss; from here
  // on only the magnitude is formatted.
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return;
  }
  char buffer[40];
  // Without a precision argument to_chars gives the fewest digits that read back exactly: 1234.5
  // gives 1.2345e+03, so digits becomes 12345 and exponent 3.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e_at + 1 + (text[e_at + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point: 10^(point-1) <= |v| < 10^point
  // Whole numbers: 100 has digits 1 and point 3, so two zeros are added before the closing .0.
  if (point >= length && point <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00012 has digits 12 and point -3, giving three zeros after the decimal point. The smallest
    // power of ten in this branch is 1e-5, with point -4.
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    // 1.25e-6 arrives as digits 125 and point -5. A lone digit gets no decimal point, as in 1e16,
    // where point is 17.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_integer(out, point - 1);
  }
}

// Writes a value that holds no array or object; answers false for the two containers.
bool append_scalar(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out.append("null");
      return true;
    case Type::boolean:
      out.append(value.get_ref<const nlohmann::json::boolean_t&>() ? "true" : "false");
      return true;
    case Type::number_integer:
      append_integer(out, value.get_ref<const nlohmann::json::number_integer_t&>());
      return true;
    case Type::number_unsigned:
      append_integer(out, value.get_ref<const nlohmann::json::number_unsigned_t&>());
      return true;
    case Type::number_float:
      append_double(out, value.get_ref<const nlohmann::json::number_float_t&>());
      return true;
    case Type::string:
      append_string(out, value.get_ref<const nlohmann::json::string_t&>());
      return true;
    case Type::binary: {
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        append_integer(out, static_cast<unsigned>(b));
      }
      out.push_back(']');
      return true;
    }
    case Type::array:
    case Type::object:
      return false;
  }
  return false;
}

// One array or object being written: where its next member is.
struct Frame {
  // Borrowed, like the iterators: the tree must stay alive and unchanged while it is written.
  const nlohmann::json* container;
  nlohmann::json::array_t::const_iterator next_element;
  nlohmann::json::object_t::const_iterator next_member;
  bool first = true;
};

// Expects a value that append_scalar refused, so whatever is not an array is an object. Only the
// iterator of the matching kind is set; the other must not be read.
Frame open_container(std::string& out, const nlohmann::json& value) {
  Frame frame{&value, {}, {}};
  if (value.is_array()) {
    out.push_back('[');
    frame.next_element = value.get_ref<const nlohmann::json::array_t&>().begin();
  } else {
    out.push_back('{');
    frame.next_member = value.get_ref<const nlohmann::json::object_t&>().begin();
  }
  return frame;
}

// Iterative, so that a deeply nested value (a stored value is outside input) cannot exhaust
// the stack.
void append_value(std::string& out, const nlohmann::json& root) {
  if (append_scalar(out, root)) return;
  std::vector<Frame> stack;
  stack.push_back(open_container(out, root));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const nlohmann::json* child = nullptr;
    if (top.container->is_array()) {
      const auto& elements = top.container->get_ref<const nlohmann::json::array_t&>();
      if (top.next_element == elements.end()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (!top.first) out.push_back(',');
      child = &*top.next_element++;
    } else {
      // The object's map orders keys with std::string's comparison, which is byte order.
      const auto& members = top.container->get_ref<const nlohmann::json::object_t&>();
      if (top.next_member == members.end()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (!top.first) out.push_back(',');
      append_string(out, top.next_member->first);
      out.push_back(':');
      child = &top.next_member->second;
      ++top.next_member;
    }
    // The frame must be fully updated before the push below, which may reallocate the stack and
    // leave top dangling. The child's frame is then finished first, and the parent resumes at the
    // member after it.
    top.first = false;
    if (!append_scalar(out, *child)) stack.push_back(open_container(out, *child));
  }
}

}  // namespace

void append_canonical_json(std::string& out, const nlohmann::json& value) { append_value(out, value); }

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void append_canonical_string(std::string& out, std::string_view text) { append_string(out, text); }

std::string canonical_json_number(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace tallyhand::base
