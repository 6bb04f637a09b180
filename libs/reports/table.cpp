#include "reports/table.hpp"

#include <utility>

#include <fmt/format.h>

namespace tallyhand::reports {

ReportError ReportError::empty_file() { return ReportError(Kind::empty_file); }

ReportError ReportError::archive_unreadable(std::string message) {
  ReportError e(Kind::archive_unreadable);
  e.text_ = std::move(message);
  return e;
}

ReportError ReportError::workbook_unreadable(std::string message) {
  ReportError e(Kind::workbook_unreadable);
  e.text_ = std::move(message);
  return e;
}

ReportError ReportError::text_unreadable(std::string position) {
  ReportError e(Kind::text_unreadable);
  e.text_ = std::move(position);
  return e;
}

ReportError ReportError::no_table() { return ReportError(Kind::no_table); }

ReportError ReportError::archive_too_large(std::uint64_t unpacked_bytes) {
  ReportError e(Kind::archive_too_large);
  e.unpacked_bytes_ = unpacked_bytes;
  return e;
}

ReportError ReportError::template_invalid(std::string reason) {
  ReportError e(Kind::template_invalid);
  e.text_ = std::move(reason);
  return e;
}

ReportError ReportError::no_header_row() { return ReportError(Kind::no_header_row); }

ReportError ReportError::unreadable_cells(std::vector<UnreadableCell> cells) {
  ReportError e(Kind::unreadable_cells);
  e.cells_ = std::move(cells);
  return e;
}

ReportError ReportError::answer_needed(std::string field) {
  ReportError e(Kind::answer_needed);
  e.text_ = std::move(field);
  return e;
}

ReportError ReportError::unproven_totals(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::unproven_totals);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::track_totals(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::track_totals);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::tracks_after_total(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::tracks_after_total);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::bad_currency(std::string value) {
  ReportError e(Kind::bad_currency);
  e.text_ = std::move(value);
  return e;
}

std::string ReportError::message() const {
  switch (kind_) {
    case Kind::empty_file:
      return "the file is empty";
    case Kind::archive_unreadable:
      return fmt::format("the archive could not be opened: {}", text_);
    case Kind::workbook_unreadable:
      return fmt::format("the spreadsheet could not be opened: {}", text_);
    case Kind::text_unreadable:
      return fmt::format("the text could not be parsed as a table: {}", text_);
    case Kind::no_table:
      return "the archive holds no table we can read";
    case Kind::archive_too_large:
      return fmt::format("the archive is too large to open safely ({} bytes once unpacked)",
                         unpacked_bytes_);
    case Kind::template_invalid:
      return fmt::format("the template is not valid: {}", text_);
    case Kind::no_header_row:
      return "no header row holds the columns the template requires";
    case Kind::unreadable_cells:
      return fmt::format("{} cell(s) cannot be read", cells_.size());
    case Kind::answer_needed:
      return fmt::format("the template needs an answer before it can run: {}", text_);
    case Kind::unproven_totals:
      return fmt::format("{} row(s) read as totals and nothing proves they are not sales",
                         rows_.size());
    case Kind::track_totals:
      return fmt::format("{} row(s) name a track and read as totals", rows_.size());
    case Kind::tracks_after_total:
      return fmt::format("{} row(s) name a track after the file's total", rows_.size());
    case Kind::bad_currency:
      return text_;
  }
  return {};
}

}  // namespace tallyhand::reports
