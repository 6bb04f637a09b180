// The royalty engine on one half-year period of 100 artist accounts (plus producers paid from
// some of them and two accounts sharing a pot) with 10,000, 100,000 and 1,000,000 report lines.
// Reports lines per second ("items"); the cost per line should stay flat as the lines grow.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/decimal.hpp"
#include "royalty/engine.hpp"
#include "royalty/snapshot.hpp"
#include "terms/terms.hpp"
#include "terms/values.hpp"

namespace {

using tallyhand::base::Decimal;
using tallyhand::terms::Channel;
using tallyhand::terms::Territory;
using tallyhand::terms::Usage;
namespace terms = tallyhand::terms;
namespace royalty = tallyhand::royalty;

// The two constants span 4,000 distinct tracks. At least three accounts and five tracks per
// account are needed: the pot deals use accounts 1 and 2, and a producer's scope takes the first
// five tracks.
constexpr int kAccounts = 100;
constexpr int kTracksPerAccount = 40;

// The parse result is dereferenced unchecked, so pass only literals known to parse; the same holds
// for rate().
Decimal dec(const std::string& text) { return *Decimal::parse(text); }
terms::Rate rate(const std::string& text) { return *terms::rate_from_decimal(dec(text)); }

// Deal scopes and report lines both build their ids here, which is what makes them meet:
// track_id(3, 7) gives "trk-3-7" on both sides.
std::string track_id(int account, int track) { return "trk-" + std::to_string(account) + "-" + std::to_string(track); }

terms::Deal royalty_deal(std::string id, std::string account, std::vector<std::string> tracks, const char* base_rate) {
  terms::Deal deal;
  deal.id = std::move(id);
  deal.version = 1;
  deal.account = std::move(account);
  deal.scope = terms::TracksScope{std::move(tracks)};
  terms::RoyaltyTerms body;
  // The unconditional rule with the caller's base rate must stay first, because period_of cuts a
  // producer's rules down to this one entry.
  body.rules = {{std::nullopt, std::nullopt, std::nullopt, rate(base_rate)},
                 {std::vector{Channel::streaming}, std::nullopt, std::nullopt, rate("0.12")},
                 {std::vector{Channel::download}, std::vector{Territory::export_}, std::nullopt, rate("0.14")}};
  terms::Abattement tv;
  tv.label = "budget";
  tv.multiplier = dec("0.5");
  tv.channels = std::vector{Channel::physical};
  body.abattements = {tv};
  body.escalations = {{terms::StepCounter::units, dec("5000"), std::nullopt, rate("0.16")}};
  deal.model = std::move(body);
  deal.paid_from = terms::PaidFromLabel{};
  // The shares add up to 1. The payee ids read deal.account, since the account parameter has
  // already been moved from.
  deal.beneficiaries = {{"payee-a-" + deal.account, rate("0.6")}, {"payee-b-" + deal.account, rate("0.4")}};
  deal.min_payout = dec("50");
  return deal;
}

royalty::RunInputs period_of(std::int64_t line_count) {
  royalty::RunInputs inputs;
  for (int a = 0; a < kAccounts; ++a) {
    std::vector<std::string> tracks;
    for (int t = 0; t < kTracksPerAccount; ++t) tracks.push_back(track_id(a, t));
    inputs.deals.push_back(royalty_deal("deal-" + std::to_string(a), "acc-" + std::to_string(a), tracks, "0.10"));
    // Accounts 0, 10, up to 90 get a producer, so a period holds 100 artist deals, 10 producer
    // deals and 2 pot deals.
    if (a % 10 == 0) {
      // A producer on the first five tracks, paid from the artist's deal.
      terms::Deal producer = royalty_deal("prod-" + std::to_string(a), "prod-acc-" + std::to_string(a),
                                            {tracks.begin(), tracks.begin() + 5}, "0.02");
      std::get<terms::RoyaltyTerms>(producer.model).rules.resize(1);
      std::get<terms::RoyaltyTerms>(producer.model).escalations.clear();
      // This must spell the id of the artist's deal pushed just above.
      producer.paid_from = terms::PaidFromDeal{"deal-" + std::to_string(a)};
      inputs.deals.push_back(std::move(producer));
    }
    // The closing month is the one right before kPeriod starts, so each artist account enters the
    // period with an earlier balance.
    inputs.closings.push_back({"acc-" + std::to_string(a), {2024, 12}, dec("150.00"), dec("0"), {}});
    inputs.ledger_entries.push_back(
        {terms::LedgerTarget::account("acc-" + std::to_string(a)), terms::LedgerKind::cost, dec("20.00"), {2025, 3},
         rate("0.5")});
  }
  // Both deals name the same pot and the same two tracks, each with a rate of 0.5. Those tracks
  // also stay in the scopes of acc-1 and acc-2, so their lines concern several deals at once.
  for (const char* account : {"pot-acc-1", "pot-acc-2"}) {
    terms::Deal split;
    split.id = std::string("split-") + account;
    split.version = 1;
    split.account = account;
    split.scope = terms::TracksScope{{track_id(1, 0), track_id(2, 0)}};
    split.model = terms::ProfitSplit{rate("0.5"), "pot"};
    split.beneficiaries = {{"payee-" + split.account, rate("1")}};
    inputs.deals.push_back(std::move(split));
  }
  // Lines are in EUR or USD and the run is in EUR, so USD is the one currency that needs a rate.
  inputs.fx_rates["USD"] = dec("0.91");

  // The fixed seed gives both benchmarks the same lines for the same count, which keeps their
  // times comparable.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int> pick_account(0, kAccounts - 1);
  std::uniform_int_distribution<int> pick_track(0, kTracksPerAccount - 1);
  // Net amounts run from -0.50 to 50.00, so a few lines are negative or zero.
  std::uniform_int_distribution<int> pick_cents(-50, 5000);
  const Channel channels[] = {Channel::streaming, Channel::streaming, Channel::streaming, Channel::download,
                              Channel::physical};
  inputs.lines.reserve(static_cast<std::size_t>(line_count));
  for (std::int64_t i = 0; i < line_count; ++i) {
    royalty::RunLine line;
    line.report = "report-" + std::to_string(i % 6);
    line.row_no = static_cast<std::uint32_t>(i / 6 + 1);
    line.currency = i % 10 == 0 ? "USD" : "EUR";
    const int account = pick_account(random);
    if (i % 50 == 0) {
      // A release line: two tracks of one account, or of two accounts (then split).
      const int other = i % 100 == 0 ? pick_account(random) : account;
      // The track field stays unset here; the ids travel in the match. Both picks can land on the
      // same track when the accounts are equal.
      line.match = royalty::RunMatch::several({track_id(account, pick_track(random)), track_id(other, pick_track(random))});
    } else {
      line.track = track_id(account, pick_track(random));
      line.match = i % 7 == 0 ? royalty::RunMatch::single_marked() : royalty::RunMatch::single();
    }
    // The remainder that picks the report also picks the month, so each report covers one month:
    // report-1 holds February only.
    line.sale_month = {2025, static_cast<std::uint8_t>(1 + i % 6)};
    line.quantity = Decimal::from_int(1 + i % 20);
    line.net = Decimal::from_cents(pick_cents(random));
    line.territory = i % 3 == 0 ? Territory::export_ : Territory::home;
    // Remainders 0 to 2 are streaming, 3 download and 4 physical, so three lines in five are
    // streamed. USD lines, at multiples of ten, are therefore all streaming.
    line.channel = channels[i % 5];
    line.usage = line.channel == Channel::streaming ? Usage::subscription : Usage::download;
    inputs.lines.push_back(std::move(line));
  }
  return inputs;
}

// The sale months given by period_of, January to June 2025, must stay inside these bounds.
const tallyhand::base::Period kPeriod{{2025, 1}, {2025, 6}};

void BM_ComputeRoyalties(benchmark::State& state) {
  // The inputs are built once, before the timed loop, so generating the lines does not count in
  // the result.
  const royalty::RunInputs inputs = period_of(state.range(0));
  for (auto _ : state) {
    auto outcome = royalty::compute_royalties(kPeriod, "EUR", inputs);
    if (!outcome) state.SkipWithError("the period did not compute");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ComputeRoyalties)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The computation and the run outcome JSON with its fingerprint, as the statement run does.
void BM_ComputeAndWriteOutcome(benchmark::State& state) {
  const royalty::RunInputs inputs = period_of(state.range(0));
  for (auto _ : state) {
    auto outcome = royalty::compute_royalties(kPeriod, "EUR", inputs);
    if (!outcome) {
      state.SkipWithError("the period did not compute");
      // Leaving the loop is required, because the outcome is dereferenced right below.
      break;
    }
    std::string fingerprint = royalty::outcome_fingerprint(*outcome);
    benchmark::DoNotOptimize(fingerprint);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ComputeAndWriteOutcome)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
