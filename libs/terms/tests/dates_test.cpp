// Stored months, periods and days, read from values as the store hands them back.
#include "terms/dates.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terms/record_error.hpp"
#include "terms/terms.hpp"
#include "terms_test_support.hpp"

namespace tallyhand::terms {
namespace {

using nlohmann::json;

using testing::as_stored;

// One malformed value and the error it has to produce, shared by the month and period tests. Kind
// and detail are compared for each row, so an empty detail is itself an expectation: the error
// must carry none. The message is compared only when a row gives one.
struct Refusal {
  json value;
  RecordError::Kind kind;
  std::string detail;  // the expectation, the missing key, or empty for a value check
  std::string message;  // checked when not empty
};

// A month is accepted as an object with named members or as an array holding the year, then the
// month. The row with "day" set to a string shows that members the reader does not know are
// skipped without a look at their type.
TEST(DatesTest, MonthsReadFromBothFormsIgnoringOtherMembers) {
  // The years at both ends of the signed 32-bit range have to read. The lowest is spelled
  // -2147483647 - 1 because 2147483648 by itself does not fit a 32-bit int.
  const std::vector<std::pair<json, YearMonth>> cases = {
      {json{{"year", 2024}, {"month", 3}}, {2024, 3}},
      {json::array({2024, 3}), {2024, 3}},
      {json{{"year", 2024}, {"month", 3}, {"day", "x"}}, {2024, 3}},
      {json{{"year", -1}, {"month", 12}}, {-1, 12}},
      {json{{"year", 2147483647}, {"month", 1}}, {2147483647, 1}},
      {json{{"year", -2147483648LL}, {"month", 1}}, {-2147483647 - 1, 1}},
  };
  for (const auto& [value, month] : cases) {
    const auto read = read_year_month(as_stored(value));
    // This has to stop the test on failure, since the next line dereferences the result and an
    // expected without a value must not be dereferenced. The streamed error() is evaluated only
    // when the assertion fails, so it is not called on a good result.
    ASSERT_TRUE(read.has_value()) << value << ": " << read.error().message();
    EXPECT_EQ(*read, month) << value;
  }
}

// Width is judged before range. A month of 300 or -1 does not fit the unsigned 8-bit field and
// gives out_of_width, while 255 fits and is then refused as bad_value for lying outside 1 to 12.
TEST(DatesTest, MonthsRefuseEachMalformedFormWithItsMessage) {
  // When both members are absent, as in the empty object, the error names "year", the first one. A
  // year of 2024.0 is refused although it is whole, because a floating-point number does not count
  // as an integer. Arrays that are too short and too long share the kind wrong_length but differ
  // in detail.
  const std::vector<Refusal> cases = {
      {json{{"year", 2024}, {"month", 0}}, RecordError::Kind::bad_value, "", "a month is 1 to 12, got 0"},
      {json{{"year", 2024}, {"month", 13}}, RecordError::Kind::bad_value, "", "a month is 1 to 12, got 13"},
      {json::array({2024, 255}), RecordError::Kind::bad_value, "", "a month is 1 to 12, got 255"},
      {json{{"year", 2024}, {"month", 300}}, RecordError::Kind::out_of_width, "an unsigned 8-bit integer", ""},
      {json{{"year", 3000000000LL}, {"month", 3}}, RecordError::Kind::out_of_width, "a signed 32-bit integer", ""},
      {json{{"year", 2024}, {"month", -1}}, RecordError::Kind::out_of_width, "an unsigned 8-bit integer", ""},
      {json{{"year", 2024.0}, {"month", 3}}, RecordError::Kind::wrong_type, "an integer", ""},
      {json{{"year", 2024}, {"month", "3"}}, RecordError::Kind::wrong_type, "an integer", ""},
      {json{{"month", 3}}, RecordError::Kind::missing_member, "year", ""},
      {json::object(), RecordError::Kind::missing_member, "year", ""},
      {json{{"year", 2024}}, RecordError::Kind::missing_member, "month", ""},
      {json::array({2024}), RecordError::Kind::wrong_length, "struct YearMonthParts with 2 elements", ""},
      {json::array(), RecordError::Kind::wrong_length, "struct YearMonthParts with 2 elements", ""},
      {json::array({2024, 3, 1}), RecordError::Kind::wrong_length, "fewer elements in array", ""},
      {json("2024-03"), RecordError::Kind::wrong_type, "struct YearMonthParts", ""},
      {json(nullptr), RecordError::Kind::wrong_type, "struct YearMonthParts", ""},
  };
  for (const auto& refusal : cases) {
    const auto read = read_year_month(as_stored(refusal.value));
    ASSERT_FALSE(read.has_value()) << refusal.value;
    EXPECT_EQ(read.error().kind(), refusal.kind) << refusal.value << ": " << read.error().message();
    EXPECT_EQ(read.error().detail(), refusal.detail) << refusal.value;
    if (!refusal.message.empty()) {
      EXPECT_EQ(read.error().message(), refusal.message);
    }
  }
}

// The reader does not compare the two ends: June to January 2024 comes back exactly as stored.
// Code that needs from to be no later than to cannot rely on a successful read for that.
TEST(DatesTest, PeriodsReadAsTheyStandAndPassABoundsErrorOn) {
  const json backwards = {{"from", {{"year", 2024}, {"month", 6}}}, {"to", {{"year", 2024}, {"month", 1}}}};
  const auto read = read_stored_period(as_stored(backwards));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->from, (YearMonth{2024, 6}));
  EXPECT_EQ(read->to, (YearMonth{2024, 1}));

