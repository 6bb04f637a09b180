// xls workbooks and the compound files that hold their streams: the workbook reader over the
// whole input, and the compound-file reader alone, every root stream read.
#include "fuzz_support.hpp"
#include "reports/cfb.hpp"
#include "reports/xls.hpp"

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

void read_compound_file(fuzz::Bytes bytes) {
  const auto file = reports::CompoundFile::open(bytes);
  if (!file) {
    FUZZ_CHECK(file.error().starts_with("Cfb error: "));
    return;
  }
  for (const std::string& name : file->stream_names()) {
    const auto stream = file->read_stream(name);
    if (stream) FUZZ_CHECK(stream->has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const reports::ReadLimits limits = fuzz_limits();
  const fuzz::Bytes bytes(data, size);
  reports::ReadBudget budget(limits);
  check_sheets(reports::read_xls(bytes, budget), limits);
  read_compound_file(bytes);
  return 0;
}
