/*
 * Reads a mailbox's stored AI consent, falling back to refusal on unusable data, and derives the
 * key for cached answers.
 */
#include "ai/consent.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"

namespace tallyhand::ai {

AiConsent read_ai_consent(std::string_view mailbox, const nlohmann::json& sharing) {
  AiConsent consent;
  consent.mailbox = std::string(mailbox);
  if (!sharing.is_object()) return consent;
  const auto found = sharing.find("ai_consent");
  if (found == sharing.end() || !found->is_object()) return consent;
  const nlohmann::json& value = *found;
  // Strings such as "true" or the number 1 do not count as acceptance.
  if (const auto accepted = value.find("accepted"); accepted != value.end() && accepted->is_boolean()) {
    consent.accepted = accepted->get<bool>();
  }
  if (const auto version = value.find("policy_version"); version != value.end()) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The JSON library holds integers as signed or unsigned, and `is_number_integer` is true for
    // both, so each form gets its own range test before narrowing.
    if (version->is_number_unsigned() && version->get<std::uint64_t>() <= kMax) {
      consent.policy_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    } else if (version->is_number_integer() && !version->is_number_unsigned()) {
      const std::int64_t number = version->get<std::int64_t>();
      if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax) {
        consent.policy_version = static_cast<std::uint32_t>(number);
      }
    }
  }
  return consent;
}

std::string ai_cache_key(AiTask task, std::string_view first, std::string_view second) {
  base::Blake3Hasher hasher;
  // The length prefix keeps field borders in the hash: without it "ab", "c" and "a", "bc" would
  // give the same key.
  const auto field = [&](std::string_view bytes) {
    std::uint8_t length[8];
    std::uint64_t size = bytes.size();
    // Filled from the last byte backwards, so 300 ends in 01 2C.
    for (int i = 7; i >= 0; --i) {
      length[i] = static_cast<std::uint8_t>(size & 0xFF);
      size >>= 8;
    }
    hasher.update(std::span<const std::uint8_t>(length, 8));
    hasher.update(bytes);
  };
  field(task_name(task));
  field(cache_version(task));
  field(first);
  field(second);
  const base::Blake3Digest digest = hasher.finalize();
  return base::hex_encode(digest);
}

}  // namespace tallyhand::ai
