// The mailboxes view ("mailboxes.view"): for every mailbox of the workspace, how much mail this
// computer has read from it and whether the hosted language model may read its documents; for
// the whole computer, how much AI work is done, waiting or failing, and what the AI cost in a
// month. Everything but the mailbox rows comes from the device-local tables "local_message",
// "local_attachment", "local_job" and "local_ai_usage", so two computers of one workspace show
// different figures. Nothing here writes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The version of the consent text that the label accepts today; a consent given to any other
// version (an older or a later one) does not allow AI use.
inline constexpr std::uint32_t kAiPolicyVersion = 2;

// A mailbox's consent to AI reading, as stored in the "ai_consent" member of its "sharing"
// group: {"accepted": true, "policy_version": 2, "by": "..."}.
struct AiConsent {
  std::string mailbox;
  std::uint32_t policy_version = 0;
  bool accepted = false;

  // Accepted under the current policy.
  bool allows_ai() const { return accepted && policy_version == kAiPolicyVersion; }
  // Accepted under an older policy: the label is asked again.
  bool asks_again() const { return accepted && policy_version < kAiPolicyVersion; }
};

// Reads the consent of `sharing` (the row's "sharing" group, or null without one): accepted only
// for the JSON value true; the version only for a non-negative JSON integer below 2^32, else 0.
// Never fails.
AiConsent read_ai_consent(std::string_view mailbox, const nlohmann::json& sharing);

// The view's answer for the AI usage month `month` (compared as text with the usage records'
// key, never parsed): {"ai_done", "ai_errors": [{"code", "count"}], "ai_spent_micro_dollars",
// "ai_waiting", "mailboxes": [{"address", "admin", "ai", "ai_asks_again", "files", "id",
// "messages"}]}, mailboxes in row-id order. A workspace without mailboxes answers no entries,
// no waiting work and no errors, with the done work and the month's spending still counted.
// Any failure of the store or of a statement ends the view; no partial answer is given.
std::expected<nlohmann::json, periods::PeriodsError> mailboxes_view(store::WorkspaceDb& db, std::string_view month);

}  // namespace tallyhand::desk
