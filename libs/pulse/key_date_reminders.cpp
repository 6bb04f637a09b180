#include "pulse/key_date_reminders.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/day_text.hpp"
#include "desk/key_dates.hpp"
#include "store/read.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

const json* member(const store::Groups& groups, const char* group, const char* key) {
  const auto found = groups.find(group);
  if (found == groups.end() || !found->second.is_object()) return nullptr;
  const auto value = found->second.find(key);
  return value == found->second.end() ? nullptr : &*value;
}

bool is_open(const store::Groups& groups) {
  const json* status = member(groups, "status", "status");
  return status == nullptr || !status->is_string() || status->get_ref<const std::string&>() == "open";
}

// The whole numbers of the list that fit 64 bits, or the default offsets when it has none.
std::vector<std::int64_t> reminder_offsets(const json* list) {
  std::vector<std::int64_t> offsets;
  if (list != nullptr && list->is_array()) {
    for (const json& item : *list) {
      if (item.is_number_unsigned()) {
        if (item.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          offsets.push_back(static_cast<std::int64_t>(item.get<std::uint64_t>()));
        }
      } else if (item.is_number_integer()) {
        offsets.push_back(item.get<std::int64_t>());
      }
    }
  }
  if (offsets.empty()) offsets.assign(std::begin(desk::kReminderDays), std::end(desk::kReminderDays));
  return offsets;
}

std::optional<Reminder> reminder_of(const std::string& id, const store::Groups& groups, std::int64_t today) {
  if (!is_open(groups)) return std::nullopt;
  const json* date = member(groups, "what", "date");
  if (date == nullptr || !date->is_string()) return std::nullopt;
  const auto day = base::parse_iso_date(date->get_ref<const std::string&>());
  if (!day) return std::nullopt;
  const std::vector<std::int64_t> offsets = reminder_offsets(member(groups, "what", "remind_days_before"));
  const std::int64_t largest = *std::ranges::max_element(offsets);
  // Day numbers stay far inside 64 bits, offsets need not: compare in 128 bits.
  if (static_cast<__int128>(today) < static_cast<__int128>(*day) - largest) return std::nullopt;

  Reminder reminder;
  reminder.row = id;
  reminder.date = date->get<std::string>();
  reminder.days_left = *day - today;
  if (reminder.days_left >= 0) {
    reminder.stage = largest;
    for (const std::int64_t offset : offsets) {
      if (offset >= reminder.days_left) reminder.stage = std::min(reminder.stage, offset);
    }
  }
  const json* kind = member(groups, "what", "kind");
  reminder.kind = kind != nullptr && kind->is_string() ? kind->get<std::string>() : "custom";
  if (const json* label = member(groups, "what", "label"); label != nullptr && label->is_string()) {
    reminder.label = label->get<std::string>();
  }
  return reminder;
}

}  // namespace

json Reminder::to_json() const {
  return json{{"row", row},   {"kind", kind},           {"label", label ? json(*label) : json(nullptr)},
              {"date", date}, {"days_left", days_left}, {"stage", stage}};
}

std::expected<std::vector<Reminder>, PeriodsError> key_date_reminders(store::WorkspaceDb& db, std::string_view today) {
  std::vector<Reminder> reminders;
  const auto today_day = base::parse_iso_date(today);
  if (!today_day) return reminders;
  auto ids = store::list_row_ids(db, "key_date");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "key_date", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    if (auto reminder = reminder_of(id, (*row)->groups, *today_day)) reminders.push_back(std::move(*reminder));
  }
  std::ranges::sort(reminders, [](const Reminder& a, const Reminder& b) {
    return std::tie(a.days_left, a.row) < std::tie(b.days_left, b.row);
  });
  return reminders;
}

}  // namespace tallyhand::pulse
