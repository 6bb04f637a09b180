/*
 * Feeds label texts and a length in months to read_statement_period and compares the answers as
 * text. One table holds readable labels and refusals alike, because shown() turns both into a
 * string. The rows also fix the limits: 1901 is read and 1900 refused, and a range whose end comes
 * before its start is refused.
 */
#include "reports/statement_period.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyhand::reports {
namespace {

std::string shown(const std::optional<base::Period>& period) {
  if (!period) return "unreadable";
  return period->from.to_text() + " " + period->to.to_text();
}

TEST(ReadStatementPeriod, ReadsYearsQuartersHalvesAndMonths) {
  struct Case {
    std::string text;
    // Months covered when the label is a single month, counted back from it: "2023-02" with 3
    // gives 2022-12 to 2023-02. Labels for a year, quarter or half keep their own span, as
    // "2023-T3" with 1 shows.
    std::int64_t length;
    std::string period;
  };
  const Case cases[] = {
      {"2023", 6, "2023-01 2023-12"},
      {"Q3 2023", 6, "2023-07 2023-09"},
      {"2023-T3", 1, "2023-07 2023-09"},
      {"T2 2024", 6, "2024-04 2024-06"},
      {"S1 2023", 6, "2023-01 2023-06"},
      {"2023 H1", 12, "2023-01 2023-06"},
      {"2023 S2", 6, "2023-07 2023-12"},
      {"h1 2023 h2", 6, "2023-07 2023-12"},  // the second half is checked first
      {"2023-01 / 2023-03", 6, "2023-01 2023-03"},
      {"2023-12 2024-02", 6, "2023-12 2024-02"},
      {"2023-06", 3, "2023-04 2023-06"},
      {"2023-02", 3, "2022-12 2023-02"},
      {"2023-06", 12, "2022-07 2023-06"},
      {"2023-01", 3, "2022-11 2023-01"},
      {"2023-06", 1, "2023-06 2023-06"},
      {"2023-06", 6, "2023-01 2023-06"},
      {"2023-06", 4, "2023-01 2023-06"},  // a length the label cannot have reads as 6
      {"1901", 6, "1901-01 1901-12"},
      {"2023/T3", 6, "2023-07 2023-09"},
      {"2023.T3", 6, "2023-07 2023-09"},
      {"2023 - T3", 6, "2023-07 2023-09"},
      {"06/2023", 6, "unreadable"},
      {"June 2023", 6, "unreadable"},
      {"Q3 2023 royalties", 6, "unreadable"},
      {"1900", 6, "unreadable"},
      {"Q5 2023", 6, "unreadable"},
      {"2024-03 2023-12", 6, "unreadable"},
      {"2023-05 2023-03", 6, "unreadable"},
      {"H1 2023 2024", 6, "unreadable"},
      {"Q1 2023 Q2", 6, "unreadable"},
      {"S1 1900", 6, "unreadable"},
      {"2023-00", 6, "unreadable"},
      {"2023-01 2023-02 2023-03", 6, "unreadable"},
      {"", 6, "unreadable"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(read_statement_period(c.text, c.length)), c.period) << c.text;
}

}  // namespace
}  // namespace tallyhand::reports
