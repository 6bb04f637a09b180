// Report file reading: the bytes of one file, held whole in memory, into tables of cell texts.
//
// The kind of file is found from its first bytes, never from its name: a ZIP file holding
// "xl/workbook.xml" is an xlsx workbook, another ZIP file an archive of report files, a
// compound file an xls workbook, a file whose first bytes show a kind that holds no table (a PDF,
// an image, a compressed stream, a program, an Excel lock file: `foreign_file_kind`) no table,
// anything else a delimited text table in UTF-8 (with or without byte-order mark), UTF-16 with
// byte-order mark or a detected legacy encoding, unless no encoding makes text of it. Inside an
// archive, member names decide which members are read at all.
//
// A reading is a pure function of its inputs: no file system, no shared state. It gives all
// its tables or one error, never some tables and an error.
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

// The tables of one file, in reading order; an empty list for empty bytes or a file that gives
// no table. `archive_member` is copied into every table (callers outside the archive walk pass
// none); `archives_allowed` false makes a ZIP file that is not an xlsx workbook give no table
// (the archive walk passes false: archives are never opened inside archives).
//
// Archive walk: members in central-directory order; each is opened first (an encrypted member
// fails the whole reading, even one that would be passed over), then passed over when its name
// ends with "/" or "\", its lower-case name begins with "__macosx/" or ends with none of
// ".csv", ".tsv", ".txt", ".xlsx", ".xls"; otherwise its bytes are read, at most one past what
// is left of `limits.archive_bytes`, and read again by kind with the member's name.
//
// Errors: archive_unreadable (with the ZIP reader's message), workbook_unreadable (with the
// spreadsheet reader's), text_unreadable, archive_too_large (with the bytes counted, one past the
// limit), not_a_table (with what the file looks like, or "binary data" for bytes that read as
// text in no encoding; checked before any table is made, and an archive member of that kind
// gives no table).
std::expected<std::vector<ReportTable>, ReportError> read_report_table(
    std::span<const std::uint8_t> bytes, std::optional<std::string> archive_member = std::nullopt,
    bool archives_allowed = true, const ReadLimits& limits = {});

// The entry for files that arrive on their own (the document intake, the operation
// dispatcher): empty bytes give empty_file, a file that gives no table of any kind no_table, and
// every other outcome is read_report_table's with no archive member and archives allowed. The
// document intake reads a file that gives any error here (not_a_table included) as a document.
std::expected<std::vector<ReportTable>, ReportError> open_table_file(
    std::span<const std::uint8_t> bytes, const ReadLimits& limits = {});

}  // namespace tallyhand::reports
