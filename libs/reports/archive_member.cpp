#include "reports/archive_member.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "reports/unicode.hpp"
#include "reports/zip.hpp"

namespace tallyhand::reports {
namespace {

constexpr std::string_view kWorkbookMember = "xl/workbook.xml";
constexpr std::array<std::string_view, 5> kReportExtensions = {".csv", ".tsv", ".txt", ".xlsx", ".xls"};
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

bool is_zip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
}

// Unpacks member `index` of `archive` a piece at a time into `piece`, at most `limit` bytes:
// the bytes handed on, or the reader's words.
std::expected<std::uint64_t, std::string> unpack(std::span<const std::uint8_t> archive, std::uint64_t index,
                                                 std::uint64_t limit, const ByteSource::Piece& piece) {
  auto opened = ZipArchive::open(archive);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto member = opened->open_member(index);
  if (!member) return std::unexpected(std::move(member.error()));
  std::vector<std::uint8_t> buffer(kPieceBytes);
  std::uint64_t count = 0;
  while (count < limit) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - count));
    auto got = member->read(std::span(buffer.data(), wanted));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    count += *got;
    if (!piece(std::span<const std::uint8_t>(buffer.data(), *got))) break;
  }
  return count;
}

}  // namespace

bool passed_over_in_archive(std::string_view name) {
  if (name.ends_with('/') || name.ends_with('\\')) return true;  // a folder
  const std::string lower = lower_case(name);
  if (lower.starts_with("__macosx/")) return true;  // macOS resource forks
  return std::ranges::none_of(kReportExtensions, [&](std::string_view ext) { return lower.ends_with(ext); });
}

bool ZipMemberBytes::read(const Piece& piece) const {
  failure_.clear();
  bool stopped = false;
  auto unpacked = unpack(archive_, index_, size_ + 1, [&](std::span<const std::uint8_t> bytes) {
    stopped = !piece(bytes);
    return !stopped;
  });
  if (!unpacked) {
    failure_ = "the archive could not be opened: " + unpacked.error();
    return false;
  }
  if (!stopped && *unpacked != size_) {
    failure_ = "the archive's member changed while it was read";
    return false;
  }
  return true;
}

std::expected<std::optional<StreamedMember>, ReportError> streamed_archive_member(std::span<const std::uint8_t> bytes,
                                                                                  const ReadLimits& limits) {
  if (!is_zip(bytes)) return std::nullopt;
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::nullopt;
  const std::vector<std::string> raw = archive->raw_names();
  if (std::ranges::find(raw, kWorkbookMember) != raw.end()) return std::nullopt;
  std::optional<std::uint64_t> read_member;
  std::string name;
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    auto member = archive->open_member(i);
    if (!member) return std::nullopt;  // the walk answers it, in its order
    if (passed_over_in_archive(member->name())) continue;
    if (read_member) return std::nullopt;  // several tables may come
    read_member = i;
    name = member->name();
  }
  if (!read_member) return std::nullopt;
  // One pass counts the member and checks its data (its CRC at its end), as the walk's reading
  // of it would, without holding it.
  auto counted = unpack(bytes, *read_member, limits.archive_bytes + 1, [](std::span<const std::uint8_t>) { return true; });
  if (!counted) return std::unexpected(ReportError::archive_unreadable(counted.error()));
  if (*counted > limits.archive_bytes) return std::unexpected(ReportError::archive_too_large(*counted));
  if (*counted == 0) return std::nullopt;
  ZipMemberBytes member(bytes, *read_member, *counted);
  auto form = text_form_of(member);
  if (!form || !*form) return std::nullopt;  // a workbook, an archive or no text: read whole
  return std::optional<StreamedMember>(StreamedMember{std::move(name), member, **form});
}

}  // namespace tallyhand::reports
