/*
 * Builds the JSON answer that shows one account's statement, either as a draft computed for the
 * current period or from the snapshot kept when it was issued. account_statement_view finds the
 * current period and takes the issued path when its run is frozen, the draft path otherwise;
 * issued_statement_view starts from a statement id. The two paths share put_statement_members and
 * workings_json, so a change there shows in both answers. Figures stay Decimal until they are
 * written out. A failed read comes back as a PeriodsError, while a JSON null means that there is
 * no statement to show.
 */
#include "desk/account_statement.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/deal_versions.hpp"
#include "contracts/json_fields.hpp"
#include "desk/catalogue.hpp"
#include "periods/account_names.hpp"
#include "periods/carried.hpp"
#include "periods/deal_versions.hpp"
#include "periods/history.hpp"
#include "royalty/snapshot.hpp"
#include "statement/row_values.hpp"
#include "statement/statement_document.hpp"
#include "statement/workings.hpp"
#include "statement_run/account_rows.hpp"
#include "statement_run/decimal_text.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/overview.hpp"
#include "statement_run/period_cache.hpp"
#include "statement_run/run.hpp"
#include "statement_run/run_inputs.hpp"
#include "statement_run/stated_figures.hpp"
#include "statement_run/statement_history.hpp"
#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"
#include "terms/dates.hpp"
#include "terms/sale.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using base::Decimal;
using periods::PeriodsError;
using contracts::member;
using statement_run::figure_or_zero;

constexpr auto text_or_null = contracts::optional_text;

// Store functions fail with a StoreError and the functions here with a PeriodsError; this joins
// the two so that a caller can hand the error on unchanged. The result is taken by value because
// its content, value or error, is moved out.
template <class T>
std::expected<T, PeriodsError> or_periods(std::expected<T, store::StoreError> result) {
  if (!result) return std::unexpected(PeriodsError::from_store(std::move(result.error())));
  return std::move(*result);
}

std::int64_t cents(const Decimal& value) { return terms::cents_or_zero(value); }

// A missing member and an empty text look the same to the caller. Code that must tell them apart
// has to ask contracts::text_member itself.
std::string text_or_empty(const json& object, std::string_view key) {
  const std::string* text = contracts::text_member(object, key);
  return text != nullptr ? *text : std::string();
}

// Gives a copy, so the answer does not depend on the snapshot it was read from. A missing member
// becomes null, which keeps the key present in the answer.
json copy_or_null(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr ? *value : json(nullptr);
}

// The elements of the member `key` when it is an array; none otherwise.
const json& array_member(const json& object, std::string_view key) {
  // Static because the function returns a reference: a local array would be gone before the
  // caller's loop began. The other result points into `object`, which must therefore outlive the
  // loop over it.
  static const json none = json::array();
  const json* value = member(object, key);
  return value != nullptr && value->is_array() ? *value : none;
}

json day_or_null(const std::optional<terms::StoredDate>& day) {
  if (!day) return nullptr;
  return text_or_null(terms::date_text(terms::date_to_json(*day)));
}

std::expected<std::string, PeriodsError> payee_name(store::WorkspaceDb& db, std::string_view payee) {
  return or_periods(contracts::payee_display_name(db, payee));
}

// The track's "title" text, or its id when it has none.
std::expected<std::string, PeriodsError> track_title(store::WorkspaceDb& db, std::string_view track) {
  auto identity = or_periods(periods::load_identity(db, "track", track));
  if (!identity) return std::unexpected(std::move(identity.error()));
  const std::string* title = contracts::text_member(*identity, "title");
  return title != nullptr ? *title : std::string(track);
}

// The separator goes before each name but the first: "A" and "B" give "A, B", one name stands
// alone, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (at > 0) text += ", ";
    text += names[at];
  }
  return text;
}

// The stored adjustment that an adjustment id first names, going through the issued
// corrections in stored order and through each one's adjustments in order.
struct AdjustmentMatch {
  // Both pointers lead into the vector given to find_adjustment, so a match is good only while
  // that vector lives and is not changed. They are set together or both stay null.
  const periods::IssuedCorrection* correction = nullptr;
  const terms::StoredAdjustment* adjustment = nullptr;
};

AdjustmentMatch find_adjustment(const std::vector<periods::IssuedCorrection>& corrections, std::string_view id) {
  for (const periods::IssuedCorrection& correction : corrections) {
    for (const terms::StoredAdjustment& adjustment : correction.adjustments) {
      if (adjustment.id == id) return AdjustmentMatch{&correction, &adjustment};
    }
  }
  return {};
}

// "number", "correctedOn" and "reason" of an adjustment entry.
void put_adjustment_history(json& entry, const std::vector<periods::IssuedCorrection>& corrections,
                            std::string_view id) {
  // An id that no issued correction holds leaves both pointers null. The three members are then
  // written as null, not left out, so an entry has the same keys either way.
  const AdjustmentMatch match = find_adjustment(corrections, id);
  entry["number"] = match.adjustment != nullptr ? text_or_null(match.adjustment->of_number) : json(nullptr);
  entry["correctedOn"] = match.correction != nullptr ? day_or_null(match.correction->issued_on) : json(nullptr);
  entry["reason"] = match.correction != nullptr ? json(match.correction->reason) : json(nullptr);
}

