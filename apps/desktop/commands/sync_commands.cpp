/*
 * Runs sync rounds and fetches of missing files for the workspace folder, and turns their failures
 * into the page's codes. A round takes the folder's lock, opens its own handle, connects, syncs
 * and then counts conflicts; sync_now passes the figures on. A fetch goes through the shell's file
 * fetcher, which calls back into fetch_missing_files_now. Both paths use connect_relay, whose
 * client tells the fetcher of good answers, and relay_error_code, which records what it
 * translates. The quota flag and the table of folder locks are shared by the whole process.
 */
#include "desktop/commands/sync_commands.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "desktop/shell/shell.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "relay/blob_fetch.hpp"
#include "relay/sync_round.hpp"
#include "store/conflicts.hpp"

namespace tallyhand {
namespace {

using sync::SyncError;

// Atomic because relay_quota_full reads it without a lock while a round may be writing it. False
// until a round learns otherwise.
std::atomic<bool> quota_flag{false};

// There is no default case, so compilers that check switches can point out a new kind. The return
// after the switch covers a value outside the enumerators.
ErrorCode code_of_sync(const SyncError& error) {
  switch (error.kind()) {
    case SyncError::Kind::chain_invalid: return "membership_problem";
    case SyncError::Kind::log_refused: return "relay_log_refused";
    case SyncError::Kind::not_allowed: return "not_allowed";
    case SyncError::Kind::not_in_chain: return "not_in_chain";
    case SyncError::Kind::head_moved: return "try_again";
    case SyncError::Kind::invite_not_valid: return "invite_not_valid";
    case SyncError::Kind::unreachable: return "relay_unreachable";
    case SyncError::Kind::busy: return "relay_busy";
    case SyncError::Kind::refused: return error.detail() == "too_many" ? "relay_busy" : "sync_failed";
    case SyncError::Kind::store:
    case SyncError::Kind::crypto:
    case SyncError::Kind::undecodable: return "sync_failed";
  }
  return "sync_failed";
}

// One lock per workspace folder, for the life of the process.
std::mutex& folder_lock(const std::filesystem::path& folder) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  // The path is normalised as text only: "a/./b" and "a/b" share a mutex, but a symbolic link to
  // the folder gets its own, and then the file lock keeps the rounds apart. Entries are never
  // removed, so the returned reference stays valid.
  auto& entry = table[folder.lexically_normal().string()];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

}  // namespace

// Records the code on each call, so call it once per failure. Workspace failures other than the
// two kinds tested keep the initial "storage".
ErrorCode relay_error_code(const relay::RelayFailure& failure) {
  ErrorCode code = "storage";
  if (const auto* sync = std::get_if<SyncError>(&failure)) {
    code = code_of_sync(*sync);
  } else {
    const auto kind = std::get<workspace::WorkspaceError>(failure).kind();
    if (kind == workspace::WorkspaceError::Kind::workspace_exists) code = "workspace_exists";
    if (kind == workspace::WorkspaceError::Kind::sync_failed) code = "sync_failed";
  }
  record_error_code(code);
  return code;
}

std::expected<relay::RelayClient, ErrorCode> connect_relay(Shell& shell, const workspace::OpenWorkspace& open,
                                                           std::chrono::milliseconds silence) {
  relay::RelayOptions options = shell.relay_options();
  // Zero means the caller has no wish, and the limit in the shell's own options stays.
  if (silence.count() > 0) options.silence_limit = silence;
  // Any good answer of the relay (the computers list, a round, a push, a fetched file) ends the
  // pause of the fetch of missing files: it need not wait for the next whole round.
  options.answered = [&shell] { shell.file_fetcher().relay_answered(); };
  auto client = relay::new_relay_client(options, open.workspace_id, open.device_id, open.signing_key);
  if (!client) return std::unexpected(relay_error_code(client.error()));
  return std::move(*client);
}

bool relay_quota_full() noexcept { return quota_flag.load(); }

// Threads queue on the mutex first, then one of them competes with other processes for the file.
// O_CLOEXEC keeps the descriptor out of programs started meanwhile, which could otherwise hold the
// lock on after this object is gone.
SyncRoundLock::SyncRoundLock(const std::filesystem::path& folder) : in_process_(folder_lock(folder)) {
  fd_ = ::open((folder / "sync.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal only interrupts the wait, so it is taken up again. After another error the round
    // goes on with the mutex alone, and -1 keeps the destructor from closing the descriptor twice.
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

// Closing the descriptor releases the flock. This body runs before the members are destroyed, so
// the file is free before the next thread gets the mutex.
SyncRoundLock::~SyncRoundLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SyncRoundOutcome, ErrorCode> run_sync_round(Shell& shell) {
  const std::filesystem::path& folder = shell.core().workspace_folder();
  // Declared before the workspace and the client, hence destroyed after them: both are closed by
  // the time another round may start.
  const SyncRoundLock round_lock(folder);
  auto open = workspace::load_workspace(folder, shell.keychain_entry());
  if (!open) return std::unexpected(ErrorCode("no_workspace"));
  auto client = connect_relay(shell, *open);
  if (!client) return std::unexpected(client.error());
  auto outcome = relay::sync_workspace(*open, shell.keychain_entry(), *client);
  if (!outcome) return std::unexpected(relay_error_code(outcome.error()));
  // An upload that did not complete leaves the flag at what an earlier round learnt.
  if (outcome->upload_completed) {
    quota_flag.store(outcome->quota_full);
    if (outcome->quota_full) record_error_code("relay_storage_full");
  }
  if (outcome->first_error) return std::unexpected(relay_error_code(*outcome->first_error));
  auto conflicts = store::list_conflicts(open->database);
  if (!conflicts) return std::unexpected(ErrorCode("storage"));
  SyncRoundOutcome result;
  // An op pushed again because its batch had not come back yet was sent before.
  result.sent = outcome->authored.ops_first_sent + outcome->derived.ops_first_sent;
  // Both streams are added up: 3 authored and 2 derived ops received give 5.
  result.received = outcome->authored.ops_received + outcome->derived.ops_received;
  result.files_sent = outcome->files_sent;
  result.files_too_large = outcome->files_too_large;
  result.quota_full = outcome->quota_full;
  result.oversized_ops = outcome->oversized_ops;
  result.new_key = outcome->new_key;
  result.conflicts = conflicts->size();
  return result;
}

// Answers how many files came and whether to pause before asking again. Exceptions go to
// pass_unrecoverable first; if that returns, the answer is no files and no pause.
FileFetcher::Fetched fetch_missing_files_now(Shell& shell) {
  try {
    auto open = workspace::load_workspace(shell.core().workspace_folder(), shell.keychain_entry());
    if (!open) return {};
    auto client = connect_relay(shell, *open);
    if (!client) return {};
    relay::BlobFetchHooks hooks;
    hooks.first = [&shell] { return shell.file_fetcher().wanted_first(); };
    hooks.received = [&shell](const std::string& id) { shell.file_fetcher().file_arrived(id); };
    auto fetched = relay::fetch_missing_blobs(open->database, open->blobs, *client, kOnDemandFetchBytes, hooks);
    if (!fetched) {
      const auto kind = fetched.error().kind();
      // Called only to record the code; the fetcher needs just the count and the pause.
      relay_error_code(fetched.error());
      return {0, kind == SyncError::Kind::unreachable || kind == SyncError::Kind::busy};
    }
    // Nothing came and the relay said it holds none of the files asked for: it is asked again
    // after the pause, as a relay that could not be reached is, not at each read.
    return {fetched->received, fetched->received == 0 && fetched->not_there > 0};
  } catch (...) {
    pass_unrecoverable(std::current_exception());
    return {};
  }
}

std::uint64_t fetch_missing_files(Shell& shell, std::chrono::milliseconds wait, const std::vector<std::string>& first) {
  std::error_code ec;
  // With an error code the test does not throw, and a marker that cannot be checked counts as
  // absent.
  if (!std::filesystem::exists(shell.core().workspace_folder() / "linked", ec)) return 0;
  // The fetch may go on after this call has returned, so its closure holds only the shell, which
  // must outlive it, and none of the local arguments.
  return shell.file_fetcher().fetch_within([&shell] { return fetch_missing_files_now(shell); }, wait, first);
}

void mark_linked(Shell& shell) {
  // Only the file's existence counts, so marking a linked folder again changes nothing.
  std::ofstream marker(shell.core().workspace_folder() / "linked", std::ios::binary | std::ios::trunc);
}

// An ordered_json keeps the order of insertion, so the order of these lines is the order of the
// keys.
nlohmann::ordered_json sync_now_answer(const SyncRoundOutcome& outcome) {
  nlohmann::ordered_json answer;
  answer["sent"] = outcome.sent;
  answer["received"] = outcome.received;
  answer["files_sent"] = outcome.files_sent;
  answer["files_too_large"] = outcome.files_too_large;
  answer["quota_full"] = outcome.quota_full;
  answer["oversized_ops"] = outcome.oversized_ops;
  answer["new_key"] = outcome.new_key;
  answer["conflicts"] = outcome.conflicts;
  return answer;
}

boost::asio::awaitable<CommandResult> sync_now(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    try {
      auto outcome = run_sync_round(shell);
      if (!outcome) return std::unexpected(outcome.error());
      // Going through text turns the ordered object into the plain json type of the command's
      // answer.
      return nlohmann::json::parse(sync_now_answer(*outcome).dump());
    } catch (...) {
      pass_unrecoverable(std::current_exception());
      return std::unexpected(ErrorCode("internal"));
    }
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
