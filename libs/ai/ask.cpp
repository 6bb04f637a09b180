/*
 * Answers one task about one document from stored answers where it can, and otherwise by a paid
 * request held under a monthly cap. ask_ai_cached loads stored answers and spend from the database
 * into a MemoryAnswerCache and an AiBudget, which ask_task reads and updates without touching SQL
 * itself. Afterwards the charge and the answers are written back, even when the ask failed, so
 * money already spent is counted. What is cached is the model's raw text, so a cached answer is
 * read and checked again on each ask.
 */
#include "ai/ask.hpp"

#include <sqlite3.h>

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/consent.hpp"
#include "ai/masking.hpp"

namespace tallyhand::ai {
namespace {

constexpr std::string_view kSelectCache = "SELECT answer FROM local_ai_cache WHERE key = ?1";
constexpr std::string_view kSelectSpend = "SELECT micro_dollars FROM local_ai_usage WHERE month = ?1";
// The ask's own charge is added to the month's row, held at 2^63 - 1; a stored negative total is
// read as its absolute value, as the spend reader reads it.
constexpr std::string_view kAddSpend =
    "INSERT INTO local_ai_usage (month, micro_dollars) VALUES (?1, ?2) ON CONFLICT (month) DO UPDATE SET "
    "micro_dollars = CASE WHEN local_ai_usage.micro_dollars < -9223372036854775807 THEN 9223372036854775807 "
    "WHEN abs(local_ai_usage.micro_dollars) > 9223372036854775807 - excluded.micro_dollars THEN 9223372036854775807 "
    "ELSE abs(local_ai_usage.micro_dollars) + excluded.micro_dollars END";
constexpr std::string_view kInsertCache =
    "INSERT INTO local_ai_cache (key, answer) VALUES (?1, ?2) ON CONFLICT (key) DO NOTHING";
// Each call takes one off attempts, so it must run once per stopped run; a second call would give
// back another attempt.
constexpr std::string_view kRequeueOverBudget =
    "UPDATE local_job SET state = 'queued', attempts = attempts - 1, not_before = ?2, last_error = 'over_budget' "
    "WHERE id = ?1";

// The largest value a signed 64-bit SQLite integer can hold; charges are clamped to it before they
// are bound.
constexpr std::uint64_t kMaxStored = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: 2^64 - 1 plus 2 gives
// 1, so the maximum is returned instead.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The test divides before multiplying because a wrapped product can't be recognised afterwards;
// the check for zero keeps the division valid.
std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

struct ReadAnswer {
  std::optional<CheckedAnswer> answer;  // none: unreadable
  ExtractionCounts counts;
};

template <typename Raw>
ReadAnswer read_and_check(const std::expected<Raw, ReadFailure>& raw, const documents::CanonicalText& document) {
  ReadAnswer out;
  if (!raw) return out;
  CheckContext context{document};
  out.answer = CheckedAnswer(check_answer(context, *raw));
  // The counts are filled in while check_answer runs, so they are copied only after it returns.
  out.counts = context.counts;
  return out;
}

ReadAnswer read_answer(AiTask task, std::string_view text, const documents::CanonicalText& document) {
  switch (task) {
    case AiTask::classify_document: return read_and_check(read_raw_classification(text), document);
    case AiTask::extract_contract: return read_and_check(read_raw_contract(text), document);
    case AiTask::extract_invoice: return read_and_check(read_raw_invoice(text), document);
    case AiTask::detect_request: return read_and_check(read_raw_request(text), document);
  }
  // Reached only by a value outside the enumeration; the empty result then counts as unreadable.
  return {};
}

AskFailure database_failure(store::StoreError error) { return AskFailure{std::move(error)}; }

}  // namespace

std::optional<std::string> MemoryAnswerCache::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = answers_.find(key);
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

void MemoryAnswerCache::put(const std::string& key, std::string answer) {
  std::lock_guard lock(mutex_);
  answers_[key] = std::move(answer);
}

// Each term is multiplied out before it is divided, so rounding down happens once per term. With
// an input price of 3, 7 cache-read tokens cost 21 / 10 = 2 and 7 cache-creation tokens cost 105 /
// 4 = 26.
std::uint64_t answer_cost(AiModel model, const TokenUsage& usage) noexcept {
  const std::uint64_t in = input_price(model);
  const std::uint64_t out = output_price(model);
  std::uint64_t cost = multiply_saturating(usage.input_tokens, in);
  cost = add_saturating(cost, multiply_saturating(usage.output_tokens, out));
  cost = add_saturating(cost, multiply_saturating(usage.cache_read_input_tokens, in) / 10);
  cost = add_saturating(cost, multiply_saturating(multiply_saturating(usage.cache_creation_input_tokens, in), 5) / 4);
  return cost;
}

std::expected<Asked, AiError> ask_task(const AiProvider& provider, AnswerCache& cache, AiBudget& budget,
                                       const documents::CanonicalText& document, AiTask task) {
  const MaskedText masked = mask_personal_data(document.text);
  AiModel model = start_model(task);
  while (true) {
    const std::string label = provider.model_label(model);
    // ask_ai_cached must build its keys from the same three parts, or the entries it preloads are
    // never found here.
    const std::string key = ai_cache_key(task, label, masked.text);
    Asked asked;
    std::string text;
    if (std::optional<std::string> cached = cache.get(key)) {
      text = std::move(*cached);
      asked.model = label;
      asked.from_cache = true;
    } else {
      if (budget.stored_spend) {
        if (const std::optional<std::uint64_t> stored = budget.stored_spend()) {
          // This ask's charges reach the month's row only after ask_task returns, so they are
          // added here. With 9,000,000 stored and a first answer costing 400,000, the second
          // request is checked against 9,400,000.
          budget.spent_micro_dollars = add_saturating(*stored, budget.charged_micro_dollars);
        }
      }
      // Only fresh requests come here, so cached answers are served even when the cap is used up
      // or 0. The cost is not known beforehand, so the last request let through may carry the
      // spend past the cap.
      if (budget.spent_micro_dollars >= budget.cap_micro_dollars) return std::unexpected(AiError(AiError::Kind::over_budget));
      PendingAnswer pending = provider.send(AiRequest{masked.text, task, model});
      const AiResult& result = pending.get();
      if (!result) return std::unexpected(result.error());
      const std::uint64_t cost = answer_cost(model, result->usage);
      // Charged before the text is read, so an unreadable answer still counts as spent.
      budget.spent_micro_dollars = add_saturating(budget.spent_micro_dollars, cost);
      budget.charged_micro_dollars = add_saturating(budget.charged_micro_dollars, cost);
      text = result->text;
      // Labelled like the cache's models, so that a record names its model one way whether the
      // answer was fresh or cached.
      asked.model = fmt::format("anthropic/{}", result->model);
      asked.usage = result->usage;
    }

    ReadAnswer read = read_answer(task, text, document);
    // An answer that quotes nothing (kept 0, missing 0) is not unfounded and is accepted; kept 0
    // with missing 3 is.
    const bool unfounded = read.answer && read.counts.kept == 0 && read.counts.dropped_not_in_document > 0;
    // The switch of model makes this condition false on the next pass, so the loop repeats at most
    // once. The rejected text is not cached, and the new Asked carries the second answer's usage
    // only, while the budget keeps both charges.
    if ((!read.answer || unfounded) && task == AiTask::extract_contract && model == AiModel::claude_sonnet_5) {
      model = AiModel::claude_opus_5;
      continue;
    }
    if (!read.answer) return std::unexpected(AiError(AiError::Kind::bad_answer));
    if (!asked.from_cache) cache.put(key, std::move(text));
    asked.answer = std::move(*read.answer);
    asked.counts = read.counts;
    asked.ibans = masked.ibans;
    asked.cards = masked.cards;
    asked.ids = masked.ids;
    return asked;
  }
}

// The JSON library may hold a non-negative integer as signed or unsigned, so both forms are
// tested. 0 is a valid cap that stops all requests; -5, 2.5 or a string gives the default.
std::uint64_t monthly_cap_from_setting(const nlohmann::json* value) {
  if (value == nullptr) return kDefaultMonthlyCapMicroDollars;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return kDefaultMonthlyCapMicroDollars;
}

std::string usage_month(std::int64_t now_ms) {
  // Civil date of the day (Howard Hinnant's days-to-civil), for days from 1970 on.
  const std::int64_t days = now_ms < 0 ? 0 : now_ms / 86'400'000;
  // The shifted calendar starts its years in March, so a leap day falls at a year's end. For time
  // 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving month 1.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they need one more: 369 + 1600 + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}", year, month);
}

std::expected<std::uint64_t, store::StoreError> read_month_spend(store::WorkspaceDb& db, std::string_view month) {
  auto statement = db.cached(kSelectSpend);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, month);
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  const std::int64_t stored = (*statement)->column_int(0);
  // Negating this value would overflow, so its absolute value, 2^63, is returned directly.
  // kAddSpend tests for it first too, since SQLite's abs() fails on it.
  if (stored == std::numeric_limits<std::int64_t>::min()) return kMaxStored + 1;
  return static_cast<std::uint64_t>(stored < 0 ? -stored : stored);
}

