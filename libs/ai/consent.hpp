// Two small rules of the AI path: whether a mailbox's owner allows its documents to be sent to
// the hosted model, and the key under which an answer is cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai/tasks.hpp"

namespace tallyhand::ai {

// The consent policy version that allows AI use; any other, a later one included, does not.
inline constexpr std::uint32_t kAiConsentPolicyVersion = 2;

struct AiConsent {
  std::string mailbox;
  std::uint32_t policy_version = 0;
  bool accepted = false;

  // AI may be used exactly when the current policy was accepted.
  bool allows_ai() const noexcept { return accepted && policy_version == kAiConsentPolicyVersion; }
};

// The consent stored in a mailbox row's "sharing" group (null when the row has none) under
// "ai_consent": "accepted" when it is a JSON boolean (else false), "policy_version" when it is a
// JSON integer from 0 to 2^32 - 1 (else 0). Cannot fail.
AiConsent read_ai_consent(std::string_view mailbox, const nlohmann::json& sharing);

// The 64 lower-case hex digits of the BLAKE3 hash of four length-prefixed fields: task_name,
// cache_version, first, second, each as its byte length (unsigned 64-bit big-endian) followed by
// its bytes. The ask passes the model label as first and the masked text as second.
std::string ai_cache_key(AiTask task, std::string_view first, std::string_view second);

}  // namespace tallyhand::ai
