// The yearly report: one calendar year of the label's accounts, as figures (`YearlyFigures`,
// gathered by the statement run's `yearly_figures`), as the "report" JSON of the operation
// "yearly.report", and as a one-page PDF in French or English typeset with the yearly template.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "periods/error.hpp"
#include "statement/statement_doc.hpp"
#include "statement/typesetter.hpp"
#include "store/db.hpp"

namespace tallyhand::statement {

// An account among those that earned most in the year.
struct TopEarner {
  std::string account;  // the account id as the statements store it
  std::string name;     // the account's name, or its id
  base::Decimal earned;
  base::Decimal paid;
};

// A key date of the coming twelve months.
struct ExpiringDate {
  std::string what;
  std::optional<std::string> account;
  std::optional<std::string> name;
  std::string date;  // as the key date stores it, normally "YYYY-MM-DD"
};

// The year's receipts in one currency other than the report's. The lines of months the label
// entered a rate for are converted at it and make part of the money in; the others stay in their
// own currency, never added to anything.
struct ForeignReceipts {
  std::string currency;
  base::Decimal converted_from;      // net in `currency` of the lines converted
  base::Decimal converted;           // their worth in the report's currency, exact (shown rounded once)
  std::vector<base::Decimal> rates;  // the rates used, ascending
  base::Decimal unconverted;         // net in `currency` of the lines of months without a rate
};

struct YearlyFigures {
  std::int32_t year = 0;
  std::string currency;
  // Net of the year's counted lines in `currency`, plus the `converted` of every `foreign`.
  base::Decimal money_in;
  // Distinct "report name:currency" of lines in other currencies that no rate converted.
  std::uint64_t foreign_reports = 0;
  std::vector<ForeignReceipts> foreign;  // by currency
  base::Decimal earned;               // over the statements no other replaces
  base::Decimal recouped;
  base::Decimal paid;                 // "due" of every statement of the year
  std::uint64_t statements = 0;       // statements no other replaces
  std::uint64_t artists = 0;          // distinct accounts of every statement of the year
  // Statements counted whose figures could not be read (their snapshot is missing, damaged or
  // not JSON): their earned and recouped are not in the totals, so the report is incomplete.
  std::uint64_t unreadable = 0;
  std::vector<TopEarner> top;         // at most five
  std::vector<ExpiringDate> expiring;
};

// What came in in the report's own currency: the net receipts less every converted part, exact.
base::Decimal own_currency_receipts(const YearlyFigures& figures);

// The "report" object: "year", "currency", "moneyIn", "moneyInOwn" (its part in the report's own
// currency), "foreignTotals", "foreign" [{"currency",
// "convertedFrom", "converted", "rates" (decimal texts), "unconverted"}], "earned", "recouped",
// "paid", "statements", "artists", "unreadable", "top" [{"account", "name", "earned", "paid"}]
// and "expiring" [{"account", "name", "what", "date"}], amounts in cents (ties to even), each in
// its own currency: "convertedFrom" and "unconverted" in the foreign one, "converted" in the
// report's. "paid" is what the year's statements made payable, not money paid out.
nlohmann::json yearly_figures_json(const YearlyFigures& figures);

// What the yearly document is made from.
struct YearlyDocInput {
  std::string label_name;
  std::vector<std::string> label_lines;
  const YearlyFigures& figures;
  DocDate made;
  bool english = false;
};

// The document record the yearly template reads: every text finished in the document's
// language. Figures: net receipts, earned, recouped, made payable, statements, artists, then the
// reports in other currencies and the statements that could not be read, each only when not 0.
// Under them, "money_in_parts": when some receipts were in other currencies, the receipts in the
// report's currency and, per other currency, what was converted at which rate into how much and
// what was left in its own currency; the parts converted add up to the net receipts shown.
// Amounts are the cents of `yearly_figures_json`, written as money: one rounding for both.
nlohmann::json build_yearly_doc(const YearlyDocInput& input);

// The yearly template's Typst source, compiled into the program.
std::string_view yearly_template();

// The date of the report from the page's "today" split at every "-": the first part as a signed
// 32-bit year (else `reported_year`), the second and third as a month and a day from 0 to 255
// (else 1); each part decimal digits after an optional "+" (the year may take a "-" instead);
// further parts ignored; not checked against the calendar (rendering checks it).
DocDate made_date(std::string_view today, std::int32_t reported_year);

struct RenderedYearly {
  std::string file_name;  // "Year report 2025.pdf", "Bilan 2025.pdf"
  std::vector<std::uint8_t> pdf;
};

// Reads the label's name and address, identifies the document by the BLAKE3 hash of the year,
// a line feed and the compact "report" JSON (the language does not enter it), checks the made
// date and typesets the document dated on it. Failures: the store's; "the issue date is not a
// real date"; "the statement could not be laid out: ..."; "the PDF could not be written: ...".
std::expected<RenderedYearly, periods::PeriodsError> render_yearly_report(store::WorkspaceDb& db,
                                                                          const YearlyFigures& figures, bool english,
                                                                          const DocDate& made,
                                                                          Typesetter& typesetter = shared_typesetter());

}  // namespace tallyhand::statement
