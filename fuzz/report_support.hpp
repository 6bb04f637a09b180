// What the targets that read report files share: read limits far below the defaults, so that
// one input stays within the fuzzer's memory while taking the same code paths, and the checks
// of the sheets a workbook reader gives.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "reports/limits.hpp"
#include "reports/sheet.hpp"

namespace tallyhand::fuzz {

inline const reports::ReadLimits& report_limits() {
  static const reports::ReadLimits limits = [] {
    reports::ReadLimits l;
    l.archive_bytes = 32 << 20;
    l.workbook_part_bytes = 32 << 20;
    l.workbook_total_bytes = 64 << 20;
    l.table_bytes = 32 << 20;
    return l;
  }();
  return limits;
}

// Every sheet lays out as a table of its name whose rows keep the row limit; a refusal carries
// its message.
inline void check_sheets(std::expected<std::vector<reports::SheetBuilder>, reports::ReportError> sheets) {
  if (!sheets) {
    FUZZ_CHECK(!sheets.error().message().empty());
    return;
  }
  for (reports::SheetBuilder& sheet : *sheets) {
    const reports::ReportTable table = sheet.take_table(std::nullopt);
    FUZZ_CHECK(table.sheet.has_value());
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      FUZZ_CHECK(table.rows[r].size() <= report_limits().row_cells);
    }
  }
}

}  // namespace tallyhand::fuzz
