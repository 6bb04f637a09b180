/*
 * Compares the figures a label stated for each artist with those rebuilt from its reports, and
 * looks for a cause behind each gap. Stated rows are matched to accounts by name and rounded,
 * compare() takes the differences, and CauseFinder turns them into causes. It works from the gross
 * down to the amount paid, marking figures as handled when an earlier cause already accounts for
 * them, so its steps depend on their order. A second pass adds the rebuilt accounts that no stated
 * row named. A decimal error at any point ends the comparison and is returned.
 */
#include "reports/statement_comparison.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string_view>

namespace tallyhand::reports {
namespace {

using base::Decimal;
using base::DecimalError;

constexpr std::size_t index_of(StatementFigure figure) { return static_cast<std::size_t>(figure); }

const Decimal kCent = Decimal::from_cents(1);

// Dereferenced without a check, so it is for literals known to be valid decimals.
Decimal parsed(std::string_view text) { return *Decimal::parse(text); }

// Amounts are compared at the cent; the rate unrounded.
FigureValues rounded_stated(const FigureValues& stated) {
  FigureValues out = stated;
  for (StatementFigure figure : kStatementFigures) {
    auto& value = out[index_of(figure)];
    // The rebuilt amounts are rounded to two places as well, so a stated 10.004 against a rebuilt
    // 10.00 is no difference. Figures the statement does not give stay empty.
    if (value && figure != StatementFigure::rate) value = value->round(2);
  }
  return out;
}

std::expected<Decimal, DecimalError> row_tolerance(const RebuiltAccount& account) {
  // Allows one cent of rounding per base row and at least one cent: 250 rows allow 2.50, an
  // account without rows 0.01.
  const std::int64_t rows = std::max<std::int64_t>(1, static_cast<std::int64_t>(account.bases.size()));
  return kCent.mul(Decimal::from_int(rows));
}

// The currency whose period rate the stated gross `stated` seems converted at, instead of the
// one that gives `rebuilt`.
std::expected<std::optional<CurrencyRate>, DecimalError> exchange_rate_check(
    const std::optional<Decimal>& stated, const std::optional<Decimal>& rebuilt,
    const std::vector<std::pair<Decimal, std::string>>& fx_rates) {
  // Nothing can be implied without both figures, and a rebuilt gross of zero would be divided by
  // below.
  if (!rebuilt || rebuilt->is_zero() || !stated) return std::optional<CurrencyRate>{};
  static const Decimal low = parsed("0.90");
  static const Decimal high = parsed("1.10");
  static const Decimal step = parsed("0.0001");
  for (const auto& [rate, currency] : fx_rates) {
    if (rate.is_zero()) continue;
    // The implied rate is the period's rate × stated ÷ rebuilt. With a rate of 0.92, a stated
    // 950.00 and a rebuilt 920.00 it is 0.95, about 1.03 times the period's rate, so the statement
    // seems converted at 0.95.
    auto product = rate.mul(*stated);
    if (!product) return std::unexpected(product.error());
    auto implied = product->div(*rebuilt);
    if (!implied) return std::unexpected(implied.error());
    const Decimal implied_rate = implied->round(4);
    auto ratio = implied_rate.div(rate);
    if (!ratio) return std::unexpected(ratio.error());
    auto gap = implied_rate.sub(rate);
    if (!gap) return std::unexpected(gap.error());
    // The implied rate has to lie within ten percent of the period's, bounds excluded, and differ
    // by more than 0.0001; a smaller gap is no other rate. The first entry of fx_rates that fits
    // is the one named.
    if (*ratio > low && *ratio < high && gap->abs() > step) {
      return std::optional<CurrencyRate>{CurrencyRate{currency, implied_rate}};
    }
  }
  return std::optional<CurrencyRate>{};
}

// Finds the causes for one account whose figures differ. It keeps references to its three inputs,
// which must outlive it, and find() moves the causes out, so an object serves for one call.
class CauseFinder {
 public:
  CauseFinder(const RebuiltAccount& account, const std::array<FigureComparison, 7>& figures,
              const ComparisonContext& context)
      : account_(account), figures_(figures), context_(context) {}

