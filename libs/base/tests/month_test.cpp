#include "base/month.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::base {
namespace {

using json = nlohmann::json;
using Kind = ValueError::Kind;

constexpr std::int32_t kMinYear = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxYear = std::numeric_limits<std::int32_t>::max();

YearMonthParts ym(std::int32_t year, int month) { return {year, static_cast<std::uint8_t>(month)}; }

}  // namespace

// Readable values in failure messages.
void PrintTo(const YearMonthParts& month, std::ostream* out) { *out << month.to_text(); }
void PrintTo(const Date& date, std::ostream* out) { *out << date.to_text(); }

namespace {

// ---- months as text ----

TEST(MonthText, ReadsAndWritesTheCanonicalForm) {
  const struct {
    std::string text;
    YearMonthParts month;
  } cases[] = {
      {"2024-03", ym(2024, 3)},
      {"0987-01", ym(987, 1)},
      {"0000-12", ym(0, 12)},
      {"-0005-12", ym(-5, 12)},
      {"-12345-06", ym(-12345, 6)},
      {"12345-06", ym(12345, 6)},
      {"2147483647-12", ym(kMaxYear, 12)},
      {"-2147483648-01", ym(kMinYear, 1)},
  };
  for (const auto& c : cases) {
    const auto read = YearMonthParts::from_text(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.month) << c.text;
    EXPECT_EQ(c.month.to_text(), c.text);
  }
  // A negative year has four digits after its sign, as a positive one has four digits; a text
  // written with fewer still reads.
  EXPECT_EQ(YearMonthParts::from_text("-005-12").value(), ym(-5, 12));
  EXPECT_EQ((Date{-5, 1, 2}).to_text(), "-0005-01-02");
  EXPECT_EQ(year_text(-1), "-0001");
  EXPECT_EQ(year_text(INT64_MIN), "-9223372036854775808");
}

TEST(MonthText, RefusesEveryOtherForm) {
  const struct {
    std::string text;
    Kind kind;
  } cases[] = {
      {"2024-13", Kind::out_of_range}, {"2024-00", Kind::out_of_range}, {"2024-3", Kind::bad_text},
      {"2024-003", Kind::bad_text},    {"24-03", Kind::bad_text},       {"-05-03", Kind::bad_text},
      {"2024/03", Kind::bad_text},     {" 2024-03", Kind::bad_text},    {"2024-03 ", Kind::bad_text},
      {"+2024-03", Kind::bad_text},    {"2024-+3", Kind::bad_text},     {"2024-03-01", Kind::bad_text},
      {"", Kind::bad_text},            {"2024-", Kind::bad_text},       {"-2024", Kind::bad_text},
      {"--2024-03", Kind::bad_text},   {"2147483648-01", Kind::bad_text}, {"-2147483649-01", Kind::bad_text},
      {"2024-0a", Kind::bad_text},     {"99999999999999999999-01", Kind::bad_text},
  };
  for (const auto& c : cases) {
    const auto read = YearMonthParts::from_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind(), c.kind) << c.text;
  }
  EXPECT_EQ(YearMonthParts::from_text("2024-13").error().message(), "\"2024-13\" is not a month (YYYY-MM)");
}

TEST(MonthText, MessageQuotesOnlyTheStartOfAHugeText) {
  const std::string huge(100000, '7');
  const auto read = YearMonthParts::from_text(huge);
  ASSERT_FALSE(read.has_value());
  EXPECT_LT(read.error().message().size(), 100u);
  EXPECT_NE(read.error().message().find("...\" is not a month"), std::string::npos);
}

// ---- months as JSON ----

