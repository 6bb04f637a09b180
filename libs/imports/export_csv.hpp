// The files that the statement audit pack and the whole-workspace export both write: the lines of
// an imported report as CSV, the report file as received, the change history of workspace rows as
// CSV, and the small routines for file names and paths they share. Everything is made in memory
// as bytes; the caller decides where the bytes go. Nothing here changes the workspace.
//
// CSV dialect: UTF-8 without a byte-order mark; fields separated by ","; every record, the last
// one too, ends with one "\n"; a field is quoted only when it holds a comma, a double quote, a
// carriage return or a line feed, a double quote inside being doubled; fields are never trimmed.
// The first record is the header and every record has as many fields as the header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lines/lines_blob.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {

// Writes records of the CSV dialect above into a text held in memory.
class CsvWriter {
 public:
  // One record: each field as the dialect writes it, then "\n".
  void record(std::span<const std::string_view> fields);
  void record(std::initializer_list<std::string_view> fields) {
    record(std::span<const std::string_view>(fields.begin(), fields.size()));
  }
  const std::string& text() const noexcept { return text_; }
  // The text written so far; the writer starts again from nothing.
  std::string take() { return std::exchange(text_, std::string()); }

 private:
  std::string text_;
};

// One imported report, ready to export.
struct ReportExport {
  lines::LineList lines;  // the lines blob's lines; empty when its content does not read as lines
  std::string name;       // the "import" group's "name" text, else the report id
  std::optional<std::vector<std::uint8_t>> file;  // the file as received, when a usable blob holds it
  std::string file_name;  // the "import" group's "name" text, else "report"
};

// The report `report_id` to export. Nothing when the row is missing (its deleted flag is not
// looked at), when its "import" group is not an object or its lines blobs are not named as
// `lines::lines_blob_ids` reads them. The lines blobs are read first, in order (lines that do not
// read give a report without lines), then the file's pieces in order when the group names them
// (`file_blob_ids`, imports/report_blobs.hpp); a failure of the row or of any blob read is the
// store's error, unchanged.
std::expected<std::optional<ReportExport>, store::StoreError> report_export_files(store::WorkspaceDb& db,
                                                                                  const store::BlobStore& blobs,
                                                                                  std::string_view report_id);

// What the export needs of one imported report to write it a piece at a time, its lines and
// file never held whole: the "import" group, its lines blobs' ids and the names.
struct ReportExportHead {
  nlohmann::json import;  // the "import" group, an object
  std::string name;       // as ReportExport::name
  std::string file_name;  // as ReportExport::file_name
};

// The report `report_id` as `report_export_files` finds it, without reading a blob: nothing in
// the same cases; the row's store error unchanged.
std::expected<std::optional<ReportExportHead>, store::StoreError> report_export_head(store::WorkspaceDb& db,
                                                                                     std::string_view report_id);

// Row number -> tie text, for the "tied_by" column.
using TieMap = std::map<std::uint32_t, std::string>;

// The report lines CSV of `write_lines_csv` written a piece of lines at a time: the header
// first, then each piece's records, whose text the caller takes (`take`) and writes before the
// next piece.
class LinesCsv {
 public:
  explicit LinesCsv(const TieMap* ties = nullptr);
  void add(std::span<const reports::Line> lines, const std::set<std::uint32_t>* selection = nullptr);
  std::string take() { return csv_.take(); }

 private:
  const TieMap* ties_;
  CsvWriter csv_;
};

// The report lines CSV: row, sale_month, isrc, track, artist, release, store, country,
// territory, channel, usage, quantity, net, currency, and "tied_by" when a tie map is given (a
// row the map lacks is tied by "codes"). With a selection, only the lines whose row number it
// holds are written, in stored order.
std::string write_lines_csv(std::span<const reports::Line> lines, const std::set<std::uint32_t>* selection,
                            const TieMap* ties);

// The change history CSV of the row (table, row id), or of the whole workspace: at, device, actor,
// act, rows; one record per authored operation, newest first; with the number of operations.
struct HistoryCsv {
  std::string text;
  std::size_t operations = 0;
};
std::expected<HistoryCsv, store::StoreError> write_history_csv(store::WorkspaceDb& db,
                                                               const std::optional<store::RowRef>& row);

// The name with each of / \ : * ? " < > | replaced by "-"; every other character is kept.
// NUL bytes become "-" too, since no file system takes them in a name.
std::string clean_file_name(std::string_view name);

// The text after the last point of the name's final component, when it is valid UTF-8 ("gz" for
// a.tar.gz, "" for a name ending in a point); nothing when the component has no point or only a
// leading one. Callers put "bin" in place of nothing.
std::optional<std::string> file_extension(std::string_view name);

// The extension, or "bin".
std::string extension_or_bin(std::string_view name);

// The folder and the name with one "/" between them (none added after a folder ending in "/").
std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace tallyhand::imports
