// How much one reading of a report file may unpack and lay out.
//
// Report files arrive by mail and are read without anyone opening them first, so a few
// kilobytes must never be able to claim gigabytes: an archive member that inflates without
// bound, a workbook part that does, a workbook that puts one value in A1 and one in XFD1048576.
// Each limit is far above what a real distributor report reaches, and passing it is refused
// with a reading error rather than read in part.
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
  // Cells that workbook tables may hold in one reading: each worksheet counts the box of its
  // values, empty cells inside included, and each shared string counts one (2^24: a million
  // rows of sixteen columns, or half a million rows of thirty-two).
  std::uint64_t workbook_cells = 16'777'216;
  // Cells that text tables may hold in one reading, a blank line counting as one. A cell costs
  // a byte of text but some fifty bytes once read, so a file of delimiters alone, or an archive
  // member that unpacks to one, would otherwise take tens of gigabytes (2^25: a text report of
  // about 300 MB, more than any distributor sends, needs no more memory than this).
  std::uint64_t text_cells = 33'554'432;
};

// What is left of the limits while one reading goes on. Every archive member and workbook of
// the reading draws on the same budget.
class ReadBudget {
 public:
  explicit ReadBudget(const ReadLimits& limits)
      : limits_(limits),
        inflated_left_(limits.workbook_total_bytes),
        cells_left_(limits.workbook_cells),
        text_cells_left_(limits.text_cells) {}

  const ReadLimits& limits() const { return limits_; }

  std::uint64_t inflated_left() const { return inflated_left_; }
  // Records `bytes` more inflated workbook bytes; the caller has bounded them by inflated_left().
  void take_inflated(std::uint64_t bytes) {
    inflated_left_ = bytes >= inflated_left_ ? 0 : inflated_left_ - bytes;
  }

  std::uint64_t cells_left() const { return cells_left_; }
  void take_cells(std::uint64_t cells) {
    cells_left_ = cells >= cells_left_ ? 0 : cells_left_ - cells;
  }

  std::uint64_t text_cells_left() const { return text_cells_left_; }
  void take_text_cells(std::uint64_t cells) {
    text_cells_left_ = cells >= text_cells_left_ ? 0 : text_cells_left_ - cells;
  }

 private:
  ReadLimits limits_;
  std::uint64_t inflated_left_;
  std::uint64_t cells_left_;
  std::uint64_t text_cells_left_;
};

}  // namespace tallyhand::reports
