// xlsx workbooks from their archive bytes: every worksheet that reads gives a table within the
// limits, and a refusal carries its message.
#include "report_support.hpp"
#include "reports/xlsx.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reports::ReadBudget budget(fuzz::report_limits());
  fuzz::check_sheets(reports::read_xlsx(fuzz::Bytes(data, size), budget));
  return 0;
}
