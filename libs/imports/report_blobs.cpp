/*
 * Turns the bytes and lines of an incoming report into stored blobs and keeps the figures the
 * import needs. One path cuts the file into pieces while hashing it; the other takes chunks of
 * lines, packs and matches them, and must be closed with finish() to write the last blob and the
 * totals. Both store through ReportBlobs, which remembers the files it created and removes them on
 * destruction unless keep() was called first.
 */
#include "imports/report_blobs.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "base/exact_cents.hpp"
#include "lines/matching.hpp"

namespace tallyhand::imports {

// Removal works through the held references, so the database and blob store must outlive this
// object.
ReportBlobs::~ReportBlobs() {
  if (kept_) return;
  // A failure here leaves a file that nothing names: harmless, and nothing more can be done.
  for (const std::string& id : made_) (void)store::remove_unrecorded_blob(db_, blobs_, id);
}

std::expected<std::string, store::StoreError> ReportBlobs::put(std::span<const std::uint8_t> bytes) {
  bool written = false;
  auto id = store::put_blob(blobs_, bytes, written);
  if (id && written) made_.push_back(*id);
  return id;
}

// The answer is all or nothing: one bad id voids the list, since leaving out a piece would give a
// shortened file. A malformed "file_blobs" does not fall back to "file_blob".
std::optional<std::vector<std::string>> file_blob_ids(const nlohmann::json& import_group) {
  if (!import_group.is_object()) return std::nullopt;
  if (const auto all = import_group.find("file_blobs"); all != import_group.end()) {
    if (!all->is_array() || all->empty()) return std::nullopt;
    std::vector<std::string> ids;
    for (const nlohmann::json& member : *all) {
      auto id = member.is_string() ? store::parse_blob_id(member.get_ref<const std::string&>()) : std::nullopt;
      if (!id) return std::nullopt;
      ids.push_back(std::move(*id));
    }
    return ids;
  }
  const auto one = import_group.find("file_blob");
  if (one == import_group.end() || !one->is_string()) return std::nullopt;
  auto id = store::parse_blob_id(one->get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return std::vector<std::string>{std::move(*id)};
}

// An empty list would be written as an empty array, which file_blob_ids reads as nothing;
// store_file leaves at least one piece when it succeeds.
void name_file_blobs(const lines::StoredLinesBlobs& file, nlohmann::json& import_group) {
  if (file.ids.size() == 1) {
    import_group["file_blob"] = file.ids.front();
  } else {
    import_group["file_blobs"] = file.ids;
  }
}

// Pieces are appended to `into.file`, and the test for an empty file looks at its ids, so it has
// to start empty.
std::expected<void, BlobWriteFailure> store_file(const reports::ByteSource& source, ReportBlobs& into) {
  base::Blake3Hasher hash;
  std::vector<std::uint8_t> piece;
  piece.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kFileBlobBytes)));
  std::optional<store::StoreError> failure;
  const auto put = [&]() {
    auto id = into.put(piece);
    if (!id) {
      failure = std::move(id.error());
      return false;
    }
    into.file.ids.push_back(std::move(*id));
    into.file.sizes.push_back(piece.size());
    piece.clear();
    return true;
  };
  std::uint64_t bytes = 0;
  const bool read = source.read([&](std::span<const std::uint8_t> next) {
    hash.update(next);
    bytes += next.size();
    // A full piece is stored at once, so there is room at the start of each round. With a limit of
    // 10, 7 bytes held and 15 arriving, it takes 3 and stores, takes 10 and stores, then holds 2.
    while (!next.empty()) {
      const std::size_t room = static_cast<std::size_t>(kFileBlobBytes) - piece.size();
      const std::size_t taken = std::min(room, next.size());
      piece.insert(piece.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(taken));
      next = next.subspan(taken);
      if (piece.size() == kFileBlobBytes && !put()) return false;
    }
    return true;
  });
  // Checked before `read`, because a failed put also stops the reading and would otherwise be
  // reported as a source failure.
  if (failure) return std::unexpected(BlobWriteFailure{std::move(failure)});
  if (!read) return std::unexpected(BlobWriteFailure{});
  // The last piece, and the one empty piece of an empty file.
  if ((!piece.empty() || into.file.ids.empty()) && !put()) return std::unexpected(BlobWriteFailure{std::move(failure)});
  const base::Blake3Digest digest = hash.finalize();
  into.file_hash = base::hex_encode(digest);
  into.file_bytes = bytes;
  return {};
}