  std::expected<std::vector<ReconcileCause>, DecimalError> find() {
    auto tolerance = row_tolerance(account_);
    if (!tolerance) return std::unexpected(tolerance.error());
    tolerance_ = *tolerance;
    if (auto done = gross(); !done) return std::unexpected(done.error());
    // receipts_explained() looks at the last cause added, so it has to be asked right after
    // gross(), before another step adds one.
    if (receipts_explained()) {
      if (auto done = follow_receipts(); !done) return std::unexpected(done.error());
    }
    // Runs before royalty(), because another rate explains the royalty gap, which would otherwise
    // be reported a second time as unexplained. What was recouped is then measured against the
    // actual royalty gap.
    if (rate()) {
      if (const auto& royalty = difference(StatementFigure::royalty)) {
        if (auto done = follow_royalty(*royalty); !done) return std::unexpected(done.error());
      }
    }
    royalty();
    recouped_or_carried(StatementFigure::advance_recouped);
    recouped_or_carried(StatementFigure::balance_carried);
    // Last, because it speaks up only when no step before it found a cause.
    amount_paid();
    return std::move(causes_);
  }

 private:
  const std::optional<Decimal>& difference(StatementFigure figure) const {
    return figures_[index_of(figure)].difference;
  }
  // A figure still needs a cause when both sides give it, the two differ, and no earlier cause has
  // settled it.
  bool open(StatementFigure figure) const {
    const auto& d = difference(figure);
    return d && !d->is_zero() && !handled_[index_of(figure)];
  }
  void handle(StatementFigure figure) { handled_[index_of(figure)] = true; }

  // A rounding gap of the same amount on several figures (the royalty, what is recouped, what is
  // paid) is one rounding, said once.
  void add_rounding(const Decimal& d) {
    // Amounts are compared with their sign, so 0.01 and -0.01 are two roundings.
    const bool said = std::ranges::any_of(causes_, [&](const ReconcileCause& cause) {
      const auto* rounding = std::get_if<Rounding>(&cause);
      return rounding != nullptr && rounding->amount == d;
    });
    if (!said) causes_.push_back(Rounding{d});
  }

  std::expected<void, DecimalError> gross() {
    if (!open(StatementFigure::gross)) return {};
    // Each way out below adds a cause or returns an error, so the gross is settled from here on.
    handle(StatementFigure::gross);
    const Decimal d = *difference(StatementFigure::gross);
    if (d.abs() <= tolerance_) {
      add_rounding(d);
      return {};
    }
    // A positive gap means that we count more than the statement, the one direction in which a
    // report of ours can be absent from it.
    if (!d.is_negative()) {
      auto report = missing_report(d);
      if (!report) return std::unexpected(report.error());
      if (*report) {
        causes_.push_back(std::move(**report));
        return {};
      }
    }
    const auto& gross = figures_[index_of(StatementFigure::gross)];
    // Tried before the gap is put down to a report we lack. With 1050.00 stated, 1000.00 rebuilt
    // and a period rate of 1.10, the implied 1.155 is taken as the cause; without exchange rates
    // the same gap becomes a report not imported of 50.00.
    auto currency = exchange_rate_check(gross.stated, gross.rebuilt, context_.fx_rates);
    if (!currency) return std::unexpected(currency.error());
    if (*currency) {
      causes_.push_back(std::move(**currency));
    } else if (d.is_negative()) {
      // The gap is negative here; the cause holds it as a positive amount.
      causes_.push_back(ReportNotImported{-d});
    } else {
      causes_.push_back(Unexplained{StatementFigure::gross, d});
    }
    return {};
  }

