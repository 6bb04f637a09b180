// xlsx workbooks from their archive bytes: every worksheet that reads gives a table within the
// limits, and a refusal carries its message.
#include "fuzz_support.hpp"
#include "reports/xlsx.hpp"

using namespace tallyhand;

namespace {

reports::ReadLimits fuzz_limits() {
  reports::ReadLimits limits;
  limits.workbook_part_bytes = 16 << 20;
  limits.workbook_total_bytes = 32 << 20;
  limits.table_bytes = 128 << 20;
  return limits;
}

void check_sheets(std::expected<std::vector<reports::SheetBuilder>, reports::ReportError> sheets,
                  const reports::ReadLimits& limits) {
  if (!sheets) {
    FUZZ_CHECK(!sheets.error().message().empty());
    return;
  }
  for (reports::SheetBuilder& sheet : *sheets) {
    const reports::ReportTable table = sheet.take_table(std::nullopt);
    FUZZ_CHECK(table.sheet.has_value());
    for (std::size_t r = 0; r < table.rows.size(); ++r) FUZZ_CHECK(table.rows[r].size() <= limits.row_cells);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const reports::ReadLimits limits = fuzz_limits();
  reports::ReadBudget budget(limits);
  check_sheets(reports::read_xlsx(fuzz::Bytes(data, size), budget), limits);
  return 0;
}
