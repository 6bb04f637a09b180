#include "pulse/notification_texts.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "pulse/month_text.hpp"
#include "statement/format.hpp"

namespace tallyhand::pulse {
namespace {

struct DateParts {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

// The first `N` parts of `text` split at "-"; nothing when it has fewer. Further parts are not
// looked at.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> leading_parts(std::string_view text) {
  std::array<std::string_view, N> parts;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t hyphen = text.find('-');
    parts[i] = text.substr(0, hyphen);
    if (hyphen == std::string_view::npos) {
      if (i + 1 < N) return std::nullopt;
      break;
    }
    text.remove_prefix(hyphen + 1);
  }
  return parts;
}

// The written date; a month outside 1 to 12 keeps the forms with an empty month name.
std::string written_date(std::int32_t year, int month, int day, bool english) {
  if (month >= 1 && month <= 12) return statement::format_date(year, month, day, english);
  if (english) return fmt::format(" {}, {}", day, year);
  if (day == 1) return fmt::format("1er  {}", year);
  return fmt::format("{}  {}", day, year);
}

void erase_all(std::string& text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

void erase_prefix(std::string& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
}

}  // namespace

std::string key_date_text_en(std::uint64_t days) {
  if (days == 0) return "Key date today";
  if (days == 1) return "Key date tomorrow";
  return fmt::format("Key date in {} days", days);
}

std::string key_date_text_fr(std::uint64_t days) {
  if (days == 0) return "Échéance aujourd\u2019hui";
  if (days == 1) return "Échéance demain";
  return fmt::format("Échéance dans {} jours", days);
}

std::string recouped_text_en(std::string_view name) { return fmt::format("{} has recouped their advance.", name); }
std::string recouped_text_fr(std::string_view name) { return fmt::format("{} a récupéré son avance.", name); }

std::string statements_month_text(std::string_view next_due, bool english) {
  const auto parts = leading_parts<2>(next_due);
  if (!parts) return std::string(next_due);
  const auto year = read_plain_number<std::int32_t>((*parts)[0]);
  const auto month = read_plain_number<std::uint8_t>((*parts)[1]);
  if (!year || !month) return std::string(next_due);
  std::string text = written_date(*year, *month, 1, english);
  if (english) {
    erase_all(text, " 1,");
  } else {
    erase_prefix(text, "1er ");
    erase_prefix(text, "1 ");
  }
  return text;
}

std::string statements_due_text_en(std::string_view month) {
  return fmt::format("Your next statements are due in {}.", month);
}
std::string statements_due_text_fr(std::string_view month) {
  return fmt::format("Vos prochains relevés sont attendus en {}.", month);
}

std::string notification_date(std::string_view text, bool english) {
  const auto parts = leading_parts<3>(text);
  if (!parts) return std::string(text);
  const auto year = read_plain_number<std::int32_t>((*parts)[0]);
  const auto month = read_plain_number<std::uint8_t>((*parts)[1]);
  const auto day = read_plain_number<std::uint8_t>((*parts)[2]);
  if (!year || !month || !day) return std::string(text);
  return written_date(*year, *month, *day, english);
}

std::optional<std::int64_t> month_index(std::string_view text) {
  const auto parts = leading_parts<2>(text);
  if (!parts) return std::nullopt;
  const auto year = read_plain_number<std::int64_t>((*parts)[0]);
  const auto month = read_plain_number<std::int64_t>((*parts)[1]);
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  // Years this large are no dates; the count must not overflow.
  if (*year > (std::numeric_limits<std::int64_t>::max() - 12) / 12) return std::nullopt;
  return *year * 12 + *month;
}

std::string key_date_item(std::string_view row, std::int64_t stage) { return fmt::format("key_date/{}/{}", row, stage); }
std::string request_item(std::string_view id) { return fmt::format("request/{}", id); }
std::string report_item(std::string_view suggestion) { return fmt::format("report/{}", suggestion); }
std::string recouped_item(std::string_view account) { return fmt::format("recouped/{}", account); }
std::string statements_item(std::string_view next_due, std::int64_t months_ahead) {
  return fmt::format("statements/{}/{}", next_due, months_ahead);
}

}  // namespace tallyhand::pulse
