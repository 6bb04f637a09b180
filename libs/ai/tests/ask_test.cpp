/*
 * Exercises an ask from document to checked answer, first through ask_task with a cache and budget
 * in memory, then through ask_ai_cached with both in database tables. An ask masks personal data,
 * looks in the cache, compares the spend with the cap, sends, charges the answer's cost and checks
 * the quotes against the document. Only a contract gets a second try, on the opus model. The
 * scripted provider gives out its answers in order and reports unavailable when none is left, so
 * an unexpected send shows up as a failure.
 */
#include "ai/ask.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/consent.hpp"
#include "ai/masking.hpp"
#include "ai/tests/ai_test_support.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "tests/fakes/model_server.hpp"

namespace tallyhand::ai {
namespace {

using documents::CanonicalText;
using testing::answer;
using testing::ScriptedProvider;

// 2026-03-15 and 2026-04-01 (UTC), in milliseconds.
constexpr std::int64_t kMarch = 1773532800000;
// Exactly midnight, so one millisecond less still belongs to March.
constexpr std::int64_t kApril = 1775001600000;

// The answers below are judged against this text: "Label X" occurs in it and "Zed" does not.
const CanonicalText kContract{"Contrat entre Label X et Ann. Avance de 5000 EUR. Taux 12 %.", {}};
const std::string kFoundingAnswer = R"({"kind": "licence", "parties": [{"name": ["Label X", "Label X"], "role": "label"}],
  "signature_date": null, "effective_from": null, "term": null, "territory": null, "exclusive": null,
  "royalty_rates": [], "advances": [], "option_deadlines": [], "cross_collateralised": null, "accounting": null})";
// Well formed but with its only quote absent from the document, so nothing is kept and the
// contract is asked again.
const std::string kUnfoundedAnswer = R"({"kind": "licence", "parties": [{"name": ["Zed", "Zed"], "role": "label"}],
  "signature_date": null, "effective_from": null, "term": null, "territory": null, "exclusive": null,
  "royalty_rates": [], "advances": [], "option_deadlines": [], "cross_collateralised": null, "accounting": null})";

TEST(AiAsk, CostFormula) {
  // With sonnet at 2 and 10, 1000 input tokens cost 2000 and 500 output tokens 5000. The third
  // count is charged at a tenth of the input price, 600, and the fourth at five quarters of it,
  // 250, which makes 7850.
  EXPECT_EQ(answer_cost(AiModel::claude_sonnet_5, TokenUsage{1000, 500, 3000, 100}), 7850u);
  // Each part is rounded down on its own: 1 + 5 + 0 (from 0.9) + 3 (from 3.75) = 9. Rounding the
  // sum instead would give 10.
  EXPECT_EQ(answer_cost(AiModel::claude_haiku_4_5, TokenUsage{1, 1, 9, 3}), 9u);
  EXPECT_EQ(answer_cost(AiModel::claude_opus_5, TokenUsage{0, 0, 1, 1}), 6u);
  // The product would overflow, so the cost stays at the largest 64-bit value instead of wrapping
  // to a small one.
  EXPECT_EQ(answer_cost(AiModel::claude_opus_5, TokenUsage{~0ULL, 1, 0, 0}), ~0ULL);
}

TEST(AiAsk, MonthOfEachAsk) {
  EXPECT_EQ(usage_month(0), "1970-01");
  EXPECT_EQ(usage_month(kMarch), "2026-03");
  EXPECT_EQ(usage_month(kApril - 1), "2026-03");
  EXPECT_EQ(usage_month(kApril), "2026-04");
  // The leap day of a century year, which a plain divisible-by-100 rule would push into March.
  EXPECT_EQ(usage_month(951782400000), "2000-02");  // 2000-02-29
  // Only a non-negative integer counts as a cap; anything else, like an absent setting, falls back
  // to the default.
  const nlohmann::json cap = 5, negative = -1, fraction = 2.5;
  EXPECT_EQ(monthly_cap_from_setting(&cap), 5u);
  EXPECT_EQ(monthly_cap_from_setting(&negative), kDefaultMonthlyCapMicroDollars);
  EXPECT_EQ(monthly_cap_from_setting(&fraction), kDefaultMonthlyCapMicroDollars);
  EXPECT_EQ(monthly_cap_from_setting(nullptr), kDefaultMonthlyCapMicroDollars);
}