std::expected<int, store::StoreError> insert_ai_cache(store::WorkspaceDb& db, std::string_view key,
                                                      std::string_view answer) {
  auto ran = db.run_cached(kInsertCache, [&](store::Statement& s) { s.bind_text(1, key).bind_text(2, answer); });
  if (!ran) return std::unexpected(ran.error());
  // sqlite3_changes reports the connection's latest insert, update or delete, so no other write
  // may come between.
  return sqlite3_changes(db.connection());
}

std::expected<void, store::StoreError> requeue_over_budget(store::WorkspaceDb& db, std::int64_t job_id,
                                                           std::int64_t not_before) {
  return db.run_cached(kRequeueOverBudget, [&](store::Statement& s) { s.bind_int(1, job_id).bind_int(2, not_before); });
}

// The context's provider must not be null. A database failure at any step is returned in place of
// the ask's own result.
std::expected<Asked, AskFailure> ask_ai_cached(store::WorkspaceDb& db, const AskContext& context, std::int64_t now_ms,
                                               const documents::CanonicalText& document, AiTask task) {
  const AiProvider& provider = *context.provider;
  const MaskedText masked = mask_personal_data(document.text);
  std::vector<std::string> keys;
  for (AiModel model : kAllModels) keys.push_back(ai_cache_key(task, provider.model_label(model), masked.text));

  MemoryAnswerCache cache;
  for (const std::string& key : keys) {
    auto statement = db.cached(kSelectCache);
    if (!statement) return std::unexpected(database_failure(statement.error()));
    (*statement)->bind_text(1, key);
    auto row = (*statement)->step();
    if (!row) return std::unexpected(database_failure(row.error()));
    // The text is copied because SQLite's column memory lasts only until the statement moves on or
    // is reset.
    if (*row) cache.put(key, std::string((*statement)->column_text(0)));
  }

  const std::string month = usage_month(now_ms);
  auto spent = read_month_spend(db, month);
  if (!spent) return std::unexpected(database_failure(spent.error()));
  // The reader borrows db and month, so the budget must not outlive this call. A failed read gives
  // no value, and ask_task goes on with the spend it last saw instead of failing.
  AiBudget budget{context.cap_micro_dollars, *spent, 0, [&db, &month]() -> std::optional<std::uint64_t> {
                    auto stored = read_month_spend(db, month);
                    if (!stored) return std::nullopt;
                    return *stored;
                  }};

  std::expected<Asked, AiError> asked = ask_task(provider, cache, budget, document, task);

  const auto charge = static_cast<std::int64_t>(std::min(budget.charged_micro_dollars, kMaxStored));
  // Runs before the ask's error is looked at, and with a charge of 0 after a cache hit.
  auto written = db.run_cached(kAddSpend, [&](store::Statement& s) { s.bind_text(1, month).bind_int(2, charge); });
  if (!written) return std::unexpected(database_failure(written.error()));
  // Preloaded entries pass through here as well; the insert leaves rows already stored as they
  // are.
  for (const std::string& key : keys) {
    if (std::optional<std::string> answer = cache.get(key)) {
      auto inserted = insert_ai_cache(db, key, *answer);
      if (!inserted) return std::unexpected(database_failure(inserted.error()));
    }
  }
  if (!asked) return std::unexpected(AskFailure{asked.error()});
  return std::move(*asked);
}

}  // namespace tallyhand::ai
