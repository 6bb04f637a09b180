// The reader of the lines blob, on simdjson's On-Demand parser: one pass over the text straight
// into `Line` values, no JSON tree. Every value is read or validated, skipped members included,
// so that malformed JSON anywhere refuses the whole blob.
#include <simdjson.h>

#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "lines/line_members.hpp"
#include "lines/lines_blob.hpp"
#include "lines/compact_lines.hpp"
#include "terms/sale.hpp"

namespace tallyhand::lines {
namespace {

namespace od = simdjson::ondemand;
using od::json_type;

// Fewer bytes than any line object the writer produces (every optional member null, one-digit
// numbers, the shortest names): about 445.
constexpr std::size_t kSmallestWrittenLine = 440;

// The member named `key`, trying `expected` first: the writer's order makes that the usual hit.
std::optional<Member> member_named(std::string_view key, std::size_t expected) {
  // `expected` equals `kMemberCount` after the last member, hence the bound. When the writer
  // leaves out "sales_type", the key "store_raw" misses here once and is found by the search
  // below; the caller then expects the member after it, so the quick path works again.
  if (expected < kMemberCount && kMemberNames[expected] == key) return static_cast<Member>(expected);
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    if (kMemberNames[i] == key) return static_cast<Member>(i);
  }
  return std::nullopt;
}

// A JSON number token (trailing white space allowed): -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  // A raw token from simdjson can run on to the start of the next one, so the white space between
  // them is cut off first.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
    token.remove_suffix(1);
  }
  std::size_t i = 0;
  const auto digit = [&](std::size_t at) { return at < token.size() && token[at] >= '0' && token[at] <= '9'; };
  // Moves `i` past a run of digits and tells whether there was at least one, which is how "1." and
  // "1e" are refused.
  const auto digits = [&] {
    const std::size_t start = i;
    while (digit(i)) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  // After a leading 0 no further digit is taken. For "01", `i` stops at 1, neither a point nor an
  // exponent follows, and the final length check refuses the token.
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Anything left over, such as the "x" in "12x", makes the token no number.
  return i == token.size();
}

// The field's key. A key without escapes is read where it stands in the text (no copy); one with
// a reverse solidus is unescaped.
bool key_of(od::field& field, std::string_view& key) {
  // The raw key starts just after its opening quotation mark, and the scan stops at the closing
  // one or at the first reverse solidus. The view made here points into the padded text, so it is
  // valid as long as that text is.
  const char* start = field.key().raw();
  const char* end = start;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    key = std::string_view(start, static_cast<std::size_t>(end - start));
    return true;
  }
  return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