TEST(AiAsk, ContractEscalatesOnceAndCachesOnlyTheFinalText) {
  ScriptedProvider provider;
  provider.script(AiTask::extract_contract, AiModel::claude_sonnet_5,
                  answer(kUnfoundedAnswer, "claude-sonnet-5", {1000, 500, 3000, 100}));
  provider.script(AiTask::extract_contract, AiModel::claude_opus_5, answer(kFoundingAnswer, "claude-opus-5", {0, 0, 1, 1}));
  MemoryAnswerCache cache;
  AiBudget budget{1'000'000, 0};
  const auto asked = ask_task(provider, cache, budget, kContract, AiTask::extract_contract);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->model, "anthropic/claude-opus-5");
  EXPECT_EQ(asked->counts.kept, 1u);
  // Both answers are charged, the rejected one included: 7850 for sonnet and 6 for opus.
  EXPECT_EQ(budget.spent_micro_dollars, 7850u + 6u);
  ASSERT_EQ(provider.sent().size(), 2u);
  EXPECT_EQ(provider.sent()[1].model, AiModel::claude_opus_5);
  const std::string masked = mask_personal_data(kContract.text).text;
  // The rejected text must stay out of the cache, or later asks would be served an answer that had
  // already failed. Keys are made from the masked text, so the test has to mask it too.
  EXPECT_FALSE(cache.get(ai_cache_key(AiTask::extract_contract, "anthropic/claude-sonnet-5", masked)).has_value());
  EXPECT_EQ(cache.get(ai_cache_key(AiTask::extract_contract, "anthropic/claude-opus-5", masked)), kFoundingAnswer);

  // An unreadable first answer escalates as well; a cached opus answer sends nothing more.
  ScriptedProvider again;
  // Only a sonnet answer is scripted. The opus step has to come from the cache filled above, since
  // a second send would come back as unavailable.
  again.script(AiTask::extract_contract, AiModel::claude_sonnet_5, answer("not json", "claude-sonnet-5"));
  AiBudget second{1'000'000, 0};
  const auto cached = ask_task(again, cache, second, kContract, AiTask::extract_contract);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->from_cache);
  // Usage is that of the answer returned, which came from the cache, and not that of the
  // unreadable one sent before it.
  EXPECT_EQ(cached->usage, TokenUsage{});
  EXPECT_EQ(again.sent().size(), 1u);

  // Other tasks never escalate: an unreadable invoice answer is a bad answer, its cost charged.
  ScriptedProvider invoice;
  invoice.script(AiTask::extract_invoice, AiModel::claude_haiku_4_5, answer("{\"vendor\": 1}"));
  AiBudget third{1'000'000, 0};
  EXPECT_EQ(ask_task(invoice, cache, third, kContract, AiTask::extract_invoice).error(),
            AiError(AiError::Kind::bad_answer));
  // The support header's default usage is 10 input and 5 output tokens: 10 * 1 + 5 * 5 = 35.
  EXPECT_EQ(third.spent_micro_dollars, 35u);
  EXPECT_EQ(invoice.sent().size(), 1u);
}

TEST(AiAsk, CapStopsRequestsNotCacheHits) {
  ScriptedProvider provider;
  MemoryAnswerCache cache;
  // The cap comes first, the spend second. A spend equal to the cap already stops the ask, so a
  // cap of 0 lets nothing be sent.
  AiBudget zero{0, 0};
  EXPECT_EQ(ask_task(provider, cache, zero, kContract, AiTask::detect_request).error(),
            AiError(AiError::Kind::over_budget));
  EXPECT_TRUE(provider.sent().empty());

  const std::string masked = mask_personal_data(kContract.text).text;
  cache.put(ai_cache_key(AiTask::detect_request, "anthropic/claude-haiku-4-5", masked),
            R"({"is_request": false, "whose_turn": "nobody"})");
  // The spend is well past the cap, yet the hit is served: the cache is consulted before the cap,
  // as a hit costs nothing.
  AiBudget over{10, 50};
  const auto hit = ask_task(provider, cache, over, kContract, AiTask::detect_request);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->from_cache);
  EXPECT_EQ(hit->model, "anthropic/claude-haiku-4-5");

  // The contract's first answer brings the spend to the cap: the second try is over budget.
  provider.script(AiTask::extract_contract, AiModel::claude_sonnet_5, answer("[]", "claude-sonnet-5", {10, 0, 0, 0}));
  // Ten input tokens at 2 bring the spend to exactly 20. The unreadable "[]" calls for opus, but
  // 20 has reached the cap, so the error is over_budget and not bad_answer.
  AiBudget tight{20, 0};
  EXPECT_EQ(ask_task(provider, cache, tight, kContract, AiTask::extract_contract).error(),
            AiError(AiError::Kind::over_budget));
  EXPECT_EQ(tight.spent_micro_dollars, 20u);
}

