// The fixed vocabulary of the hosted language model: the four tasks it is asked, with their
// system prompts, answer schemas and cache versions, and the three models with their prices.
// Nothing here is configurable at run time; every function is pure and cannot fail.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::ai {

enum class AiTask : std::uint8_t {
  classify_document = 0,
  extract_contract = 1,
  extract_invoice = 2,
  detect_request = 3,
};

enum class AiModel : std::uint8_t {
  claude_haiku_4_5 = 0,
  claude_sonnet_5 = 1,
  claude_opus_5 = 2,
};

inline constexpr AiTask kAllTasks[] = {AiTask::classify_document, AiTask::extract_contract, AiTask::extract_invoice,
                                       AiTask::detect_request};
inline constexpr AiModel kAllModels[] = {AiModel::claude_haiku_4_5, AiModel::claude_sonnet_5, AiModel::claude_opus_5};

// "classify_document", "extract_contract", "extract_invoice", "detect_request".
std::string_view task_name(AiTask task) noexcept;

// The short text that enters the answer cache key: "3" for extract_contract, "1" for the others.
// Raising it makes every cached answer of the task unreachable.
std::string_view cache_version(AiTask task) noexcept;

// The task's system prompt, byte for byte (UTF-8, each line ended by a line feed).
std::string_view system_prompt(AiTask task) noexcept;

// The JSON schema the answer must follow: an object schema listing every property as required
// and forbidding others, at every level.
nlohmann::json answer_schema(AiTask task);

// The model the ask starts with: haiku for every task but extract_contract (sonnet).
AiModel start_model(AiTask task) noexcept;

// "claude-haiku-4-5", "claude-sonnet-5", "claude-opus-5".
std::string_view model_id(AiModel model) noexcept;

// Prices in micro-dollars per token: input 1, 2, 5 and output 5, 10, 25 for the three models.
std::uint64_t input_price(AiModel model) noexcept;
std::uint64_t output_price(AiModel model) noexcept;

}  // namespace tallyhand::ai
