// The relay access of the open workspace and the sync round as the commands and the sync thread
// run it: the page's codes of relay failures, the relay client of the open workspace, one sync
// round on a handle of its own, the linked marker, and the `sync_now` command.
//
// Rounds on one workspace folder never overlap: every round holds the folder's round lock
// (SyncRoundLock) for its whole length (two rounds would otherwise both take in the same batches,
// and the later one would report a false numbering gap). `run_sync_round` never takes the
// workspace lock of the Core: commands keep working while a round talks to the relay.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "desktop/commands/commands.hpp"
#include "desktop/shell/error_codes.hpp"
#include "relay/client.hpp"
#include "relay/failure.hpp"
#include "workspace/open.hpp"

namespace tallyhand {

class Shell;

// The page's code of a relay, sync or workspace failure, also added to the recent codes: a
// workspace that exists "workspace_exists"; by the sync error: "membership_problem",
// "relay_log_refused", "not_allowed", "not_in_chain", "try_again", "invite_not_valid",
// "relay_unreachable", "relay_busy" (also a refusal "too_many"), "sync_failed" (any other
// refusal, store, crypto, undecodable); any other workspace failure "storage".
ErrorCode relay_error_code(const relay::RelayFailure& failure);

// The silence limit of a page's read of the relay (the computers list, the invitation's poll):
// an exchange that moves nothing for longer (no step of the connection, no byte either way) is
// "relay_unreachable", told apart within a few seconds from a slow relay, which is waited for up
// to the requests' usual limit.
inline constexpr std::chrono::milliseconds kPageRelaySilence{2'000};

// The relay client of the open workspace with its signing key, its requests given the silence
// limit `silence` when it is not zero; "relay_unreachable" when none can be made.
std::expected<relay::RelayClient, ErrorCode> connect_relay(Shell& shell, const workspace::OpenWorkspace& open,
                                                           std::chrono::milliseconds silence = {});

// Holds the round lock of a workspace folder while it lives, waiting for it: one round at a time
// on the folder, among the threads of this process and among processes (the development command
// and the window on one home), through an exclusive lock (flock) on the file "sync.lock" in the
// folder. Where that file cannot be opened only the threads of this process are kept apart.
// Lock order: after the Core's workspace lock, never the other way round.
class SyncRoundLock {
 public:
  explicit SyncRoundLock(const std::filesystem::path& folder);
  ~SyncRoundLock();
  SyncRoundLock(const SyncRoundLock&) = delete;
  SyncRoundLock& operator=(const SyncRoundLock&) = delete;

 private:
  std::unique_lock<std::mutex> in_process_;
  int fd_ = -1;
};

// What one round reports.
struct SyncRoundOutcome {
  std::uint64_t sent = 0;  // ops the relay took for the first time
  std::uint64_t received = 0;
  std::uint64_t files_sent = 0;
  std::uint64_t files_too_large = 0;
  bool quota_full = false;
  std::uint64_t oversized_ops = 0;
  bool new_key = false;
  std::uint64_t conflicts = 0;
};

// One round on a handle of its own on the Core's folder: "no_workspace" when the folder does not
// open, the relay's codes, "storage" when the conflicts cannot be listed. When the upload learnt
// the relay's storage state the quota flag is set to it ("relay_storage_full" recorded when
// full) before any failure of the passes is answered.
std::expected<SyncRoundOutcome, ErrorCode> run_sync_round(Shell& shell);

// Whether the relay said its file storage is full in the last round that learnt it.
bool relay_quota_full() noexcept;

// Creates the empty marker "linked" in the workspace folder; a failure is ignored.
void mark_linked(Shell& shell);

// The most bytes one command's own fetch of missing files takes.
inline constexpr std::uint64_t kOnDemandFetchBytes = std::uint64_t{1} << 30;
// The longest a command waits for the fetch of missing files it asked for: past it, it answers
// without them ("missing_file", the file on its way) while the fetch goes on.
inline constexpr std::chrono::milliseconds kOnDemandFetchWait{1'500};

// For a command that found a file a row names missing here: the shell's fetcher
// (file_fetcher.hpp) fetches the missing files from the relay (relay/blob_fetch.hpp: statements'
// first, at most kOnDemandFetchBytes) in the background, on a handle of its own on the folder,
// taking neither the workspace lock nor the round lock, the files of `first` before the others;
// answers as soon as any file arrived within `wait` (how many), 0 when none did: the caller
// reads again, and asks again with the rest of its wait when its own file is still to come. Nothing is asked when the workspace is not linked (no marker "linked": it
// never shared its files with another computer, so no relay holds any), nor during the pause
// after the relay could not be reached or asked to wait (any good answer of the relay ends it). A
// failure of the relay or the store is recorded among the recent codes.
std::uint64_t fetch_missing_files(Shell& shell, std::chrono::milliseconds wait = kOnDemandFetchWait,
                                  const std::vector<std::string>& first = {});

// The answer of sync_now, its keys in the order "sent", "received", "files_sent",
// "files_too_large", "quota_full", "oversized_ops", "new_key", "conflicts".
nlohmann::ordered_json sync_now_answer(const SyncRoundOutcome& outcome);

// sync_now {}: one round on the pool for blocking work, whether or not the computer is linked;
// a breakdown inside the round is "internal".
boost::asio::awaitable<CommandResult> sync_now(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
