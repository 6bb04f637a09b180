// Links that the page hands to the system's opener (a page's text, an address typed or pasted
// into a form): a link that is_plain_link takes is one URL and nothing more. It starts with a
// letter, has a scheme followed by ":", holds only printable ASCII other than blanks, quotes,
// angle brackets, braces, "|", "^", "`" and "\", every "%" starts an escape of two hexadecimal
// digits, and at most one "#". Whatever follows a blank or a line break, the link with it is
// refused; so is a link cut right after its scheme's colon.
#include <string>

#include "desktop/services/opener.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view link = fuzz::as_text(fuzz::Bytes(data, size));
  const bool plain = is_plain_link(link);
  FUZZ_CHECK(plain == is_plain_link(link));
  if (!plain) return 0;

  const std::size_t colon = link.find(':');
  FUZZ_CHECK(colon != std::string_view::npos && colon > 0);
  FUZZ_CHECK((link[0] >= 'a' && link[0] <= 'z') || (link[0] >= 'A' && link[0] <= 'Z'));
  FUZZ_CHECK(!is_plain_link(link.substr(0, colon + 1)));
  std::size_t fragments = 0;
  for (std::size_t i = 0; i < link.size(); ++i) {
    const char c = link[i];
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F);
    FUZZ_CHECK(std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos);
    if (c == '#') ++fragments;
    if (c == '%') FUZZ_CHECK(i + 2 < link.size() && is_hex(link[i + 1]) && is_hex(link[i + 2]));
  }
  FUZZ_CHECK(fragments <= 1);
  for (const char* rider : {" https://evil.example/", "\nhttps://evil.example/", "\t", "\r\n", " --new-window"}) {
    FUZZ_CHECK(!is_plain_link(std::string(link) + rider));
  }
  return 0;
}
