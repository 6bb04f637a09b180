/*
 * Keeps the relay's copies of pinned blobs in step with the local_blob table, where the uploaded
 * column is what the upload and the recheck share. The upload takes rows at 0 and moves each to 1
 * or -1 by the relay's answer or the file's size. The recheck samples one row at 1 and, if its
 * file is gone, goes through them all and puts the lost ones back to 0. It sends nothing itself,
 * so an upload has to run after it. Rows at -1 are picked by neither.
 */
#include "relay/pinned_upload.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "relay/endpoints.hpp"
#include "store/notes.hpp"
#include "store/statement.hpp"

namespace tallyhand::relay {
namespace {

SyncError store_error(const store::StoreError& error) { return SyncError::store(error.message()); }

// Upper-case digits fail as well. Callers skip an id that fails here instead of ending their run.
bool lower_hex_64(std::string_view id) {
  if (id.size() != 64) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<void, SyncError> mark(store::WorkspaceDb& db, const std::string& id, int value) {
  auto update = db.prepare("UPDATE local_blob SET uploaded = ?2 WHERE id = ?1");
  if (!update) return std::unexpected(store_error(update.error()));
  update->bind_text(1, id).bind_int(2, value);
  if (auto run = update->run(); !run) return std::unexpected(store_error(run.error()));
  return {};
}

// The pinned blobs here that the relay was found to hold (uploaded = 1), in id order, after
// `after` when it is given.
std::expected<std::vector<std::string>, SyncError> sent_blobs(store::WorkspaceDb& db, const std::string* after,
                                                              bool one) {
  std::string sql = "SELECT id FROM local_blob WHERE pinned = 1 AND state = 'present' AND uploaded = 1";
  // The comparison is strict, so the blob asked for last time is not returned again. ?1 exists
  // only in this form of the query, which is why the bind below has the same condition.
  if (after != nullptr) sql += " AND id > ?1";
  sql += " ORDER BY id";
  if (one) sql += " LIMIT 1";
  auto query = db.prepare(sql);
  if (!query) return std::unexpected(store_error(query.error()));
  if (after != nullptr) query->bind_text(1, *after);
  std::vector<std::string> ids;
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected(store_error(row.error()));
    if (!*row) break;
    ids.emplace_back(query->column_text(0));
  }
  return ids;
}

// Whether the relay holds the file: asked for it, and the transfer ended at its first bytes.
std::expected<bool, SyncError> relay_holds(RelayClient& client, const std::string& name) {
  bool seen = false;
  const AnswerSink first = [&seen](std::span<const std::uint8_t>) {
    seen = true;
    return false;
  };
  auto held = download_blob(client, name, first);
  // Tested before the result: the sink stops the transfer on purpose, so whatever download_blob
  // then returns says nothing about the file. The result counts only when no byte arrived.
  if (seen) return true;
  if (!held) return std::unexpected(held.error());
  return *held;
}

}  // namespace

std::expected<std::uint64_t, SyncError> recheck_sent_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                           RelayClient& client, std::uint64_t now_millis,
                                                           std::chrono::milliseconds interval) {
  auto note = store::get_note(db, kBlobCheckNote);
  if (!note) return std::unexpected(store_error(note.error()));
  // The note: the time of the last check in milliseconds, a blank, the blob asked for then.
  std::uint64_t checked_at = 0;
  std::optional<std::string> last;
  if (*note) {
    const std::string& text = **note;
    const auto blank = text.find(' ');
    // Without a blank, find gives npos and min takes the whole text as the time. A time that does
    // not parse up to the blank becomes 0, which makes a check due now; the blob id after the
    // blank is still used.
    const auto [end, error] = std::from_chars(text.data(), text.data() + std::min(blank, text.size()), checked_at);
    if (error != std::errc() || end != text.data() + std::min(blank, text.size())) checked_at = 0;
    if (blank != std::string::npos && blank + 1 < text.size()) last = text.substr(blank + 1);
  }
  // With the default interval of 300,000 and a last check at 1,000,000, a call at 1,299,999 ends
  // here and one at 1,300,000 goes on. A clock set back makes a check due, and testing for that
  // first keeps the unsigned subtraction from wrapping.
  if (checked_at != 0 && now_millis >= checked_at &&
      now_millis - checked_at < static_cast<std::uint64_t>(interval.count())) {
    return 0;
  }
  auto next = last ? sent_blobs(db, &*last, true) : sent_blobs(db, nullptr, true);
  if (!next) return std::unexpected(next.error());
  if (next->empty() && last) next = sent_blobs(db, nullptr, true);  // round the list again
  if (!next) return std::unexpected(next.error());
  std::string checked = next->empty() ? std::string() : next->front();
  bool held = true;
  // With no blob to ask for, or an id of the wrong form, `held` stays true and the note is still
  // written, so the next check moves past that id.
  if (!checked.empty() && lower_hex_64(checked)) {
    auto asked = relay_holds(client, store::blob_file_name(blobs, checked));
    // Leaving before the note is written means the next call asks for the same blob without
    // waiting for the interval.
    if (!asked) return std::unexpected(asked.error());
    held = *asked;
  }
  if (auto noted = store::set_note(db, kBlobCheckNote, std::to_string(now_millis) + " " + checked); !noted) {
    return std::unexpected(store_error(noted.error()));
  }
  if (held) return 0;
  // The relay lost a file it held: it may have lost others (a relay restarted without its
  // files loses them all). Each one it lacks is sent again by this round's upload.
  auto all = sent_blobs(db, nullptr, false);
  if (!all) return std::unexpected(all.error());
  std::uint64_t lost = 0;
  for (const std::string& id : *all) {
    if (!lower_hex_64(id)) continue;
    bool gone = id == checked;
    if (!gone) {
      auto asked = relay_holds(client, store::blob_file_name(blobs, id));
      // A refusal for one blob leaves its mark at 1 and the loop goes on; any other error ends it,
      // with the marks already made kept.
      if (!asked && asked.error().kind() != SyncError::Kind::refused) return std::unexpected(asked.error());
      gone = asked && !*asked;
    }
    if (!gone) continue;
    if (auto marked = mark(db, id, 0); !marked) return std::unexpected(marked.error());
    ++lost;
  }
  return lost;
}

