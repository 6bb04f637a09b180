#include "engine_lines.hpp"

#include <simdjson.h>

#include <cstdint>
#include <limits>

#include "base/json_text.hpp"
#include "terms/sale.hpp"

namespace tallyhand::dev {
namespace {

namespace od = simdjson::ondemand;
using od::json_type;

// The members of a line that the engine reads, and "kind"; each bit once.
enum Member : std::uint32_t {
  kReport = 1 << 0, kCurrency = 1 << 1, kMatch = 1 << 2, kSaleMonth = 1 << 3, kQuantity = 1 << 4,
  kNet = 1 << 5, kRowNo = 1 << 6, kTerritory = 1 << 7, kChannel = 1 << 8, kUsage = 1 << 9, kKind = 1 << 10,
};
constexpr std::uint32_t kLineMembers = (1 << 10) - 1;

// Each step answers false when the value is not in the form the fast reading takes; the whole
// file is then read by the general reader, which gives the refusal its message.
bool string_of(od::value& value, std::string_view& out) { return value.get_string().get(out) == simdjson::SUCCESS; }

bool string_of(od::value& value, std::string& out) {
  std::string_view text;
  if (!string_of(value, text)) return false;
  out.assign(text);
  return true;
}

bool decimal_of(od::value& value, base::Decimal& out) {
  std::string_view text;
  if (!string_of(value, text)) return false;
  auto parsed = base::Decimal::parse(text);
  if (!parsed) return false;
  out = *parsed;
  return true;
}

// A month {"year": y, "month": m}, each given once.
bool month_of(od::value& value, base::YearMonthParts& out) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  std::int64_t parts[2] = {0, 0};
  bool seen[2] = {false, false};
  for (auto entry : object) {
    od::field field;
    std::string_view key;
    if (std::move(entry).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return false;
    }
    const int index = key == "year" ? 0 : key == "month" ? 1 : -1;
    if (index < 0 || seen[index]) return false;
    seen[index] = true;
    if (field.value().get_int64().get(parts[index]) != simdjson::SUCCESS) return false;
  }
  if (!seen[0] || !seen[1]) return false;
  auto made = base::YearMonthParts::make(parts[0], parts[1]);
  if (!made) return false;
  out = *made;
  return true;
}

// "left_out", {"single": track or null}, {"single_marked": track}, {"tracks": [tracks]}.
bool match_of(od::value& value, royalty::RunLine& line) {
  json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  if (type == json_type::string) {
    std::string_view name;
    if (!string_of(value, name) || name != "left_out") return false;
    line.match = royalty::RunMatch::left_out();
    return true;
  }
  od::object object;
  if (type != json_type::object || value.get_object().get(object) != simdjson::SUCCESS) return false;
  std::size_t count = 0;
  for (auto entry : object) {
    od::field field;
    std::string_view name;
    if (++count > 1 || std::move(entry).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(name) != simdjson::SUCCESS) {
      return false;
    }
    od::value content = field.value();
    if (name == "tracks") {
      od::array tracks;
      if (content.get_array().get(tracks) != simdjson::SUCCESS) return false;
      std::vector<std::string> ids;
      for (auto element : tracks) {
        od::value track;
        std::string id;
        if (element.get(track) != simdjson::SUCCESS || !string_of(track, id)) return false;
        ids.push_back(std::move(id));
      }
      line.match = royalty::RunMatch::several(std::move(ids));
      continue;
    }
    if (name != "single" && name != "single_marked") return false;
    bool is_null = false;
    if (name == "single" && content.is_null().get(is_null) == simdjson::SUCCESS && is_null) {
      line.match = royalty::RunMatch::single();
      continue;
    }
    std::string track;
    if (!string_of(content, track)) return false;
    line.track = std::move(track);
    line.match = name == "single" ? royalty::RunMatch::single() : royalty::RunMatch::single_marked();
  }
  return count == 1;
}

template <typename Enum, typename ReadName>
bool name_of(od::value& value, Enum& out, ReadName read_name) {
  std::string_view name;
  if (!string_of(value, name)) return false;
  auto read = read_name(name);
  if (!read) return false;
  out = *read;
  return true;
}

std::expected<terms::Territory, terms::TermsError> territory_named(std::string_view name) {
  return terms::read_territory_scope(name, nullptr);
}

// A value the engine does not read, checked to be well-formed JSON all the way down.
bool skip(od::value& value, int depth = 0) {
  json_type type;
  if (depth > 64 || value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case json_type::string: {
      std::string_view text;
      return string_of(value, text);
    }
    case json_type::null: {
      bool is_null = false;
      return value.is_null().get(is_null) == simdjson::SUCCESS && is_null;
    }
    case json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case json_type::number: {
      od::number number;
      return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case json_type::array: {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto element : array) {
        od::value inner;
        if (element.get(inner) != simdjson::SUCCESS || !skip(inner, depth + 1)) return false;
      }
      return true;
    }
    case json_type::object: {
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
          return false;
        }
        od::value inner = field.value();
        if (!skip(inner, depth + 1)) return false;
      }
      return true;
    }
  }
  return false;
}

