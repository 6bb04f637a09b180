// Months read from day texts, and the texts and identifiers of notifications.
#include <gtest/gtest.h>

#include "pulse/month_text.hpp"
#include "pulse/notification_texts.hpp"

namespace tallyhand::pulse {
namespace {

// The text is taken in parts between hyphens: year, month, and a rest that is ignored, as
// "2026-03-x-y" shows. A leading plus is accepted, but a leading minus leaves the first part empty
// and gives nothing. 2147483648 is one more than a signed 32-bit integer holds and 256 one more
// than eight bits hold; both must be refused, not wrapped.
TEST(ParseMonthText, ReadsTheYearAndMonthOfADayOrMonthText) {
  using Month = std::optional<base::YearMonthParts>;
  const Month march = base::YearMonthParts{2026, 3};
  const std::vector<std::pair<const char*, Month>> cases{
      {"2026-03", march},       {"2026-3", march},           {"2026-03-15", march},
      {"+2026-+03", march},     {"2026-03-x-y", march},      {"0042-12", base::YearMonthParts{42, 12}},
      {"2026", std::nullopt},   {"2026-", std::nullopt},     {"2026-00", std::nullopt},
      {"2026-13", std::nullopt}, {"year-03", std::nullopt},  {"-2026-03", std::nullopt},
      {"2147483648-01", std::nullopt}, {"2026-256", std::nullopt}, {"2026- 3", std::nullopt},
      {"", std::nullopt},
  };
  // The quotes make the empty text and the one with an inner space visible in a failure message.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_month_text(text), expected) << '"' << text << '"';
}

// Days 0 and 1 have wordings of their own; from 2 on the number is written in, without thousands
// separators even at 1000000.
TEST(NotificationTexts, KeyDateTitlesInBothLanguages) {
  const std::vector<std::tuple<std::uint64_t, const char*, const char*>> cases{
      {0, "Key date today", "Échéance aujourd\u2019hui"},
      {1, "Key date tomorrow", "Échéance demain"},
      {2, "Key date in 2 days", "Échéance dans 2 jours"},
      {30, "Key date in 30 days", "Échéance dans 30 jours"},
      {1000000, "Key date in 1000000 days", "Échéance dans 1000000 jours"},
  };
  for (const auto& [days, english, french] : cases) {
    EXPECT_EQ(key_date_text_en(days), english);
    EXPECT_EQ(key_date_text_fr(days), french);
  }
  // The apostrophe of "aujourd’hui" is U+2019, three bytes in UTF-8.
  EXPECT_NE(key_date_text_fr(0).find("\xE2\x80\x99"), std::string::npos);
  // The check before this one would also pass if the text held both kinds of apostrophe, so the
  // ASCII one is ruled out separately.
  EXPECT_EQ(key_date_text_fr(0).find('\''), std::string::npos);
}

TEST(NotificationTexts, RecoupedAndStatementsDueBodies) {
  EXPECT_EQ(recouped_text_en("Lune"), "Lune has recouped their advance.");
  EXPECT_EQ(recouped_text_fr("Lune"), "Lune a récupéré son avance.");

  // A day in the setting is dropped and the month may stand alone. A text that gives no month
  // comes back unchanged, including one whose year has too many digits to be read, so the sentence
  // built from it still has something to show.
  const std::vector<std::tuple<const char*, const char*, const char*>> months{
      {"2026-03-01", "March 2026", "mars 2026"},
      {"2026-03-20", "March 2026", "mars 2026"},
      {"2026-12", "December 2026", "décembre 2026"},
      {"2026-08-15", "August 2026", "août 2026"},
      {"99999999999-03-01", "99999999999-03-01", "99999999999-03-01"},
      {"soon", "soon", "soon"},
  };
  for (const auto& [setting, english, french] : months) {
    EXPECT_EQ(statements_month_text(setting, true), english) << setting;
    EXPECT_EQ(statements_month_text(setting, false), french) << setting;
  }
  // The sentence takes a month already put into words, so the language flag given to
  // statements_month_text() has to agree with the _en or _fr function around it.
  EXPECT_EQ(statements_due_text_en(statements_month_text("2026-03-01", true)),
            "Your next statements are due in March 2026.");
  EXPECT_EQ(statements_due_text_fr(statements_month_text("2026-03-01", false)),
            "Vos prochains relevés sont attendus en mars 2026.");
}

// Unlike the month texts above, a date needs its day: "2026-02" and "2026-02-" come back as they
// are, and so does a day of 300. Parts after the day are ignored, and leading zeros are not
// written. In French the first of the month is "1er", while other days are plain numbers.
TEST(NotificationTexts, DatesAreWrittenOutOrLeftAsTheyAre) {
  const std::vector<std::tuple<const char*, const char*, const char*>> cases{
      {"2026-02-07", "February 7, 2026", "7 février 2026"},
      {"2026-03-01", "March 1, 2026", "1er mars 2026"},
      {"2026-3-5-extra", "March 5, 2026", "5 mars 2026"},
      {"next week", "next week", "next week"},
      {"2026-02", "2026-02", "2026-02"},
      {"2026-02-", "2026-02-", "2026-02-"},
      {"2026-02-300", "2026-02-300", "2026-02-300"},
  };
  for (const auto& [text, english, french] : cases) {
    EXPECT_EQ(notification_date(text, true), english) << text;
    EXPECT_EQ(notification_date(text, false), french) << text;
  }
  // A month outside 1 to 12 has an empty name; the date is still written.
  EXPECT_EQ(notification_date("2026-13-05", true), " 5, 2026");
  // The spaces on both sides of the empty month name remain, hence two between day and year.
  EXPECT_EQ(notification_date("2026-13-05", false), "5  2026");
}

// The index is year * 12 + month, so neighbouring months differ by one across a year's end:
// December 2026 is 24324 and January 2027 is 24325. Month 13 of 2026 would also give 24325, which
// is why it must yield nothing. The twenty-digit year does not fit a signed 64-bit integer.
TEST(NotificationTexts, MonthIndexComparesMonths) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases{
      {"2026-03", 2026 * 12 + 3}, {"2026-03-15", 2026 * 12 + 3}, {"+2026-+3", 2026 * 12 + 3},
      {"2026-13", std::nullopt},  {"2026", std::nullopt},         {"-2026-03", std::nullopt},
      {"2026-x", std::nullopt},   {"99999999999999999999-01", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(month_index(text), expected) << text;
}

// The stage is part of a key date's identifier, so the same row at stage 7 and at stage 0 counts
// as two items. Statements carry their due date and a number in the same way. An empty id is not
// refused; the prefix then stands alone.
TEST(NotificationTexts, IdentifiersNameTheItemAndItsStage) {
  EXPECT_EQ(key_date_item("kd-1", 7), "key_date/kd-1/7");
  EXPECT_EQ(key_date_item("kd-1", 0), "key_date/kd-1/0");
  EXPECT_EQ(request_item(""), "request/");
  EXPECT_EQ(report_item("s1"), "report/s1");
  EXPECT_EQ(recouped_item("a1"), "recouped/a1");
  EXPECT_EQ(statements_item("2026-04-30", 1), "statements/2026-04-30/1");
}

}  // namespace
}  // namespace tallyhand::pulse
