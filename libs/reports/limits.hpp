// How much one reading of a report file may unpack and hold.
//
// Report files arrive by mail and are read without anyone opening them first, so a few
// kilobytes must never be able to claim gigabytes: an archive member that inflates without
// bound, a workbook part that does, a workbook that puts one value in A1 and one in XFD1048576,
// a text of delimiters alone. The limits are budgets of what a reading costs (bytes unpacked,
// bytes of memory the tables take, cells in one row), far above what a report of ordinary
// shape reaches: a 500 MB text report of 20 columns takes about 800 MB as tables. Passing one
// is refused as a size limit (too_large or archive_too_large), never read in part.
#pragma once

#include <cstdint>

namespace tallyhand::reports {

struct ReadLimits {
  // Unpacked bytes read from the accepted members of one archive, counted on the bytes actually
  // produced (512 MiB).
  std::uint64_t archive_bytes = 536'870'912;
  // Inflated bytes of one part of an xlsx workbook: a worksheet, the shared strings, the
  // styles (1 GiB; a full Excel sheet of a million rows by twenty columns is about that).
  std::uint64_t workbook_part_bytes = 1'073'741'824;
  // Inflated bytes of all xlsx parts read in one reading, archive members included (2 GiB).
  std::uint64_t workbook_total_bytes = 2'147'483'648;
  // Memory the tables of one reading may take together (2 GiB): each table its texts and four
  // bytes per cell and per row (TableRows::memory_bytes); while a workbook is read, also what
  // its reader holds (each shared string and each cell found, sixteen bytes with its text).
  // A sheet's box is counted before its table is laid out, so a huge box is refused before
  // anything is allocated for it.
  std::uint64_t table_bytes = 2'147'483'648;
  // Cells of one row of a table (16,384: the widest sheet a spreadsheet program makes). A text
  // of delimiters alone is refused as soon as its first record passes it.
  std::uint64_t row_cells = 16'384;
  // Bytes of one row of a table (64 MiB): the text of one record of a text table, line ends
  // before it included, whether it is read whole or as it streams, and the texts of one row of a
  // worksheet. No report of ordinary shape comes near it; a row past it is refused where it
  // passes it, never read whole.
  std::uint64_t row_bytes = 67'108'864;
};

// What is left of the limits while one reading goes on. Every archive member and workbook of
// the reading draws on the same budget.
class ReadBudget {
 public:
  explicit ReadBudget(const ReadLimits& limits)
      : limits_(limits), inflated_left_(limits.workbook_total_bytes), table_bytes_left_(limits.table_bytes) {}

  const ReadLimits& limits() const { return limits_; }

  std::uint64_t inflated_left() const { return inflated_left_; }
  // Records `bytes` more inflated workbook bytes; the caller has bounded them by inflated_left().
  void take_inflated(std::uint64_t bytes) { inflated_left_ = bytes >= inflated_left_ ? 0 : inflated_left_ - bytes; }

  std::uint64_t table_bytes_left() const { return table_bytes_left_; }
  // Whether nothing has been taken yet: a refusal then names the limit alone, else the limit
  // that the file's tables pass together.
  bool table_bytes_untouched() const { return table_bytes_left_ == limits_.table_bytes; }
  void take_table_bytes(std::uint64_t bytes) {
    table_bytes_left_ = bytes >= table_bytes_left_ ? 0 : table_bytes_left_ - bytes;
  }

 private:
  ReadLimits limits_;
  std::uint64_t inflated_left_;
  std::uint64_t table_bytes_left_;
};

}  // namespace tallyhand::reports
