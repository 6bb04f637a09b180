#include "royalty/snapshot.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_json.hpp"

namespace tallyhand::royalty {

using nlohmann::json;

std::string_view part_name(BreakdownPart part) {
  switch (part) {
    case BreakdownPart::track:
      return "track";
    case BreakdownPart::album_share:
      return "album_share";
    case BreakdownPart::album:
      return "album";
  }
  return "track";
}

namespace {

json exact(const base::Decimal& value) { return decimal_text(value, 8); }
json cents(const base::Decimal& value) { return decimal_text(value, 2); }

json period_json(const base::Period& period) {
  return json{{"from", month_text(period.from)}, {"to", month_text(period.to)}};
}

json texts(const std::vector<std::string>& values) {
  json array = json::array();
  for (const std::string& value : values) array.push_back(value);
  return array;
}

json provenance_json(const std::vector<Provenance>& entries) {
  json array = json::array();
  for (const Provenance& entry : entries) {
    json rows = json::array();
    for (const RowRange& range : entry.rows) rows.push_back(json::array({range.first, range.last}));
    array.push_back(json{{"report", entry.report}, {"rows", std::move(rows)}});
  }
  return array;
}

json breakdown_json(const BreakdownRow& row) {
  json abattement = nullptr;
  if (row.abattement) {
    abattement = json{{"label", row.abattement->label}, {"multiplier", exact(row.abattement->multiplier)}};
  }
  return json{
      {"track", row.track},
      {"part", part_name(row.part)},
      {"album", texts(row.album)},
      {"channel", terms::name_of(row.channel)},
      {"territory", terms::name_of(row.territory)},
      {"rate", exact(row.rate)},
      {"abattement", std::move(abattement)},
      {"quantity", exact(row.quantity)},
      {"base", exact(row.base)},
      {"royalty", exact(row.royalty)},
  };
}

json settlement_json(const std::optional<Settlement>& settlement) {
  if (!settlement) return nullptr;
  return json{
      {"stated", cents(settlement->stated)},
      {"due_now", cents(settlement->due_now)},
      {"over_stated", cents(settlement->over_stated)},
      {"carried", cents(settlement->carried)},
      {"unrecouped_close", exact(settlement->unrecouped_close)},
  };
}

std::string snapshot_text(const json& value) { return base::canonical_json(value); }

const StatementFigures* find_statement(const RoyaltyOutcome& outcome, std::string_view account) {
  for (const StatementFigures& statement : outcome.statements) {
    if (statement.account == account) return &statement;
  }
  return nullptr;
}

}  // namespace

std::string decimal_text(const base::Decimal& value, int places) {
  places = std::clamp(places, 0, base::Decimal::kMaxScale);
  // Rounding gives at most `places` places; the rest is padded in the text, which (unlike
  // rescaling the decimal) cannot overflow the mantissa.
  const base::Decimal rounded = value.round(places);
  std::string text = rounded.to_string();
  const int scale = rounded.scale();
  if (scale < places) {
    if (scale == 0) text.push_back('.');
    text.append(static_cast<std::size_t>(places - scale), '0');
  }
  return text;
}

std::string month_text(const base::YearMonthParts& month) { return month.to_text(); }

json statement_outcome_json(const StatementFigures& figures) {
  json deals = json::array();
  for (const DealVersion& deal : figures.deals) deals.push_back(json{{"id", deal.id}, {"version", deal.version}});

  json adjustments = json::array();
  for (const AppliedAdjustment& adjustment : figures.adjustments) {
    adjustments.push_back(json{{"id", adjustment.id},
                               {"of_period", period_json(adjustment.of_period)},
                               {"earned", exact(adjustment.earned)}});
  }

  json payouts = json::array();
  for (const Payout& payout : figures.payouts) {
    payouts.push_back(json{{"payee", payout.payee}, {"share", exact(payout.share)}, {"due", cents(payout.due)}});
  }

  json breakdown = json::array();
  for (const BreakdownRow& row : figures.breakdown) breakdown.push_back(breakdown_json(row));

  json profit_shares = json::array();
  for (const ProfitShare& share : figures.profit_shares) {
    profit_shares.push_back(json{{"pot", share.pot}, {"share", exact(share.share)}, {"amount", exact(share.amount)}});
  }

  json escalations = json::array();
  for (const EscalationProgress& entry : figures.escalations) {
    escalations.push_back(json{{"deal", entry.deal},
                               {"counter", terms::name_of(entry.counter)},
                               {"threshold", exact(entry.threshold)},
                               {"value", exact(entry.value)},
                               {"reached", entry.reached}});
  }

  json albums = json::array();
  for (const AlbumLine& album : figures.albums) {
    albums.push_back(json{{"report", album.report},
                          {"row", album.row},
                          {"tracks", texts(album.tracks)},
                          {"split", album.split}});
  }

  return json{
      {"account", figures.account},
      {"deals", std::move(deals)},
      {"gross_earned", exact(figures.gross_earned)},
      {"paid_to_others", exact(figures.paid_to_others)},
      {"adjusted", exact(figures.adjusted)},
      {"adjustments", std::move(adjustments)},
      {"earned", exact(figures.earned)},
      {"brought_forward", exact(figures.brought_forward)},
      {"booked", exact(figures.booked)},
      {"unrecouped_open", exact(figures.unrecouped_open)},
      {"recouped", exact(figures.recouped)},
      {"unrecouped_close", exact(figures.unrecouped_close)},
      {"payable", cents(figures.payable)},
      {"carried_open", cents(figures.carried_open)},
      {"due", cents(figures.due)},
      {"carried", cents(figures.carried)},
      {"settlement", settlement_json(figures.settlement)},
      {"payouts", std::move(payouts)},
      {"breakdown", std::move(breakdown)},
      {"profit_shares", std::move(profit_shares)},
      {"escalations", std::move(escalations)},
      {"provenance", provenance_json(figures.provenance)},
      {"income", texts(figures.income)},
      {"albums", std::move(albums)},
      {"by_person", provenance_json(figures.by_person)},
  };
}

std::string run_outcome_json(const RoyaltyOutcome& outcome) {
  json left_out = json::array();
  for (const LeftOutLine& line : outcome.left_out) {
    left_out.push_back(
        json{{"currency", line.currency}, {"net", exact(line.net)}, {"report", line.report}, {"row", line.row}});
  }
  json pots = json::array();
  for (const PotFigures& pot : outcome.pots) {
    pots.push_back(json{{"adjusted", exact(pot.adjusted)},
                        {"costs", exact(pot.costs)},
                        {"deficit_close", exact(pot.deficit_close)},
                        {"deficit_open", exact(pot.deficit_open)},
                        {"net", exact(pot.net)},
                        {"pot", pot.pot},
                        {"receipts", exact(pot.receipts)}});
  }
  json statements = json::array();
  for (const StatementFigures& statement : outcome.statements) statements.push_back(statement_outcome_json(statement));

  return snapshot_text(json{{"engine_version", kEngineVersion},
                            {"left_out", std::move(left_out)},
                            {"period", period_json(outcome.period)},
                            {"pots", std::move(pots)},
                            {"statements", std::move(statements)}});
}

std::string outcome_fingerprint(const RoyaltyOutcome& outcome) {
  return base::blake3_hex(run_outcome_json(outcome));
}

std::optional<std::string> statement_json(const RoyaltyOutcome& outcome, std::string_view account) {
  const StatementFigures* statement = find_statement(outcome, account);
  if (statement == nullptr) return std::nullopt;
  return snapshot_text(json{{"engine_version", kEngineVersion},
                            {"period", period_json(outcome.period)},
                            {"statement", statement_outcome_json(*statement)}});
}

std::optional<std::string> statement_fingerprint(const RoyaltyOutcome& outcome, std::string_view account) {
  std::optional<std::string> text = statement_json(outcome, account);
  if (!text) return std::nullopt;
  return base::blake3_hex(*text);
}

std::vector<terms::PotClosing> outcome_pot_closings(const RoyaltyOutcome& outcome) {
  std::vector<terms::PotClosing> closings;
  closings.reserve(outcome.pots.size());
  for (const PotFigures& pot : outcome.pots) closings.push_back({pot.pot, outcome.period.to, pot.deficit_close});
  return closings;
}

std::vector<terms::Closing> outcome_closings(const RoyaltyOutcome& outcome) {
  std::vector<terms::Closing> closings;
  closings.reserve(outcome.statements.size());
  for (const StatementFigures& statement : outcome.statements) {
    terms::Closing closing;
    closing.account = statement.account;
    closing.through = outcome.period.to;
    closing.unrecouped = statement.settlement ? statement.settlement->unrecouped_close : statement.unrecouped_close;
    closing.carried = statement.settlement ? statement.settlement->carried : statement.carried;
    for (const EscalationProgress& entry : statement.escalations) closing.counters.push_back({entry.deal, entry.value});
    closings.push_back(std::move(closing));
  }
  return closings;
}

}  // namespace tallyhand::royalty
