#include "desktop/commands/ai_commands.hpp"

#include <sodium.h>

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/consent.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/gate.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "relay/chain_at_relay.hpp"
#include "relay/endpoints.hpp"
#include "store/read.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

constexpr std::string_view kAiKeySecret = "ai/anthropic";
constexpr std::int64_t kConsentPolicyVersion = 2;

// The live mailbox ids, ascending; a failure to list counts as none.
std::vector<std::string> mailbox_ids(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "mailbox");
  return ids ? std::move(*ids) : std::vector<std::string>{};
}

// The relay's "/ai/key" for the open workspace, on a handle of its own (no lock of the Core is
// held), after making sure the workspace's chain is founded. Nothing when the relay gives no key.
std::expected<std::optional<base::Secret>, ErrorCode> fetch_hosted_key(Shell& shell) {
  auto open = workspace::load_workspace(shell.core().workspace_folder(), shell.keychain_entry());
  if (!open) return std::unexpected(ErrorCode("no_workspace"));
  auto client = connect_relay(shell, *open);
  if (!client) return std::unexpected(client.error());
  if (auto chain = relay::found_workspace(*open, shell.keychain_entry(), *client); !chain) {
    return std::unexpected(relay_error_code(chain.error()));
  }
  auto key = relay::fetch_ai_key(*client);
  if (!key) return std::unexpected(relay_error_code(key.error()));
  if (!*key) return std::optional<base::Secret>();
  base::Secret secret = base::Secret::copy_of(
      std::span(reinterpret_cast<const std::uint8_t*>((*key)->data()), (*key)->size()));
  sodium_memzero((*key)->data(), (*key)->size());
  return std::optional<base::Secret>(std::move(secret));
}

// The outcome of the last fetch of the key, per workspace folder: the code that left no key at
// hand, or nothing. Kept for the page, which otherwise could only wait and guess.
struct KeyProblems {
  std::mutex mutex;
  std::map<std::string, std::string> by_folder;
};

KeyProblems& key_problems() {
  static KeyProblems problems;
  return problems;
}

void note_key_outcome(Shell& shell, std::optional<std::string_view> code) {
  KeyProblems& problems = key_problems();
  const std::lock_guard lock(problems.mutex);
  const std::string folder = shell.core().workspace_folder().string();
  if (code) problems.by_folder.insert_or_assign(folder, std::string(*code));
  else problems.by_folder.erase(folder);
}

std::expected<AiKeyState, ErrorCode> resolve_and_keep(Shell& shell, bool force);

}  // namespace

std::expected<AiKeyState, ErrorCode> resolve_ai_key(Shell& shell, bool force) {
  auto state = resolve_and_keep(shell, force);
  // Without a workspace there was nothing to fetch a key for: no outcome to keep.
  if (!state && state.error() == "no_workspace") return state;
  if (!state) note_key_outcome(shell, state.error());
  else note_key_outcome(shell, state->missing ? std::optional<std::string_view>("unavailable") : std::nullopt);
  return state;
}

namespace {

std::expected<AiKeyState, ErrorCode> resolve_and_keep(Shell& shell, bool force) {
  std::optional<base::Secret> stored;
  {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    auto secret = workspace::vault_get_secret(shell.core().workspace_folder(), shell.keychain_entry(), kAiKeySecret);
    if (secret && *secret) stored = std::move(**secret);
  }
  // The request runs with no lock held; the lock is taken again only to store its answer.
  auto fetched = fetch_hosted_key(shell);
  if (!fetched) {
    // The relay out of reach takes nothing away: a kept key is still at hand.
    if (stored) return AiKeyState{false};
    return std::unexpected(fetched.error());
  }
  if (!*fetched) return AiKeyState{!stored};
  std::vector<std::string> mailboxes;
  {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    auto again = workspace::vault_get_secret(shell.core().workspace_folder(), shell.keychain_entry(), kAiKeySecret);
    const bool same = again && *again && **again == **fetched;
    if (same && !force) return AiKeyState{false};
    if (!workspace::vault_put_secret(shell.core().workspace_folder(), shell.keychain_entry(), kAiKeySecret,
                                     (*fetched)->bytes())) {
      return std::unexpected(ErrorCode("cannot_keep_secret"));
    }
    mailboxes = mailbox_ids(guard->database);
  }
  for (const std::string& mailbox : mailboxes) restart_mailbox_worker(shell, mailbox);
  return AiKeyState{false};
}

}  // namespace

