// xls workbooks: BIFF8 (Excel 97 to 2003) and BIFF5/7 (Excel 5 and 95) streams inside a
// compound file, read from memory.
//
// Written here rather than taken from FreeXL, whose cell model reads booleans as integers,
// drops error values and formula string results, shifts the first day of the 1904 date system,
// and sizes every sheet's cell grid from the dimensions the file declares.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "reports/limits.hpp"
#include "reports/sheet.hpp"

namespace tallyhand::reports {

// The worksheets of an xls workbook in ascending byte order of their names, hidden ones
// included; chart, macro and module sheets are left out, and so is a worksheet whose records
// cannot be read. Numeric cells with a date or time format arrive as date-times in the
// workbook's date system; whole numbers stored as such arrive as integers; formula cells as
// their stored result. The compound file's workbook stream is looked up as "Workbook", "Book",
// "WORKBOOK" and "BOOK", in that order.
//
// Fails with workbook_unreadable carrying "Workbook is password protected" when the workbook is
// encrypted (a file-password record whose encryption type is not 0; XOR obfuscation is read as
// it is), "Cfb error: Cannot find Workbook stream" for a compound file without a workbook stream
// (which is how a password-protected xlsx file arrives), or another "Cfb error: " message for a
// damaged compound file (one whose sector chains loop included); with too_large when a row
// passes the row limit or the shared strings, the sheets' cells and their tables would pass
// what is left of `budget`'s memory (see SheetBuilder). The tables' memory is taken from
// `budget`.
std::expected<std::vector<SheetBuilder>, ReportError> read_xls(std::span<const std::uint8_t> bytes,
                                                               ReadBudget& budget);

}  // namespace tallyhand::reports
