/*
 * Builds the shell's state from its options, opens the folder's workspace at start, and ends the
 * mailbox workers before that state goes. Null options are replaced by the system's own services,
 * and the hosted services supply the relay, mail, model and feedback settings. Construction leaves
 * no workspace open; open_at_start must follow, as headless_shell does.
 */
#include "desktop/shell/shell.hpp"

#include <utility>

#include <fmt/core.h>

#include "base/folders.hpp"
#include "desktop/commands/commands.hpp"
#include "platform/secret_service.hpp"
#include "mail/token_client.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/recovery_confirmation.hpp"
#include "workspace/sibling.hpp"

namespace tallyhand {

namespace {

// Fields not set here keep the defaults of RelayOptions; the same holds for the two builders
// below.
relay::RelayOptions relay_options_of(const HostedServices& services) {
  relay::RelayOptions options;
  options.base_address = services.relay_address;
  options.portal_origin = services.portal_address;
  options.trust_anchor_file = services.relay_trust_anchor;
  return options;
}

mail::TokenEndpoint token_endpoint_of(const HostedServices& services) {
  mail::TokenEndpoint endpoint;
  endpoint.client_id = services.microsoft_client_id;
  return endpoint;
}

MailReading mail_reading_of(const HostedServices& services) {
  MailReading reading;
  reading.token = token_endpoint_of(services);
  ai::ProviderOptions model;
  model.base_url = services.model_address;
  model.trust_anchor_file = services.model_trust_anchor;
  reading.ai_service = std::move(model);
  return reading;
}

}  // namespace

// Members are initialized in the order the class declares them, not the order of this list.
// services_ comes first and takes the options' services, so later members must read services_ and
// not options.services. updates_set_up_ looks at options.make_updater before make_updater_ moves
// it away. handler_ is given this shell while later members such as runtime_ do not exist yet, so
// its making may keep the reference but not use them.
Shell::Shell(ShellOptions options)
    : services_(std::move(options.services)),
      updates_set_up_(options.make_updater || services_.updates_set_up()),
      keychain_(options.keychain != nullptr ? options.keychain : &platform::system_keychain()),
      entry_(workspace::keychain_entry(workspace::kBundleIdentifier, *keychain_)),
      operations_(options.operations != nullptr ? options.operations : &tool_operations()),
      opener_(options.opener != nullptr ? options.opener : &system_opener()),
      clock_(options.clock ? std::move(options.clock) : system_clock()),
      make_updater_(options.make_updater ? std::move(options.make_updater)
                                         : [manifest = services_.update_manifest, key = services_.update_public_key] {
                                             return updater::https_self_updater(
                                                 updater::program_updater_settings(manifest, key));
                                           }),
      notifier_(options.notifier != nullptr ? options.notifier : &platform::desktop_notifier()),
      language_(options.language ? std::move(options.language) : [] { return platform::preferred_language(); }),
      core_(std::move(options.workspace_folder), entry_),
      handler_(make_command_handler(*this)),
      microsoft_renewal_(mail::microsoft_renewal(token_endpoint_of(services_))),
      relay_options_(relay_options_of(services_)),
      runtime_(options.workers, options.blocking_threads) {
  // The setter is used because it also copies the IMAP and model service options to the mailbox
  // workers' settings.
  set_mail_reading(mail_reading_of(services_));
  feedback_endpoint_.url = services_.feedback_address;
}

Shell::~Shell() {
  // The workers use the shell's state: they end before it goes.
  stop_mailbox_workers(*this);
  (void)wait_for_mailbox_workers(*this, std::chrono::seconds(10));
  // The result of the wait is dropped, so this step runs whether or not the workers ended within
  // the ten seconds given.
  detach_mailbox_workers(*this);
}

namespace {

// Whether the workspace was founded here and never went past it while its words stayed unseen.
bool unseen_founding(workspace::OpenWorkspace& open) {
  // A failed read counts as no in both checks, so a workspace is discarded only when both facts
  // are known; on doubt the folder stays.
  auto unconfirmed = workspace::recovery_words_unconfirmed(open);
  if (!unconfirmed || !*unconfirmed) return false;
  auto only = workspace::holds_only_founding(open);
  return only && *only;
}

}  // namespace

void Shell::open_at_start() {
  const std::filesystem::path& folder = core_.workspace_folder();
  workspace::remove_half_made_siblings(folder);
  // A failure is only printed, and the opening below is still tried.
  if (auto moved = workspace::load_workspace_key(folder, *keychain_); !moved) {
    fmt::print(stderr, "keychain: the development name could not be read\n");
  }
  auto opened = workspace::load_workspace(folder, entry_);
  if (!opened) return;
  if (unseen_founding(*opened)) {
    opened = std::unexpected(workspace::WorkspaceError::no_workspace());  // closed before it moves
    if (workspace::discard_workspace_folder(folder)) return;
    // The discard failed and the workspace was already closed for it, so it is loaded again and
    // used as it is.
    opened = workspace::load_workspace(folder, entry_);
    if (!opened) return;
  }
  {
    // The block releases the workspace lock before open_workspace_folder, which takes that lock
    // itself.
    auto guard = lock_core(core_);
    guard.install(std::move(*opened));
  }
  open_workspace_folder(*this);
}

// An unknown folder path is the only error returned. When no workspace can be opened the caller
// still gets a shell, with none open. It lives on the heap because a Shell can be neither copied
// nor moved.
std::expected<std::unique_ptr<Shell>, std::string> headless_shell(HostedServices services, Operations* operations) {
  auto folder = base::workspace_folder();
  if (!folder) return std::unexpected(folder.error().message());
  ShellOptions options;
  options.workspace_folder = std::move(*folder);
  options.operations = operations;
  options.services = std::move(services);
  auto shell = std::make_unique<Shell>(std::move(options));
  shell->open_at_start();
  return shell;
}

}  // namespace tallyhand
