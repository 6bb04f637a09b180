/*
 * Gathers what one account's statement needs from the workspace database and the royalty run,
 * builds its text record and has it typeset as a PDF. The work is split in two:
 * prepare_statement_document does the reading, hashing and date check, and
 * typeset_prepared_statement needs only that result and a typesetter. statement_document runs both
 * in turn. Failures travel as std::expected values, and the first one ends the work. The remaining
 * functions look up statements, corrections and account names for issuing.
 */
#include "statement/statement_document.hpp"

#include <charconv>
#include <limits>
#include <set>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "periods/account_names.hpp"
#include "royalty/snapshot.hpp"
#include "statement/typesetting.hpp"
#include "store/read.hpp"

namespace tallyhand::statement {
namespace {

using json = nlohmann::json;

// Stands in for a date that is absent or cannot be read. A genuine 1 January 1970 cannot be told
// apart from it.
constexpr DocDate kNoDate{1970, 1, 1};

struct Recipient {
  std::string name;
  std::vector<std::string> lines;
};

// Only a failed read is an error. A missing row, identity group or name leaves the account
// identifier as the recipient's name, so there is always something to print.
std::expected<Recipient, periods::PeriodsError> read_recipient(store::WorkspaceDb& db, std::string_view account) {
  auto row = store::read_row(db, "account", account);
  if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
  Recipient recipient{std::string(account), {}};
  // The read has two layers: the outer one says whether it worked, the inner one whether the row
  // exists.
  if (!row->has_value()) return recipient;
  const auto group = (*row)->groups.find("identity");
  if (group == (*row)->groups.end() || !group->second.is_object()) return recipient;
  const json& identity = group->second;
  // The type is tested before get, which throws on a value that is not a string. Lines of another
  // type are likewise passed over below.
  if (const auto name = identity.find("name"); name != identity.end() && name->is_string()) {
    recipient.name = name->get<std::string>();
  }
  if (const auto lines = identity.find("recipient_lines"); lines != identity.end() && lines->is_array()) {
    for (const json& line : *lines) {
      if (line.is_string()) recipient.lines.push_back(line.get<std::string>());
    }
  }
  return recipient;
}

DocDate doc_date(const std::optional<terms::StoredDate>& date) {
  if (!date) return kNoDate;
  return {date->year, date->month, date->day};
}

// An optional "+" then decimal digits only, within [0, max].
template <class Number>
std::optional<Number> read_piece(std::string_view piece, Number max) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  // Runs after one leading "+" is removed, so "+7" is read as 7 while "+", "++7" and "-7" are
  // refused.
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The value is read as 64 bits and compared with max before it is narrowed: 256 for a month is
  // refused instead of wrapping to 0. Digits too many for 64 bits are reported by from_chars as an
  // error.
  if (error != std::errc() || end != piece.data() + piece.size() || value > static_cast<std::uint64_t>(max)) {
    return std::nullopt;
  }
  return static_cast<Number>(value);
}

// Splits at each hyphen and reads the first three pieces as year, month and day; any further
// pieces are ignored. Fewer than three, or one that is not a number, gives kNoDate. The result is
// not checked against the calendar, so month 13 passes.
DocDate read_date_text(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto hyphen = text.find('-', start);
    pieces.push_back(text.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start));
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  if (pieces.size() < 3) return kNoDate;
  const auto year = read_piece<std::int32_t>(pieces[0], std::numeric_limits<std::int32_t>::max());
  const auto month = read_piece<std::uint8_t>(pieces[1], 255);
  const auto day = read_piece<std::uint8_t>(pieces[2], 255);
  if (!year || !month || !day) return kNoDate;
  return {*year, *month, *day};
}

}  // namespace

// An unset optional equals neither code and so gives the fallback, as does any other spelling,
// "FR" included.
Language language_code(std::optional<std::string_view> text, Language fallback) {
  if (text == "fr") return Language::french;
  if (text == "en") return Language::english;
  return fallback;
}

// Gives one entry per applied adjustment, in the same order. An adjustment whose identifier is in
// none of the corrections still keeps its period and amount, with an empty reason, no number and
// kNoDate.
std::vector<EarlierCorrection> earlier_corrections(const royalty::StatementFigures& account,
                                                   std::span<const periods::IssuedCorrection> corrections) {
  std::vector<EarlierCorrection> earlier;
  for (const royalty::AppliedAdjustment& applied : account.adjustments) {
    EarlierCorrection entry{"", std::nullopt, applied.of_period, kNoDate, applied.earned};
    bool found = false;
    for (const periods::IssuedCorrection& correction : corrections) {
      for (const terms::StoredAdjustment& stored : correction.adjustments) {
        if (stored.id != applied.id) continue;
        entry.reason = correction.reason;
        entry.number = stored.of_number;
        entry.corrected_on = doc_date(correction.issued_on);
        found = true;
        break;
      }
      // The break above leaves only the inner loop; this one ends the search, so the first match
      // counts.
      if (found) break;
    }
    earlier.push_back(std::move(entry));
  }
  return earlier;
}

