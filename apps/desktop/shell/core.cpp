#include "desktop/shell/core.hpp"

#include <utility>

namespace tallyhand {

Core::Core(std::filesystem::path workspace_folder, const workspace::RootKeyStore& keychain,
           std::optional<workspace::OpenWorkspace> opened)
    : workspace_folder_(std::move(workspace_folder)), keychain_(&keychain), workspace_(std::move(opened)) {}

Core::WorkspaceGuard::WorkspaceGuard(Core& core)
    : guard_(core.workspace_mutex_), slot_(&core.workspace_), generation_(&core.generation_) {
  if (!guard_.was_broken()) return;
  ++*generation_;
  // The interrupted holder may have left the database or the blob store half-way through a
  // change: close them and start again from what the folder holds.
  slot_->reset();
  if (auto reopened = workspace::load_workspace(core.workspace_folder_, *core.keychain_)) {
    slot_->emplace(std::move(*reopened));
  }
  guard_.clear_broken();
}

void Core::WorkspaceGuard::install(workspace::OpenWorkspace opened) {
  // The old workspace is closed before the new one takes its place, so two handles of the
  // shell's own never hold the folder at once.
  slot_->reset();
  slot_->emplace(std::move(opened));
  ++*generation_;
}

Core::WorkspaceGuard lock_core(Core& core) { return Core::WorkspaceGuard(core); }

Core::TableGuard<Core::MailboxWorkers> Core::lock_mailbox_workers() {
  // An entry only names a running worker's stop signal, which stays valid: keep the table.
  return TableGuard<MailboxWorkers>(workers_mutex_, mailbox_workers_, [](MailboxWorkers&) {});
}

Core::TableGuard<Core::MailboxStates> lock_mail_states(Core& core) {
  return Core::TableGuard<Core::MailboxStates>(core.states_mutex_, core.mailbox_states_,
                                               [](Core::MailboxStates& states) { states.clear(); });
}

}  // namespace tallyhand
