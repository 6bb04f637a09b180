// A report file of any kind, as it arrives on its own: the kind found from its first bytes, then
// the text, workbook or archive reader.
#include "report_support.hpp"
#include "reports/file.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);
  const reports::ReadLimits& limits = fuzz::report_limits();
  const auto tables = reports::open_table_file(bytes, limits);
  if (size == 0) {
    FUZZ_CHECK(!tables && tables.error().kind() == reports::ReportError::Kind::empty_file);
    return 0;
  }
  if (!tables) {
    FUZZ_CHECK(!tables.error().message().empty());
    FUZZ_CHECK(tables.error().kind() != reports::ReportError::Kind::empty_file);
    return 0;
  }
  // A reading that succeeds gives at least one table, and every table fits the limits.
  FUZZ_CHECK(!tables->empty());
  std::uint64_t memory = 0;
  for (const reports::ReportTable& table : *tables) {
    memory += table.rows.memory_bytes();
    for (std::size_t r = 0; r < table.rows.size(); ++r) FUZZ_CHECK(table.rows[r].size() <= limits.row_cells);
  }
  FUZZ_CHECK(memory <= limits.table_bytes);
  return 0;
}
