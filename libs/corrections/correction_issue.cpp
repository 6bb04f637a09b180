#include "corrections/correction_issue.hpp"

#include "statement/typesetting.hpp"

namespace tallyhand::corrections {

std::expected<base::Date, periods::PeriodsError> check_issue_date(const terms::StoredDate& issued_on) {
  auto date = statement::check_document_date(issued_on.year, issued_on.month, issued_on.day);
  if (!date) return std::unexpected(periods::PeriodsError::document(std::move(date.error())));
  return *date;
}

}  // namespace tallyhand::corrections