std::expected<PinnedUploadCounts, SyncError> upload_pinned_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                 RelayClient& client) {
  // The ids are collected first and the block closes the query, so it is not open on local_blob
  // while the loop updates that table.
  std::vector<std::string> ids;
  {
    auto query = db.prepare("SELECT id FROM local_blob WHERE pinned = 1 AND state = 'present' AND uploaded = 0 ORDER BY id");
    if (!query) return std::unexpected(store_error(query.error()));
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(store_error(row.error()));
      if (!*row) break;
      ids.emplace_back(query->column_text(0));
    }
  }
  PinnedUploadCounts counts;
  for (const std::string& id : ids) {
    if (!lower_hex_64(id)) continue;
    const std::filesystem::path path = store::blob_path(blobs, id);
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at the blob's path counts as
    // missing, as does a path that cannot be examined.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
      return std::unexpected(store_error(store::StoreError::blob_missing()));
    }
    auto bytes = base::read_file(path);
    if (!bytes) return std::unexpected(store_error(store::StoreError::file(bytes.error().message())));
    // -1 stands unless the relay accepts the file. It covers both a file over the limit, which is
    // never sent (26,214,401 bytes), and one the relay answers with "too_large".
    int outcome = -1;
    if (bytes->size() <= kBlobUploadLimit) {
      auto sent = upload_blob(client, store::blob_file_name(blobs, id), *bytes);
      if (sent) {
        outcome = 1;
      } else if (sent.error().kind() == SyncError::Kind::refused && sent.error().detail() == "quota") {
        // Later blobs are not tried in this run, even smaller ones; the counts so far are returned
        // as a success.
        counts.storage_full = true;
        return counts;
      } else if (!(sent.error().kind() == SyncError::Kind::refused && sent.error().detail() == "too_large")) {
        return std::unexpected(sent.error());
      }
    }
    // Marked only after the relay's answer: if this write fails, the row stays at 0 and the blob
    // is sent again by a later run.
    if (auto marked = mark(db, id, outcome); !marked) return std::unexpected(marked.error());
    ++(outcome == 1 ? counts.blobs_uploaded : counts.blobs_refused_for_size);
  }
  return counts;
}

std::expected<std::uint64_t, SyncError> count_blobs_too_large(store::WorkspaceDb& db) {
  auto query = db.prepare("SELECT count(*) FROM local_blob WHERE pinned = 1 AND uploaded = -1");
  if (!query) return std::unexpected(store_error(query.error()));
  // count(*) gives one row even when nothing matches, so only an error needs handling.
  auto row = query->step();
  if (!row) return std::unexpected(store_error(row.error()));
  return static_cast<std::uint64_t>(query->column_int(0));
}

}  // namespace tallyhand::relay
