// The shell's managed state: what set-up creates once and every command and background task
// looks up. Headless: the window that shows the page is built around a `Shell` and hands each
// call of the page to `command_handler()`.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "crypto/recovery.hpp"
#include "desktop/commands/file_fetcher.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/services/feedback.hpp"
#include "desktop/services/hosted_services.hpp"
#include "desktop/shell/invoke.hpp"
#include "desktop/shell/linking.hpp"
#include "desktop/services/mail_reading.hpp"
#include "desktop/services/mailbox_workers.hpp"
#include "desktop/services/opener.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/services/self_updater.hpp"
#include "desktop/services/updater.hpp"
#include "mail/smtp.hpp"
#include "mail/statement_sending.hpp"
#include "platform/keychain.hpp"
#include "relay/client.hpp"
#include "platform/notifications.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand {

struct ShellOptions {
  std::filesystem::path workspace_folder;
  // The keychain that holds the root key's item; must outlive the shell.
  platform::Keychain* keychain = nullptr;
  // The operation layer; must outlive the shell. Null: tool_operations().
  Operations* operations = nullptr;
  Clock clock = system_clock();
  // What opens files for the open_* commands; must outlive the shell. Null: system_opener(). Only
  // the page's test server gives another, one that records instead of launching.
  Opener* opener = nullptr;
  // The hosted services this computer is set up with (desktop/services/hosted_services.hpp): they give
  // the relay, the Microsoft application, the updater, the feedback service and the model
  // service their addresses. The setters below replace a piece of that afterwards.
  HostedServices services = built_in_services();
  // Builds the self-updater of one update check. Null: the https updater of `services`, and no
  // updater at all (updates not set up) when they give no manifest address or no key.
  std::function<std::expected<std::unique_ptr<updater::SelfUpdater>, std::string>()> make_updater;
  // Where notifications are posted; must outlive the shell. Null: the desktop's service.
  platform::Notifier* notifier = nullptr;
  // The user's first preferred language, read afresh at each use. Null: the environment's.
  std::function<std::string()> language;
  std::size_t workers = 0;           // 0: the runtime's default
  std::size_t blocking_threads = 0;  // 0: the runtime's default
};

class Shell {
 public:
  // Builds the state with no workspace open; `open_at_start` opens the one the folder holds.
  explicit Shell(ShellOptions options);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  // Opens the workspace of the folder as set-up does, after moving a root key kept under the
  // development name to the main item; a failure leaves none open and says nothing more (the
  // page finds the workspace "locked" or "none"). For a shell built without one. First, what
  // killed foundings, joins and restores left beside the folder is removed; a workspace whose
  // recovery words were never confirmed and that holds nothing but its founding is discarded,
  // so the page offers the welcome again (workspace/recovery_confirmation.hpp).
  void open_at_start();

  // The recovery words renewed in this run for the open workspace, until they are confirmed:
  // asked twice, the page is shown the same words. Wiped when replaced or dropped.
  struct RenewedWords {
    workspace::Id16 workspace{};
    crypto::RecoveryPhrase phrase;
  };
  std::optional<RenewedWords>& renewed_words() noexcept { return renewed_words_; }

  Core& core() noexcept { return core_; }
  devices::Linking& linking() noexcept { return linking_; }
  platform::Keychain& keychain() noexcept { return *keychain_; }
  const workspace::KeychainEntry& keychain_entry() const noexcept { return entry_; }
  Runtime& runtime() noexcept { return runtime_; }
  // The background fetch of missing files (desktop/commands/sync_commands.hpp).
  FileFetcher& file_fetcher() noexcept { return file_fetcher_; }
  Opener& opener() noexcept { return *opener_; }
  std::chrono::system_clock::time_point now() const { return clock_(); }
  OperationEnvironment operation_environment() { return {core_, *operations_, clock_}; }

  // The hosted services the shell was built with.
  const HostedServices& services() const noexcept { return services_; }

  // The updater state, one per shell for the life of the process.
  updater::Updates& updates() noexcept { return updates_; }
  // Whether updates are set up: a manifest address and a key, or a self-updater given. Without,
  // no check is ever made.
  bool updates_set_up() const noexcept { return updates_set_up_; }
  // A self-updater for one check or installation, or why none can be made.
  std::expected<std::unique_ptr<updater::SelfUpdater>, std::string> make_updater() const { return make_updater_(); }
  platform::Notifier& notifier() noexcept { return *notifier_; }
  std::string notification_language() const { return language_(); }

