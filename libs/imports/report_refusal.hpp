// Why a report import is refused, and what an import answers when it fails: a refusal with its
// code (the page shows the code), or a failure of the period records layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "periods/error.hpp"

namespace tallyhand::imports {

// The refusals of a report import, in this order (the position is how a refusal travels).
enum class ReportRefusal : std::uint8_t {
  not_recognised, total_differs, same_file, same_period, several_tables, no_lines, needs_month,
  needs_currency, total_rows, track_totals, lines_after_total, needs_check, formats_disagree,
  replaces_issued, reason_needed, correction_race, amounts_too_large,
};

// "report_not_recognised", ..., "report_replaces_issued", "reason_needed", "correction_race",
// "report_amounts_too_large";
// "unknown" for a value outside the list.
std::string_view report_refusal_code(ReportRefusal refusal) noexcept;

// A refused import: nothing was written. The two duplicate refusals name the earlier report.
struct ImportRefusal {
  ReportRefusal refusal = ReportRefusal::not_recognised;
  std::optional<std::string> earlier_report;

  friend bool operator==(const ImportRefusal&, const ImportRefusal&) = default;
};

// The failure of an import step: a refusal, or the periods error that ended it.
using ImportError = std::variant<ImportRefusal, periods::PeriodsError>;

template <class T>
using ImportResult = std::expected<T, ImportError>;

inline std::unexpected<ImportError> refuse(ReportRefusal refusal, std::optional<std::string> earlier = std::nullopt) {
  return std::unexpected(ImportError(ImportRefusal{refusal, std::move(earlier)}));
}
inline std::unexpected<ImportError> fail(periods::PeriodsError error) {
  return std::unexpected(ImportError(std::move(error)));
}

}  // namespace tallyhand::imports