// Holds the provider through a shared pointer, so a test can still script it and read its requests
// after handing it to a context. GoogleTest builds a new fixture for each test, so scripts and
// records do not carry over.
class AiAskStore : public documents::testing::DocumentsDbTest {
 protected:
  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
  AskContext context() { return AskContext{provider_, 1'000'000}; }
};

TEST_F(AiAskStore, CapZeroSendsNothingAndCreatesTheMonthsRow) {
  AskContext none{provider_, 0};
  const auto asked = ask_ai_cached(db(), none, kMarch, kContract, AiTask::classify_document);
  ASSERT_FALSE(asked.has_value());
  // Checked before std::get, which would throw if the failure held another alternative.
  ASSERT_TRUE(asked.error().is_ai());
  EXPECT_EQ(std::get<AiError>(asked.error().error), AiError(AiError::Kind::over_budget));
  EXPECT_TRUE(provider_->sent().empty());
  // The month's row is created with 0 even though the ask was refused.
  EXPECT_EQ(rows("SELECT month, micro_dollars FROM local_ai_usage"), (documents::testing::Rows{{"2026-03", "0"}}));
}

TEST_F(AiAskStore, CachesAnswersAndChargesTheMonthOfEachAsk) {
  const std::string classification = R"({"kind": "letter", "language": "fr", "parties": []})";
  provider_->script(AiTask::classify_document, AiModel::claude_haiku_4_5, answer(classification, "claude-haiku-4-5", {1, 1, 9, 3}));
  auto first = ask_ai_cached(db(), context(), kMarch, kContract, AiTask::classify_document);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->from_cache);
  // Asked in April with no answer left to give, so it can succeed only from the cache. It still
  // creates April's row, with a charge of 0.
  auto second = ask_ai_cached(db(), context(), kApril, kContract, AiTask::classify_document);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->from_cache);
  EXPECT_EQ(provider_->sent().size(), 1u);
  EXPECT_EQ(rows("SELECT month, micro_dollars FROM local_ai_usage ORDER BY month"),
            (documents::testing::Rows{{"2026-03", "9"}, {"2026-04", "0"}}));
  EXPECT_EQ(scalar("SELECT answer FROM local_ai_cache"), classification);
  // The first answer wins: inserting under a key already held returns 0 and leaves the stored text
  // alone.
  EXPECT_EQ(insert_ai_cache(db(), scalar("SELECT key FROM local_ai_cache"), "other").value(), 0);
  EXPECT_EQ(scalar("SELECT answer FROM local_ai_cache"), classification);
}

// Two asks of two mailboxes wait for the model at once: the second starts and ends while the
// first is outstanding. Both charges stay in the month's row.
TEST_F(AiAskStore, OverlappingAsksAreBothCounted) {
  const std::string request = R"({"is_request": false, "whose_turn": "nobody"})";
  // A different text gives a different cache key, so the inner ask is a real request and not a
  // hit.
  const CanonicalText other{"Another mail.", {}};
  provider_->script(AiTask::detect_request, AiModel::claude_haiku_4_5, answer(request, "claude-haiku-4-5", {100, 0, 0, 0}));
  provider_->script(AiTask::detect_request, AiModel::claude_haiku_4_5, answer(request, "claude-haiku-4-5", {7, 0, 0, 0}));
  exec("INSERT INTO local_ai_usage (month, micro_dollars) VALUES ('2026-03', 1000)");
  std::optional<std::expected<Asked, AskFailure>> inner;
  // The hook runs before the outer request takes its result, so the inner ask gets the 100-token
  // answer and the outer one the 7-token answer. The provider clears the hook before calling it,
  // which keeps the inner request from starting another.
  provider_->during_next_request([&] { inner = ask_ai_cached(db(), context(), kMarch, other, AiTask::detect_request); });
  const auto outer = ask_ai_cached(db(), context(), kMarch, kContract, AiTask::detect_request);
  ASSERT_TRUE(outer.has_value());
  ASSERT_TRUE(inner.has_value() && inner->has_value());
  // A charge must be added to the stored value. Writing back a total read before the send would
  // lose the inner ask's 100.
  EXPECT_EQ(scalar("SELECT micro_dollars FROM local_ai_usage WHERE month = '2026-03'"), std::to_string(1000 + 100 + 7));
}

