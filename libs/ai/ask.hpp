// Asking one task over one document, with the answer cache and the month's spending cap.
//
// Two layers with a fixed seam:
//  - `ask_task` knows nothing of SQL: it masks the text, builds the cache key, looks it up, checks
//    the budget, sends through the provider, prices the answer, reads and checks it against the
//    document's unmasked text, and for the contract task asks the stronger model once more when
//    the first answer is unreadable or unfounded (every quoted value missing from the document);
//  - `ask_ai_cached` preloads the cache entries of all three models and the month's spend, runs
//    `ask_task` with no statement open across the request, then adds the ask's own charge to the
//    month's row and stores new answers.
//
// The month charged is that of each ask's own time (UTC), so a worker that runs across the turn
// of a month charges and caps the new month. The month's row is raised by the ask's charge (held
// at 2^63 - 1), never replaced by a total, and the spend is read again right before each
// request: asks of several mailboxes that wait for the model at the same time are all counted,
// and a request is sent only while the month's spend is below the cap.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/checks.hpp"
#include "ai/provider.hpp"
#include "documents/canonical_text.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::ai {

class AnswerCache {
 public:
  virtual ~AnswerCache() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual void put(const std::string& key, std::string answer) = 0;
};

// The cache one ask works with: a map behind a mutex.
class MemoryAnswerCache final : public AnswerCache {
 public:
  std::optional<std::string> get(const std::string& key) const override;
  void put(const std::string& key, std::string answer) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
};

// One ask's spending state, in micro-dollars.
struct AiBudget {
  std::uint64_t cap_micro_dollars = 0;
  std::uint64_t spent_micro_dollars = 0;    // the month's spend as last seen, with this ask's charges
  std::uint64_t charged_micro_dollars = 0;  // what this ask's answers cost
  // The month's spend as stored now, read right before each request (none: keep the last seen).
  std::function<std::optional<std::uint64_t>()> stored_spend = nullptr;
};

// in * IN + out * OUT + floor(cache_read * IN / 10) + floor(cache_creation * IN * 5 / 4), with the
// prices of the model asked; every term unsigned 64-bit, the sum saturating.
std::uint64_t answer_cost(AiModel model, const TokenUsage& usage) noexcept;

using CheckedAnswer = std::variant<CheckedClassification, CheckedContract, CheckedInvoice, CheckedRequest>;

struct Asked {
  CheckedAnswer answer;
  std::string model;  // on a cache hit the label of the model asked, else the model the service named
  TokenUsage usage;   // all 0 on a cache hit
  bool from_cache = false;
  ExtractionCounts counts;
  std::uint64_t ibans = 0;
  std::uint64_t cards = 0;
  std::uint64_t ids = 0;
};

std::expected<Asked, AiError> ask_task(const AiProvider& provider, AnswerCache& cache, AiBudget& budget,
                                       const documents::CanonicalText& document, AiTask task);

// What the job runner hands every ask: the provider and the monthly cap (the setting
// `ai.monthly_cap_micro_dollars`, 10,000,000 when absent).
struct AskContext {
  std::shared_ptr<const AiProvider> provider;
  std::uint64_t cap_micro_dollars = 10'000'000;
};

inline constexpr std::uint64_t kDefaultMonthlyCapMicroDollars = 10'000'000;

// The cap from the setting's value: a non-negative JSON integer, else the default.
std::uint64_t monthly_cap_from_setting(const nlohmann::json* value);

// "YYYY-MM" of the UTC month holding the time (milliseconds since 1970; before 1970 is 1970-01).
std::string usage_month(std::int64_t now_ms);

struct AskFailure {
  std::variant<AiError, store::StoreError> error;
  bool is_ai() const noexcept { return std::holds_alternative<AiError>(error); }
};

std::expected<Asked, AskFailure> ask_ai_cached(store::WorkspaceDb& db, const AskContext& context, std::int64_t now_ms,
                                               const documents::CanonicalText& document, AiTask task);

// "INSERT INTO local_ai_cache (key, answer) VALUES (?1, ?2) ON CONFLICT (key) DO NOTHING": the
// number of rows inserted (0 when the key was there).
std::expected<int, store::StoreError> insert_ai_cache(store::WorkspaceDb& db, std::string_view key,
                                                      std::string_view answer);

// Puts a job stopped by the cap back in the queue without counting the run as an attempt.
std::expected<void, store::StoreError> requeue_over_budget(store::WorkspaceDb& db, std::int64_t job_id,
                                                           std::int64_t not_before);

// The month's spend as stored (0 without a row).
std::expected<std::uint64_t, store::StoreError> read_month_spend(store::WorkspaceDb& db, std::string_view month);

}  // namespace tallyhand::ai