// Checks the form alone: "EUR" passes, "eur" and "EURO" do not, and a code such as "QQQ" passes
// although no list of currencies is consulted.
bool is_currency_code(std::string_view text) {
  return text.size() == 3 && std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<terms::Territory> territory_named(std::string_view name) {
  // Both names give the same value, so a line read from "france" can't be told from one read from
  // "home".
  if (name == "home" || name == "france") return terms::Territory::home;
  if (name == "export") return terms::Territory::export_;
  return std::nullopt;
}

// Serves both "product_level" and "product"; the second may also be null, which is handled before
// the name gets here.
std::optional<reports::ProductLevel> product_level_named(std::string_view name) {
  if (name == "track") return reports::ProductLevel::track;
  if (name == "release") return reports::ProductLevel::release;
  return std::nullopt;
}

std::optional<terms::Channel> channel_named(std::string_view name) {
  // Only whether the name was found is passed on; `named_value` words the fault itself.
  auto channel = terms::read_channel(name);
  return channel ? std::optional(*channel) : std::nullopt;
}

std::optional<terms::Usage> usage_named(std::string_view name) {
  auto usage = terms::read_usage(name);
  return usage ? std::optional(*usage) : std::nullopt;
}

// Reads one blob. Each step answers true when it read its value; on the first fault it records
// what went wrong and answers false, and reading stops.
class BlobReader {
 public:
  // The list is returned only after the whole text has been read, so a fault in the last line
  // discards the earlier ones as well. The parser must outlive the loop: the texts in `parts` are
  // views into its buffer or into `text` until `make_line` puts them into the list.
  std::expected<LineList, LinesBlobError> read(const simdjson::padded_string& text) {
    od::parser parser;
    od::document document;
    // This step checks the encoding and finds where the tokens are. Values are checked only when
    // they are visited, which is why members of no interest still go through `skip`.
    if (const auto error = parser.iterate(text).get(document)) return refused(simdjson::error_message(error));
    od::array array;
    if (document.get_array().get(array) != simdjson::SUCCESS) return refused("the blob is not one JSON array");
    LineList lines;
    MemberTexts texts(lines.texts());
    // Room for as many lines as the text could hold at the writer's smallest line, so that the
    // lines of a blob the writer made are never moved while the list grows (other forms may
    // still make it grow); the pages of the room left unused are never touched.
    lines.reserve(text.size() / kSmallestWrittenLine + 1);
    for (auto element : array) {
      od::value value;
      if (element.get(value) != simdjson::SUCCESS) return refused(malformed());
      // Made anew for each element, so an optional member left out of one line can't keep the
      // value of the line before.
      LineParts parts;
      if (!line(value, parts)) return refused(fault_);
      make_line(parts, texts, lines.emplace_back());
      ++line_index_;
    }
    // The current location gives an error once no token is left. Success therefore means that
    // something stands after the array; white space is no token and passes.
    if (!document.current_location().error()) return refused("text follows the array");
    return lines;
  }

 private:
  std::unexpected<LinesBlobError> refused(std::string_view what) const {
    return std::unexpected(LinesBlobError(fmt::format("the lines blob does not read: {}", what)));
  }

  // Returns false so that a step can record its fault and stop in one statement. The number is the
  // element's place in the array counted from 0, not its "row_no".
  bool fail(std::string_view what) {
    fault_ = fmt::format("line {}: {}", line_index_, what);
    return false;
  }
  bool fail_member(Member member, std::string_view expected) {
    return fail(fmt::format("\"{}\" is not {}", kMemberNames[static_cast<std::size_t>(member)], expected));
  }
  static std::string malformed() { return "malformed JSON"; }

  // Looks at the type without consuming the value, so the caller can still choose how to read it.
  // simdjson judges by the first character, so a misspelt literal shows up only when the value
  // itself is read.
  bool type_of(od::value& value, json_type& type) {
    if (value.type().get(type) != simdjson::SUCCESS) return fail(malformed());
    return true;
  }

  // One line: an object of named members, or an array of the 28 values in member order.
  bool line(od::value& value, LineParts& parts) {
    json_type type;
    if (!type_of(value, type)) return false;
    if (type == json_type::object) return line_object(value, parts);
    if (type == json_type::array) return line_array(value, parts);
    return fail("a line is a JSON object");
  }

  bool line_object(od::value& value, LineParts& parts) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return fail(malformed());
    // One bit per member; the 28 members fit in 32 bits. The mask serves both the check for
    // repeats and the one for missing members.
    std::uint32_t seen = 0;
    std::size_t expected = 0;
    for (auto entry : object) {
      od::field field;
      std::string_view key;
      if (std::move(entry).get(field) != simdjson::SUCCESS || !key_of(field, key)) {
        return fail(malformed());
      }
      od::value member_value = field.value();
      const auto member = member_named(key, expected);
      if (!member) {
        // An unknown member leaves `seen` and `expected` alone, so it may be repeated and doesn't
        // disturb the guess for the next key.
        if (!skip(member_value)) return false;
        continue;
      }
      if ((seen & bit_of(*member)) != 0) return fail(fmt::format("\"{}\" is given twice", key));
      seen |= bit_of(*member);
      // Follows the member just found rather than counting entries, so the guess recovers after a
      // gap or a change of order.
      expected = static_cast<std::size_t>(*member) + 1;
      if (!read_member(*member, member_value, parts)) return false;
    }
    return has_required(seen);
  }

  // Here the position alone names the member, so an absent optional value must be written as null
  // and can't be left out: exactly 28 values are needed.
  bool line_array(od::value& value, LineParts& parts) {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return fail(malformed());
    std::size_t count = 0;
    std::uint32_t seen = 0;
    for (auto element : array) {
      od::value member_value;
      if (element.get(member_value) != simdjson::SUCCESS) return fail(malformed());
      // Must come before the cast, since a 29th value would give a number that belongs to no
      // member.
      if (count == kMemberCount) return fail("a line array holds 28 values");
      const auto member = static_cast<Member>(count++);
      if (!read_member(member, member_value, parts)) return false;
      seen |= bit_of(member);
    }
    if (count != kMemberCount) return fail("a line array holds 28 values");
    return has_required(seen);
  }

  bool has_required(std::uint32_t seen) {
    // Keeps the bits that are required but not seen. A null counts as seen here; whether null is
    // allowed is decided by the reader of that member.
    const std::uint32_t missing = kRequiredMembers & ~seen;
    if (missing == 0) return true;
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      // Names the first missing member in member order, even when several are missing.
      if ((missing >> i) & 1U) return fail(fmt::format("\"{}\" is missing", kMemberNames[i]));
    }
    return false;
  }

  // Binds each member to its field and to the form it may take. The readers with "optional" in
  // their names accept null; the others refuse it.
  bool read_member(Member member, od::value& value, LineParts& p) {
    switch (member) {
      case Member::row_no: return row_number(value, p.row_no);
      case Member::kind: return enumeration(member, value, p.kind, reports::line_kind_from_name);
      case Member::sale_month: return month(member, value, p.sale_month);
      case Member::isrc: return optional_text(member, value, p.isrc);
      case Member::upc: return optional_text(member, value, p.upc);
      case Member::track_title: return optional_text(member, value, p.track_title);
      case Member::track_artist: return optional_text(member, value, p.track_artist);
      case Member::release_title: return optional_text(member, value, p.release_title);
      case Member::release_artist: return optional_text(member, value, p.release_artist);
      case Member::catalogue_no: return optional_text(member, value, p.catalogue_no);
      case Member::label: return optional_text(member, value, p.label);
      case Member::sales_type: return optional_text(member, value, p.sales_type);
      case Member::store_raw: return optional_text(member, value, p.store_raw);
      case Member::store: return optional_text(member, value, p.store);
      case Member::territory_raw: return optional_text(member, value, p.territory_raw);
      case Member::country: return optional_text(member, value, p.country);
      case Member::territory: return enumeration(member, value, p.territory, territory_named);
      case Member::channel: return enumeration(member, value, p.channel, channel_named);
      case Member::usage: return enumeration(member, value, p.usage, usage_named);
      case Member::product_level: return enumeration(member, value, p.product_level, product_level_named);
      case Member::product: return optional_enumeration(member, value, p.product, product_level_named);
      case Member::quantity: return decimal(member, value, p.quantity);
      case Member::gross: return optional_decimal(member, value, p.gross);
      case Member::net: return decimal(member, value, p.net);
      case Member::currency: return currency(member, value, p.currency);
      case Member::original_currency: return optional_currency(member, value, p.original_currency);
      case Member::fx_rate: return optional_decimal(member, value, p.fx_rate);
      case Member::fee: return optional_decimal(member, value, p.fee);
    }
    return fail("an unknown member");
  }

  // Consumes a null and answers true, or answers false (nothing consumed) for any other value.
  bool took_null(od::value& value, json_type type, bool& ok) {
    // Two answers are given: the return value says whether the value was dealt with here, and `ok`
    // whether it was well-formed. A caller that gets true must return `ok` at once, since there is
    // nothing left to read.
    ok = true;
    if (type != json_type::null) return false;
    bool is_null = false;
    // A token such as "nul" has the type null by its first letter and is caught only here. The
    // function still returns true, with `ok` false, so that the caller stops.
    if (value.is_null().get(is_null) != simdjson::SUCCESS || !is_null) ok = fail(malformed());
    return true;
  }

  // The caller passes the type it has already looked up. The resulting view stays valid while the
  // parser lives and reads no other document.
  bool string_value(Member member, od::value& value, json_type type, std::string_view& out) {
    if (type != json_type::string) return fail_member(member, "a string");
    if (value.get_string().get(out) != simdjson::SUCCESS) return fail(malformed());
    return true;
  }

  // Texts are by far the most frequent members: tried as a string first, then as null.
  bool optional_text(Member member, od::value& value, std::optional<std::string_view>& out) {
    std::string_view text;
    // A wrong type consumes nothing, so the value can be tried again as null. Another error, such
    // as a bad escape, means the string itself is broken.
    const auto error = value.get_string().get(text);
    if (error == simdjson::SUCCESS) {
      out = text;
      return true;
    }
    if (error != simdjson::INCORRECT_TYPE) return fail(malformed());
    bool is_null = false;
    if (value.is_null().get(is_null) != simdjson::SUCCESS) return fail(malformed());
    // Null succeeds and leaves `out` untouched; a number, an array or another non-string value is
    // refused.
    return is_null || fail_member(member, "a string");
  }

  bool row_number(od::value& value, std::uint32_t& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    std::uint64_t number = 0;
    // Reading as unsigned refuses negative numbers and fractions. The limit is compared before the
    // cast, because 4294967296 would otherwise become row 0.
    if (type != json_type::number || value.get_uint64().get(number) != simdjson::SUCCESS ||
        number > std::numeric_limits<std::uint32_t>::max()) {
      return fail_member(Member::row_no, "a whole number 0 to 4294967295");
    }
    out = static_cast<std::uint32_t>(number);
    return true;
  }

  bool decimal(Member member, od::value& value, base::Decimal& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    return decimal_text(member, value, type, out);
  }

  // Shared by the required and the optional reader, which look up the type first. A JSON number
  // such as 0.69 is refused and the string "0.69" accepted, so no amount passes through binary
  // floating point here.
  bool decimal_text(Member member, od::value& value, json_type type, base::Decimal& out) {
    std::string_view text;
    if (type != json_type::string) return fail_member(member, "a decimal written as a string");
    if (!string_value(member, value, type, text)) return false;
    auto parsed = base::Decimal::parse(text);
    if (!parsed) return fail_member(member, "a decimal number");
    out = *parsed;
    return true;
  }

  bool optional_decimal(Member member, od::value& value, std::optional<base::Decimal>& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    bool ok = true;
    // Null must be dealt with before the decimal is read, since `decimal_text` refuses anything
    // but a string.
    if (took_null(value, type, ok)) return ok;
    base::Decimal number;
    if (!decimal_text(member, value, type, number)) return false;
    out = number;
    return true;
  }

  // The form is checked before the code reaches the line, for the required and the optional
  // currency alike.
  bool currency_text(Member member, od::value& value, json_type type, std::string_view& out) {
    if (!string_value(member, value, type, out)) return false;
    if (!is_currency_code(out)) return fail_member(member, "three capital letters");
    return true;
  }

  bool currency(Member member, od::value& value, std::string_view& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    return currency_text(member, value, type, out);
  }

  bool optional_currency(Member member, od::value& value, std::optional<std::string_view>& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    bool ok = true;
    if (took_null(value, type, ok)) return ok;
    std::string_view code;
    if (!currency_text(member, value, type, code)) return false;
    out = code;
    return true;
  }

  bool month_part(od::value& value, std::int64_t& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    // Reading as a signed integer refuses 3.0 and "3" as well as numbers too large for 64 bits. A
    // negative number passes here and is left to `month_parts`.
    if (type != json_type::number || value.get_int64().get(out) != simdjson::SUCCESS) {
      return fail("a month's year and month are whole numbers");
    }
    return true;
  }

  // The single place where both forms of a month are judged, so [2026, 3] and
  // {"year":2026,"month":3} meet the same limits. The message of a refusal becomes the line's
  // fault.
  bool month_parts(std::int64_t year, std::int64_t month_number, base::YearMonthParts& out) {
    auto made = base::YearMonthParts::make(year, month_number);
    if (!made) return fail(made.error().message());
    out = *made;
    return true;
  }

  // {"year": y, "month": m} (other members skipped) or [y, m].
  bool month(Member member, od::value& value, base::YearMonthParts& out) {
    json_type type;
    if (!type_of(value, type)) return false;
    // Year first, month second: the array form fills these by position, the object form by key.
    std::int64_t parts[2] = {0, 0};
    if (type == json_type::array) {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return fail(malformed());
      std::size_t count = 0;
      for (auto element : array) {
        od::value part;
        if (element.get(part) != simdjson::SUCCESS) return fail(malformed());
        // Must stand before the next line, which would otherwise write a third value past the end
        // of `parts`.
        if (count == 2) return fail_member(member, "a month [year, month]");
        if (!month_part(part, parts[count++])) return false;
      }
      if (count != 2) return fail_member(member, "a month [year, month]");
      return month_parts(parts[0], parts[1], out);
    }
    if (type != json_type::object) return fail_member(member, "a month");
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return fail(malformed());
    bool seen[2] = {false, false};
    for (auto entry : object) {
      od::field field;
      std::string_view key;
      if (std::move(entry).get(field) != simdjson::SUCCESS || !key_of(field, key)) {
        return fail(malformed());
      }
      od::value part = field.value();
      // The index picks the slot in both `parts` and `seen`; -1 marks a key that is neither and is
      // skipped.
      const int index = key == "year" ? 0 : key == "month" ? 1 : -1;
      if (index < 0) {
        if (!skip(part)) return false;
        continue;
      }
      if (seen[index]) return fail(fmt::format("a month's \"{}\" is given twice", key));
      seen[index] = true;
      if (!month_part(part, parts[index])) return false;
    }
    // Without this check a month lacking its "year" would go on with the 0 that `parts` starts
    // with.
    if (!seen[0] || !seen[1]) return fail_member(member, "a month with \"year\" and \"month\"");
    return month_parts(parts[0], parts[1], out);
  }

  // The name of an enumeration value: a string, or an object with one member whose key is the
  // name and whose value is null.
  bool enumeration_name(Member member, od::value& value, json_type type, std::string_view& name) {
    // The plain string is what the writer gives; the object form {"track": null} gives the same
    // name "track".
    if (type == json_type::string) return string_value(member, value, type, name);
    if (type != json_type::object) return fail_member(member, "a name");
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return fail(malformed());
    std::size_t count = 0;
    for (auto entry : object) {
      od::field field;
      if (std::move(entry).get(field) != simdjson::SUCCESS || !key_of(field, name)) {
        return fail(malformed());
      }
      // A second key has already overwritten `name` at this point, which does no harm because the
      // value is refused here.
      if (++count > 1) return fail_member(member, "a name");
      od::value content = field.value();
      bool is_null = false;
      if (content.is_null().get(is_null) != simdjson::SUCCESS || !is_null) return fail_member(member, "a name");
    }
    // Catches the empty object, for which the loop never ran and `name` was never set.
    if (count != 1) return fail_member(member, "a name");
    return true;
  }

  // `named` turns a name into a value or into nothing, so one reader serves kinds, territories,
  // channels, usages and product levels.
  template <class Value, class Named>
  bool enumeration(Member member, od::value& value, Value& out, Named named) {
    json_type type;
    if (!type_of(value, type)) return false;
    return named_value(member, value, type, out, named);
  }

  // Kept apart from `enumeration` so that the optional reader, which has already looked up the
  // type to test for null, can go on from there. `out` is written only when the name is known.
  template <class Value, class Named>
  bool named_value(Member member, od::value& value, json_type type, Value& out, Named named) {
    std::string_view name;
    if (!enumeration_name(member, value, type, name)) return false;
    const auto found = named(name);
    if (!found) return fail(fmt::format("\"{}\" is no {} name", name, kMemberNames[static_cast<std::size_t>(member)]));
    out = *found;
    return true;
  }

  template <class Value, class Named>
  bool optional_enumeration(Member member, od::value& value, std::optional<Value>& out, Named named) {
    json_type type;
    if (!type_of(value, type)) return false;
    bool ok = true;
    if (took_null(value, type, ok)) return ok;
    // Read into a local first, so that `out` is set only after the name has been accepted.
    Value read{};
    if (!named_value(member, value, type, read, named)) return false;
    out = read;
    return true;
  }

  // Consumes a value of a member this reader does not know, checking that it is well-formed
  // JSON all the way down.
  bool skip(od::value& value) {
    json_type type;
    if (!type_of(value, type)) return false;
    // Objects and arrays call `skip` again for what they hold, so a fault at an inner level
    // refuses the blob too. Keys inside a skipped object are not checked for repeats.
    switch (type) {
      case json_type::object: {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return fail(malformed());
        for (auto entry : object) {
          od::field field;
          std::string_view key;
          if (std::move(entry).get(field) != simdjson::SUCCESS || !key_of(field, key)) {
            return fail(malformed());
          }
          od::value inner = field.value();
          if (!skip(inner)) return false;
        }
        return true;
      }
      case json_type::array: {
        od::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return fail(malformed());
        for (auto element : array) {
          od::value inner;
          if (element.get(inner) != simdjson::SUCCESS || !skip(inner)) return fail(malformed());
        }
        return true;
      }
      // The text is thrown away; it is read only because a bad escape comes to light when the
      // string is unescaped.
      case json_type::string: {
        std::string_view text;
        return value.get_string().get(text) == simdjson::SUCCESS || fail(malformed());
      }
      // The token is checked against the grammar and not converted, so a number too large for a
      // built-in type, such as 1e999, is still skipped as well-formed.
      case json_type::number: return is_json_number(value.raw_json_token()) || fail(malformed());
      // The type rests on the first letter, so "tru" gets this far and fails when the value is
      // read.
      case json_type::boolean: {
        bool flag = false;
        return value.get_bool().get(flag) == simdjson::SUCCESS || fail(malformed());
      }
      case json_type::null: {
        bool is_null = false;
        return (value.is_null().get(is_null) == simdjson::SUCCESS && is_null) || fail(malformed());
      }
    }
    return fail(malformed());
  }

  std::string fault_;
  // Grows only after a line has been stored, so during a fault it still points at the line being
  // read.
  std::size_t line_index_ = 0;
};

}  // namespace

