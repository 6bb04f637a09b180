// The blobs of a report being imported: its file in pieces and its lines in the compact form,
// written while the file is read and never held whole, with what the lines' matches against
// the catalogue count; and their removal when the import ends before a row names them.
//
// The file as received goes into blobs of at most kFileBlobBytes, in order. The report row
// names them as it names its lines' blobs, except that a file of several pieces has no
// "file_blob": a program that knows only the one blob would take the first piece for the file
// and hand it on cut short, where without the member it hands on no file at all.
//   {"file_blob": id}                   a file of one blob
//   {"file_blobs": [id, id, ...]}       a file of several, in the order of its bytes
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "lines/compact_lines.hpp"
#include "lines/line_totals.hpp"
#include "lines/report_lines.hpp"
#include "periods/track_index.hpp"
#include "reports/lines.hpp"
#include "reports/text_file.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// The most bytes one blob of a report's file takes: like its lines, the file goes into pieces
// small enough for the relay to take, so that every computer of the workspace gets it.
inline constexpr std::uint64_t kFileBlobBytes = lines::kLinesBlobBytes;

// The blobs written for one import. Unless the import keeps them, the files it made are
// removed again when it ends (those that local_blob does not record by then: nothing names
// them); a blob whose file was there before, the same bytes stored for something else, is
// never touched.
class ReportBlobs {
 public:
  ReportBlobs(store::WorkspaceDb& db, const store::BlobStore& blobs) : db_(db), blobs_(blobs) {}
  ~ReportBlobs();
  ReportBlobs(const ReportBlobs&) = delete;
  ReportBlobs& operator=(const ReportBlobs&) = delete;

  // Stores `bytes` as a blob of this import and answers its id.
  std::expected<std::string, store::StoreError> put(std::span<const std::uint8_t> bytes);
  // The row that names them is about to be committed: they stay.
  void keep() { kept_ = true; }

  lines::StoredLinesBlobs lines;  // the lines' blobs, in order
  // The lines' totals (lines/line_totals.hpp), one blob when they fit in one and are smaller
  // than the lines' blobs: named in the "import" group as "line_totals_blob".
  std::optional<std::string> totals;
  std::uint64_t totals_bytes = 0;
  lines::StoredLinesBlobs file;   // the file's pieces, in order
  std::string file_hash;          // BLAKE3 of the file's bytes, 64 lower-case hex digits
  std::uint64_t file_bytes = 0;
  // Of the lines: those other than fees that no track takes (0 for a supplementary report),
  // and the distinct ISRCs of unmatched lines that the catalogue does not hold.
  std::size_t unmatched = 0;
  std::size_t new_tracks = 0;
  // Some line's net is past the whole cents every figure stays exact in (base/exact_cents.hpp):
  // the import refuses the report.
  bool net_past_exact_range = false;

 private:
  store::WorkspaceDb& db_;
  const store::BlobStore& blobs_;
  std::vector<std::string> made_;  // the blobs whose files this import wrote
  bool kept_ = false;
};

// The file's pieces of a report row's "import" group, in order: "file_blobs" when present (a
// non-empty array of blob ids), else "file_blob"; nothing when neither names blobs.
std::optional<std::vector<std::string>> file_blob_ids(const nlohmann::json& import_group);

// Names the pieces in the "import" group as described above.
void name_file_blobs(const lines::StoredLinesBlobs& file, nlohmann::json& import_group);

// Why the file or the lines could not be written: the source could not be read (its failure
// says why), or the store failed.
struct BlobWriteFailure {
  std::optional<store::StoreError> store;  // none when the source failed
};

// Writes the bytes of `source` as blobs of at most kFileBlobBytes into `into.file`, with the
// file's hash and size. Memory: one piece.
std::expected<void, BlobWriteFailure> store_file(const reports::ByteSource& source, ReportBlobs& into);

// Takes a report's lines as a reading hands them on and writes them into `into.lines` in the
// compact form, a blob as soon as one is full, counting their matches against the catalogue
// as `import_report_rows` counts them; keeps their first and last sale month, and folds them into
// their totals (lines/line_totals.hpp). Memory: one chunk of lines, one blob, the distinct ISRCs
// the catalogue lacks and at most lines::kMostLineTotals totals.
class LinesIntoBlobs final : public reports::LineReceiver {
 public:
  LinesIntoBlobs(ReportBlobs& into, std::string report_id, std::string distributor, bool supplementary,
                 const periods::TrackIndex& index);

  bool take(std::span<const reports::Line> lines, const reports::TextPool& texts) override;
  // Writes the last blob, then the lines' totals when they fit in one blob (a report whose
  // totals do not fit, or overflow, has none); false when writing failed (`failure`).
  bool finish();

  // Why the writing stopped, once it has.
  const std::optional<lines::StoredLinesError>& failure() const { return failure_; }
  std::optional<base::YearMonthParts> first_month() const { return first_; }
  std::optional<base::YearMonthParts> last_month() const { return last_; }

 private:
  ReportBlobs& into_;
  std::string report_id_;
  std::string distributor_;
  bool supplementary_;
  const periods::TrackIndex& index_;
  lines::CompactLinesWriter writer_;
  lines::LineTotalsFolder totals_;
  std::set<std::string, std::less<>> missing_;  // ISRCs of unmatched lines
  std::optional<base::YearMonthParts> first_;
  std::optional<base::YearMonthParts> last_;
  std::optional<lines::StoredLinesError> failure_;
};

}  // namespace tallyhand::imports