  // Where the shell's own events ("update:state") go: the window sets it once, before any call
  // runs or background work starts; without one they are dropped. A failure to deliver is
  // ignored.
  using EventEmitter = std::function<void(std::string_view name, std::string_view payload)>;
  void set_event_emitter(EventEmitter emitter) { emitter_ = std::move(emitter); }
  void emit(std::string_view name, std::string_view payload) const {
    if (emitter_) emitter_(name, payload);
  }

  // The command handler of this shell's command table.
  CommandHandler& command_handler() noexcept { return *handler_; }

  // How statement mail reaches SMTP servers and renews a Microsoft mailbox's token: the
  // program keeps the defaults (the system's trust store, the settings' port, the identity
  // platform's token endpoint); test code and the development command give a trust anchor and a
  // loopback port, and no Microsoft client or one pointed at a fake. Set before any call runs.
  void set_mail_sending(mail::SmtpOptions smtp, mail::MicrosoftRenewal renew = {}) {
    smtp_options_ = std::move(smtp);
    microsoft_renewal_ = std::move(renew);
  }
  const mail::SmtpOptions& smtp_options() const noexcept { return smtp_options_; }

  // The relay the sync round and the device commands reach: the configured address, portal and
  // trust anchor; tests and the development command give a loopback relay and its authority.
  // Set before any call runs.
  void set_relay_options(relay::RelayOptions options) { relay_options_ = std::move(options); }
  const relay::RelayOptions& relay_options() const noexcept { return relay_options_; }
  const mail::MicrosoftRenewal& microsoft_renewal() const noexcept { return microsoft_renewal_; }

  // How a new mailbox's test login and the Microsoft sign-in reach their servers (see
  // MailReading); the mailbox workers take the same IMAP options. Set before any call runs.
  void set_mail_reading(MailReading reading) {
    mailbox_workers_.imap = reading.imap;
    mailbox_workers_.ai_service = reading.ai_service;
    mail_reading_ = std::move(reading);
  }
  const MailReading& mail_reading() const noexcept { return mail_reading_; }
  // How this shell's mailbox workers connect and wait, and where their states go.
  MailboxWorkerSettings& mailbox_worker_settings() noexcept { return mailbox_workers_; }

  // Where send_feedback posts: the configured address in the program; test code points it at a
  // loopback fake and trusts that fake's authority. Set before any call runs.
  void set_feedback_endpoint(FeedbackEndpoint endpoint) { feedback_endpoint_ = std::move(endpoint); }
  const FeedbackEndpoint& feedback_endpoint() const noexcept { return feedback_endpoint_; }

  // The web view's version, as the window tells it; "unknown" without a window. Set before any
  // call runs.
  void set_webview_version(std::string version) { webview_version_ = std::move(version); }
  const std::string& webview_version() const noexcept { return webview_version_; }

 private:
  HostedServices services_;
  bool updates_set_up_;
  platform::Keychain* keychain_;
  workspace::KeychainEntry entry_;
  Operations* operations_;
  Opener* opener_;
  Clock clock_;
  std::function<std::expected<std::unique_ptr<updater::SelfUpdater>, std::string>()> make_updater_;
  platform::Notifier* notifier_;
  std::function<std::string()> language_;
  EventEmitter emitter_;
  updater::Updates updates_;
  Core core_;
  devices::Linking linking_;
  std::unique_ptr<CommandHandler> handler_;
  mail::SmtpOptions smtp_options_;
  mail::MicrosoftRenewal microsoft_renewal_;
  MailReading mail_reading_;
  relay::RelayOptions relay_options_;
  MailboxWorkerSettings mailbox_workers_;
  FeedbackEndpoint feedback_endpoint_;
  std::string webview_version_ = "unknown";
  std::optional<RenewedWords> renewed_words_;  // under the Core's workspace lock
  // After everything its fetches use, before the runtime: joined once the runtime's tasks ended.
  FileFetcher file_fetcher_;
  // Last, so that it is stopped and joined first: running tasks use everything above.
  Runtime runtime_;
};

// The shell as the program runs it, without a window: the workspace folder from HOME and the
// XDG variables, the system keychain, the given hosted services, the workspace opened as at
// start-up. `operations` (which must outlive the shell) replaces the operation layer when given.
std::expected<std::unique_ptr<Shell>, std::string> headless_shell(HostedServices services,
                                                                  Operations* operations = nullptr);

// Starts a mailbox worker for every mailbox of the open workspace that has none, and stops those
// whose mailbox is gone (desktop/services/mailbox_workers.hpp); takes the workspace lock, then the
// mailbox-worker lock. The caller holds neither.
void open_workspace_folder(Shell& shell);

}  // namespace tallyhand
