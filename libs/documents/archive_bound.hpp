// Whether a ZIP archive of report files unpacks past a bound, found before the report reader
// walks it: the walk holds each member it reads whole while it reads it, so a member that
// inflates to hundreds of megabytes (a ZIP bomb) would be held up to the archive limit before it
// is refused. Here the members the walk would read (reports/file.hpp: not a folder, not under
// "__macosx/", a report extension) are inflated a piece at a time and counted, one after the
// other, nothing kept, until the running count passes the bound.
#pragma once

#include <cstdint>
#include <span>

namespace tallyhand::documents {

// True when the members the report reader's archive walk reads unpack, together, past `limit`
// bytes. False for anything else: no ZIP file, an xlsx workbook ("xl/workbook.xml" inside) or an
// archive that does not open or read (the report reader gives those their own outcome).
bool archive_unpacks_past(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace tallyhand::documents