TEST(MonthJson, ReadsTheObjectAndWritesItBack) {
  const auto read = YearMonthParts::from_json(json::parse(R"({"year": 2024, "month": 3})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, ym(2024, 3));
  EXPECT_EQ(read->to_json().dump(), R"({"month":3,"year":2024})");

  const auto negative = YearMonthParts::from_json(json::parse(R"({"month": 12, "year": -5})"));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(*negative, ym(-5, 12));
  EXPECT_EQ(negative->to_json().dump(), R"({"month":12,"year":-5})");
}

TEST(MonthJson, RefusesWrongShapesTypesAndRanges) {
  const struct {
    const char* text;
    Kind kind;
    const char* message;  // checked when not empty
  } cases[] = {
      {R"({"year": 2024, "month": "3"})", Kind::wrong_type, "the month's \"month\" must be an integer, got a string"},
      {R"({"year": "2024", "month": 3})", Kind::wrong_type, ""},
      {R"({"year": 2024.0, "month": 3})", Kind::wrong_type, "the month's \"year\" must be an integer, got a floating-point number"},
      {R"({"year": 2024, "month": 3.0})", Kind::wrong_type, ""},
      {R"({"year": 2024, "month": true})", Kind::wrong_type, ""},
      {R"({"year": 2024, "month": null})", Kind::wrong_type, ""},
      {R"({"year": 2024, "month": 0})", Kind::out_of_range, "a month is 1 to 12, got 0"},
      {R"({"year": 2024, "month": 13})", Kind::out_of_range, "a month is 1 to 12, got 13"},
      {R"({"year": 2024, "month": -1})", Kind::out_of_range, "a month is 1 to 12, got -1"},
      {R"({"year": 2024, "month": 300})", Kind::out_of_range, ""},
      {R"({"year": 3000000000, "month": 3})", Kind::out_of_range, "the year 3000000000 does not fit 32 bits"},
      {R"({"year": -2147483649, "month": 3})", Kind::out_of_range, ""},
      {R"({"year": 18446744073709551615, "month": 3})", Kind::out_of_range, ""},
      {R"({"month": 3})", Kind::missing_key, "a month needs \"year\""},
      {R"({})", Kind::missing_key, "a month needs \"year\""},
      {R"({"year": 2024})", Kind::missing_key, "a month needs \"month\""},
      {R"({"year": 2024, "month": 3, "day": 1})", Kind::unknown_key, "a month has no member \"day\""},
      {R"([2024, 3])", Kind::wrong_type, ""},
      {R"("2024-03")", Kind::wrong_type, ""},
      {R"(null)", Kind::wrong_type, ""},
  };
  for (const auto& c : cases) {
    const auto read = YearMonthParts::from_json(json::parse(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind(), c.kind) << c.text;
    if (*c.message) {
      EXPECT_EQ(read.error().message(), c.message) << c.text;
    }
  }
}

TEST(MonthJson, AcceptsTheWholeYearRange) {
  const auto low = YearMonthParts::from_json(json{{"year", kMinYear}, {"month", 1}});
  const auto high = YearMonthParts::from_json(json{{"year", kMaxYear}, {"month", 12}});
  ASSERT_TRUE(low.has_value());
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(*low, ym(kMinYear, 1));
  EXPECT_EQ(*high, ym(kMaxYear, 12));
}

// ---- month arithmetic ----

TEST(MonthArithmetic, ComparesYearFirst) {
  EXPECT_LT(ym(2023, 12), ym(2024, 1));
  EXPECT_LT(ym(2024, 1), ym(2024, 2));
  EXPECT_LT(ym(-1, 12), ym(0, 1));
  EXPECT_EQ(ym(2024, 3), ym(2024, 3));
}

TEST(MonthArithmetic, StepsAcrossYearsAndStopsAtTheEnds) {
  EXPECT_EQ(next_month(ym(2024, 12)), ym(2025, 1));
  EXPECT_EQ(next_month(ym(2024, 3)), ym(2024, 4));
  EXPECT_EQ(previous_month(ym(2024, 1)), ym(2023, 12));
  EXPECT_EQ(previous_month(ym(0, 1)), ym(-1, 12));
  EXPECT_EQ(add_months(ym(2024, 3), -27), ym(2021, 12));
  EXPECT_EQ(add_months(ym(2024, 3), 0), ym(2024, 3));
  EXPECT_EQ(add_months(ym(2024, 3), 22), ym(2026, 1));

  EXPECT_EQ(next_month(ym(kMaxYear, 12)), std::nullopt);
  EXPECT_EQ(previous_month(ym(kMinYear, 1)), std::nullopt);
  EXPECT_EQ(add_months(ym(2024, 3), std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(add_months(ym(2024, 3), std::numeric_limits<std::int64_t>::min()), std::nullopt);
  EXPECT_EQ(next_month(ym(kMaxYear, 11)), ym(kMaxYear, 12));
}

TEST(MonthArithmetic, CountsMonthsBetween) {
  EXPECT_EQ(months_between(ym(2023, 11), ym(2024, 2)), 3);
  EXPECT_EQ(months_between(ym(2024, 2), ym(2023, 11)), -3);
  EXPECT_EQ(months_between(ym(2024, 2), ym(2024, 2)), 0);
  EXPECT_EQ(months_between(ym(kMinYear, 1), ym(kMaxYear, 12)), (std::int64_t{1} << 32) * 12 - 1);
}

// ---- periods ----

TEST(PeriodTest, ChecksOrderAndCountsMonths) {
  const auto year = Period::make(ym(2024, 1), ym(2024, 12));
  ASSERT_TRUE(year.has_value());
  EXPECT_EQ(year->month_count(), 12);
  EXPECT_TRUE(year->contains(ym(2024, 1)));
  EXPECT_TRUE(year->contains(ym(2024, 12)));
  EXPECT_FALSE(year->contains(ym(2023, 12)));
  EXPECT_FALSE(year->contains(ym(2025, 1)));

  const auto one = Period::make(ym(2024, 6), ym(2024, 6));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->month_count(), 1);
  EXPECT_EQ(Period::make(ym(2023, 7), ym(2024, 6))->month_count(), 12);

  const auto backwards = Period::make(ym(2024, 6), ym(2024, 1));
  ASSERT_FALSE(backwards.has_value());
  EXPECT_EQ(backwards.error().kind(), Kind::bad_order);
  EXPECT_EQ(backwards.error().message(), "the period 2024-06 to 2024-01 ends before it starts");
}

TEST(PeriodTest, ReadsAndWritesJson) {
  const auto read = Period::from_json(json::parse(R"({"from": {"year": 2024, "month": 1}, "to": {"year": 2024, "month": 6}})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (Period{ym(2024, 1), ym(2024, 6)}));
  EXPECT_EQ(read->to_json().dump(), R"({"from":{"month":1,"year":2024},"to":{"month":6,"year":2024}})");

  const struct {
    const char* text;
    Kind kind;
    const char* message;
  } refused[] = {
      {R"({"from": {"year": 2024, "month": 6}, "to": {"year": 2024, "month": 1}})", Kind::bad_order, ""},
      {R"({"from": {"year": 2024, "month": 13}, "to": {"year": 2024, "month": 1}})", Kind::out_of_range,
       "the period's \"from\": a month is 1 to 12, got 13"},
      {R"({"from": {"year": 2024, "month": 1}})", Kind::missing_key, "a period needs \"to\""},
      {R"({"from": {"year": 2024, "month": 1}, "to": {"year": 2024, "month": 2}, "x": 1})", Kind::unknown_key, ""},
      {R"([{"year": 2024, "month": 1}, {"year": 2024, "month": 2}])", Kind::wrong_type, ""},
      {R"({"from": "2024-01", "to": "2024-02"})", Kind::wrong_type, ""},
  };
  for (const auto& c : refused) {
    const auto result = Period::from_json(json::parse(c.text));
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().kind(), c.kind) << c.text;
    if (*c.message) {
      EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
  }
}

// ---- dates ----

TEST(DateTest, KnowsGregorianLeapYears) {
  const struct {
    std::int32_t year;
    bool leap;
  } cases[] = {{1900, false}, {2000, true}, {2024, true}, {2023, false}, {2100, false},
               {2400, true},  {0, true},     {-4, true},   {-100, false}, {-400, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
    EXPECT_EQ(days_in_month(c.year, 2), c.leap ? 29 : 28) << c.year;
  }
  EXPECT_EQ(days_in_month(2024, 4), 30);
  EXPECT_EQ(days_in_month(2024, 12), 31);
  EXPECT_EQ(days_in_month(2024, 13), 0);
}

TEST(DateTest, MakesOnlyRealDays) {
  EXPECT_TRUE(Date::make(2024, 2, 29).has_value());
  EXPECT_TRUE(Date::make(2000, 2, 29).has_value());
  EXPECT_TRUE(Date::make(2024, 12, 31).has_value());
  const struct {
    std::int64_t year, month, day;
    const char* message;
  } refused[] = {
      {2023, 2, 29, "2023-02 has no day 29"},
      {1900, 2, 29, "1900-02 has no day 29"},
      {2024, 4, 31, "2024-04 has no day 31"},
      {2024, 1, 0, "2024-01 has no day 0"},
      {2024, 13, 1, "a month is 1 to 12, got 13"},
      {2024, 1, 256, "2024-01 has no day 256"},
      {1LL << 40, 1, 1, "the year 1099511627776 does not fit 32 bits"},
  };
  for (const auto& c : refused) {
    const auto date = Date::make(c.year, c.month, c.day);
    ASSERT_FALSE(date.has_value()) << c.message;
    EXPECT_EQ(date.error().kind(), Kind::out_of_range);
    EXPECT_EQ(date.error().message(), c.message);
  }
}

TEST(DateTest, ReadsAndWritesText) {
  const auto leap = Date::from_text("2024-02-29");
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(*leap, (Date{2024, 2, 29}));
  EXPECT_EQ(leap->to_text(), "2024-02-29");
  EXPECT_EQ((Date{987, 1, 2}).to_text(), "0987-01-02");
  EXPECT_EQ((Date{-5, 1, 2}).to_text(), "-0005-01-02");
  EXPECT_EQ(Date::from_text("-005-01-02"), (Date{-5, 1, 2}));

  const auto not_a_day = Date::from_text("2023-02-29");
  ASSERT_FALSE(not_a_day.has_value());
  EXPECT_EQ(not_a_day.error().kind(), Kind::out_of_range);
  EXPECT_EQ(not_a_day.error().message(), "\"2023-02-29\" is not a date (YYYY-MM-DD)");

  for (const char* text : {"2024-2-29", "2024-02-9", "2024-02-29T00:00", "2024-02", "2024/02/29", "20240229",
                           "2024-02-29 ", "", "2024-02--1"}) {
    const auto date = Date::from_text(text);
    ASSERT_FALSE(date.has_value()) << text;
    EXPECT_EQ(date.error().kind(), Kind::bad_text) << text;
  }
}

TEST(DateTest, ReadsAndWritesJson) {
  const auto read = Date::from_json(json::parse("[2024, 3, 5]"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (Date{2024, 3, 5}));
  EXPECT_EQ(read->to_json().dump(), "[2024,3,5]");
  EXPECT_EQ((Date{-5, 1, 2}).to_json().dump(), "[-5,1,2]");

  const struct {
    const char* text;
    Kind kind;
  } refused[] = {
      {"[2024, 2]", Kind::wrong_type},          {"[2024, 2, 3, 9]", Kind::wrong_type},
      {R"(["2024", 2, 3])", Kind::wrong_type},  {"[2024, 2.0, 3]", Kind::wrong_type},
      {"[2024, 2, null]", Kind::wrong_type},    {R"({"year": 2024, "month": 2, "day": 3})", Kind::wrong_type},
      {R"("2024-02-03")", Kind::wrong_type},    {"[2024, -1, 3]", Kind::out_of_range},
      {"[2023, 2, 29]", Kind::out_of_range},    {"[2024, 2, 256]", Kind::out_of_range},
      {"[3000000000, 1, 1]", Kind::out_of_range},
  };
  for (const auto& c : refused) {
    const auto date = Date::from_json(json::parse(c.text));
    ASSERT_FALSE(date.has_value()) << c.text;
    EXPECT_EQ(date.error().kind(), c.kind) << c.text;
  }
}

TEST(DateTest, ComparesInCalendarOrderAndGivesItsMonth) {
  EXPECT_LT((Date{2023, 12, 31}), (Date{2024, 1, 1}));
  EXPECT_LT((Date{2024, 1, 31}), (Date{2024, 2, 1}));
  EXPECT_LT((Date{2024, 2, 1}), (Date{2024, 2, 2}));
  EXPECT_EQ((Date{2024, 2, 29}).month_of(), ym(2024, 2));
}

TEST(DateDays, MatchesKnownDayNumbers) {
  const struct {
    Date date;
    std::int64_t days;
  } cases[] = {
      {{1970, 1, 1}, 0},        {{1969, 12, 31}, -1},       {{2000, 3, 1}, 11017},
      {{2024, 2, 29}, 19782},   {{1, 1, 1}, -719162},       {{9999, 12, 31}, 2932896},
      {{1900, 3, 1}, -25508},   {{1600, 1, 1}, -135140},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.date.days_since_epoch(), c.days) << c.date.to_text();
    EXPECT_EQ(Date::from_days_since_epoch(c.days), c.date) << c.days;
  }
}

// Walks every day from 1600 to 2400, counting months and years by hand, so that every month
// length and every kind of leap year is crossed both ways.
TEST(DateDays, WalksFourCenturiesDayByDay) {
  Date expected{1600, 1, 1};
  for (std::int64_t days = Date{1600, 1, 1}.days_since_epoch(); expected.year <= 2400; ++days) {
    const auto date = Date::from_days_since_epoch(days);
    ASSERT_TRUE(date.has_value());
    ASSERT_EQ(*date, expected) << days;
    ASSERT_EQ(date->days_since_epoch(), days);
    if (expected.day < days_in_month(expected.year, expected.month)) {
      ++expected.day;
    } else if (expected.month < 12) {
      expected = {expected.year, static_cast<std::uint8_t>(expected.month + 1), 1};
    } else {
      expected = {expected.year + 1, 1, 1};
    }
  }
}

TEST(DateDays, CoversTheWholeYearRangeAndNoMore) {
  const Date first{kMinYear, 1, 1};
  const Date last{kMaxYear, 12, 31};
  EXPECT_EQ(Date::from_days_since_epoch(first.days_since_epoch()), first);
  EXPECT_EQ(Date::from_days_since_epoch(last.days_since_epoch()), last);
  EXPECT_FALSE(Date::from_days_since_epoch(first.days_since_epoch() - 1).has_value());
  EXPECT_FALSE(Date::from_days_since_epoch(last.days_since_epoch() + 1).has_value());
  EXPECT_FALSE(Date::from_days_since_epoch(std::numeric_limits<std::int64_t>::max()).has_value());
  EXPECT_FALSE(Date::from_days_since_epoch(std::numeric_limits<std::int64_t>::min()).has_value());
}

TEST(DateDays, TurnsClockReadingsIntoUtcDays) {
  constexpr std::int64_t kDay = 86'400'000;
  EXPECT_EQ(Date::from_unix_millis(0), (Date{1970, 1, 1}));
  EXPECT_EQ(Date::from_unix_millis(kDay - 1), (Date{1970, 1, 1}));
  EXPECT_EQ(Date::from_unix_millis(kDay), (Date{1970, 1, 2}));
  EXPECT_EQ(Date::from_unix_millis(-1), (Date{1969, 12, 31}));
  EXPECT_EQ(Date::from_unix_millis(-kDay), (Date{1969, 12, 31}));
  EXPECT_EQ(Date::from_unix_millis(-kDay - 1), (Date{1969, 12, 30}));
  EXPECT_EQ(Date::from_unix_millis(1'709'164'800'000), (Date{2024, 2, 29}));
  EXPECT_EQ(Date::from_unix_millis(1'709'164'800'000 - 1), (Date{2024, 2, 28}));
  // The ends of the 64-bit clock: +292278994-08-17T07:12:55.807Z and -292275055-05-16T16:47:04.192Z.
  EXPECT_EQ(Date::from_unix_millis(std::numeric_limits<std::int64_t>::max()), (Date{292278994, 8, 17}));
  EXPECT_EQ(Date::from_unix_millis(std::numeric_limits<std::int64_t>::min()), (Date{-292275055, 5, 16}));
}

}  // namespace
}  // namespace tallyhand::base