LinesIntoBlobs::LinesIntoBlobs(ReportBlobs& into, std::string report_id, std::string distributor, bool supplementary,
                               const periods::TrackIndex& index)
    : into_(into),
      report_id_(std::move(report_id)),
      distributor_(std::move(distributor)),
      supplementary_(supplementary),
      index_(index),
      writer_(lines::kLinesBlobBytes, [this](std::vector<std::uint8_t>&& blob) {
        // The callback holds `this`, so the object has to stay where it was constructed while the
        // writer is in use.
        auto id = into_.put(blob);
        if (!id) {
          failure_ = lines::StoredLinesError::from_store(std::move(id.error()));
          return false;
        }
        into_.lines.ids.push_back(std::move(*id));
        into_.lines.sizes.push_back(blob.size());
        return true;
      }),
      totals_(lines::kMostLineTotals) {}

bool LinesIntoBlobs::take(std::span<const reports::Line> lines, const reports::TextPool&) {
  if (failure_) return false;
  for (const reports::Line& line : lines) {
    auto added = writer_.add(line);
    if (!added) {
      failure_ = lines::StoredLinesError::unwritable(std::move(added.error()));
      return false;
    }
    // No failure is set here: the blob callback records its own before it answers false.
    if (!*added) return false;
    totals_.add(line);
    // The flag does not stop the reading; import_report_rows refuses the report on it before
    // registering a blob.
    if (!base::exact_cents(line.net)) into_.net_past_exact_range = true;
    first_ = first_ ? std::min(*first_, line.sale_month) : line.sale_month;
    last_ = last_ ? std::max(*last_, line.sale_month) : line.sale_month;
  }
  const lines::MatchedLines matched = lines::match_report_lines(report_id_, distributor_, lines, index_);
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const lines::LineMatch::Kind kind = matched.matches()[i].kind;
    const reports::Line& line = matched.lines()[i];
    // An unmatched album counts as unresolved, but its ISRC is not collected below. Supplementary
    // reports do collect ISRCs, so they can have new tracks with an unmatched count of 0.
    const bool unresolved = kind == lines::LineMatch::Kind::unmatched || kind == lines::LineMatch::Kind::unmatched_album;
    if (!supplementary_ && unresolved && line.kind != reports::LineKind::fee) ++into_.unmatched;
    if (kind == lines::LineMatch::Kind::unmatched && line.isrc && !missing_.contains(line.isrc->view())) {
      missing_.emplace(line.isrc->view());
    }
  }
  // Assigned, not added: the set spans all chunks, so an ISRC seen in two of them counts once.
  into_.new_tracks = missing_.size();
  return true;
}

bool LinesIntoBlobs::finish() {
  if (failure_) return false;
  auto done = writer_.finish();
  if (!done) {
    failure_ = lines::StoredLinesError::unwritable(std::move(done.error()));
    return false;
  }
  if (!*done) return false;
  // Totals are optional, so their failure still ends in success; the lines are already written.
  if (totals_.failed()) return true;
  // Totals no smaller than the lines they sum are not kept: reading those lines costs no more.
  auto text = lines::write_line_totals(totals_.take());
  // This must follow the writer's finish, so that the size compared includes the last lines blob.
  // Totals of 900 bytes against lines of 900 are dropped.
  if (!text || text->size() > lines::kLinesBlobBytes || text->size() >= into_.lines.bytes()) return true;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  auto id = into_.put(bytes);
  if (!id) {
    failure_ = lines::StoredLinesError::from_store(std::move(id.error()));
    return false;
  }
  into_.totals = std::move(*id);
  into_.totals_bytes = bytes.size();
  return true;
}

}  // namespace tallyhand::imports
