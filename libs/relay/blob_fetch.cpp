/*
 * Works out which files are missing by walking a fixed table of row sources, then downloads them
 * one at a time into the store. The missing list is built afresh from the rows and the disk on
 * each call, so a file passed over in one run needs no record to be tried in the next. Outcomes
 * that concern a single file change the counts and the loop goes on; other failures end the run.
 */
#include "relay/blob_fetch.hpp"

#include <algorithm>
#include <deque>

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "relay/endpoints.hpp"
#include "store/read.hpp"

namespace tallyhand::relay {
namespace {

// Keeps just the message text, so a caller that cares about the failure's kind must look at it
// before converting, as the keep() step below does.
SyncError store_error(const store::StoreError& error) { return SyncError::store(error.message()); }

// symlink_status does not follow links, so a symbolic link in the file's place counts as missing,
// and so does a path whose status cannot be read.
bool present(const store::BlobStore& blobs, const std::string& id) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(store::blob_path(blobs, id), error));
}

// The statements' files first (a computer opens and sends them), then what the figures are
// computed from, then the reports' own files (only exports read them).
constexpr std::string_view kStatementMembers[] = {"pdf_blob", "snapshot_blob"};
constexpr std::string_view kCorrectionMembers[] = {"snapshot_blob", "snapshot_blobs"};
constexpr std::string_view kLinesMembers[] = {"lines_blob", "lines_blobs", "line_totals_blob"};
constexpr std::string_view kFileMembers[] = {"file_blob", "file_blobs"};

// Where rows name blobs: the table, its group, and the group's members holding one id or a list.
struct Source {
  std::string_view table;
  std::string_view group;
  std::span<const std::string_view> members;
};

// The order here is the fetching order. "report" stands twice so that the lines of all reports
// come before the first report's own file; one merged entry would mix them.
constexpr Source kSources[] = {
    {"statement", "statement", kStatementMembers},
    {"correction", "correction", kCorrectionMembers},
    {"report", "import", kLinesMembers},
    {"report", "import", kFileMembers},
};

// Takes one id or a list, and skips what is not a string or does not parse instead of failing. The
// first mention sets a file's place: after A, the list [B, A] adds B alone.
void add_named(const nlohmann::json& value, std::set<std::string>& seen, std::vector<std::string>& out) {
  const auto add = [&](const nlohmann::json& item) {
    if (!item.is_string()) return;
    auto id = store::parse_blob_id(item.get_ref<const std::string&>());
    if (id && seen.insert(*id).second) out.push_back(std::move(*id));
  };
  if (value.is_array()) {
    for (const nlohmann::json& item : value) add(item);
  } else {
    add(value);
  }
}

}  // namespace

std::expected<std::vector<std::string>, SyncError> missing_named_blobs(store::WorkspaceDb& db,
                                                                       const store::BlobStore& blobs) {
  std::set<std::string> seen;
  std::vector<std::string> named;
  for (const Source& source : kSources) {
    auto rows = store::list_row_ids(db, source.table);
    if (!rows) return std::unexpected(store_error(rows.error()));
    for (const std::string& row : *rows) {
      auto cells = store::read_cells(db, source.table, row);
      if (!cells) return std::unexpected(store_error(cells.error()));
      const auto group = cells->find(std::string(source.group));
      if (group == cells->end() || !group->second.is_object()) continue;
      for (const std::string_view member : source.members) {
        const auto value = group->second.find(member);
        if (value != group->second.end()) add_named(*value, seen, named);
      }
    }
  }
  // The disk is looked at once per distinct id, after all rows are read; erase_if keeps the order
  // of the rest.
  std::erase_if(named, [&](const std::string& id) { return present(blobs, id); });
  return named;
}

std::expected<BlobFetchCounts, SyncError> fetch_missing_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                              RelayClient& client, std::uint64_t byte_budget,
                                                              const BlobFetchHooks& hooks) {
  auto missing = missing_named_blobs(db, blobs);
  if (!missing) return std::unexpected(missing.error());
  std::deque<std::string> remaining(missing->begin(), missing->end());
  BlobFetchCounts counts;
  while (!remaining.empty()) {
    // Tested between files, so the last one may overshoot: with a budget of 100 and files of 60,
    // two are fetched (120) and the others are left. Refused files add nothing to the bytes.
    if (counts.bytes >= byte_budget) {
      counts.left = remaining.size();
      break;
    }
    // The next file: one a caller waits for, when it is among those left, else the next in order.
    auto next = remaining.begin();
    if (hooks.first) {
      // Asked anew for each file, so a caller may change its wishes during the run; ids no longer
      // in the queue are ignored.
      for (const std::string& wanted : hooks.first()) {
        const auto found = std::find(remaining.begin(), remaining.end(), wanted);
        if (found != remaining.end()) {
          next = found;
          break;
        }
      }
    }
    const std::string id = std::move(*next);
    // Leaves the queue before the download, so each file is tried at most once per run, whatever
    // comes of it.
    remaining.erase(next);
    auto incoming = store::receive_blob_file(blobs, id);
    if (!incoming) return std::unexpected(store_error(incoming.error()));
    std::uint64_t received = 0;
    bool too_long = false;
    std::optional<store::StoreError> write_failure;
    const AnswerSink into = [&](std::span<const std::uint8_t> piece) {
      if (received + piece.size() > kBlobFetchLimit) {
        too_long = true;
        return false;
      }
      if (auto written = incoming->write(piece); !written) {
        write_failure = std::move(written.error());
        return false;
      }
      received += piece.size();
      return true;
    };
    auto fetched = download_blob(client, store::blob_file_name(blobs, id), into);
    // A sink that returns false makes the download itself fail as unreachable. The two flags must
    // therefore be read before the download's error, or one overlong file would end the whole run.
    if (write_failure) return std::unexpected(store_error(*write_failure));
    if (too_long) {
      ++counts.refused;
      continue;
    }
    if (!fetched) {
      if (fetched.error().kind() == SyncError::Kind::refused) {
        ++counts.not_there;
        continue;
      }
      return std::unexpected(fetched.error());
    }
    if (!*fetched) {
      ++counts.not_there;
      continue;
    }
    auto size = incoming->keep();
    if (!size) {
      if (size.error().kind() == store::StoreError::Kind::blob_corrupt) {
        ++counts.refused;
        continue;
      }
      return std::unexpected(store_error(size.error()));
    }
    if (auto registered = store::register_blob(db, id, *size, /*pinned=*/true); !registered) {
      return std::unexpected(store_error(registered.error()));
    }
    // The relay holds it: this computer has nothing of it to upload.
    auto update = db.prepare("UPDATE local_blob SET uploaded = 1 WHERE id = ?1 AND uploaded = 0");
    if (!update) return std::unexpected(store_error(update.error()));
    update->bind_text(1, id);
    if (auto run = update->run(); !run) return std::unexpected(store_error(run.error()));
    ++counts.received;
    counts.bytes += received;
    // Called last, once the file is stored, registered and marked as uploaded.
    if (hooks.received) hooks.received(id);
  }
  return counts;
}

}  // namespace tallyhand::relay
