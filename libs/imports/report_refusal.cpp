/*
 * Gives each refusal its text code by using the enum value as an index into one fixed table.
 */
#include "imports/report_refusal.hpp"

#include <array>

namespace tallyhand::imports {
namespace {

// The order must follow ReportRefusal: value 0, not_recognised, takes the first entry and 16,
// amounts_too_large, the last.
constexpr std::array<std::string_view, 17> kReportCodes{
    "report_not_recognised",   "report_total_differs",   "report_same_file",   "report_same_period",
    "report_several_tables",   "report_no_lines",        "report_needs_month", "report_needs_currency",
    "report_total_rows",       "report_track_totals",    "report_lines_after_total", "report_needs_check",
    "report_formats_disagree", "report_replaces_issued", "reason_needed",      "correction_race",
    "report_amounts_too_large",
};

}  // namespace

std::string_view report_refusal_code(ReportRefusal refusal) noexcept {
  const auto number = static_cast<std::size_t>(refusal);
  return number < kReportCodes.size() ? kReportCodes[number] : std::string_view("unknown");
}

}  // namespace tallyhand::imports
