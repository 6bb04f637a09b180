/*
 * Answers a size question by inflating, not by trusting the sizes an archive declares. Cheap tests
 * on the first bytes and the member names come first; then the members that pass is_read go
 * through one reused buffer into one running total.
 */
#include "documents/archive_bound.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "reports/zip.hpp"

namespace tallyhand::documents {
namespace {

constexpr std::array<std::string_view, 5> kReportExtensions = {".csv", ".tsv", ".txt", ".xlsx", ".xls"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The report reader's rule for the members of an archive it reads.
bool is_read(std::string_view name) {
  if (name.ends_with('/') || name.ends_with('\\')) return false;
  const std::string lower = ascii_lower(name);
  if (lower.starts_with("__macosx/")) return false;
  return std::ranges::any_of(kReportExtensions, [&](std::string_view ext) { return lower.ends_with(ext); });
}

}  // namespace

bool archive_unpacks_past(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  // The length test must come first, since the four signature bytes are indexed directly.
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K' || bytes[2] != 3 || bytes[3] != 4) return false;
  auto archive = reports::ZipArchive::open(bytes);
  if (!archive) return false;
  const std::vector<std::string> raw = archive->raw_names();
  if (std::ranges::find(raw, std::string("xl/workbook.xml")) != raw.end()) return false;
  std::vector<std::uint8_t> piece(65'536);
  std::uint64_t unpacked = 0;
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    auto member = archive->open_member(i);
    if (!member) return false;
    if (!is_read(member->name())) continue;
    while (true) {
      auto got = member->read(piece);
      // A read error answers false even when earlier members were already counted.
      if (!got) return false;
      if (*got == 0) break;
      unpacked += *got;
      // The limit itself still passes: with a limit of 100, a total of 100 reads on and 101
      // answers true.
      if (unpacked > limit) return true;
    }
  }
  return false;
}

}  // namespace tallyhand::documents
