// xls workbooks and the compound files that hold their streams: the workbook reader over the
// whole input, and the compound-file reader alone, every root stream read.
#include "report_support.hpp"
#include "reports/cfb.hpp"
#include "reports/xls.hpp"

using namespace tallyhand;

namespace {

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
  const fuzz::Bytes bytes(data, size);
  reports::ReadBudget budget(fuzz::report_limits());
  fuzz::check_sheets(reports::read_xls(bytes, budget));
  read_compound_file(bytes);
  return 0;
}
