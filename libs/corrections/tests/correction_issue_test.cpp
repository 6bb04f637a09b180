// The checks made before a correction is issued.
#include "corrections/correction_issue.hpp"

#include <gtest/gtest.h>

namespace tallyhand::corrections {
namespace {

TEST(IssueDate, MustBeARealCalendarDay) {
  for (const terms::StoredDate day : {terms::StoredDate{2025, 13, 0}, terms::StoredDate{2025, 2, 29},
                                      terms::StoredDate{2025, 4, 31}, terms::StoredDate{2025, 0, 1},
                                      terms::StoredDate{10000, 1, 1}}) {
    auto checked = check_issue_date(day);
    ASSERT_FALSE(checked.has_value()) << day.year << "-" << int(day.month) << "-" << int(day.day);
    EXPECT_EQ(checked.error().message(), "the issue date is not a real date");
  }
  auto leap = check_issue_date({2024, 2, 29});
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(leap->to_text(), "2024-02-29");
}

}  // namespace
}  // namespace tallyhand::corrections
