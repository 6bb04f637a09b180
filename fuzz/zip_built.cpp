// Archives that get past the ZIP layer: the input is cut into members (names and contents),
// written by libzip with correct CRCs, and read as a report file. With member names such as
// "xl/workbook.xml" the input reaches the xlsx parts; with "a.csv" or "b.xls" the archive walk
// and the readers inside it. An archive whose one table is a text member, read as it streams
// (`streamed_archive_member`), gives the rows of the whole reading, or its refusal.
#include <string>
#include <vector>

#include <zip.h>

#include "report_support.hpp"
#include "reports/archive_member.hpp"
#include "reports/file.hpp"

using namespace tallyhand;

namespace {

struct Member {
  std::string name;
  std::string_view data;
  bool stored = false;
};

// Members separated by the line "\n--\n"; in each, the name ends at the first line feed. A
// name starting with "=" is stored without compression.
std::vector<Member> cut(std::string_view input) {
  std::vector<Member> members;
  while (!input.empty() && members.size() < 16) {
    const std::size_t end = input.find("\n--\n");
    const std::string_view piece = input.substr(0, end);
    input = end == input.npos ? std::string_view() : input.substr(end + 4);
    const std::size_t line = piece.find('\n');
    Member member;
    member.name = std::string(piece.substr(0, line));
    member.data = line == piece.npos ? std::string_view() : piece.substr(line + 1);
    if (!member.name.empty() && member.name.front() == '=') {
      member.stored = true;
      member.name.erase(0, 1);
    }
    if (member.name.empty()) member.name = "a.csv";
    members.push_back(std::move(member));
  }
  return members;
}

std::vector<std::uint8_t> zip_of(const std::vector<Member>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  FUZZ_CHECK(out != nullptr);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  FUZZ_CHECK(archive != nullptr);
  for (const Member& m : members) {
    zip_source_t* data = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(data);  // a name libzip refuses, such as one given twice
      continue;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  std::vector<std::uint8_t> bytes;
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(out) == 0) {
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(size));
    if (zip_source_read(out, bytes.data(), bytes.size()) != size) bytes.clear();
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

// The member read as it streams, when there is one, gives the whole reading's one table row for
// row under its name; a refusal of that member is the whole reading's.
void check_streamed_member(const std::vector<std::uint8_t>& archive, const reports::ReadLimits& limits,
                           const std::expected<std::vector<reports::ReportTable>, reports::ReportError>& tables) {
  const auto member = reports::streamed_archive_member(archive, limits);
  if (!member) {
    FUZZ_CHECK(!tables && tables.error() == member.error());
    return;
  }
  if (!*member) return;
  reports::TextFileRows rows((*member)->bytes, (*member)->form, reports::streamed_table_limits(limits));
  FUZZ_CHECK(rows.choose_delimiter().has_value());
  std::vector<std::vector<std::string>> streamed;
  const auto read = rows.each_row([&](std::size_t, reports::TableRow row) {
    streamed.push_back(std::vector<std::string>(row));
    return true;
  });
  if (!tables) {
    // The reading held whole may pass its memory limit where the streamed one holds no table.
    if (read && tables.error().kind() != reports::ReportError::Kind::too_large) FUZZ_CHECK(false);
    return;
  }
  FUZZ_CHECK(read && *read);
  if (tables->empty()) {
    FUZZ_CHECK(streamed.empty());
    return;
  }
  FUZZ_CHECK(tables->size() == 1 && tables->front().archive_member == (*member)->name);
  FUZZ_CHECK(streamed == std::vector<std::vector<std::string>>(tables->front().rows));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::vector<std::uint8_t> archive = zip_of(cut(fuzz::as_text(fuzz::Bytes(data, size))));
  if (archive.empty()) return 0;
  const reports::ReadLimits& limits = fuzz::report_limits();
  const auto tables = reports::read_report_table(archive, std::nullopt, true, limits);
  check_streamed_member(archive, limits, tables);
  if (!tables) {
    FUZZ_CHECK(!tables.error().message().empty());
    return 0;
  }
  // Inside an archive no archive is opened: the same bytes read as a member give no archive
  // member's tables.
  const auto inner = reports::read_report_table(archive, std::string("inner.zip"), false, limits);
  FUZZ_CHECK(inner.has_value() || !tables->empty());
  for (const reports::ReportTable& table : *tables) FUZZ_CHECK(table.rows.size() > 0 || table.sheet.has_value());
  return 0;
}
