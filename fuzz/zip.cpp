// ZIP archives as they arrive: opening, listing, looking members up and reading each one within
// an allowance. A member read twice gives the same bytes, and a bounded read never passes its
// bound.
#include "fuzz_support.hpp"
#include "reports/zip.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = reports::ZipArchive::open(fuzz::Bytes(data, size));
  if (!archive) {
    FUZZ_CHECK(!archive.error().empty());
    return 0;
  }
  const std::vector<std::string> names = archive->names();
  FUZZ_CHECK(names.size() == archive->size());
  FUZZ_CHECK(archive->raw_names().size() == names.size());
  constexpr std::uint64_t kAllowance = 1 << 20;
  for (std::uint64_t i = 0; i < names.size() && i < 64; ++i) {
    if (const auto found = archive->find(names[i])) FUZZ_CHECK(*found <= i && names[*found] == names[i]);
    auto member = archive->open_member(i);
    if (!member) continue;
    FUZZ_CHECK(member->name() == names[i]);
    const auto whole = member->read_up_to(kAllowance);
    if (!whole) continue;
    FUZZ_CHECK(whole->size() <= kAllowance);
    // Read again in small steps: the same bytes, or the same failure.
    auto again = archive->open_member(i);
    FUZZ_CHECK(again.has_value());
    std::vector<std::uint8_t> stepped;
    std::uint8_t buffer[517];
    while (stepped.size() < whole->size()) {
      const auto got = again->read(buffer);
      FUZZ_CHECK(got.has_value() || whole->size() == kAllowance);
      if (!got || *got == 0) break;
      stepped.insert(stepped.end(), buffer, buffer + *got);
    }
    if (stepped.size() > whole->size()) stepped.resize(whole->size());
    FUZZ_CHECK(std::equal(stepped.begin(), stepped.end(), whole->data()));
    FUZZ_CHECK(stepped.size() == whole->size());
  }
  return 0;
}
