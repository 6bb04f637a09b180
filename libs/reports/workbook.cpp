#include "reports/workbook.hpp"

#include <utility>

#include "reports/sheet.hpp"
#include "reports/xls.hpp"
#include "reports/xlsx.hpp"

namespace tallyhand::reports {

std::expected<std::vector<ReportTable>, ReportError> workbook_tables(
    std::span<const std::uint8_t> bytes, WorkbookKind kind,
    std::optional<std::string> archive_member, ReadBudget& budget) {
  auto sheets = kind == WorkbookKind::xlsx ? read_xlsx(bytes, budget) : read_xls(bytes, budget);
  if (!sheets) return std::unexpected(std::move(sheets.error()));
  // Every sheet is read and checked against the limits before any table is laid out, so that
  // a refused workbook never gets as far as allocating its tables.
  std::vector<ReportTable> tables;
  tables.reserve(sheets->size());
  for (SheetBuilder& sheet : *sheets) {
    tables.push_back(sheet.take_table(archive_member));
  }
  return tables;
}

std::expected<std::vector<ReportTable>, ReportError> workbook_tables(
    std::span<const std::uint8_t> bytes, WorkbookKind kind,
    std::optional<std::string> archive_member) {
  ReadBudget budget{ReadLimits{}};
  return workbook_tables(bytes, kind, std::move(archive_member), budget);
}

}  // namespace tallyhand::reports
