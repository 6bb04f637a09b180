#include "reports/file.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "reports/archive_member.hpp"
#include "reports/charset.hpp"
#include "reports/delimited.hpp"
#include "reports/file_kind.hpp"
#include "reports/text_file.hpp"
#include "reports/unicode.hpp"
#include "reports/workbook.hpp"
#include "reports/zip.hpp"

namespace tallyhand::reports {
namespace {

using Tables = std::vector<ReportTable>;
using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kWorkbookMember = "xl/workbook.xml";

bool begins_with(Bytes bytes, std::array<std::uint8_t, 4> magic) {
  return bytes.size() >= 4 && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Member names are compared byte for byte, letter case included.
bool has_member(const ZipArchive& archive, std::string_view name) {
  const std::vector<std::string> names = archive.raw_names();
  return std::ranges::find(names, name) != names.end();
}

std::expected<Tables, ReportError> read_file(Bytes bytes, std::optional<std::string> member,
                                             bool archives_allowed, ReadBudget& budget);

std::expected<Tables, ReportError> walk_archive(const ZipArchive& archive, ReadBudget& budget) {
  const std::uint64_t limit = budget.limits().archive_bytes;
  Tables tables;
  std::uint64_t unpacked = 0;
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    auto member = archive.open_member(i);
    if (!member) return std::unexpected(ReportError::archive_unreadable(member.error()));
    if (passed_over_in_archive(member->name())) continue;
    auto bytes = member->read_up_to(limit + 1 - unpacked);
    if (!bytes) return std::unexpected(ReportError::archive_unreadable(bytes.error()));
    unpacked += bytes->size();
    if (unpacked > limit) return std::unexpected(ReportError::archive_too_large(unpacked));
    if (bytes->empty()) continue;
    auto read = read_file(*bytes, member->name(), false, budget);
    if (!read) return std::unexpected(std::move(read.error()));
    std::ranges::move(*read, std::back_inserter(tables));
  }
  return tables;
}

bool has_byte_order_mark(Bytes bytes) {
  return bytes.size() >= 2 && (bytes[0] == 0xEF || bytes[0] == 0xFF || bytes[0] == 0xFE);
}

// Whether the file's first bytes read as text in some encoding. Judged on them alone, before
// anything detects or decodes the whole file, so that megabytes of binary data are refused at
// the cost of a few kilobytes (the judgement itself looks no further).
bool begins_as_text(Bytes bytes) {
  const Bytes sample = bytes.first(std::min(bytes.size(), kTextJudgedBytes));
  return first_bytes_read_as_text(sample, !has_byte_order_mark(sample) && is_valid_utf8(bytes));
}

std::expected<Tables, ReportError> read_text(Bytes bytes, std::optional<std::string> member, bool archives_allowed,
                                             ReadBudget& budget) {
  // Bytes that no encoding makes text of are no table; inside an archive they give none.
  if (!begins_as_text(bytes)) {
    if (!archives_allowed) return Tables{};
    return std::unexpected(ReportError::not_a_table("binary data"));
  }
  // Valid UTF-8 without a byte-order mark, the usual case, is read in place.
  std::string decoded;
  std::string_view text;
  if (has_byte_order_mark(bytes)) {
    decoded = decode_report_text(bytes);
    text = decoded;
  } else if (is_valid_utf8(bytes)) {
    text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    decoded = decode(detect_encoding(bytes), bytes);
    text = decoded;
  }
  const TextTableLimits limits{budget.limits().row_cells, budget.table_bytes_left(), budget.limits().table_bytes,
                               budget.limits().row_bytes};
  auto table = read_text_table(text, std::move(member), limits);
  if (!table) return std::unexpected(std::move(table.error()));
  Tables tables;
  if (*table) {
    budget.take_table_bytes((*table)->rows.memory_bytes());
    tables.push_back(std::move(**table));
  }
  return tables;
}

std::expected<Tables, ReportError> read_file(Bytes bytes, std::optional<std::string> member,
                                             bool archives_allowed, ReadBudget& budget) {
  if (bytes.empty()) return Tables{};
  if (begins_with(bytes, {0x50, 0x4B, 0x03, 0x04})) {
    auto archive = ZipArchive::open(bytes);
    if (archive && has_member(*archive, kWorkbookMember)) {
      return workbook_tables(bytes, WorkbookKind::xlsx, std::move(member), budget);
    }
    if (!archives_allowed) return Tables{};
    if (!archive) return std::unexpected(ReportError::archive_unreadable(archive.error()));
    return walk_archive(*archive, budget);
  }
  if (begins_with(bytes, {0xD0, 0xCF, 0x11, 0xE0})) {
    return workbook_tables(bytes, WorkbookKind::xls, std::move(member), budget);
  }
  if (const auto kind = foreign_file_kind(bytes)) {
    if (!archives_allowed) return Tables{};
    return std::unexpected(ReportError::not_a_table(std::string(*kind)));
  }
  return read_text(bytes, std::move(member), archives_allowed, budget);
}

}  // namespace

std::expected<std::vector<ReportTable>, ReportError> read_report_table(
    std::span<const std::uint8_t> bytes, std::optional<std::string> archive_member,
    bool archives_allowed, const ReadLimits& limits) {
  ReadBudget budget(limits);
  return read_file(bytes, std::move(archive_member), archives_allowed, budget);
}

std::expected<std::vector<ReportTable>, ReportError> open_table_file(
    std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
  if (bytes.empty()) return std::unexpected(ReportError::empty_file());
  auto tables = read_report_table(bytes, std::nullopt, true, limits);
  if (tables && tables->empty()) return std::unexpected(ReportError::no_table());
  return tables;
}

}  // namespace tallyhand::reports
