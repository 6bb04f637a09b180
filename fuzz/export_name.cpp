// Names of files written into the temporary folder (a mail attachment's name comes from
// outside) and the draft statement's month texts. A safe name is UTF-8, never empty, holds no
// folder separator, control character or character that some file system refuses, neither
// begins nor ends with a point or a space unless it carries the "file_" prefix, and keeps at most
// 120 characters before that prefix. A month that reads writes back as a text that reads the same.
#include <string>

#include <fmt/core.h>

#include "desktop/services/exported_files.hpp"
#include "desktop/shell/year_month.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

// The number of scalar values of valid UTF-8, or -1.
long utf8_length(std::string_view text) {
  long count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return -1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return -1;
    }
    i += length;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(fuzz::Bytes(data, size));

  const std::string safe = safe_export_name(text);
  FUZZ_CHECK(!safe.empty());
  const long length = utf8_length(safe);
  FUZZ_CHECK(length > 0);
  const bool prefixed = safe.starts_with("file_");
  FUZZ_CHECK(length <= static_cast<long>(kLongestExportName) + (prefixed ? 5 : 0));
  for (const char c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    FUZZ_CHECK(std::string_view("/\\\"*:<>?|").find(c) == std::string_view::npos);
  }
  if (!prefixed) {
    FUZZ_CHECK(safe.front() != '.' && safe.front() != ' ');
    FUZZ_CHECK(safe.back() != ' ');
  }
  (void)is_openable_extension(safe);

  if (const auto month = parse_year_month(text)) {
    FUZZ_CHECK(month->month >= 1 && month->month <= 12);
    const auto again = parse_year_month(fmt::format("{}-{:02}", month->year, month->month));
    FUZZ_CHECK(again && again->year == month->year && again->month == month->month);
  }
  return 0;
}
