// The body of a DOCX package ("word/document.xml") through the document reader's XML events.
// Properties: the reading ends, its text is valid UTF-8, tags are balanced as reported (every
// end tag closes the start tag before it), and reading the same bytes twice gives the same text.
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "documents/read_document.hpp"
#include "documents/xml_events.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

class Balance final : public documents::XmlEvents {
 public:
  void start_tag(std::string_view name) override { open.emplace_back(name); }
  void end_tag(std::string_view name) override {
    FUZZ_CHECK(!open.empty() && open.back() == name);
    open.pop_back();
  }
  void empty_tag(std::string_view name) override { FUZZ_CHECK(!name.empty()); }
  void text(std::string_view data) override {
    FUZZ_CHECK(!open.empty());
    FUZZ_CHECK(data.find('\r') == std::string_view::npos);
  }
  void character_reference(std::optional<char32_t> c) override {
    if (c) FUZZ_CHECK(*c <= 0x10FFFF && (*c < 0xD800 || *c > 0xDFFF));
  }
  void entity_reference(std::string_view name) override { FUZZ_CHECK(!name.empty()); }
  std::vector<std::string> open;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml = fuzz::as_text(fuzz::Bytes(data, size));
  Balance balance;
  const bool read = documents::read_xml_events(xml, balance);
  if (read) FUZZ_CHECK(balance.open.empty());
  const auto text = documents::docx_body_text(xml);
  FUZZ_CHECK(text.has_value() == read);
  if (!text) return 0;
  FUZZ_CHECK(base::valid_utf8(*text));
  FUZZ_CHECK(documents::docx_body_text(xml) == text);
  return 0;
}