// "period", "currency", "contract" (the account's contract references over the current
// deals), "payouts" and "breakdown", the members every statement answer has.
std::expected<void, PeriodsError> put_statement_members(store::WorkspaceDb& db, json& answer, const base::Period& period,
                                                        std::string_view currency, std::string_view account,
                                                        json payouts, json breakdown) {
  // Both reads come before the first write to `answer`, so a failure leaves it as it was. The
  // deals are those stored now, for an issued statement too: its contract references can change
  // after the issue while its amounts do not.
  auto deals = periods::load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  auto contract = or_periods(periods::account_contract_references(db, account, *deals));
  if (!contract) return std::unexpected(std::move(contract.error()));
  answer["period"] = statement_run::period_text_json(period);
  answer["currency"] = currency;
  answer["contract"] = std::move(*contract);
  answer["payouts"] = std::move(payouts);
  answer["breakdown"] = std::move(breakdown);
  return {};
}

// ----- how the royalty line is reached -----

// An advance or cost of a booked amount: its text (null without one), kind, month, amount, its
// recoupable share in basis points and the part of it booked.
json booking_json(const royalty::Booking& b) {
  // The id of a booking is not written out. An empty `what` becomes null, so a reader has one sign
  // for a booking without a text.
  return json{{"what", b.what.empty() ? json(nullptr) : json(b.what)},
              {"kind", terms::name_of(b.kind)},
              {"month", b.month.to_text()},
              {"amount", cents(b.amount)},
              {"recoupable", terms::basis_points(b.recoupable)},
              {"booked", cents(b.booked)}};
}

json bookings_json(std::span<const royalty::Booking> list) {
  json out = json::array();
  for (const royalty::Booking& b : list) out.push_back(booking_json(b));
  return out;
}

// The bookings a snapshot lists (statements issued before they were listed have none).
std::vector<royalty::Booking> stored_bookings(const json& list) {
  std::vector<royalty::Booking> out;
  // Null arrives here when a snapshot has no such member, and gives an empty list like other
  // values that are no array.
  if (!list.is_array()) return out;
  for (const json& element : list) {
    royalty::Booking b;
    b.id = text_or_empty(element, "id");
    b.what = text_or_empty(element, "what");
    const std::string kind = text_or_empty(element, "kind");
    // Two kinds are recognised by their text and the rest falls to cost: "advance" gives advance,
    // while "cost", an unknown word and a missing kind all give cost. A new ledger kind needs its
    // own case here, or stored bookings of that kind will be shown as costs.
    b.kind = kind == "advance"  ? terms::LedgerKind::advance
             : kind == "opening_unrecouped" ? terms::LedgerKind::opening_unrecouped
                                            : terms::LedgerKind::cost;
    // A month that does not parse is no error: the booking keeps its default month and stays in
    // the list, so its amounts are still shown.
    if (const auto month = base::YearMonthParts::from_text(text_or_empty(element, "month"))) b.month = *month;
    b.amount = figure_or_zero(element, "amount");
    b.recoupable = figure_or_zero(element, "recoupable");
    b.booked = figure_or_zero(element, "booked");
    out.push_back(std::move(b));
  }
  return out;
}

// What each track brought a pot, by currency: the track's title, the amount in the currency
// (cents of it), the rate as decimal text and the amount converted.
std::expected<json, PeriodsError> pot_receipts_json(store::WorkspaceDb& db, std::span<const royalty::PotReceipt> lines) {
  json out = json::array();
  for (const royalty::PotReceipt& r : lines) {
    // The title is looked up for each line, and one failed lookup gives up the whole list, so a
    // caller never gets part of the receipts.
    auto title = track_title(db, r.track);
    if (!title) return std::unexpected(std::move(title.error()));
    // fx_rates_used works on a map of rates, so a map of this one currency is passed to get the
    // same rate text as in the list of rates. The first entry of the result is the one asked for.
    // The temporary maps live until the end of this statement, after the text has been copied into
    // the JSON.
    out.push_back(json{{"track", std::move(*title)},
                       {"currency", r.currency},
                       {"amount", cents(r.amount)},
                       {"rate", statement::fx_rates_used({{r.currency, r.rate}}).begin()->second},
                       {"converted", cents(r.converted)}});
  }
  return out;
}

