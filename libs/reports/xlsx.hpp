// xlsx workbooks (Office Open XML SpreadsheetML) read from memory through libzip and pugixml.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "reports/limits.hpp"
#include "reports/sheet.hpp"

namespace tallyhand::reports {

// The worksheets of an xlsx workbook in the order of the workbook part's sheet list, hidden and
// very hidden ones included; chart sheets are left out, and so is a worksheet whose part is
// missing or damaged. Shared strings join their rich-text runs and leave phonetic runs out;
// inline strings, formula results, booleans, errors and ISO dates arrive as such; numeric
// cells whose style has a date or time format arrive as date-times in the workbook's date
// system (1904 when the workbook says so). Each sheet also says which of its rows are hidden,
// whether it holds an AutoFilter, and which rows hold a SUBTOTAL or AGGREGATE formula (a total
// of the visible rows only).
//
// Fails with workbook_unreadable carrying the reader's message when the archive, the workbook
// part or its relationships cannot be read, or a part unpacks past `budget`'s part limit or the
// reading's total; with too_large when a row passes the row limit or the shared strings, the
// sheets' cells and their tables would pass what is left of `budget`'s memory (see
// SheetBuilder). Inflated bytes and the tables' memory are taken from `budget`.
std::expected<std::vector<SheetBuilder>, ReportError> read_xlsx(std::span<const std::uint8_t> bytes,
                                                                ReadBudget& budget);

}  // namespace tallyhand::reports
