// JSON text from outside and its canonical form. Whatever parses within the nesting limit has a
// canonical text that parses again to the same canonical text, and the nesting check agrees
// with the parser on texts that are too deep. Read leaving members out, it gives the same verdict
// and the whole value with those members taken out wherever they stand.
#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"
#include "base/json_text.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

void erase_members(nlohmann::json& value, std::string_view key) {
  if (value.is_object()) {
    value.erase(std::string(key));
    for (auto& [name, member] : value.items()) erase_members(member, key);
  } else if (value.is_array()) {
    for (nlohmann::json& element : value) erase_members(element, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(fuzz::Bytes(data, size));
  const nlohmann::json value = base::parse_json_text(text);
  if (base::json_nests_too_deep(text)) FUZZ_CHECK(value.is_discarded());
  constexpr std::string_view kLeftOut[] = {"rows"};
  nlohmann::json without = base::parse_json_text(fuzz::Bytes(data, size), kLeftOut);
  FUZZ_CHECK(without.is_discarded() == value.is_discarded());
  if (value.is_discarded()) return 0;
  nlohmann::json expected = value;
  erase_members(expected, "rows");
  FUZZ_CHECK(without == expected);

  const std::string canonical = base::canonical_json(value);
  FUZZ_CHECK(!base::json_nests_too_deep(canonical));
  const nlohmann::json reread = base::parse_json_text(canonical);
  FUZZ_CHECK(!reread.is_discarded());
  FUZZ_CHECK(base::canonical_json(reread) == canonical);
  std::string appended = "x";
  base::append_canonical_json(appended, reread);
  FUZZ_CHECK(appended == "x" + canonical);
  return 0;
}
