// Canonical text and quote location over any text. Input: two bytes of claimed start, two of
// claimed end, then the quote, a NUL, and the document's pages separated by byte 01.
// Properties: the canonical form is idempotent and valid UTF-8 for valid input; the page spans
// of canonical_text cover each page's canonical form in order; a located quote lies inside the
// text on character boundaries; a quote found exactly at its claimed offsets comes back there;
// the loose form has one offset per byte, each on a character start of the source.
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "documents/canonical_text.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

bool on_boundary(std::string_view text, std::uint64_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t claimed_start = data[0] | (data[1] << 8);
  const std::uint64_t claimed_end = data[2] | (data[3] << 8);
  const std::string_view rest = fuzz::as_text(fuzz::Bytes(data + 4, size - 4));
  const auto nul = rest.find('\0');
  const std::string_view quote = rest.substr(0, nul);
  const std::string_view pages_text = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  std::vector<documents::PageText> pages;
  for (std::size_t from = 0;;) {
    const auto cut = pages_text.find('\x01', from);
    pages.push_back({std::string(pages_text.substr(from, cut == std::string_view::npos ? cut : cut - from)),
                     pages.size() % 2 == 1});
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  const auto document = documents::canonical_text(pages);
  FUZZ_CHECK(document.pages.size() == pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& span = document.pages[i];
    FUZZ_CHECK(span.start <= span.end && span.end <= document.text.size());
    const std::string canonical = documents::canonical_form(pages[i].text);
    FUZZ_CHECK(document.text.substr(span.start, span.end - span.start) == canonical);
    FUZZ_CHECK(documents::canonical_form(canonical) == canonical);
    FUZZ_CHECK(base::valid_utf8(canonical));
    FUZZ_CHECK(span.recognised == pages[i].recognised);
  }

  const auto loose = documents::loose_form(document.text);
  FUZZ_CHECK(loose.offsets.size() == loose.text.size());
  for (const auto offset : loose.offsets) FUZZ_CHECK(offset < document.text.size() && on_boundary(document.text, offset));

  const auto found = documents::locate_quote(quote, claimed_start, claimed_end, document.text);
  if (found) {
    FUZZ_CHECK(found->first <= found->second && found->second <= document.text.size());
    FUZZ_CHECK(on_boundary(document.text, found->first) && on_boundary(document.text, found->second));
  }
  if (claimed_start < claimed_end && claimed_end <= document.text.size() &&
      document.text.substr(claimed_start, claimed_end - claimed_start) == quote &&
      on_boundary(document.text, claimed_start) && on_boundary(document.text, claimed_end)) {
    FUZZ_CHECK(found && found->first == claimed_start && found->second == claimed_end);
  }
  return 0;
}