std::expected<LineList, LinesBlobError> read_line(std::string_view text) {
  return read_line(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<LineList, LinesBlobError> read_line(std::span<const std::uint8_t> bytes) {
  // Caught before either form is tried, so that empty input gets a message of its own.
  if (bytes.empty()) return std::unexpected(LinesBlobError("the lines blob does not read: it is empty"));
  if (is_compact_lines(bytes)) {
    LineList lines;
    if (auto read = read_compact_lines(bytes, lines); !read) return std::unexpected(std::move(read.error()));
    return lines;
  }
  // simdjson reads a little past the end of its input, so the bytes are copied into a buffer with
  // room for that. A new reader is made for each blob, which starts the line count and the fault
  // afresh.
  const simdjson::padded_string padded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return BlobReader().read(padded);
}

std::expected<void, LinesBlobError> read_lines_into(std::span<const std::uint8_t> bytes, LineList& into) {
  // The compact form is read straight into `into`, behind the lines already there.
  if (is_compact_lines(bytes)) return read_compact_lines(bytes, into);
  // The JSON form is read into a list of its own first, so a fault in it leaves `into` as it was.
  auto lines = read_line(bytes);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // The first blob's list is taken over whole, which spares adding its lines one by one. Later
  // blobs are appended in order, after making room for the sum of both sizes.
  if (into.empty()) {
    into = std::move(*lines);
    return {};
  }
  into.reserve(into.size() + lines->size());
  for (const reports::Line& line : *lines) into.push_back(line);
  return {};
}

}  // namespace tallyhand::lines