  std::expected<std::optional<MissingReport>, DecimalError> missing_report(const Decimal& d) const {
    // The amounts are ordered by account, then report. The empty report id sorts before the
    // others, so the walk begins at the account's first report and ends where the next account
    // starts.
    for (auto it = context_.report_amounts.lower_bound({account_.account, std::string()});
         it != context_.report_amounts.end() && it->first.first == account_.account; ++it) {
      const Decimal amount = it->second.round(2);
      auto gap = amount.sub(d);
      if (!gap) return std::unexpected(gap.error());
      // One report has to make up the whole gap, within the row tolerance; two reports that do so
      // together are not tried. The first that fits is returned.
      if (gap->abs() > tolerance_) continue;
      const std::string& report = it->first.second;
      const auto name = context_.report_names.find(report);
      return MissingReport{report, name == context_.report_names.end() ? report : name->second, amount};
    }
    return std::optional<MissingReport>{};
  }

  bool rate() {
    static const Decimal tolerance = parsed("0.0005");
    const auto& rate = figures_[index_of(StatementFigure::rate)];
    // A rate gap of up to 0.0005 is let pass: a stated 0.1803 against a contract rate of 0.18
    // gives no cause, 0.20 does. An account without deals is left out, as the cause names its
    // first deal.
    if (!rate.difference || rate.difference->abs() <= tolerance || account_.deals.empty()) return false;
    // A difference exists only when both sides have the figure, so the two values can be read
    // here.
    causes_.push_back(RateDiffers{*rate.stated, *rate.rebuilt, account_.deals.front()});
    // Another rate changes the royalty and with it the payment, so neither gap is looked at again.
    handle(StatementFigure::royalty);
    handle(StatementFigure::amount_paid);
    handle(StatementFigure::rate);
    return true;
  }

  // Whether the gross gap got a cause that says where the receipts went (a report on one side
  // only, another exchange rate): the royalties on those receipts then differ for the same reason.
  bool receipts_explained() const {
    if (causes_.empty()) return false;
    // After gross() the last cause is the gross's own. A rounding or an unexplained gap there says
    // nothing about the royalties, and the later steps take them up.
    const ReconcileCause& cause = causes_.back();
    return std::holds_alternative<ReportNotImported>(cause) || std::holds_alternative<MissingReport>(cause) ||
           std::holds_alternative<CurrencyRate>(cause);
  }

  // The royalty gap that follows from the receipts gap at the contract's rate (the statement's
  // own rate when the contract's is not known) is settled by the receipts' cause, and so is what
  // was recouped from those royalties. A royalty gap of another size is left to the later steps;
  // what was recouped from the royalties those receipts give is still settled.
  std::expected<void, DecimalError> follow_receipts() {
    const auto& rate = figures_[index_of(StatementFigure::rate)];
    const std::optional<Decimal>& applied = rate.rebuilt ? rate.rebuilt : rate.stated;
    const auto& gross = difference(StatementFigure::gross);
    if (!applied || !gross) return {};
    // The royalty gap that the receipts alone would make: a gross gap of 1000.00 at a rate of 0.20
    // gives 200.00.
    auto expected = gross->mul(*applied);
    if (!expected) return std::unexpected(expected.error());
    const auto& royalty = difference(StatementFigure::royalty);
    // Without a stated royalty there is no gap to check, but the expected one can still settle
    // what was recouped.
    if (!royalty) return follow_royalty(expected->round(2));
    if (handled_[index_of(StatementFigure::royalty)] || royalty->is_zero()) return {};
    auto off = royalty->sub(*expected);
    if (!off) return std::unexpected(off.error());
    // One cent beyond the row tolerance, since the royalty is rounded on its own. For three rows,
    // 0.04 is allowed: a royalty gap of 200.03 passes where 200.00 is expected.
    auto allowed = tolerance_.add(kCent);
    if (!allowed) return std::unexpected(allowed.error());
    // The royalty is not marked here, so rate() or royalty() can still give its gap a cause.
    if (off->abs() > *allowed) return follow_royalty(expected->round(2));
    handle(StatementFigure::royalty);
    return follow_royalty(*royalty);
  }

