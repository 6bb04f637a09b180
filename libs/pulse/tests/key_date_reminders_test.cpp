// Which key dates are due for a reminder on a given day.
#include "pulse/key_date_reminders.hpp"

#include <gtest/gtest.h>

#include "desk/tests/desk_test_support.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

// Writes "key_date" rows to a test store and reads the reminders back through
// key_date_reminders(), so the cases cover reading the rows as well as the arithmetic.
class AgendaTest : public desk::testing::DeskDbTest {
 protected:
  // A null `status` leaves the whole "status" group out of the row, which is a different input
  // from a group with some status in it.
  void key_date(std::string_view id, json what, json status = json{{"status", "open"}}) {
    store::Groups groups;
    groups.emplace("what", std::move(what));
    if (!status.is_null()) groups.emplace("status", std::move(status));
    commit({store::RowChange::put("key_date", std::string(id), std::move(groups))});
  }
  std::vector<Reminder> due(std::string_view today) { return key_date_reminders(db(), today).value(); }
  // (days_left, stage) of the one reminder of a key date on `date`, seen on 2026-03-02.
  std::optional<std::pair<std::int64_t, std::int64_t>> seen(std::string_view date, json offsets = nullptr) {
    json what{{"date", date}};
    // Null means the member is absent, while an empty array is written as given; the cases below
    // expect the same stage from both.
    if (!offsets.is_null()) what["remind_days_before"] = offsets;
    // Each call writes the same row id, so the first reminder is that of the date just given.
    key_date("kd-probe", what);
    const auto reminders = due("2026-03-02");
    if (reminders.empty()) return std::nullopt;
    return std::pair{reminders[0].days_left, reminders[0].stage};
  }
};

TEST_F(AgendaTest, TheStageIsTheSmallestOffsetNotBelowTheDaysLeft) {
  using Seen = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // Without offsets of its own a key date is expected at stages 60, 30 and 7: 45 days left is
  // above 30, so it belongs to 60. The day itself still has stage 7, and stage 0 starts once the
  // date has passed. With the single offset 14, 15 days left gives nothing. Offsets without a
  // whole number, such as "x" and 1.5, count as none given. Braces around a lone number, as in
  // json{14}, make a one-element array.
  const std::vector<std::tuple<const char*, json, Seen>> cases{
      {"2026-05-02", nullptr, std::nullopt},  // 61 days ahead
      {"2026-05-01", nullptr, Seen({60, 60})},       {"2026-04-16", nullptr, Seen({45, 60})},
      {"2026-04-01", nullptr, Seen({30, 30})},       {"2026-03-10", nullptr, Seen({8, 30})},
      {"2026-03-09", nullptr, Seen({7, 7})},         {"2026-03-02", nullptr, Seen({0, 7})},
      {"2026-02-27", nullptr, Seen({-3, 0})},        {"2026-03-17", json{14}, std::nullopt},
      {"2026-03-16", json{14}, Seen({14, 14})},      {"2026-03-22", json{7, 30}, Seen({20, 30})},
      {"2026-04-01", json::array(), Seen({30, 30})}, {"2026-04-01", json{"x", 1.5}, Seen({30, 30})},
      {"2026-02-31", nullptr, Seen({1, 7})},  // read as 3 March
  };
  for (const auto& [date, offsets, expected] : cases) EXPECT_EQ(seen(date, offsets), expected) << date;
}

// kd-b is written before kd-a, yet kd-a must come first because both have 7 days left and the row
// id decides. kd-a has no status and counts as open; "done" and "accepted" do not. A date stored
// as a number gives no reminder, a label that is no text becomes null, and a missing kind becomes
// "custom".
TEST_F(AgendaTest, OpenKeyDatesComeByDaysLeftThenRow) {
  key_date("kd-b", json{{"date", "2026-03-09"}, {"kind", "option_deadline"}, {"label", "Option"}});
  key_date("kd-a", json{{"date", "2026-03-09"}}, nullptr);
  key_date("kd-c", json{{"date", "2026-02-20"}, {"label", 3}});
  key_date("kd-done", json{{"date", "2026-03-05"}}, json{{"status", "done"}});
  key_date("kd-other", json{{"date", "2026-03-05"}}, json{{"status", "accepted"}});
  key_date("kd-odd", json{{"date", 20260305}});
  key_date("kd-gone", json{{"date", "2026-03-05"}});
  commit({store::RowChange::remove("key_date", "kd-gone")});

  json answer = json::array();
  for (const Reminder& reminder : due("2026-03-02")) answer.push_back(reminder.to_json());
  EXPECT_EQ(answer, json::parse(R"([
    {"row":"kd-c","kind":"custom","label":null,"date":"2026-02-20","days_left":-10,"stage":0},
    {"row":"kd-a","kind":"custom","label":null,"date":"2026-03-09","days_left":7,"stage":7},
    {"row":"kd-b","kind":"option_deadline","label":"Option","date":"2026-03-09","days_left":7,"stage":7}])"));
}

// The key date would be due a week after 2026-03-02, so a lenient reading of "2026-03-02-" would
// show up as a reminder. Today is held to a stricter form than a key date, where "2026-02-31" is
// still read.
TEST_F(AgendaTest, ATodayThatIsNotADateGivesNoReminder) {
  key_date("kd-1", json{{"date", "2026-03-09"}});
  for (const char* today : {"tomorrow", "", "2026-03", "2026-03-02-", "2026-13-01"})
    EXPECT_TRUE(due(today).empty()) << today;
}

}  // namespace
}  // namespace tallyhand::pulse