boost::asio::awaitable<CommandResult> ai_key_problem(Shell& shell, Arguments&, const CommandRow&) {
  KeyProblems& problems = key_problems();
  const std::lock_guard lock(problems.mutex);
  const auto found = problems.by_folder.find(shell.core().workspace_folder().string());
  co_return found == problems.by_folder.end() ? json(nullptr) : json(found->second);
}

boost::asio::awaitable<CommandResult> ai_key_state(Shell& shell, Arguments&, const CommandRow&) {
  try {
    auto secret = workspace::vault_get_secret(shell.core().workspace_folder(), shell.keychain_entry(), kAiKeySecret);
    co_return json(secret && *secret && !(*secret)->empty());
  } catch (const std::exception&) {
    co_return json(false);
  }
}

boost::asio::awaitable<CommandResult> set_ai_key(Shell& shell, Arguments& arguments, const CommandRow&) {
  std::optional<std::string> key = std::move(arguments.optional_text(0));
  struct Wiper {
    std::optional<std::string>& text;
    ~Wiper() {
      if (text && text->capacity() > 0) sodium_memzero(text->data(), text->capacity());
    }
  } wiper{key};
  if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) co_return std::unexpected(allowed.error());
  std::vector<std::string> mailboxes;
  {
    auto guard = lock_core(shell.core());
    if (!guard) co_return std::unexpected(ErrorCode("no_workspace"));
    std::optional<std::span<const std::uint8_t>> value;
    if (key) value = std::span(reinterpret_cast<const std::uint8_t*>(key->data()), key->size());
    if (!workspace::vault_set_secret(shell.core().workspace_folder(), shell.keychain_entry(), kAiKeySecret, value)) {
      co_return std::unexpected(ErrorCode("cannot_keep_secret"));
    }
    mailboxes = mailbox_ids(guard->database);
  }
  for (const std::string& mailbox : mailboxes) restart_mailbox_worker(shell, mailbox);
  co_return json(nullptr);
}

boost::asio::awaitable<CommandResult> set_ai_consent(Shell& shell, Arguments& arguments, const CommandRow&) {
  const std::string mailbox = std::move(arguments.text(0));
  const bool accepted = arguments.boolean(1);
  std::string user = std::move(arguments.text(2));
  if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) co_return std::unexpected(allowed.error());
  json consent{{"accepted", accepted}, {"policy_version", kConsentPolicyVersion}, {"by", user}};
  json change{{"table", "mailbox"}, {"row", mailbox}, {"groups", {{"sharing", {{"ai_consent", std::move(consent)}}}}}};
  auto put = run_workspace_operation(shell.operation_environment(),
                                     json{{"act", "mailbox.ai_consent"}, {"changes", json::array({std::move(change)})}},
                                     std::move(user));
  if (!put) co_return std::unexpected(put.error());
  restart_mailbox_worker(shell, mailbox);
  // With consent given the key is fetched apart from the command, which answers at once. The
  // shell's own pool runs it, so that it never outlives the shell it uses.
  if (accepted) {
    boost::asio::post(shell.runtime().blocking(), [&shell] {
      try {
        (void)resolve_ai_key(shell, /*force=*/false);
      } catch (...) {
        pass_unrecoverable(std::current_exception());
      }
    });
  }
  co_return json(nullptr);
}

void refresh_ai_key(Shell& shell) {
  bool wanted = false;
  {
    auto guard = lock_core(shell.core());
    if (!guard) return;
    for (const std::string& id : mailbox_ids(guard->database)) {
      auto row = store::read_row(guard->database, "mailbox", id);
      if (!row || !*row) continue;
      const auto sharing = (*row)->groups.find("sharing");
      if (ai::read_ai_consent(id, sharing == (*row)->groups.end() ? json(nullptr) : sharing->second).allows_ai()) {
        wanted = true;
        break;
      }
    }
  }
  if (wanted) (void)resolve_ai_key(shell, /*force=*/false);
}

boost::asio::awaitable<CommandResult> ai_access(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    auto state = resolve_ai_key(shell, /*force=*/true);
    if (!state) return std::unexpected(state.error());
    return json(state->missing ? "unavailable" : "on");
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
