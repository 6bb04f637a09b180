#include "royalty/problem_json.hpp"

#include <nlohmann/json.hpp>

namespace tallyhand::royalty {
namespace {

using json = nlohmann::json;

template <typename P>
json fields_of(const P&) {
  return json::object();
}
json fields_of(const UnmatchedLine& p) { return {{"report", p.report}, {"row_no", p.row_no}}; }
json fields_of(const MissingRate& p) { return {{"currency", p.currency}}; }
json fields_of(const NoCatchAllRule& p) { return {{"deal", p.deal}}; }
json fields_of(const SharesNotOne& p) { return {{"deal", p.deal}}; }
json fields_of(const OverlappingDeals& p) {
  return {{"account", p.account}, {"track", p.track}, {"deals", p.deals}};
}
json fields_of(const BeneficiariesDiffer& p) { return {{"account", p.account}}; }
json fields_of(const PotScopesDiffer& p) { return {{"pot", p.pot}}; }
json fields_of(const PotOverShared& p) { return {{"pot", p.pot}}; }
json fields_of(const DuplicatePrior& p) { return {{"what", p.what}}; }
json fields_of(const GapBeforePeriod& p) { return {{"what", p.what}, {"expected_from", p.expected_from.to_text()}}; }
json fields_of(const BadPaidFrom& p) { return {{"deal", p.deal}}; }
json fields_of(const TooManyEscalations& p) { return {{"deal", p.deal}}; }
json fields_of(const PaidFromExceedsSource& p) { return {{"deal", p.deal}, {"source", p.source}}; }
json fields_of(const MoneyInOtherCurrency& p) { return {{"what", p.what}}; }
json fields_of(const AdjustmentWithoutDeal& p) { return {{"account", p.account}}; }
json fields_of(const AdjustmentUnknownPot& p) { return {{"pot", p.pot}}; }
json fields_of(const AdjustmentUnknownDeal& p) { return {{"deal", p.deal}}; }
json fields_of(const RatesTie& p) { return {{"deal", p.deal}}; }

}  // namespace

json problem_json(const RoyaltyProblem& problem) {
  json fields = std::visit([](const auto& p) { return fields_of(p); }, problem);
  return {{"code", problem_code(problem)},
          {"kind", problem_kind_name(problem)},
          {"fields", std::move(fields)},
          {"text", problem_text(problem)},
          {"message", problem_message(problem)}};
}

json problems_json(const std::vector<RoyaltyProblem>& problems) {
  json out = json::array();
  for (const RoyaltyProblem& problem : problems) out.push_back(problem_json(problem));
  return out;
}

json too_large_json(std::string_view message) {
  return {{"code", "too_large"}, {"kind", nullptr}, {"fields", json::object()}, {"text", message}, {"message", message}};
}

}  // namespace tallyhand::royalty