std::expected<PreparedStatement, periods::PeriodsError> prepare_statement_document(
    store::WorkspaceDb& db, const StatementPresentation& presentation, const DocumentRunInputs& run_inputs,
    const royalty::RoyaltyOutcome& outcome, const royalty::StatementFigures& account, std::string_view number,
    const StatementDocOptions& options, const std::optional<CorrectionSection>& correction) {
  auto recipient = read_recipient(db, account.account);
  if (!recipient) return std::unexpected(std::move(recipient.error()));
  PreparedStatement rendered;
  rendered.snapshot = royalty::statement_json(outcome, account.account).value_or("");
  // The fingerprint is the hash of exactly these snapshot bytes, so the snapshot must not change
  // afterwards. Without a snapshot the fingerprint stays empty as well.
  if (!rendered.snapshot.empty()) rendered.fingerprint = base::blake3_hex(rendered.snapshot);
  StatementDocCorrections corrections{earlier_corrections(account, run_inputs.corrections), correction};
  auto contract = periods::account_contract_references(db, account.account, run_inputs.deals);
  if (!contract) return std::unexpected(periods::PeriodsError::from_store(std::move(contract.error())));
  std::vector<std::string> paid_to;
  // The names are looked up only when something was paid out, which spares the other accounts the
  // reads.
  if (!account.paid_to_others.is_zero()) {
    auto names = accounts_paid_from(db, run_inputs.deals, account.account);
    if (!names) return std::unexpected(periods::PeriodsError::from_store(std::move(names.error())));
    paid_to = std::move(*names);
  }
  const DocDate& day = options.issued_on;
  auto issued_on = check_document_date(day.year, day.month, day.day);
  if (!issued_on) return std::unexpected(periods::PeriodsError::document(std::move(issued_on.error())));

  // The figures and name maps are held by reference, which is enough because the input does not
  // leave this function. The snapshot and fingerprint are copied, since the prepared result still
  // needs its own for typesetting. Without report currencies the list of rates is empty.
  const StatementDocInput input{
      .label_name = presentation.label_name,
      .label_lines = presentation.label_lines,
      .recipient_name = std::move(recipient->name),
      .recipient_lines = std::move(recipient->lines),
      .contract = std::move(*contract),
      .number = std::string(number),
      .currency = options.currency,
      .country = presentation.country,
      .payment_note = presentation.payment_note,
      .figures = account,
      .track_titles = presentation.track_titles,
      .payee_names = presentation.payee_legal_names,
      .pot_names = presentation.pot_names,
      .report_names = run_inputs.report_names,
      .snapshot = rendered.snapshot,
      .fingerprint = rendered.fingerprint,
      .engine_version = std::string(royalty::kEngineVersion),
      .issued_on = day,
      .period = options.period,
      .version = options.version,
      .english = options.language == Language::english,
      .example = options.example,
      .draft = options.draft,
      .pots = outcome.pots,
      .paid_to = std::move(paid_to),
      .rates = run_inputs.report_currencies != nullptr
                   ? statement_rates(account, *run_inputs.report_currencies, run_inputs.rates, options.currency)
                   : std::vector<RateUsed>(),
  };
  rendered.doc = document_json_text(build_statement_doc(input, corrections));
  rendered.issued_on = *issued_on;
  return rendered;
}

std::expected<RenderedStatement, periods::PeriodsError> typeset_prepared_statement(PreparedStatement&& prepared,
                                                                                   Typesetter& typesetter) {
  auto pdf = typeset_statement_text(typesetter, prepared.doc, prepared.snapshot, prepared.issued_on,
                                    prepared.fingerprint);
  if (!pdf) return std::unexpected(periods::PeriodsError::document(std::move(pdf.error())));
  // The snapshot and fingerprint are moved out only now, after typesetting has read them.
  return RenderedStatement{std::move(*pdf), std::move(prepared.snapshot), std::move(prepared.fingerprint)};
}

std::expected<RenderedStatement, periods::PeriodsError> statement_document(
    store::WorkspaceDb& db, const StatementPresentation& presentation, const DocumentRunInputs& run_inputs,
    const royalty::RoyaltyOutcome& outcome, const royalty::StatementFigures& account, std::string_view number,
    const StatementDocOptions& options, const std::optional<CorrectionSection>& correction, Typesetter& typesetter) {
  auto prepared =
      prepare_statement_document(db, presentation, run_inputs, outcome, account, number, options, correction);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return typeset_prepared_statement(std::move(*prepared), typesetter);
}

// Searches from position onwards and also returns the place after the match. A caller that asks
// for accounts in the outcome's order can pass it back and go through the list once; an account
// before position is not found. The pointer refers into outcome and lasts no longer than its
// statements.
std::optional<FoundStatement> find_account_statement(const royalty::RoyaltyOutcome& outcome, std::size_t position,
                                                     std::string_view account) {
  for (std::size_t i = position; i < outcome.statements.size(); ++i) {
    if (outcome.statements[i].account == account) return FoundStatement{&outcome.statements[i], i + 1};
  }
  return std::nullopt;
}

// Names the accounts with a deal paid from one of this account's deals, in the order of the deals.
// If A holds deal 1, and B's deals 2 and 3 are both paid from it, the result for A is B's name
// once. The account's own deals are collected first because a dependent deal may stand before its
// source.
std::expected<std::vector<std::string>, store::StoreError> accounts_paid_from(store::WorkspaceDb& db,
                                                                              std::span<const terms::Deal> deals,
                                                                              std::string_view account) {
  std::set<std::string_view> own;
  for (const terms::Deal& deal : deals) {
    if (deal.account == account) own.insert(deal.id);
  }
  std::vector<std::string> names;
  std::set<std::string_view> named;
  for (const terms::Deal& deal : deals) {
    const auto* source = std::get_if<terms::PaidFromDeal>(&deal.paid_from);
    // The insert has to come last: placed earlier, it would mark an account as named through an
    // unrelated deal, and its matching deal would then be skipped.
    if (source == nullptr || !own.contains(source->deal) || !named.insert(deal.account).second) continue;
    auto name = periods::account_name(db, deal.account);
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

ReplacedStatementRef replaced_statement_ref(const periods::IssuedStatement& statement) {
  // The issue date is held as text here, so an absent one and an unreadable one both end as
  // kNoDate.
  return {statement.number, statement.issued_on ? read_date_text(*statement.issued_on) : kNoDate};
}

}  // namespace tallyhand::statement
