// Test helpers: committed fixtures, archives built in memory and tables written as text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zip.h>

#include "reports/table.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::reports::testing {

using Bytes = std::vector<std::uint8_t>;

// A table whose rows are written with ";" between cells.
template <typename Lines>
ReportTable table_of_lines(const Lines& lines) {
  ReportTable table;
  for (const std::string_view line : lines) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    // A row gets one cell more than it has separators: "a;;b;" becomes "a", "", "b", "". An empty
    // line still goes round once and gives a row of one empty cell. There is no quoting, so a cell
    // can't hold a ";" itself.
    while (true) {
      const std::size_t end = line.find(';', start);
      cells.emplace_back(line.substr(start, end == line.npos ? line.npos : end - start));
      if (end == line.npos) break;
      start = end + 1;
    }
    table.rows.push_back(std::move(cells));
  }
  return table;
}
inline ReportTable table_of(std::initializer_list<std::string_view> lines) { return table_of_lines(lines); }
// For rows put together at run time, such as in a loop; the overload above takes rows written out
// in braces.
inline ReportTable table_of(const std::vector<std::string>& lines) { return table_of_lines(lines); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes fixture(std::string_view name) {
  const std::string path =
      tallyhand::test::source_dir() + "/libs/reports/tests/fixtures/" + std::string(name);
  // Binary mode keeps the bytes as committed; text mode could translate line ends on some
  // platforms and damage a workbook.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// make_zip hands libzip a pointer into `data` without copying it, so the members must stay alive
// and unchanged until the archive is closed.
struct Member {
  std::string name;  // ending in "/" makes a folder
  Bytes data;
  zip_flags_t name_encoding = ZIP_FL_ENC_UTF_8;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

// A ZIP archive of `members`, in their order, written by libzip into memory.
inline Bytes make_zip(const std::vector<Member>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close drops the archive's reference to the source. This extra one keeps the written buffer
  // alive for reading back, and the zip_source_free at the end releases it.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const Member& m : members) {
    // A folder has no content or compression method, so `data` and `method` are ignored for it.
    if (!m.name.empty() && m.name.back() == '/') {
      zip_dir_add(archive, m.name.c_str(), m.name_encoding);
      continue;
    }
    // The last argument, 0, leaves ownership of the bytes with the member: libzip reads them but
    // doesn't free them.
    zip_source_t* data = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), data, m.name_encoding);
    if (index < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), m.method, 0);
  }
  // The members are read, compressed and written here, not when they are added, so the buffer
  // holds no archive before this call succeeds.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_source_open(out);
  // The position at the end is the archive's size; the second seek goes back to the start so that
  // the read takes in the whole of it.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  Bytes bytes(static_cast<std::size_t>(size));
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// The parts of a minimal xlsx workbook with one worksheet whose <sheetData> holds `rows`.
inline std::vector<Member> xlsx_members(std::string_view rows, std::string_view sheet = "S") {
  // `rows` and `sheet` are pasted into the XML unescaped, so a caller writes whole row elements
  // and escapes characters such as "&" itself. The id "rId1" must be the same in the first two
  // parts, since it leads from the sheet's name to its worksheet.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return {
      {"xl/workbook.xml",
       bytes_of("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"" + rel + "\"><sheets><sheet name=\"" + std::string(sheet) +
                "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")},
      {"xl/_rels/workbook.xml.rels",
       bytes_of("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
                "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>")},
      {"xl/worksheets/sheet1.xml",
       bytes_of("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<sheetData>" + std::string(rows) + "</sheetData></worksheet>")},
  };
}

inline Bytes make_xlsx(std::string_view rows, std::string_view sheet = "S") {
  return make_zip(xlsx_members(rows, sheet));
}

}  // namespace tallyhand::reports::testing
