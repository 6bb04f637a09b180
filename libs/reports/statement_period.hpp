// The period of a past statement, as the label's own statements write it in free text: a year
// (‹2023›), a quarter (‹Q3 2023›, ‹2023-T3›), a half year (‹S1 2023›, ‹2023 H2›), a range of
// months (‹2023-01 / 2023-03›) or one month, which stands for the statement period of the
// label's length that ends with it. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/month.hpp"

namespace tallyhand::reports {

// The period `text` names, or nothing when it names none. `period_length` is the label's
// statement period in months (1, 3, 6 or 12; any other value counts as 6) and matters only for
// a text that names one month: ‹2023-02› with 3 gives 2022-12 to 2023-02. Separators do not
// matter (‹2023/T3›, ‹2023.T3›, ‹2023 - T3› are the same text); years must be above 1900.
std::optional<base::Period> read_statement_period(std::string_view text, std::int64_t period_length);

// The label's period length as the readers use it: 1, 3, 6 or 12 as given, 6 for anything else.
std::int64_t effective_period_length(std::int64_t period_length);

}  // namespace tallyhand::reports
