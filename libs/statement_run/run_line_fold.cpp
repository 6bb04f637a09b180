#include "statement_run/run_line_fold.hpp"

#include <algorithm>
#include <variant>

namespace tallyhand::statement_run {
namespace {

using base::Decimal;

// Decimal digits of the mantissa (0 for zero).
int digits_of(const Decimal& value) {
  Decimal::Mantissa m = value.mantissa();
  int digits = 0;
  while (m != 0) {
    m /= 10;
    ++digits;
  }
  return digits;
}

struct Factors {
  int scale = 0;
  int digits = 0;
  void take(const Decimal& value) {
    scale = std::max(scale, value.scale());
    digits = std::max(digits, digits_of(value));
  }
};

// The margin kept below the 28 places and below 10^28 (< 2^96) of a product.
constexpr int kLimit = 27;

// 10 to the power `digits` (at most 10^38, which the mantissa's 128 bits hold).
Decimal::Mantissa power_of_ten(int digits) {
  Decimal::Mantissa power = 1;
  for (int i = 0; i < digits; ++i) power *= 10;
  return power;
}

}  // namespace

RunLineFolder::RunLineFolder(std::span<const terms::Deal> deals,
                             const std::map<std::string, Decimal, std::less<>>& fx_rates,
                             std::vector<royalty::RunLine>& into)
    : into_(into) {
  Factors fx, rates, multipliers;
  for (const auto& [currency, rate] : fx_rates) fx.take(rate);
  for (const terms::Deal& deal : deals) {
    const auto* body = std::get_if<terms::RoyaltyTerms>(&deal.model);
    if (body == nullptr) continue;
    for (const terms::RateRule& rule : body->rules) rates.take(rule.rate.value());
    for (const terms::Escalation& escalation : body->escalations) rates.take(escalation.rate.value());
    for (const terms::Abattement& abattement : body->abattements) multipliers.take(abattement.multiplier);
    if (body->escalations.empty()) continue;
    if (const auto* listed = std::get_if<terms::TracksScope>(&deal.scope)) {
      escalating_tracks_.insert(listed->tracks.begin(), listed->tracks.end());
    } else {
      every_track_escalates_ = true;
    }
  }
  factor_scale_ = fx.scale + rates.scale + multipliers.scale;
  factor_digits_ = fx.digits + rates.digits + multipliers.digits;
  net_bound_ = factor_digits_ > kLimit ? 0 : power_of_ten(kLimit - factor_digits_);
  quantity_bound_ = power_of_ten(kLimit);
}

bool RunLineFolder::foldable(const royalty::RunLine& line) const {
  using Kind = royalty::RunMatch::Kind;
  if (line.match.kind != Kind::single && line.match.kind != Kind::single_marked) return false;
  if (!line.track || every_track_escalates_) return false;
  return !escalating_tracks_.contains(*line.track);
}

bool RunLineFolder::fits(const Decimal& net, const Decimal& quantity) const {
  // A mantissa has at most d digits when it is below 10^d: compared, not counted digit by digit,
  // for every line.
  return net.scale() + factor_scale_ <= kLimit && net.mantissa() < net_bound_ && quantity.mantissa() < quantity_bound_;
}

void RunLineFolder::next_report() { groups_.clear(); }

std::size_t RunLineFolder::KeyHash::operator()(const Key& key) const noexcept {
  // The fields in two words, mixed (the finaliser of SplitMix64) so that keys differing in any
  // field spread over the buckets.
  const auto mix = [](std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  };
  const std::uint64_t ids = (std::uint64_t{key.track} << 32) | key.currency;
  // (A month and a kind that share a byte only cost the hash, never the key's equality.)
  const std::uint64_t rest = (std::uint64_t{static_cast<std::uint32_t>(key.year)} << 32) |
                             (std::uint64_t{static_cast<std::uint8_t>(key.month << 4 | key.kind)} << 24) |
                             (std::uint64_t{key.territory} << 16) | (std::uint64_t{key.channel} << 8) | key.usage;
  return static_cast<std::size_t>(mix(ids ^ mix(rest)));
}

std::uint32_t RunLineFolder::number_of(std::string_view text) {
  if (const auto found = texts_.find(text); found != texts_.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace(std::string(text), number);
  return number;
}

void RunLineFolder::add(royalty::RunLine&& line) {
  if (!foldable(line) || !fits(line.net, line.quantity)) {
    into_.push_back(std::move(line));
    return;
  }
  const Key key{number_of(*line.track),
                number_of(line.currency),
                line.sale_month.year,
                static_cast<std::uint8_t>(line.sale_month.month),
                static_cast<std::uint8_t>(line.match.kind),
                static_cast<std::uint8_t>(line.territory),
                static_cast<std::uint8_t>(line.channel),
                static_cast<std::uint8_t>(line.usage)};
  const auto [found, fresh] = groups_.try_emplace(key);
  if (!fresh) {
    Group& group = found->second;
    royalty::RunLine& kept = into_[group.at];
    const auto size = group.size.add(line.net.abs());
    const auto net = kept.net.add(line.net);
    const auto quantity = kept.quantity.add(line.quantity);
    // Sums past the bounds start a group of their own (the key then names the new one).
    if (size && net && quantity && fits(*size, *quantity)) {
      if (kept.rows.empty()) kept.rows.push_back(kept.row_no);
      kept.rows.push_back(line.row_no);
      kept.net = *net;
      kept.quantity = *quantity;
      group.size = *size;
      ++folded_;
      return;
    }
  }
  found->second = Group{into_.size(), line.net.abs()};
  into_.push_back(std::move(line));
}

}  // namespace tallyhand::statement_run