  // While the artist recoups, royalties one side counts and the other does not are recouped on
  // that side: a recouped gap of the same sign and no larger (smaller when the advance is paid
  // off on the way), and the opposite gap on what is still to recoup, are settled with them.
  std::expected<void, DecimalError> follow_royalty(const Decimal& royalty) {
    if (royalty.is_zero() || !open(StatementFigure::advance_recouped)) return {};
    const Decimal recouped = *difference(StatementFigure::advance_recouped);
    // Gaps of opposite signs cannot come from the same royalties, so the recouped gap stays open.
    if (recouped.is_negative() != royalty.is_negative()) return {};
    auto most = royalty.abs().add(kCent);
    if (!most) return std::unexpected(most.error());
    if (recouped.abs() > *most) return {};
    handle(StatementFigure::advance_recouped);
    if (!open(StatementFigure::balance_carried)) return {};
    // Recouping more leaves less to carry, so the two gaps should cancel. With 150.00 recouped, a
    // carried gap of -150.00 is settled; one of -50.00 leaves 100.00 and stays open for
    // recouped_or_carried().
    auto left = difference(StatementFigure::balance_carried)->add(recouped);
    if (!left) return std::unexpected(left.error());
    if (left->abs() <= kCent) handle(StatementFigure::balance_carried);
    return {};
  }

  void royalty() {
    if (!open(StatementFigure::royalty)) return;
    handle(StatementFigure::royalty);
    const Decimal d = *difference(StatementFigure::royalty);
    // Uses the row tolerance like the gross, as royalties build on the same rows; the figures
    // below are held to one cent.
    if (d.abs() <= tolerance_) {
      add_rounding(d);
    } else {
      causes_.push_back(Unexplained{StatementFigure::royalty, d});
    }
  }

  void recouped_or_carried(StatementFigure figure) {
    if (!open(figure)) return;
    handle(figure);
    const Decimal d = *difference(figure);
    if (d.abs() <= kCent) {
      add_rounding(d);
      return;
    }
    // The advance and the balance share one cause. The advance is looked at first, so its gap is
    // the amount given when both are open.
    const bool already = std::ranges::any_of(
        causes_, [](const ReconcileCause& cause) { return std::holds_alternative<CostNotCharged>(cause); });
    if (!already) causes_.push_back(CostNotCharged{d});
  }

  void amount_paid() {
    // A payment gap is taken to follow from whatever cause is already listed, and is not given one
    // of its own.
    if (!causes_.empty() || !open(StatementFigure::amount_paid)) return;
    const Decimal d = *difference(StatementFigure::amount_paid);
    if (d.abs() <= kCent) {
      add_rounding(d);
    } else {
      causes_.push_back(Unexplained{StatementFigure::amount_paid, d});
    }
  }

