#include "reports/table.hpp"

#include <utility>

#include <fmt/format.h>

namespace tallyhand::reports {

ReportError ReportError::empty_file() { return ReportError(Kind::EmptyFile); }

ReportError ReportError::archive_unreadable(std::string message) {
  ReportError e(Kind::ArchiveUnreadable);
  e.text_ = std::move(message);
  return e;
}

ReportError ReportError::workbook_unreadable(std::string message) {
  ReportError e(Kind::WorkbookUnreadable);
  e.text_ = std::move(message);
  return e;
}

ReportError ReportError::text_unreadable(std::string position) {
  ReportError e(Kind::TextUnreadable);
  e.text_ = std::move(position);
  return e;
}

ReportError ReportError::no_table() { return ReportError(Kind::NoTable); }

ReportError ReportError::archive_too_large(std::uint64_t unpacked_bytes) {
  ReportError e(Kind::ArchiveTooLarge);
  e.unpacked_bytes_ = unpacked_bytes;
  return e;
}

ReportError ReportError::template_invalid(std::string reason) {
  ReportError e(Kind::TemplateInvalid);
  e.text_ = std::move(reason);
  return e;
}

ReportError ReportError::no_header_row() { return ReportError(Kind::NoHeaderRow); }

ReportError ReportError::unreadable_cells(std::vector<UnreadableCell> cells) {
  ReportError e(Kind::UnreadableCells);
  e.cells_ = std::move(cells);
  return e;
}

ReportError ReportError::answer_needed(std::string field) {
  ReportError e(Kind::AnswerNeeded);
  e.text_ = std::move(field);
  return e;
}

ReportError ReportError::unproven_totals(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::UnprovenTotals);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::track_totals(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::TrackTotals);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::tracks_after_total(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::TracksAfterTotal);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::bad_currency(std::string value) {
  ReportError e(Kind::BadCurrency);
  e.text_ = std::move(value);
  return e;
}

std::string ReportError::message() const {
  switch (kind_) {
    case Kind::EmptyFile:
      return "the file is empty";
    case Kind::ArchiveUnreadable:
      return fmt::format("the archive could not be opened: {}", text_);
    case Kind::WorkbookUnreadable:
      return fmt::format("the spreadsheet could not be opened: {}", text_);
    case Kind::TextUnreadable:
      return fmt::format("the text could not be parsed as a table: {}", text_);
    case Kind::NoTable:
      return "the archive holds no table we can read";
    case Kind::ArchiveTooLarge:
      return fmt::format("the archive is too large to open safely ({} bytes once unpacked)",
                         unpacked_bytes_);
    case Kind::TemplateInvalid:
      return fmt::format("the template is not valid: {}", text_);
    case Kind::NoHeaderRow:
      return "no header row holds the columns the template requires";
    case Kind::UnreadableCells:
      return fmt::format("{} cell(s) cannot be read", cells_.size());
    case Kind::AnswerNeeded:
      return fmt::format("the template needs an answer before it can run: {}", text_);
    case Kind::UnprovenTotals:
      return fmt::format("{} row(s) read as totals and nothing proves they are not sales",
                         rows_.size());
    case Kind::TrackTotals:
      return fmt::format("{} row(s) name a track and read as totals", rows_.size());
    case Kind::TracksAfterTotal:
      return fmt::format("{} row(s) name a track after the file's total", rows_.size());
    case Kind::BadCurrency:
      return text_;
  }
  return {};
}

}  // namespace tallyhand::reports
