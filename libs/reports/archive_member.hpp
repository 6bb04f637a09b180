// The one report of an archive read as it streams, as a text file on disk is: a distributor's
// CSV of hundreds of megabytes zipped into a few megabytes is unpacked again at each pass that
// needs its rows, a piece at a time, never held whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "reports/limits.hpp"
#include "reports/table.hpp"
#include "reports/text_file.hpp"

namespace tallyhand::reports {

// Whether the archive walk passes a member over by its name, without reading it: a folder (a
// name ending with "/" or "\"), a name whose lower case begins with "__macosx/" or ends with
// none of ".csv", ".tsv", ".txt", ".xlsx", ".xls".
bool passed_over_in_archive(std::string_view name);

// The unpacked bytes of one member of an archive held in memory, unpacked again from the start
// at each read, a piece of 1 MiB at a time. The archive's bytes must outlive this.
class ZipMemberBytes final : public ByteSource {
 public:
  // `size` is the member's unpacked size as counted by reading it (never as declared).
  ZipMemberBytes(std::span<const std::uint8_t> archive, std::uint64_t index, std::uint64_t size)
      : archive_(archive), index_(index), size_(size) {}

  std::uint64_t size() const override { return size_; }
  // Fails, the archive reader's words kept, when the member cannot be opened or unpacked again,
  // or unpacks to other than `size` bytes.
  bool read(const Piece& piece) const override;
  std::string failure() const override { return failure_; }

 private:
  std::span<const std::uint8_t> archive_;
  std::uint64_t index_;
  std::uint64_t size_;
  mutable std::string failure_;
};

// An archive's one text table, to be read as it streams.
struct StreamedMember {
  std::string name;       // the member's name, as stored: the table's archive member
  ZipMemberBytes bytes;
  TextForm form;          // as `text_form_of` finds it over the member's bytes
};

// What `read_report_table` would make of `bytes` when that is the table of one text member of a
// ZIP archive: the archive (not an xlsx workbook) opens, every member opens, and one member
// only is not passed over by its name and unpacks to some bytes that read as a text table.
// Then that member, counted on one pass of unpacking it; nothing when the file is to be read
// whole (no such archive, several members read, a member that is a workbook, an archive or no
// text). Fails as the archive walk would on that member: archive_unreadable with the reader's
// words when its data is damaged, archive_too_large carrying one past `limits.archive_bytes`
// when it unpacks past them. Memory: a piece of the member at a time, and 64 KiB of its start.
std::expected<std::optional<StreamedMember>, ReportError> streamed_archive_member(std::span<const std::uint8_t> bytes,
                                                                                  const ReadLimits& limits = {});

}  // namespace tallyhand::reports
