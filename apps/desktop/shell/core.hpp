// The state that the commands and the background work share: `tallyhand::Core`, the open
// workspace behind the workspace lock and the two tables of the mailbox workers.
//
// Every lock here is a base::BreakableMutex: a holder that is unwound by an exception leaves the
// lock marked broken, and its next taker repairs what the lock guards before going on. No
// taker ever refuses a broken lock. Lock order: the workspace lock before the mailbox-worker
// lock; the mailbox-state lock is taken alone and only to copy or set entries, and no event is
// emitted while any of these locks is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/breakable_mutex.hpp"
#include "ingest/stop_signal.hpp"
#include "workspace/open.hpp"
#include "workspace/vault.hpp"

namespace tallyhand {

// The sending side of one mailbox worker's stop signal: raising it, or dropping it, stops the
// worker (which wakes from any wait at once).
using StopSignal = ingest::StopSender;

class Core {
 public:
  // `workspace_folder` is fixed for the life of the value. `keychain` is the item that holds the
  // root key (service "app.pemdry.veldmark", account "workspace" in the program) and must
  // outlive the Core; the broken-lock recovery reopens the workspace with it.
  Core(std::filesystem::path workspace_folder, const workspace::RootKeyStore& keychain,
       std::optional<workspace::OpenWorkspace> opened = std::nullopt);

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const std::filesystem::path& workspace_folder() const noexcept { return workspace_folder_; }
  const workspace::RootKeyStore& keychain() const noexcept { return *keychain_; }

  // The guard of the workspace lock. Through it the holder reads the open workspace or puts
  // another in its place; an exception that unwinds through the holder marks the lock broken.
  class [[nodiscard]] WorkspaceGuard {
   public:
    std::optional<workspace::OpenWorkspace>& slot() noexcept { return *slot_; }
    workspace::OpenWorkspace* get() noexcept { return slot_->has_value() ? &**slot_ : nullptr; }
    explicit operator bool() const noexcept { return slot_->has_value(); }
    workspace::OpenWorkspace& operator*() noexcept { return **slot_; }
    workspace::OpenWorkspace* operator->() noexcept { return &**slot_; }

    // Drops the workspace held (closing its database and blob store) and installs `opened`.
    void install(workspace::OpenWorkspace opened);

    // Counts every workspace put in place (install, and the broken lock's reopening): the
    // mailbox workers tell by it that the workspace they were started for is gone.
    std::uint64_t generation() const noexcept { return *generation_; }

   private:
    friend WorkspaceGuard lock_core(Core& core);
    // Takes the lock and recovers a broken one (see lock_core). Guards are neither copied nor
    // moved: lock_core hands this one out as a prvalue.
    explicit WorkspaceGuard(Core& core);

    base::BreakableMutex::Guard guard_;
    std::optional<workspace::OpenWorkspace>* slot_;
    std::uint64_t* generation_;
  };

  // The table of running mailbox workers, by mailbox id, and its guard.
  using MailboxWorkers = std::map<std::string, StopSignal>;
  // The last state word each mailbox worker reported, by mailbox id.
  using MailboxStates = std::map<std::string, std::string>;

  template <typename T>
  class [[nodiscard]] TableGuard {
   public:
    T& operator*() noexcept { return *table_; }
    T* operator->() noexcept { return table_; }

   private:
    friend class Core;
    friend TableGuard<MailboxStates> lock_mail_states(Core& core);
    // Takes the lock; when it is broken, `repair` is applied to the table and the mark cleared.
    template <typename Repair>
    TableGuard(base::BreakableMutex& mutex, T& table, Repair repair) : guard_(mutex), table_(&table) {
      if (guard_.was_broken()) {
        repair(table);
        guard_.clear_broken();
      }
    }
    base::BreakableMutex::Guard guard_;
    T* table_;
  };

  // Takes the mailbox-worker lock. A broken mark is cleared and the table kept as it is: an
  // entry only names a running worker's stop signal, which stays valid.
  TableGuard<MailboxWorkers> lock_mailbox_workers();
  // The workspace generation the table's workers were started for; read and written only under
  // the mailbox-worker lock.
  std::uint64_t& mailbox_workers_generation() noexcept { return workers_generation_; }

  // Whether a lock carries the broken mark now, for tests and diagnostics.
  bool workspace_lock_broken() const noexcept { return workspace_mutex_.is_broken(); }
  bool mail_states_lock_broken() const noexcept { return states_mutex_.is_broken(); }

 private:
  friend TableGuard<MailboxStates> lock_mail_states(Core& core);

  const std::filesystem::path workspace_folder_;
  const workspace::RootKeyStore* keychain_;

  base::BreakableMutex workspace_mutex_;
  std::optional<workspace::OpenWorkspace> workspace_;
  std::uint64_t generation_ = 0;

  base::BreakableMutex workers_mutex_;
  MailboxWorkers mailbox_workers_;
  std::uint64_t workers_generation_ = ~std::uint64_t{0};  // none yet

  base::BreakableMutex states_mutex_;
  MailboxStates mailbox_states_;
};

// Takes the workspace lock, waiting for it. When the lock is marked broken, the workspace that
// the interrupted holder may have left half-changed is dropped and opened afresh from the
// workspace folder with the Core's keychain item (load_workspace); a failure to reopen leaves
// no workspace open and is dropped without a message. The mark is then cleared. Never fails.
Core::WorkspaceGuard lock_core(Core& core);

// Takes the mailbox-state lock; a broken one has its table emptied and its mark cleared first.
// Never fails.
Core::TableGuard<Core::MailboxStates> lock_mail_states(Core& core);

}  // namespace tallyhand