  const auto positional = read_stored_period(as_stored(json::array({json::array({2024, 1}), json::array({2024, 6})})));
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->to, (YearMonth{2024, 6}));

  // In the first row the fault sits inside "from", and the error arrives just as the month reader
  // words it, with an empty detail and no mention of the period member it came from.
  const std::vector<Refusal> cases = {
      {json{{"from", {{"year", 2024}, {"month", 13}}}, {"to", {{"year", 2024}, {"month", 1}}}},
       RecordError::Kind::bad_value, "", "a month is 1 to 12, got 13"},
      {json{{"from", {{"year", 2024}, {"month", 1}}}}, RecordError::Kind::missing_member, "to", ""},
      {json{{"to", {{"year", 2024}, {"month", 1}}}}, RecordError::Kind::missing_member, "from", ""},
      {json::array({json::array({2024, 1})}), RecordError::Kind::wrong_length, "struct Period with 2 elements", ""},
      {json::array({json::array({2024, 1}), json::array({2024, 2}), json::array({2024, 3})}),
       RecordError::Kind::wrong_length, "fewer elements in array", ""},
      {json("2024-01"), RecordError::Kind::wrong_type, "struct Period", ""},
  };
  for (const auto& refusal : cases) {
    const auto refused = read_stored_period(as_stored(refusal.value));
    ASSERT_FALSE(refused.has_value()) << refusal.value;
    EXPECT_EQ(refused.error().kind(), refusal.kind) << refusal.value;
    EXPECT_EQ(refused.error().detail(), refusal.detail) << refusal.value;
    if (!refusal.message.empty()) {
      EXPECT_EQ(refused.error().message(), refusal.message);
    }
  }
}

// The exact texts can be compared because nlohmann::json keeps object members sorted by key. That
// puts "month" before "year" and "from" before "to", whatever order the writer adds them in.
TEST(DatesTest, WrittenMonthsAndPeriodsReadBackInCanonicalOrder) {
  json object = json::object();
  put_month_field(object, "booked", YearMonth{2024, 3});
  put_month_field(object, "early", YearMonth{-5, 12});
  const json stored = as_stored(object);
  EXPECT_EQ(stored.dump(), R"({"booked":{"month":3,"year":2024},"early":{"month":12,"year":-5}})");
  // The object is const here, so indexing cannot add a missing key and the key has to exist
  // already. The second put_month_field call above supplies it.
  EXPECT_EQ(read_year_month(stored["early"]).value(), (YearMonth{-5, 12}));

  const base::Period period{{2024, 1}, {2024, 6}};
  const json written = as_stored(period_to_json(period));
  EXPECT_EQ(written.dump(), R"({"from":{"month":1,"year":2024},"to":{"month":6,"year":2024}})");
  EXPECT_EQ(read_stored_period(written).value(), period);
}

// Days are held to the width of their fields but not to the calendar. 30 February, month 0 and day
// 255 read, while day 256, month -1 and year 3000000000 do not. Unlike the month reader, read_date
// ignores elements after the third, takes no object form, and reports failure as an empty optional
// without a reason.
TEST(DatesTest, DaysReadWithoutCalendarCheck) {
  const std::vector<std::pair<json, std::optional<StoredDate>>> cases = {
      {json::array({2024, 2, 30}), StoredDate{2024, 2, 30}},
      {json::array({2024, 2, 3, 9}), StoredDate{2024, 2, 3}},
      {json::array({2024, 0, 255}), StoredDate{2024, 0, 255}},
      {json::array({-7, 1, 1}), StoredDate{-7, 1, 1}},
      {json::array({2024, 2}), std::nullopt},
      {json::array({2024, 2, 256}), std::nullopt},
      {json::array({2024, -1, 2}), std::nullopt},
      {json::array({3000000000LL, 1, 2}), std::nullopt},
      {json::array({2024, 2.0, 3}), std::nullopt},
      {json::array({2024, "2", 3}), std::nullopt},
      {json("2024-02-03"), std::nullopt},
      {json{{"year", 2024}}, std::nullopt},
  };
  // The optionals are compared whole and not dereferenced, so a failed row need not stop the loop
  // and the remaining rows still run.
  for (const auto& [value, date] : cases) EXPECT_EQ(read_date(as_stored(value)), date) << value;

  const StoredDate day{2024, 7, 1};
  EXPECT_EQ(read_date(as_stored(date_to_json(day))), day);
}

// The year is padded to four digits with the minus sign not counted, so -5 gives "-0005" and 12345
// stays as it is. Month 13 and day 40 are printed unchecked. Text or floating-point parts give no
// text at all, and neither does a year too large for a signed 64-bit integer.
TEST(DatesTest, DayTextsArePaddedAndUnchecked) {
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {json::array({2024, 12, 31}), "2024-12-31"},
      {json::array({2024, 3, 5}), "2024-03-05"},
      {json::array({987, 1, 2}), "0987-01-02"},
      {json::array({-5, 1, 2}), "-0005-01-02"},
      {json::array({2024, 13, 40, "x"}), "2024-13-40"},
      {json::array({12345, 1, 2}), "12345-01-02"},
      {json::array({2024, "12", 31}), std::nullopt},
      {json::array({2024, 12.0, 31}), std::nullopt},
      {json::array({2024, 12}), std::nullopt},
      {json::array({18446744073709551615ULL, 1, 1}), std::nullopt},
      {json("2024-12-31"), std::nullopt},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(date_text(as_stored(value)), text) << value;
}

}  // namespace
}  // namespace tallyhand::terms
