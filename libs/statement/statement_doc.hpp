// The statement document: one JSON record holding every text of a royalty statement, already
// written out in the document's language, which the statement template only lays out.
//
// `build_statement_doc` is pure: it reads no settings and no rows and cannot fail. A name
// missing from a name map shows the identifier, an unknown country shows the country text,
// absent optional parts are null. Every key of the record is present in every document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "royalty/outcome.hpp"
#include "statement/workings.hpp"

namespace tallyhand::statement {

// Identifier -> display text (track titles, payee names, pot names, report names).
using NameMap = std::map<std::string, std::string>;

// A calendar day as documents show it. Not checked against the calendar here: the typesetting
// procedure refuses a document date that is not a real one before anything is built.
struct DocDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;

  friend bool operator==(const DocDate&, const DocDate&) = default;
};

// What the statement issuing side gathered about one account's statement. The figures and the
// name maps are referred to, not copied: one issue shares them across all its accounts.
struct StatementDocInput {
  std::string label_name;
  std::vector<std::string> label_lines;
  std::string recipient_name;
  std::vector<std::string> recipient_lines;
  std::string contract;  // the account's contract references, one line
  std::string number;    // the statement number
  std::string currency;  // the statement currency code
  std::string country;   // the label's country setting
  std::optional<std::string> payment_note;
  const royalty::StatementFigures& figures;
  const NameMap& track_titles;
  const NameMap& payee_names;
  const NameMap& pot_names;
  const NameMap& report_names;
  std::string snapshot;     // passed to the template, not read here
  std::string fingerprint;  // 64 lower-case hex digits
  std::string engine_version;
  DocDate issued_on;
  base::Period period;
  std::uint32_t version = 1;
  bool english = false;
  bool example = false;
  bool draft = false;
  // What the workings show beside the figures: the period's pots (for the parts of each profit
  // share), the names of the contracts paid out of this account's, and the rates its lines were
  // converted at. Left empty, the workings show what the figures alone hold.
  std::span<const royalty::PotFigures> pots = {};
  std::vector<std::string> paid_to = {};
  std::vector<RateUsed> rates = {};
};

// A correction of an earlier statement whose difference this statement carries.
struct EarlierCorrection {
  std::string reason;
  std::optional<std::string> number;  // the corrected statement's number
  base::Period period;                // the corrected statement's period
  DocDate corrected_on;
  base::Decimal amount;
};

// The figures of a statement that a correction issues in place of another.
struct CorrectionFigures {
  std::string reason;
  std::optional<std::string> replaced_number;
  DocDate replaced_on;
  base::Decimal royalties_before;
  base::Decimal royalties_after;
  base::Decimal payable_before;
  base::Decimal payable_after;
  base::Decimal already_stated;
  base::Decimal payable_now;
  base::Decimal over_stated;
};

struct StatementDocCorrections {
  std::vector<EarlierCorrection> earlier;  // in the order of the account's adjustments
  std::optional<CorrectionFigures> correction;
};

// The record, keys in sorted order: "attachment", "carried", "contract", "correction", "draft",
// "due", "earlier", "earnings", "earnings_total", "escalations", "example", "footer", "heading",
// "issued", "issued_ymd", "label", "labels", "lang", "legal", "note", "number",
// "paid_to_others", "payees", "period", "profit_shares", "recipient", "replaces", "sources",
// "summary", "tied", "title", "workings".
//
// "workings" says how the royalty line is reached, or is null when the detail and the summary
// already show it (a statement whose detail alone makes its royalties, in the statement's own
// currency): {"title", "rows" (from the detail's total through the profit shares, the royalties
// paid to other contracts and the corrections carried, to the royalties; empty when there is
// only one kind of part), "rounding" (the sentence naming the rounding difference of the rows as
// printed, or null), "pots" (one {"title", "rows"} per profit share whose pot is known: its
// receipts, costs, deficit brought in, profit and this account's share), "rates_title", "rates"
// (one text per currency converted)}. A draft's "issued" says when it was drafted, never issued.
nlohmann::json build_statement_doc(const StatementDocInput& input, const StatementDocCorrections& corrections);

// The name of `id` in `names`, or `id` itself.
std::string name_or_id(const NameMap& names, std::string_view id);

// The name of the label's country for home-territory lines: the country compared after trimming
// and upper-casing with FR, US, CA, GB, BE, DE, CH; any other value as the trimmed, upper-cased
// text ("" stays "").
std::string country_name(std::string_view country, bool english);

}  // namespace tallyhand::statement
