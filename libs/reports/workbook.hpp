// Workbooks: every worksheet of an xlsx or xls workbook that holds a value becomes one table,
// each cell's text at the row and column where it stands in the sheet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reports/limits.hpp"
#include "reports/table.hpp"

namespace tallyhand::reports {

enum class WorkbookKind { xlsx, xls };

// The tables of one workbook, one per worksheet that holds a value, in the reader's sheet order
// (xlsx: the workbook's own order; xls: ascending byte order of the names). Each table starts
// with as many empty rows as the sheet's first used row, then holds every row of the used box
// with (last used column + 1) texts, empty texts included; `sheet` is the worksheet's name and
// `archive_member` is copied in. An xlsx sheet's hidden rows, AutoFilter and totals of the
// visible rows come with its table (`hidden_rows`, `auto_filter`, `visible_total_rows`); an xls
// sheet's are not read. A workbook whose sheets are all empty gives no table.
//
// Fails with workbook_unreadable carrying the reader's message: a workbook that cannot be
// opened, a password-protected one ("Workbook is password protected" for xls; an encrypted
// xlsx is a compound file and fails on the xls road with "Cfb error: Cannot find Workbook
// stream"), or one that passes the reading's limits. Inflated bytes and cells are drawn from
// `budget`, which the other workbooks of the same reading share.
std::expected<std::vector<ReportTable>, ReportError> workbook_tables(
    std::span<const std::uint8_t> bytes, WorkbookKind kind,
    std::optional<std::string> archive_member, ReadBudget& budget);

// The same with a budget of its own under the default limits.
std::expected<std::vector<ReportTable>, ReportError> workbook_tables(
    std::span<const std::uint8_t> bytes, WorkbookKind kind,
    std::optional<std::string> archive_member);

}  // namespace tallyhand::reports