  const RebuiltAccount& account_;
  const std::array<FigureComparison, 7>& figures_;
  const ComparisonContext& context_;
  Decimal tolerance_;
  // Figures, by index, whose gap has its own cause or follows from another's.
  std::array<bool, 7> handled_{};
  std::vector<ReconcileCause> causes_;
};

std::expected<std::array<FigureComparison, 7>, DecimalError> compare(const FigureValues& rebuilt,
                                                                     const FigureValues& stated) {
  std::array<FigureComparison, 7> out;
  for (StatementFigure figure : kStatementFigures) {
    auto& line = out[index_of(figure)];
    line.figure = figure;
    line.rebuilt = rebuilt[index_of(figure)];
    line.stated = stated[index_of(figure)];
    if (line.rebuilt && line.stated) {
      // Ours minus theirs, so a positive difference means that we count more: 100.00 rebuilt
      // against 90.00 stated gives 10.00. A figure lacking on either side gets no difference
      // rather than a zero.
      auto d = line.rebuilt->sub(*line.stated);
      if (!d) return std::unexpected(d.error());
      line.difference = *d;
    }
  }
  return out;
}

bool every_difference_zero(const std::array<FigureComparison, 7>& figures) {
  // A figure that one side lacks does not prevent a match, so a statement giving nothing but the
  // amount paid can match on that alone.
  return std::ranges::all_of(figures, [](const FigureComparison& f) { return !f.difference || f.difference->is_zero(); });
}

// An artist is explained when every difference got a known cause; one gap left to look at puts
// the artist under "to look at", as its card shows it.
bool all_explained(const std::vector<ReconcileCause>& causes) {
  // The list can be empty although a figure differs, as with a rate gap of 0.0003 and nothing
  // else; such an account counts as unexplained.
  return !causes.empty() &&
         std::ranges::none_of(causes, [](const ReconcileCause& c) { return std::holds_alternative<Unexplained>(c); });
}

const RebuiltAccount* find_rebuilt(const std::vector<RebuiltAccount>& rebuilt, std::string_view account) {
  const auto it = std::ranges::find_if(rebuilt, [&](const RebuiltAccount& r) { return r.account == account; });
  // Points into `rebuilt`, so it holds as long as that vector is unchanged; null when the account
  // was not rebuilt.
  return it == rebuilt.end() ? nullptr : &*it;
}

std::string name_of_missing(const ComparisonContext& context, const std::string& account) {
  // `names` leads from name to account, so the way back is a search; the first name found is
  // taken, and the id itself when there is none.
  for (const auto& [name, id] : context.names) {
    if (id == account) return name;
  }
  return account;
}

// The one contract rate of the deals, when the deal rates give them exactly one.
std::optional<Decimal> contract_rate(std::span<const std::string> deals, const std::map<std::string, Decimal>& deal_rates) {
  std::vector<Decimal> rates;
  for (const std::string& deal : deals) {
    const auto found = deal_rates.find(deal);
    if (found == deal_rates.end()) continue;
    // Equal rates are kept once: deals at 0.20 and 0.20 give 0.20, deals at 0.20 and 0.15 give
    // none. A deal without a known rate is passed over and does not spoil the answer.
    if (std::ranges::none_of(rates, [&](const Decimal& r) { return r == found->second; })) {
      rates.push_back(found->second);
    }
  }
  if (rates.size() != 1) return std::nullopt;
  return rates.front();
}

// The contract rate of an account from its deals in the context, for an account whose statement
// names no deal (nothing earned in the period) or that has no statement at all.
std::optional<Decimal> account_rate(const ComparisonContext& context, std::string_view account) {
  const auto deals = context.account_deals.find(std::string(account));
  if (deals == context.account_deals.end()) return std::nullopt;
  return contract_rate(deals->second, context.deal_rates);
}

}  // namespace

std::expected<FigureValues, DecimalError> rebuilt_figures(const RebuiltAccount& account,
                                                          const std::map<std::string, Decimal>& deal_rates) {
  FigureValues out;
  Decimal gross;
  for (const Decimal& base : account.bases) {
    // Summed unrounded and rounded once at the end: three bases of 0.004 make 0.012 and so 0.01,
    // where rounding each first would give 0.00.
    auto sum = gross.add(base);
    if (!sum) return std::unexpected(sum.error());
    gross = *sum;
  }
  out[index_of(StatementFigure::gross)] = gross.round(2);
  out[index_of(StatementFigure::royalty)] = account.earned.round(2);
  out[index_of(StatementFigure::advance_recouped)] = account.recouped.round(2);
  out[index_of(StatementFigure::balance_carried)] = account.unrecouped_close.round(2);
  out[index_of(StatementFigure::amount_paid)] = account.due.round(2);

  // Left unrounded, and empty when the deals have no single rate; the callers fill it from the
  // context when the account names no deals.
  out[index_of(StatementFigure::rate)] = contract_rate(account.deals, deal_rates);
  return out;
}

std::expected<ComparisonSummary, DecimalError> sum_figures_by_account(const std::vector<RebuiltAccount>& rebuilt,
                                                                      const std::vector<StatedRow>& stated,
                                                                      const ComparisonContext& context,
                                                                      std::string currency, base::Period period) {
  // Each entry added to `accounts` raises exactly one counter: unknown, matching, explained,
  // unexplained or missing_theirs.
  ComparisonSummary summary;
  summary.currency = std::move(currency);
  summary.period = period;
  std::set<std::string, std::less<>> seen;

  for (const StatedRow& row : stated) {
    const FigureValues theirs = rounded_stated(row.figures);
    AccountComparison result;
    result.name = row.name;
    const auto named = context.names.find(row.name);
    if (named == context.names.end()) {
      // A name tied to no account has nothing to compare with, so its lines show the stated
      // figures without differences.
      auto lines = compare(FigureValues{}, theirs);
      if (!lines) return std::unexpected(lines.error());
      result.figures = *lines;
      ++summary.unknown;
      summary.accounts.push_back(std::move(result));
      continue;
    }
    const std::string& account = named->second;
    // Noted even when nothing was rebuilt for the account, so that the second pass concerns
    // accounts no statement row named.
    seen.insert(account);
    result.account = account;
    const RebuiltAccount* ours = find_rebuilt(rebuilt, account);
    if (ours == nullptr) {
      // Nothing computed for the period, but the contract still says its rate.
      FigureValues contract;
      contract[index_of(StatementFigure::rate)] = account_rate(context, account);
      auto lines = compare(contract, theirs);
      if (!lines) return std::unexpected(lines.error());
      result.figures = *lines;
      const auto& paid = row.figures[index_of(StatementFigure::amount_paid)];
      const auto& royalty = row.figures[index_of(StatementFigure::royalty)];
      // Takes the stated payment, else the stated royalty, else zero, all unrounded. This counts
      // as explained and adds nothing to total_gap.
      result.causes.push_back(ReportNotImported{paid ? *paid : royalty ? *royalty : Decimal()});
      ++summary.explained;
      summary.accounts.push_back(std::move(result));
      continue;
    }
    auto figures = rebuilt_figures(*ours, context.deal_rates);
    if (!figures) return std::unexpected(figures.error());
    if (ours->deals.empty()) (*figures)[index_of(StatementFigure::rate)] = account_rate(context, account);
    auto lines = compare(*figures, theirs);
    if (!lines) return std::unexpected(lines.error());
    result.figures = *lines;
    if (every_difference_zero(result.figures)) {
      result.matches = true;
      ++summary.matching;
    } else {
      auto causes = CauseFinder(*ours, result.figures, context).find();
      if (!causes) return std::unexpected(causes.error());
      result.causes = std::move(*causes);
      if (all_explained(result.causes)) {
        ++summary.explained;
      } else {
        ++summary.unexplained;
      }
    }
    if (const auto& gap = result.figures[index_of(StatementFigure::amount_paid)].difference) {
      // Absolute amounts, so that gaps of 5.00 and -5.00 add up to 10.00 instead of cancelling
      // out.
      auto total = summary.total_gap.add(gap->abs());
      if (!total) return std::unexpected(total.error());
      summary.total_gap = *total;
    }
    summary.accounts.push_back(std::move(result));
  }

  for (const RebuiltAccount& ours : rebuilt) {
    // Also passes over a second entry for the same account; find_rebuilt takes the first one too.
    if (seen.contains(ours.account)) continue;
    seen.insert(ours.account);
    auto figures = rebuilt_figures(ours, context.deal_rates);
    if (!figures) return std::unexpected(figures.error());
    if (ours.deals.empty()) (*figures)[index_of(StatementFigure::rate)] = account_rate(context, ours.account);
    // Compared with an empty statement, so our figures are shown without differences, and no
    // causes are looked for.
    auto lines = compare(*figures, FigureValues{});
    if (!lines) return std::unexpected(lines.error());
    AccountComparison result;
    result.name = name_of_missing(context, ours.account);
    result.account = ours.account;
    result.figures = *lines;
    ++summary.missing_theirs;
    summary.accounts.push_back(std::move(result));
  }
  return summary;
}

}  // namespace tallyhand::reports