// The workings in the answer's units: money in cents, shares in basis points, rates as decimal
// texts without trailing zeros. A profit share whose pot is not known has null pot figures.
std::expected<json, PeriodsError> workings_json(store::WorkspaceDb& db, const statement::StatementWorkings& w) {
  json pots = json::array();
  for (const statement::PotWorkings& share : w.pots) {
    auto name = or_periods(periods::row_name(db, "pot", share.id, "identity"));
    if (!name) return std::unexpected(std::move(name.error()));
    // The pot figures start as null and are filled in below when the pot is known. Null therefore
    // means not known, which a pot with receipts of 0 must not be confused with.
    json entry{{"pot", std::move(*name)},         {"share", terms::basis_points(share.share)},
               {"amount", cents(share.amount)},   {"receipts", nullptr},
               {"costs", nullptr},                {"deficitOpen", nullptr},
               {"net", nullptr}};
    // `receiptLines` and `costItems` are added here alone. For a pot that is not known they are
    // missing from the entry, not null, unlike the four figures above.
    if (share.pot) {
      entry["receipts"] = cents(share.pot->receipts);
      entry["costs"] = cents(share.pot->costs);
      entry["deficitOpen"] = cents(share.pot->deficit_open);
      entry["net"] = cents(share.pot->net);
      auto lines = pot_receipts_json(db, share.pot->receipt_lines);
      if (!lines) return std::unexpected(std::move(lines.error()));
      entry["receiptLines"] = std::move(*lines);
      entry["costItems"] = bookings_json(share.pot->cost_entries);
    }
    pots.push_back(std::move(entry));
  }
  // The map puts the rates in order of currency, and emplace keeps the first rate when a currency
  // comes twice: EUR at 1.1 followed by EUR at 1.2 leaves 1.1.
  std::map<std::string, Decimal> by_currency;
  for (const statement::RateUsed& rate : w.rates) by_currency.emplace(rate.currency, rate.rate);
  json rates = json::array();
  for (const auto& [currency, text] : statement::fx_rates_used(by_currency)) {
    rates.push_back(json{{"currency", currency}, {"rate", text}});
  }
  // `adjusted` keeps two cases apart: null when the workings have no such figure, 0 when they have
  // one that comes to nothing. The other money figures here are plain numbers.
  return json{{"detail", cents(w.detail)},
              {"detailAsPrinted", cents(w.detail_as_printed)},
              {"roundingDiffers", w.rounding_differs()},
              {"parts", w.shows_parts()},
              {"profitShares", cents(w.profit_shares)},
              {"paidToOthers", cents(w.paid_to_others)},
              {"paidTo", w.paid_to},
              {"adjusted", w.adjusted ? json(cents(*w.adjusted)) : json(nullptr)},
              {"earned", cents(w.earned)},
              {"pots", std::move(pots)},
              {"rates", std::move(rates)}};
}

// The names of the contracts paid out of the account's, when it paid any.
std::expected<std::vector<std::string>, PeriodsError> paid_to_names(store::WorkspaceDb& db,
                                                                     const royalty::StatementFigures& figures,
                                                                     std::span<const terms::Deal> deals) {
  // Without royalties paid to others there are no names to give, so the deals are not searched. A
  // failure to find the names can thus not spoil a statement that has no need of them.
  if (figures.paid_to_others.is_zero()) return std::vector<std::string>();
  return or_periods(statement::accounts_paid_from(db, deals, figures.account));
}

// ----- the draft of a period not issued yet -----

// The statement of the period's run for the account that no later statement replaces.
json issued_statement_id(const periods::IssuedStatements& issued, const base::Period& period,
                         std::string_view account) {
  for (const periods::IssuedStatement* statement :
       statement_run::live_statements_of_run(issued, statement_run::run_id(period))) {
    // The first live statement of the account is taken. The result is its id, or null when the run
    // has none for this account.
    if (statement->account == account) return statement->id;
  }
  return nullptr;
}

