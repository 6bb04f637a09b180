/*
 * Turns a recomputed run into the JSON preview a label approves before a correction is issued. A
 * `ComputedStatement` is flattened into account rows, pot rows, the draft and the route, and the
 * finished object is hashed into its own "expected" field. Issuing builds the preview again and
 * answers correction_changed when the digest differs, so a changed key, rounding or text here
 * makes a digest approved earlier stop matching.
 */
#include "corrections/correction_preview.hpp"

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_json.hpp"
#include "corrections/periods_view.hpp"
#include "royalty/snapshot.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;

json cents(const base::Decimal& amount) { return terms::cents_or_zero(amount); }

// Keeps a missing amount (null) distinct from an amount of zero.
json cents_or_null(const std::optional<base::Decimal>& amount) { return amount ? cents(*amount) : json(nullptr); }

// A units count rounded to 2 places, ties to even, without trailing zeros: 3.10 is "3.1".
json units_text(const base::Decimal& amount) { return terms::trimmed_decimal_text(amount.round(2)); }

// Before and after are rounded separately, so a small units change can show equal texts: 3.101 to
// 3.104 reads "3.1" on both sides. Any counter other than net_revenue is labelled "units".
json counter_row(const statement::CounterChange& change) {
  const bool money = change.counter == terms::StepCounter::net_revenue;
  return json{{"after", money ? cents(change.after) : units_text(change.after)},
              {"before", money ? cents(change.before) : units_text(change.before)},
              {"counter", money ? "net_revenue" : "units"},
              {"deal", change.deal}};
}

// An account without an issued statement gets null for "before", "number", "statement" and
// "version", while "after" is still filled. "countsOnly" needs at least one changed counter, so an
// account with neither counts nor figures changed has it false.
json account_figures(const AccountCorrection& account) {
  json counts = json::array();
  for (const statement::CounterChange& change : account.counts) counts.push_back(counter_row(change));
  // Points into `account`, so it must not outlive this call.
  const auto* issued = account.issued ? &*account.issued : nullptr;
  return json{{"account", account.account},
              {"adjustment", cents_or_null(account.adjustment)},
              {"after", figures_cents_json(account.after)},
              {"before", issued ? figures_cents_json(account.before) : json(nullptr)},
              {"countsOnly", !account.counts.empty() && !account.figures_changed},
              {"counts", std::move(counts)},
              {"dueNow", cents_or_null(account.due_now)},
              {"name", account.name},
              {"number", issued ? json(issued->number) : json(nullptr)},
              {"overStated", cents_or_null(account.over_stated)},
              {"stated", cents_or_null(account.stated)},
              {"statement", issued ? json(issued->id) : json(nullptr)},
              {"stepCrossed", account.step_crossed ? period_texts_json(*account.step_crossed) : json(nullptr)},
              {"version", issued ? json(issued->version) : json(nullptr)}};
}

// The difference is after minus before, taken on the unrounded amounts and only then put in cents;
// a subtraction that yields no result is written as 0.
json pot_change_json(const statement::PotChange& change) {
  auto difference = change.after.sub(change.before);
  return json{{"after", cents(change.after)},
              {"before", cents(change.before)},
              {"difference", difference ? cents(*difference) : json(0)},
              {"name", change.name},
              {"pot", change.pot}};
}

// The pins and the reason are part of the digest, so editing either on the draft makes an earlier
// approval stale.
json draft_json(const std::optional<periods::OpenCorrection>& draft) {
  if (!draft) return nullptr;
  return json{{"id", draft->id}, {"pins", terms::pins_to_json(draft->pins)}, {"reason", draft->reason}};
}

}  // namespace

json figures_cents_json(const statement::StatedFigures& figures) {
  return json{{"carried", cents(figures.carried)},
              {"due", cents(figures.due)},
              {"earned", cents(figures.earned)},
              {"recouped", cents(figures.recouped)},
              {"unrecoupedClose", cents(figures.unrecouped_close)}};
}

json correction_figures_json(std::span<const AccountCorrection> accounts) {
  json out = json::array();
  for (const AccountCorrection& account : accounts) out.push_back(account_figures(account));
  return out;
}

// Hashes whatever it is given, so pass a preview that has no "expected" field yet.
std::string preview_digest(const json& preview) { return base::blake3_hex(base::canonical_json(preview)); }

// A computation without an outcome still gets a preview, with a null "snapshotHash"; it is the
// issue that refuses it, as period_blocked.
json correction_preview(const ComputedStatement& computed) {
  json pot_changes = json::array();
  for (const statement::PotChange& change : computed.pot_changes) pot_changes.push_back(pot_change_json(change));
  json preview{
      {"accounts", correction_figures_json(computed.accounts)},
      {"changes", computed.changes},
      {"currency", computed.currency},
      {"draft", draft_json(computed.draft)},
      {"gate", computed.gate},
      {"issuedOn", issued_on_json(computed.run_group)},
      {"laterCosts", {{"count", computed.later_costs}}},
      {"period", period_texts_json(computed.period)},
      {"pots", computed.pot_changes.size()},
      {"potChanges", std::move(pot_changes)},
      {"route", computed.next_statement ? "next_statement" : "reissue"},
      {"run", computed.run},
      {"snapshotHash", computed.outcome ? json(royalty::outcome_fingerprint(*computed.outcome)) : json(nullptr)},
      {"unchanged", computed.unchanged},
  };
  // Must come last: the digest covers every other field but not itself. To check a stored preview,
  // remove "expected" before hashing.
  preview["expected"] = preview_digest(preview);
  return preview;
}

// A refusal or failure of the recomputation is passed on unchanged, with no partial preview.
CorrectionResult<json> preview_correction(store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view run,
                                          const RecomputeRun& recompute) {
  auto computed = compute_statement(db, blobs, run, recompute);
  if (!computed) return std::unexpected(std::move(computed.error()));
  return correction_preview(*computed);
}

}  // namespace tallyhand::corrections
