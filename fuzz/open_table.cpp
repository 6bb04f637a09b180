// A report file of any kind, as it arrives on its own: the kind found from its first bytes, then
// the text, workbook or archive reader. A text table read as it streams, in pieces of a size the
// input picks, gives the same rows as the reading of the bytes held whole, or the same refusal
// (a row of too many cells: the same refusal at the same row).
#include <string>
#include <vector>

#include "report_support.hpp"
#include "reports/file.hpp"
#include "reports/text_file.hpp"

using namespace tallyhand;

namespace {

void check_streamed(const fuzz::Bytes& bytes, const std::expected<std::vector<reports::ReportTable>, reports::ReportError>& tables) {
  const reports::HeldBytes source(bytes, 1 + bytes.size() % 61);
  const auto form = reports::text_form_of(source);
  FUZZ_CHECK(form || std::holds_alternative<reports::ReportError>(form.error()));
  if (!form) {
    // What is no text is refused alike.
    FUZZ_CHECK(!tables && tables.error() == std::get<reports::ReportError>(form.error()));
    return;
  }
  if (!*form) return;  // a workbook or an archive: read whole only
  reports::TextFileRows rows(source, **form, reports::streamed_table_limits(fuzz::report_limits()));
  FUZZ_CHECK(rows.choose_delimiter().has_value());
  std::vector<std::vector<std::string>> streamed;
  const auto read = rows.each_row([&](std::size_t, reports::TableRow row) {
    streamed.push_back(std::vector<std::string>(row));
    return true;
  });
  // A row too wide is refused alike, at the same row, however the text arrives.
  if (!tables && tables.error().kind() == reports::ReportError::Kind::too_large &&
      tables.error().message().find(" cells") != std::string::npos) {
    FUZZ_CHECK(!read && read.error() == tables.error());
    return;
  }
  if (!tables) return;  // a table past the memory limit of the reading held whole, say
  FUZZ_CHECK(read && *read);
  const std::vector<std::vector<std::string>> whole =
      tables->empty() ? std::vector<std::vector<std::string>>() : std::vector<std::vector<std::string>>(tables->front().rows);
  FUZZ_CHECK(streamed == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);
  const reports::ReadLimits& limits = fuzz::report_limits();
  const auto tables = reports::open_table_file(bytes, limits);
  if (size > 0) check_streamed(bytes, reports::read_report_table(bytes, std::nullopt, true, limits));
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