// The engine's adjustment supplies the id, the period it corrects and the amount. The number, the
// day and the reason are not part of it and are looked up by id in the issued corrections.
json draft_adjustments_json(const royalty::StatementFigures& statement,
                            const std::vector<periods::IssuedCorrection>& corrections) {
  json entries = json::array();
  for (const royalty::AppliedAdjustment& adjustment : statement.adjustments) {
    json entry{{"id", adjustment.id},
               {"ofPeriod", statement_run::period_text_json(adjustment.of_period)},
               {"earned", cents(adjustment.earned)}};
    put_adjustment_history(entry, corrections, adjustment.id);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<json, PeriodsError> draft_breakdown_row(store::WorkspaceDb& db, const royalty::BreakdownRow& row,
                                                      const std::string& provenance) {
  // Filled for an album row alone and an empty array for the other parts, so the member has the
  // same type in each row.
  json album = json::array();
  if (row.part == royalty::BreakdownPart::album) {
    for (const std::string& track : row.album) {
      auto title = track_title(db, track);
      if (!title) return std::unexpected(std::move(title.error()));
      album.push_back(std::move(*title));
    }
  }
  // The row's own track is resolved for album rows too. In the result, a territory other than
  // export_ is written as "home", so a further territory would need its own text there.
  auto title = track_title(db, row.track);
  if (!title) return std::unexpected(std::move(title.error()));
  return json{{"track", std::move(*title)},
              {"part", royalty::part_name(row.part)},
              {"album", std::move(album)},
              {"channel", terms::name_of(row.channel)},
              {"territory", row.territory == terms::Territory::export_ ? "export" : "home"},
              {"quantity", quantity_text(row.quantity)},
              {"base", cents(row.base)},
              {"rate", terms::basis_points(row.rate)},
              {"royalty", cents(row.royalty)},
              {"provenance", provenance}};
}

// Bundles what the draft needs besides the statement. It holds references and a view, not copies,
// so it must not outlive the call it is made for; draft_account_statement keeps the computation
// alive meanwhile.
struct DraftContext {
  const base::Period& period;
  std::string_view currency;
  const statement_run::PeriodComputation& computed;  // its outcome, run inputs and report names
};

std::expected<json, PeriodsError> draft_statement_json(store::WorkspaceDb& db, const DraftContext& draft,
                                                       const royalty::StatementFigures& statement) {
  // Dereferenced without a check here: the caller has already returned null when the computation
  // has no outcome. Another caller would have to make the same test first.
  const royalty::RoyaltyOutcome& outcome = *draft.computed.outcome;
  const statement_run::RunInputs& inputs = draft.computed.inputs;
  // This row is the object that becomes the whole answer. The members below are assigned into it
  // by key, so one with the same name as a member of the row would replace it.
  auto answer = statement_run::draft_account_row(db, statement);
  if (!answer) return std::unexpected(std::move(answer.error()));
  json payouts = json::array();
  for (const royalty::Payout& payout : statement.payouts) {
    auto payee = payee_name(db, payout.payee);
    if (!payee) return std::unexpected(std::move(payee.error()));
    payouts.push_back(
        json{{"payee", std::move(*payee)}, {"share", terms::basis_points(payout.share)}, {"due", cents(payout.due)}});
  }
  // One text serves the whole breakdown: it names the reports of the period together and does not
  // tell which of them a single row came from.
  const std::string provenance = joined(draft.computed.report_names_in_period);
  json breakdown = json::array();
  for (const royalty::BreakdownRow& row : statement.breakdown) {
    auto entry = draft_breakdown_row(db, row, provenance);
    if (!entry) return std::unexpected(std::move(entry.error()));
    breakdown.push_back(std::move(*entry));
  }
  // The lists are moved in and must not be used after this call. The account comes from the
  // statement's figures, the period and currency from the draft.
  auto shared = put_statement_members(db, *answer, draft.period, draft.currency, statement.account,
                                      std::move(payouts), std::move(breakdown));
  // A draft gets version 1 and `current` true as fixed values, since it has no stored version and
  // replaces nothing. Its hash is an empty text when no fingerprint can be made.
  if (!shared) return std::unexpected(std::move(shared.error()));
  (*answer)["snapshotHash"] = royalty::statement_fingerprint(outcome, statement.account).value_or("");
  (*answer)["issued"] = issued_statement_id(inputs.issued, draft.period, statement.account);
  (*answer)["adjusted"] = cents(statement.adjusted);
  (*answer)["adjustments"] = draft_adjustments_json(statement, inputs.history.corrections);
  (*answer)["version"] = 1;
  (*answer)["current"] = true;
  (*answer)["broughtForward"] = cents(statement.brought_forward);
  (*answer)["booked"] = cents(statement.booked);
  (*answer)["bookings"] = bookings_json(statement.bookings);
  // The deals are those the engine was given for this computation, not a fresh read, so the names
  // belong to the same state as the amounts.
  auto paid_to = paid_to_names(db, statement, inputs.engine.deals);
  if (!paid_to) return std::unexpected(std::move(paid_to.error()));
  const std::vector<statement::RateUsed> rates = statement::rates_of(inputs.engine.fx_rates);
  // The statement, pots, rates and report currencies come from one computation, so the workings
  // explain the very figures written above. statement_rates is given the report currencies along
  // with the engine's rates to settle which rates this statement lists.
  auto workings = workings_json(
      db, statement::statement_workings(
              statement, outcome.pots, std::move(*paid_to),
              statement::statement_rates(statement, draft.computed.report_currencies, rates, draft.currency)));
  if (!workings) return std::unexpected(std::move(workings.error()));
  (*answer)["workings"] = std::move(*workings);
  return answer;
}

// The draft of `account` in the current period: one statement of the period's computation, the
// one kept while the workspace stays as it was (any account's draft, or the overview, made it).
std::expected<json, PeriodsError> draft_account_statement(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          const base::Period& period, std::string_view currency,
                                                          std::string_view account) {
  auto computed = statement_run::kept_period(db, blobs, period, currency);
  if (!computed) return std::unexpected(std::move(computed.error()));
  // A reference into the kept computation, not a copy. `computed` holds on to that computation
  // until this function returns, so it has to stay in scope while the statement is written out.
  const statement_run::EngineResult& outcome = (*computed)->outcome;
  if (!outcome) return json(nullptr);  // problems (or a figure too large) leave nothing to show
  for (const royalty::StatementFigures& statement : outcome->statements) {
    if (statement.account != account) continue;
    return draft_statement_json(db, DraftContext{period, currency, **computed}, statement);
  }
  // The computation went well but has no statement for this account. The caller sees the same null
  // as for a computation without an outcome.
  return json(nullptr);
}

// ----- an issued statement -----

json replaced_statement_json(const periods::IssuedStatement& statement) {
  return json{{"statement", statement.id},
              {"number", statement.number},
              {"version", statement.version},
              {"issuedOn", text_or_null(statement.issued_on)}};
}

// Like replaced_statement_json but without the number. The two shapes differ, so a reader of
// `replacedBy` cannot count on a `number` there.
json replacing_statement_json(const periods::IssuedStatement& statement) {
  return json{{"statement", statement.id}, {"version", statement.version}, {"issuedOn", text_or_null(statement.issued_on)}};
}

// The pointer leads into the map of `issued` and is good while that object lives unchanged. An id
// that is not in the map gives null, which each caller tests before use.
const periods::IssuedStatement* issued_statement_by_id(const periods::IssuedStatements& issued, std::string_view id) {
  const auto found = issued.statements.find(std::string(id));
  return found == issued.statements.end() ? nullptr : &found->second;
}

// Null has two sources: the statement replaces none, or the one it names is not among the loaded
// statements. The second case is not treated as an error.
json replaces_json(const periods::IssuedStatements& issued, const periods::IssuedStatement& statement) {
  if (!statement.replaces) return nullptr;
  const periods::IssuedStatement* earlier = issued_statement_by_id(issued, *statement.replaces);
  return earlier != nullptr ? replaced_statement_json(*earlier) : json(nullptr);
}

json replaced_by_json(const periods::IssuedStatements& issued, const periods::IssuedStatement& statement) {
  const auto entry = issued.replaced_by.find(statement.id);
  // An entry with an empty list counts as not replaced. It has to be ruled out here, because
  // front() below needs at least one element.
  if (entry == issued.replaced_by.end() || entry->second.empty()) return nullptr;
  // When the list holds several ids, the first is shown: with "s2" and "s3" entered for "s1", the
  // answer for "s1" names "s2".
  const periods::IssuedStatement* later = issued_statement_by_id(issued, entry->second.front());
  return later != nullptr ? replacing_statement_json(*later) : json(nullptr);
}

json correction_json(const std::vector<periods::IssuedCorrection>& corrections,
                     const periods::IssuedStatement& statement) {
  // A statement that came from no correction has null here, and so has one whose correction id is
  // not in the history.
  if (!statement.correction) return nullptr;
  for (const periods::IssuedCorrection& correction : corrections) {
    if (correction.id != *statement.correction) continue;
    return json{{"id", correction.id}, {"reason", correction.reason}, {"issuedOn", day_or_null(correction.issued_on)}};
  }
  return nullptr;
}

// The names of the reports the snapshot's provenance lists, in its order: each report's
// imported name, or the report id when its row or name is missing.
std::expected<std::vector<std::string>, PeriodsError> provenance_names(store::WorkspaceDb& db, const json& figures) {
  std::vector<std::string> names;
  // A report listed twice is named twice, since nothing here removes duplicates. A snapshot
  // without provenance gives no names, and the rows then carry an empty text.
  for (const json& element : array_member(figures, "provenance")) {
    auto name = or_periods(periods::row_name(db, "report", text_or_empty(element, "report"), "import"));
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

// Writes the same ten members as draft_breakdown_row, but from stored JSON instead of engine
// figures. A member added or renamed in one of them has to follow in the other, or drafts and
// issued statements will differ in shape.
std::expected<json, PeriodsError> stored_breakdown_row(store::WorkspaceDb& db, const json& element,
                                                       const std::string& provenance) {
  json album = json::array();
  for (const json& track : array_member(element, "album")) {
    // Only a text can be a track id, so another element is passed over and the rest of the album
    // is still shown.
    if (!track.is_string()) continue;
    auto title = track_title(db, track.get<std::string>());
    if (!title) return std::unexpected(std::move(title.error()));
    album.push_back(std::move(*title));
  }
  auto title = track_title(db, text_or_empty(element, "track"));
  if (!title) return std::unexpected(std::move(title.error()));
  // A missing part is read as "track", whereas a missing channel or territory stays null. The
  // stored names are copied as they are, without a check against the known ones.
  const json* part = member(element, "part");
  return json{{"track", std::move(*title)},
              {"part", part != nullptr && part->is_string() ? *part : json("track")},
              {"album", std::move(album)},
              {"channel", copy_or_null(element, "channel")},
              {"territory", copy_or_null(element, "territory")},
              {"quantity", quantity_text(figure_or_zero(element, "quantity"))},
              {"base", cents(figure_or_zero(element, "base"))},
              {"rate", terms::basis_points(figure_or_zero(element, "rate"))},
              {"royalty", cents(figure_or_zero(element, "royalty"))},
              {"provenance", provenance}};
}

// What the workings read of an issued statement's snapshot: its detail rows' royalties, its
// profit shares, the royalties paid out of it, the corrections it carries, its royalty line and
// the reports its figures come from.
royalty::StatementFigures stated_workings_figures(const std::string& account, const json& figures) {
  // Only the members named above are filled in; the rest keep their defaults. The result serves
  // the workings and pots_as_issued and would mislead code that reads, say, the payouts or the
  // bookings from it.
  royalty::StatementFigures stated;
  stated.account = account;
  for (const json& element : array_member(figures, "breakdown")) {
    royalty::BreakdownRow row;
    // The royalty is the one figure of a detail row that is carried over, so the track, quantity
    // and rate of these rows stay at their defaults.
    row.royalty = figure_or_zero(element, "royalty");
    stated.breakdown.push_back(std::move(row));
  }
  for (const json& element : array_member(figures, "profit_shares")) {
    stated.profit_shares.push_back(
        {text_or_empty(element, "pot"), figure_or_zero(element, "share"), figure_or_zero(element, "amount")});
  }
  for (const json& element : array_member(figures, "adjustments")) {
    // The empty braces leave the corrected period at its default; the id and the amount are what
    // is taken from the snapshot.
    stated.adjustments.push_back({text_or_empty(element, "id"), {}, figure_or_zero(element, "earned")});
  }
  for (const json& element : array_member(figures, "provenance")) {
    stated.provenance.push_back({text_or_empty(element, "report"), {}});
  }
  stated.paid_to_others = figure_or_zero(figures, "paid_to_others");
  stated.adjusted = figure_or_zero(figures, "adjusted");
  stated.earned = figure_or_zero(figures, "earned");
  return stated;
}

// The pots of the recomputed run that give the account exactly the profit shares it was issued
// with: a pot whose recomputed share differs (a report or cost changed since) is left out, so
// that the parts shown always add up to the share the statement states.
std::vector<royalty::PotFigures> pots_as_issued(const royalty::RoyaltyOutcome& outcome,
                                                const royalty::StatementFigures& stated) {
  // Looks for the account in the recomputed run. When the run no longer has a statement for it, no
  // pot can be matched and the list stays empty.
  const auto recomputed = std::ranges::find(outcome.statements, stated.account, &royalty::StatementFigures::account);
  std::vector<royalty::PotFigures> pots;
  if (recomputed == outcome.statements.end()) return pots;
  for (const royalty::ProfitShare& share : stated.profit_shares) {
    const auto again = std::ranges::find(recomputed->profit_shares, share.pot, &royalty::ProfitShare::pot);
    const auto pot = std::ranges::find(outcome.pots, share.pot, &royalty::PotFigures::pot);
    // Both are needed: the recomputed share to compare with the stated one, and the pot to show.
    // If either is missing, this share is passed over and the next one is tried.
    if (again == recomputed->profit_shares.end() || pot == outcome.pots.end()) continue;
    // The share must be equal as it stands. The recomputed amount is rounded to 8 decimals first:
    // 33.333333333 becomes 33.33333333 and matches a stated 33.33333333, while without the
    // rounding the two would differ and the pot would be dropped.
    if (again->share != share.share || again->amount.round(8) != share.amount) continue;
    pots.push_back(*pot);
  }
  return pots;
}

// The pots a snapshot stores beside the statement (statements issued before they were stored
// have none): their figures, their receipts by track and their costs.
std::vector<royalty::PotFigures> stored_pots(const json& pots) {
  std::vector<royalty::PotFigures> out;
  // The empty list also tells issued_workings that the snapshot offers no pots, which is its cue
  // to try a recomputation. An array without elements has the same effect.
  if (!pots.is_array()) return out;
  for (const json& element : pots) {
    royalty::PotFigures pot;
    pot.pot = text_or_empty(element, "pot");
    pot.receipts = figure_or_zero(element, "receipts");
    pot.costs = figure_or_zero(element, "costs");
    pot.adjusted = figure_or_zero(element, "adjusted");
    pot.deficit_open = figure_or_zero(element, "deficit_open");
    pot.net = figure_or_zero(element, "net");
    pot.deficit_close = figure_or_zero(element, "deficit_close");
    for (const json& line : array_member(element, "receipt_lines")) {
      pot.receipt_lines.push_back({text_or_empty(line, "track"), text_or_empty(line, "currency"),
                                   figure_or_zero(line, "amount"), figure_or_zero(line, "rate"),
                                   figure_or_zero(line, "converted")});
    }
    // cost_entries may be missing, and stored_bookings takes null for that, so such a pot has
    // figures but no list of costs.
    const json* costs = member(element, "cost_entries");
    pot.cost_entries = stored_bookings(costs != nullptr ? *costs : json(nullptr));
    out.push_back(std::move(pot));
  }
  return out;
}

// The currencies of the lines of the reports in force within the period.
std::expected<statement::ReportCurrencies, PeriodsError> period_report_currencies(store::WorkspaceDb& db,
                                                                                  const store::BlobStore& blobs,
                                                                                  const base::Period& period) {
  // Read a piece at a time: a large report is never held whole.
  auto reports = statement_run::load_period_reports(db, blobs, period, statement_run::KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  statement::ReportCurrencies currencies;
  for (const statement_run::LoadedReport& report : *reports) {
    auto read = statement_run::for_each_line_piece(report, [&](std::span<const reports::Line> lines) {
      for (const reports::Line& line : lines) {
        // A report gets an entry in the map at its first line with a sale month inside the period.
        // One whose lines all fall outside is not in the result at all. The currency is copied
        // into a string of its own, because the lines are handed over piece by piece.
        if (period.contains(line.sale_month)) currencies[report.id].insert(std::string(line.currency));
      }
      return true;
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return currencies;
}

// The workings of an issued statement: its own figures, the pots of its run when a
// recomputation still gives the shares it states, the rates its run recorded.
std::expected<json, PeriodsError> issued_workings(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                  const periods::StatementHistory& history,
                                                  const periods::IssuedStatement& statement, const json& figures,
                                                  const json& snapshot_pots,
                                                  const statement_run::RecomputeOutcome& recompute) {
  const royalty::StatementFigures stated = stated_workings_figures(statement.account, figures);
  // The pots as the statement was issued with them, when its snapshot stores them; else from a
  // recomputation of its run that still gives the shares it states.
  std::vector<royalty::PotFigures> pots = stored_pots(snapshot_pots);
  // Recomputing is the fallback, and four conditions guard it: no stored pots, at least one profit
  // share to explain, a known run, and a function to recompute it with. Without a profit share the
  // pots would have nothing to attach to, so that work is spared.
  if (pots.empty() && !stated.profit_shares.empty() && statement.run && recompute) {
    auto outcome = recompute(*statement.run);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // A recomputation may succeed and still give no outcome. The pots then stay empty, and the
    // shares are shown with null pot figures instead of failing the statement.
    if (*outcome) pots = pots_as_issued(**outcome, stated);
  }
  // The deals stored now supply the names of those paid. Whether there is anybody to name is
  // decided by the amount in the snapshot, which paid_to_names tests first.
  auto deals = periods::load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  auto paid_to = paid_to_names(db, stated, *deals);
  if (!paid_to) return std::unexpected(std::move(paid_to.error()));
  std::vector<statement::RateUsed> rates;
  // Rates are recorded by run, so a statement without a run lists none.
  if (statement.run) {
    const std::vector<statement::RateUsed> recorded = statement::rates_of(periods::previous_fx_rates(history, *statement.run));
    // Without recorded rates there is nothing to select from, so the period's reports, a costly
    // read, are left alone.
    if (!recorded.empty()) {
      // The period is dereferenced without a test here: payee_statement_view has already returned
      // null for a statement that has none.
      auto currencies = period_report_currencies(db, blobs, *statement.period);
      if (!currencies) return std::unexpected(std::move(currencies.error()));
      rates = statement::statement_rates(stated, *currencies, recorded, statement.currency);
    }
  }
  return workings_json(db, statement::statement_workings(stated, pots, std::move(*paid_to), std::move(rates)));
}

// Amounts come from the snapshot, names from the database as it is now. A payee or track renamed
// after the issue therefore shows its new name beside unchanged figures.
std::expected<json, PeriodsError> payee_statement_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                       const periods::IssuedStatements& issued,
                                                       const periods::StatementHistory& history,
                                                       const periods::IssuedStatement& statement,
                                                       const statement_run::RecomputeOutcome& recompute) {
  const std::vector<periods::IssuedCorrection>& corrections = history.corrections;
  auto snapshot = statement_run::load_statement_snapshot(blobs, statement);
  // The snapshot is loaded before the period is looked at, so one that cannot be loaded is an
  // error even for a statement without a period.
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (!statement.period) return json(nullptr);
  const json& figures = snapshot->figures;
  // As with a draft, this first object grows into the whole answer, here starting from the
  // snapshot's account and figures.
  auto answer = statement_run::account_settlement_json(db, snapshot->account, figures);
  if (!answer) return std::unexpected(std::move(answer.error()));

  json payouts = json::array();
  for (const json& element : array_member(figures, "payouts")) {
    auto payee = payee_name(db, text_or_empty(element, "payee"));
    if (!payee) return std::unexpected(std::move(payee.error()));
    payouts.push_back(json{{"payee", std::move(*payee)},
                           {"share", terms::basis_points(figure_or_zero(element, "share"))},
                           {"due", cents(figure_or_zero(element, "due"))}});
  }
  auto names = provenance_names(db, figures);
  if (!names) return std::unexpected(std::move(names.error()));
  const std::string provenance = joined(*names);
  json breakdown = json::array();
  for (const json& element : array_member(figures, "breakdown")) {
    auto row = stored_breakdown_row(db, element, provenance);
    if (!row) return std::unexpected(std::move(row.error()));
    breakdown.push_back(std::move(*row));
  }
  // May be null or something other than an object. It is tested for both when the member is
  // written, and recoupment_position is called with an object alone.
  const json* settlement = member(figures, "settlement");
  json adjustments = json::array();
  for (const json& element : array_member(figures, "adjustments")) {
    const std::string id = text_or_empty(element, "id");
    // The period is passed on as stored, and an amount that cannot be read becomes null through
    // stored_cents. That differs from the payouts above, which go through figure_or_zero.
    json entry{{"id", id}, {"ofPeriod", copy_or_null(element, "of_period")}, {"earned", stored_cents(copy_or_null(element, "earned"))}};
    put_adjustment_history(entry, corrections, id);
    adjustments.push_back(std::move(entry));
  }

  auto shared = put_statement_members(db, *answer, *statement.period, statement.currency, statement.account,
                                      std::move(payouts), std::move(breakdown));
  // The members that follow include the number, the day of issue, the run and the links to other
  // versions, which a draft does not have. `current` is worked out from the statements loaded now,
  // so it turns false once a later statement replaces this one.
  if (!shared) return std::unexpected(std::move(shared.error()));
  (*answer)["snapshotHash"] = snapshot->snapshot_hash;
  (*answer)["issued"] = statement.id;
  (*answer)["number"] = statement.number;
  (*answer)["version"] = statement.version;
  (*answer)["issuedOn"] = text_or_null(statement.issued_on);
  (*answer)["run"] = text_or_null(statement.run);
  (*answer)["current"] = !periods::is_replaced(issued, statement.id);
  (*answer)["replaces"] = replaces_json(issued, statement);
  (*answer)["replacedBy"] = replaced_by_json(issued, statement);
  (*answer)["correction"] = correction_json(corrections, statement);
  (*answer)["settlement"] =
      settlement != nullptr && settlement->is_object() ? recoupment_position(figures, *settlement) : json(nullptr);
  (*answer)["adjustments"] = std::move(adjustments);
  (*answer)["adjusted"] = stored_cents(copy_or_null(figures, "adjusted"));
  (*answer)["broughtForward"] = cents(figure_or_zero(figures, "brought_forward"));
  (*answer)["booked"] = cents(figure_or_zero(figures, "booked"));
  const json* bookings = member(figures, "bookings");
  (*answer)["bookings"] = bookings_json(stored_bookings(bookings != nullptr ? *bookings : json(nullptr)));
  // Comes last because it can be the dearest step: it may recompute the run and read the period's
  // reports. A failure here fails the whole answer, even though the other members are ready.
  auto workings = issued_workings(db, blobs, history, statement, figures, snapshot->pots, recompute);
  if (!workings) return std::unexpected(std::move(workings.error()));
  (*answer)["workings"] = std::move(*workings);
  return answer;
}

// The issued statement of the account among the live statements of the period's run.
std::expected<json, PeriodsError> run_account_statement_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                             const base::Period& period, std::string_view account,
                                                             const statement_run::RecomputeOutcome& recompute) {
  // Statements are loaded once and handed on, so the search here and the links between versions in
  // the answer rest on the same state.
  auto issued = or_periods(periods::load_issued_statements(db));
  if (!issued) return std::unexpected(std::move(issued.error()));
  for (const periods::IssuedStatement* statement :
       statement_run::live_statements_of_run(*issued, statement_run::run_id(period))) {
    if (statement->account != account) continue;
    // Runs and corrections are read only after the account's statement is found; an account
    // without one costs no such read.
    auto history = periods::load_runs_and_corrections(db);
    if (!history) return std::unexpected(std::move(history.error()));
    return payee_statement_view(db, blobs, *issued, *history, *statement, recompute);
  }
  return json(nullptr);
}

}  // namespace

// Issued when the period's run row exists and is frozen, deleted or not.
std::expected<bool, PeriodsError> period_is_issued(store::WorkspaceDb& db, const base::Period& period) {
  // Three results are possible: a failed read is handed on as an error, no row means not issued,
  // and an existing row is judged by its frozen flag.
  auto row = or_periods(store::read_row(db, "statement_run", statement_run::run_id(period)));
  if (!row) return std::unexpected(std::move(row.error()));
  return *row && (*row)->frozen;
}

// Accepts decimal text alone: the text "12.5" is read, while the JSON number 12.5, a null and an
// unreadable text give null. An answer thus shows a figure that cannot be read as absent, not as
// 0.
json stored_cents(const json& value) {
  if (!value.is_string()) return nullptr;
  auto amount = statement_run::read_decimal_text(value.get<std::string>());
  return amount ? json(cents(*amount)) : json(nullptr);
}

// The payable amount is taken from `due` in the figures; the other five come from the settlement.
// The two arguments are both JSON, so the compiler will not notice if they are swapped.
json recoupment_position(const json& figures, const json& settlement) {
  return json{{"stated", stored_cents(copy_or_null(settlement, "stated"))},
              {"dueNow", stored_cents(copy_or_null(settlement, "due_now"))},
              {"overStated", stored_cents(copy_or_null(settlement, "over_stated"))},
              {"carried", stored_cents(copy_or_null(settlement, "carried"))},
              {"unrecoupedClose", stored_cents(copy_or_null(settlement, "unrecouped_close"))},
              {"payable", stored_cents(copy_or_null(figures, "due"))}};
}

std::expected<json, PeriodsError> account_statement_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                         std::string_view currency, std::string_view account,
                                                         const statement_run::RecomputeOutcome& recompute) {
  // The lines are read a piece at a time by the run inputs, never held whole.
  auto reports = statement_run::load_reports(db, blobs, statement_run::KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto history = statement_run::load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  // The current period depends on the statement history and on the months the reports cover, so
  // both must be loaded before this point. When they lead to no period, the answer is null.
  const auto period = statement_run::current_period(*history, statement_run::report_month_ranges(*reports));
  if (!period) return json(nullptr);
  auto issued = period_is_issued(db, *period);
  if (!issued) return std::unexpected(std::move(issued.error()));
  // The requested currency is not passed on here: an issued statement keeps the currency it was
  // issued in. It matters for the draft alone.
  if (*issued) return run_account_statement_view(db, blobs, *period, account, recompute);
  return draft_account_statement(db, blobs, *period, currency, account);
}

std::expected<json, PeriodsError> issued_statement_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                        std::string_view statement,
                                                        const statement_run::RecomputeOutcome& recompute) {
  auto issued = or_periods(periods::load_issued_statements(db));
  if (!issued) return std::unexpected(std::move(issued.error()));
  const periods::IssuedStatement* found = issued_statement_by_id(*issued, statement);
  // An unknown id and an imported statement both give null. A replaced statement is still shown,
  // unlike in account_statement_view, which goes through the live ones; its `current` is false and
  // `replacedBy` points onward.
  if (found == nullptr || found->imported) return json(nullptr);
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  // `found` points into `issued`, which is why both are passed and `issued` must stay in scope
  // until the view is built.
  return payee_statement_view(db, blobs, *issued, *history, *found, recompute);
}

}  // namespace tallyhand::desk
