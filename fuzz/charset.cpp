// Character-set decoding: every decoder gives valid UTF-8 whatever the bytes, and UTF-8 that is
// already valid passes unchanged. The first byte picks the encoding (or code page) tried.
#include <array>

#include "fuzz_support.hpp"
#include "reports/charset.hpp"

using namespace tallyhand;
using reports::Encoding;

namespace {

constexpr int kEncodings = static_cast<int>(Encoding::x_user_defined) + 1;

// Code pages that old workbooks name, and a few that nothing names.
constexpr std::array<std::uint16_t, 16> kCodePages = {437, 850, 852, 866, 874, 932, 936, 949,
                                                      950, 1200, 1250, 1251, 1252, 10000, 20127, 65001};

bool valid(std::string_view text) { return reports::is_valid_utf8(fuzz::as_bytes(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzz::Bytes rest(data + 1, size - 1);
  const auto encoding = static_cast<Encoding>(data[0] % kEncodings);

  FUZZ_CHECK(!reports::encoding_name(encoding).empty());
  FUZZ_CHECK(reports::encoding_for_label(reports::encoding_name(encoding)).has_value());
  FUZZ_CHECK(valid(reports::decode(encoding, rest)));
  FUZZ_CHECK(valid(reports::decode_code_page(kCodePages[data[0] % kCodePages.size()], rest)));
  if (encoding == Encoding::utf8 && reports::is_valid_utf8(rest)) {
    FUZZ_CHECK(reports::decode(Encoding::utf8, rest) == fuzz::as_text(rest));
  }

  // The whole input as a text file: byte-order mark, validity check or detection.
  const fuzz::Bytes all(data, size);
  const std::string text = reports::decode_report_text(all);
  FUZZ_CHECK(valid(text));
  const bool bom = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF) ||
                                 (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF));
  if (!bom && reports::is_valid_utf8(all)) FUZZ_CHECK(text == fuzz::as_text(all));
  if (!reports::is_valid_utf8(all)) FUZZ_CHECK(valid(reports::decode(reports::detect_encoding(all), all)));
  (void)reports::encoding_for_label(fuzz::as_text(rest));
  return 0;
}
