// The desktop's side of the mailbox workers: the table of running workers in `tallyhand::Core`,
// the start of the missing ones (`open_workspace_folder`, declared in desktop/shell/shell.hpp), the
// restart of one mailbox's worker (`restart_mailbox_worker`, declared in
// desktop/commands/ai_commands.hpp) and the end of all of them.
//
// A start pass, under the workspace lock and then the worker lock:
//  - when the open workspace is not the one the workers were started for (another workspace
//    was opened or restored, or the lock's recovery reopened it), every worker is stopped, and
//    the jobs left running are put back in the queue, once, before any worker of it starts;
//  - the workers of mailboxes whose row is gone or no longer has usable connection settings
//    are stopped;
//  - every mailbox whose "connection" group holds a text "host", a non-negative integer "port"
//    (993 from 65,536 on) and a text "username" and has no worker gets one, on a detached thread
//    with a handle of its own on the workspace folder. A mailbox whose handle cannot be opened
//    is skipped in silence.
// With no workspace open, every worker is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ai/provider.hpp"
#include "ingest/session.hpp"
#include "mail/imap.hpp"

namespace tallyhand {

class Shell;

// Sends "mail:state" to the page; set by the window once its events can be delivered.
using MailStateEmitter =
    std::function<void(std::string_view mailbox, std::string_view state, std::optional<std::uint64_t> retry_in)>;

// How this shell's workers reach their servers and how long they wait: the program keeps the
// defaults; test code gives a test authority and shorter times. Set before workers start.
struct MailboxWorkerSettings {
  mail::ImapOptions imap;
  ingest::MailboxWorkerConfig config;
  // Test code only: the model service the workers' AI reaches (see MailReading).
  std::optional<ai::ProviderOptions> ai_service;

  void set_emitter(MailStateEmitter emitter);
  void emit(std::string_view mailbox, std::string_view state, std::optional<std::uint64_t> retry_in) const;

  // The shell's worker threads that have not ended yet.
  void thread_started();
  void thread_ended();
  std::size_t running() const;
  bool wait_until_none(std::chrono::milliseconds limit) const;

  // What a worker thread reaches the shell through: the shell while it lives, nothing once it
  // is gone (a worker still stuck in a connection when the shell ends then touches nothing).
  struct Link {
    std::mutex mutex;
    Shell* shell = nullptr;
  };
  const std::shared_ptr<Link>& link() const noexcept { return link_; }

 private:
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  MailStateEmitter emitter_;
  std::size_t running_ = 0;
};

// Stops every worker of the shell (raising and dropping their stop signals).
void stop_mailbox_workers(Shell& shell);

// Waits until every worker thread of the shell has ended, or the time has passed; whether none
// is left.
bool wait_for_mailbox_workers(Shell& shell, std::chrono::milliseconds limit);

// Cuts the workers still running off the shell, which is about to go.
void detach_mailbox_workers(Shell& shell);

}  // namespace tallyhand
