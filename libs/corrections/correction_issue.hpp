// Issuing a correction: what the label asks for, and the checks made before anything is
// written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "terms/dates.hpp"

namespace tallyhand::corrections {

// "corrections.issue" as the dispatcher hands it over, with the acting user and the clock.
struct CorrectionIssueRequest {
  std::string id;        // the open correction
  std::string expected;  // the digest of the preview the label approved
  terms::StoredDate issued_on;
  bool english = false;  // the language for accounts whose replaced statement names none
  bool example = false;  // the documents carry the example mark
  std::string approval;
  std::uint64_t time_ms = 0;
};

// The issue date as a real calendar day (year -9999 to 9999, a month 1 to 12, a day of that
// month), checked on both routes before anything is stored: the next-statement route typesets
// nothing, so without this check it would freeze a day such as [2025, 13, 0] into the issued
// correction. Otherwise the document error "the issue date is not a real date".
std::expected<base::Date, periods::PeriodsError> check_issue_date(const terms::StoredDate& issued_on);

}  // namespace tallyhand::corrections