// One line; `fee` tells that it is of kind "fee" (not given to the engine).
bool line_of(od::value& value, royalty::RunLine& line, bool& fee) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  for (auto entry : object) {
    od::field field;
    std::string_view key;
    if (std::move(entry).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return false;
    }
    od::value member = field.value();
    std::uint32_t bit = 0;
    bool read = true;
    if (key == "report") {
      bit = kReport, read = string_of(member, line.report);
    } else if (key == "currency") {
      bit = kCurrency, read = string_of(member, line.currency);
    } else if (key == "match") {
      bit = kMatch, read = match_of(member, line);
    } else if (key == "sale_month") {
      bit = kSaleMonth, read = month_of(member, line.sale_month);
    } else if (key == "quantity") {
      bit = kQuantity, read = decimal_of(member, line.quantity);
    } else if (key == "net") {
      bit = kNet, read = decimal_of(member, line.net);
    } else if (key == "row_no") {
      std::uint64_t row = 0;
      bit = kRowNo;
      read = member.get_uint64().get(row) == simdjson::SUCCESS && row <= std::numeric_limits<std::uint32_t>::max();
      line.row_no = static_cast<std::uint32_t>(row);
    } else if (key == "territory") {
      bit = kTerritory, read = name_of(member, line.territory, territory_named);
    } else if (key == "channel") {
      bit = kChannel, read = name_of(member, line.channel, terms::read_channel);
    } else if (key == "usage") {
      bit = kUsage, read = name_of(member, line.usage, terms::read_usage);
    } else if (key == "kind") {
      std::string_view kind;
      bit = kKind, read = string_of(member, kind);
      fee = kind == "fee";
    } else {
      read = skip(member);
    }
    if (!read || (seen & bit) != 0) return false;
    seen |= bit;
  }
  return (seen & kKind) != 0 && (fee || (seen & kLineMembers) == kLineMembers);
}

}  // namespace

std::optional<FastLines> read_lines_fast(std::string_view text) {
  if (base::json_nests_too_deep(text)) return std::nullopt;
  const simdjson::padded_string padded(text.data(), text.size());
  od::parser parser;
  od::document document;
  od::object file;
  if (parser.iterate(padded).get(document) != simdjson::SUCCESS || document.get_object().get(file) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  FastLines out;
  const char* lines_begin = nullptr;
  const char* lines_end = nullptr;
  for (auto entry : file) {
    od::field field;
    std::string_view key;
    if (std::move(entry).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    od::value value = field.value();
    if (key != "lines") {
      if (!skip(value)) return std::nullopt;
      continue;
    }
    od::array lines;
    if (lines_begin != nullptr) return std::nullopt;
    lines_begin = value.raw_json_token().data();
    if (value.get_array().get(lines) != simdjson::SUCCESS) return std::nullopt;
    for (auto element : lines) {
      od::value line_value;
      royalty::RunLine line;
      bool fee = false;
      if (element.get(line_value) != simdjson::SUCCESS || !line_of(line_value, line, fee)) return std::nullopt;
      if (!fee) out.lines.push_back(std::move(line));
    }
    if (document.current_location().get(lines_end) != simdjson::SUCCESS) return std::nullopt;
  }
  // Nothing but white space after the object.
  if (!document.current_location().error()) return std::nullopt;
  if (lines_begin == nullptr) {
    out.rest.assign(text);
    return out;
  }
  // The positions are in the padded copy; the same offsets in `text`.
  const auto begin = static_cast<std::size_t>(lines_begin - padded.data());
  const auto end = static_cast<std::size_t>(lines_end - padded.data());
  if (begin >= end || end > text.size() || text[begin] != '[') return std::nullopt;
  out.rest.reserve(text.size() - (end - begin) + 2);
  out.rest.append(text.substr(0, begin)).append("[]").append(text.substr(end));
  return out;
}

}  // namespace tallyhand::dev
