// The AI commands: whether a key for the hosted model is kept on this computer (`ai_key_state`),
// keeping or removing it (`set_ai_key`), a mailbox owner's consent to AI reading
// (`set_ai_consent`), and whether the assistant is usable here now (`ai_access`).
//
// The key is the vault secret "ai/anthropic" of this computer; the consent is the "sharing"
// group of the replicated mailbox row, {"ai_consent": {"accepted", "policy_version": 2, "by"}}.
// Mailbox workers read both when they start, so keeping a key restarts every worker and a
// consent restarts its mailbox's worker. The key is never answered, logged or put into a code.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/commands.hpp"
#include "desktop/shell/error_codes.hpp"

namespace tallyhand {

class Shell;

// ai_key_state {}: true when a key of at least one byte is kept; false otherwise, also when the
// vault cannot be read (no workspace yet). Never a code; takes no lock.
boost::asio::awaitable<CommandResult> ai_key_state(Shell& shell, Arguments& arguments, const CommandRow& row);

// set_ai_key {"key": text or null}: keeps the key as given (no trimming, no check of its form),
// or removes it when absent or null, then restarts every mailbox's worker; null, or {"code"}:
// the gate's refusals ("read_only", "no_workspace", "update_required", "storage"),
// "no_workspace", "cannot_keep_secret", "internal". None is added to the recent codes.
boost::asio::awaitable<CommandResult> set_ai_key(Shell& shell, Arguments& arguments, const CommandRow& row);

// set_ai_consent {"mailbox", "accepted", "user"}: writes the consent (policy version 2) in the
// action "mailbox.ai_consent" approved by the user, then restarts that mailbox's worker; null,
// or {"code"}: the gate's refusals, "no_workspace", the code of "rows.put", "internal". A consent
// given also starts resolve_ai_key without force on the pool for blocking work; the command
// does not wait for it, and its result is dropped.
boost::asio::awaitable<CommandResult> set_ai_consent(Shell& shell, Arguments& arguments, const CommandRow& row);

// ai_access {}: resolve_ai_key with force; "on" when a key is at hand, "unavailable" when none
// is, or {"code"}: "no_workspace", the relay's code when no key is kept and the relay's
// "/ai/key" cannot be had (through relay_error_code: founding the workspace's chain first when
// the relay holds none), "cannot_keep_secret", "sync_failed" when the blocking work ends by an
// exception.
boost::asio::awaitable<CommandResult> ai_access(Shell& shell, Arguments& arguments, const CommandRow& row);

// ai_key_problem {}: why the last fetch of the key on this computer left none at hand, as a code,
// or null when the last fetch found one, when no fetch was made since the program started or
// while a key is kept. The codes: the relay's (through relay_error_code: "relay_unreachable",
// "relay_busy", "not_in_chain", …), "unavailable" when the relay answered without a key,
// "cannot_keep_secret" (a call without a workspace records nothing). Every fetch records its outcome: the one a consent
// starts, the sync thread's and `ai_access`'s. Takes no lock and never fails.
boost::asio::awaitable<CommandResult> ai_key_problem(Shell& shell, Arguments& arguments, const CommandRow& row);

// What resolving the key gives: whether no key is at hand afterwards, or a code.
struct AiKeyState {
  bool missing = true;
};

// Asks the relay's "/ai/key" (without holding the workspace lock; founding the workspace's chain
// first when the relay holds none) and stores the answered key, restarting every mailbox's
// worker, when none is kept, when it differs from the kept one, or when `force` is set. An
// answer without a key changes nothing. While the relay cannot be asked, a kept key stays at
// hand (not missing); without one, the relay's code is the answer. Blocking.
std::expected<AiKeyState, ErrorCode> resolve_ai_key(Shell& shell, bool force);

// The sync thread's check on every fifth pass: when some mailbox of the open workspace allows AI
// reading (its consent accepted under policy version 2), resolve_ai_key without force, its
// result dropped; nothing without an open workspace. Blocking.
void refresh_ai_key(Shell& shell);

// Stops the mailbox's worker when it has one and starts a new one (desktop/services/mailbox_workers.cpp),
// which reads the current secret, key and consent.
void restart_mailbox_worker(Shell& shell, std::string_view mailbox);

}  // namespace tallyhand