// The cap check sees what other asks spent while this one waited.
TEST_F(AiAskStore, CapCheckReadsTheSpendBeforeEachSend) {
  provider_->script(AiTask::extract_contract, AiModel::claude_sonnet_5, answer("[]", "claude-sonnet-5", {1, 0, 0, 0}));
  // Stands for another ask's spending while the first request is out. The first check had seen no
  // spend.
  provider_->during_next_request([&] { exec("INSERT INTO local_ai_usage (month, micro_dollars) VALUES ('2026-03', 5000)"); });
  AskContext capped{provider_, 5000};
  const auto asked = ask_ai_cached(db(), capped, kMarch, kContract, AiTask::extract_contract);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(std::get<AiError>(asked.error().error), AiError(AiError::Kind::over_budget));
  EXPECT_EQ(provider_->sent().size(), 1u);
  // The first answer's single token at 2 is added to the 5000, so the total passes the cap: the
  // check looks only at what is already spent, not at what a request will cost.
  EXPECT_EQ(scalar("SELECT micro_dollars FROM local_ai_usage"), "5002");
}

TEST_F(AiAskStore, SpendIsHeldAtTheLargestStoredValue) {
  // Only 7 below the largest signed 64-bit value, so adding 100 would overflow the column; the sum
  // is held at that limit.
  exec("INSERT INTO local_ai_usage (month, micro_dollars) VALUES ('2026-03', 9223372036854775800)");
  provider_->script(AiTask::detect_request, AiModel::claude_haiku_4_5,
                    answer(R"({"is_request": false, "whose_turn": "nobody"})", "claude-haiku-4-5", {100, 0, 0, 0}));
  // The cap is the largest unsigned value, above anything the column can hold, so it does not
  // refuse the ask.
  AskContext unlimited{provider_, ~0ULL};
  ASSERT_TRUE(ask_ai_cached(db(), unlimited, kMarch, kContract, AiTask::detect_request).has_value());
  EXPECT_EQ(scalar("SELECT micro_dollars FROM local_ai_usage"), "9223372036854775807");
}

// The only test here that goes through the real provider, against a fake server, so the request
// that leaves can be read back.
TEST_F(AiAskStore, ThroughTheLoopbackService) {
  fakes::FakeModelServer server;
  server.script("classify_document", "claude-haiku-4-5",
                fakes::ModelReply{200, fakes::FakeModelServer::answer_body(
                                           R"({"kind": "contract", "language": "fr", "parties": [["Label X", "Label X"]]})",
                                           "claude-haiku-4-5", 1000, 10, 0, 0)});
  auto provider = new_ai_provider(base::Secret::copy_of(std::string_view("sk-loop")), ProviderOptions{server.base_url(), 5000});
  ASSERT_TRUE(provider.has_value());
  const CanonicalText document{"IBAN FR76 3000 6000 0112 3456 7890 189. Contrat entre Label X et Ann.", {}};
  const auto asked = ask_ai_cached(db(), AskContext{*provider, 1'000'000}, kMarch, document, AiTask::classify_document);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->ibans, 1u);
  EXPECT_EQ(asked->counts.kept, 1u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].problems.empty());
  // Each letter and digit of the IBAN is replaced one for one and the spaces stay, so the masked
  // text is as long as the original and positions in one still fit the other.
  EXPECT_EQ(requests[0].document, "IBAN XXXX XXXX XXXX XXXX XXXX XXXX XXX. Contrat entre Label X et Ann.");
  // 1000 input tokens at 1 and 10 output tokens at 5.
  EXPECT_EQ(scalar("SELECT micro_dollars FROM local_ai_usage"), "1050");
}

}  // namespace
}  // namespace tallyhand::ai
