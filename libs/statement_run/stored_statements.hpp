// Readers of issued statements: which statements of a run are still in force, and the figures a
// statement was issued with, read back from its snapshot blob.
//
// The snapshot is the statement's JSON document, stored as a blob when it was issued and named by
// the statement group's "snapshot_blob"; its member "statement" holds the account's figures (the
// account object of the royalty engine). Both readers only read.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The full header: `StatementSnapshot` holds a JSON value.
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "royalty/inputs.hpp"
#include "store/blob.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::statement_run {

// What a statement was issued with.
struct StatementSnapshot {
  std::string statement;      // the statement's id
  std::string account;        // its account id
  std::string currency;       // its currency
  std::string snapshot_hash;  // the group's "snapshot_hash" as stored; empty when it is no text
  nlohmann::json figures;     // the snapshot's "statement" member; null when there is none
  // The snapshot's "pots" member (the pots a profit split's statement shares in, with their
  // receipts by track and their costs); null when there is none, as before they were written.
  nlohmann::json pots = nullptr;
};

// The issued statements of the run `run` (exact bytes) that no statement replaces, ordered by
// account id and then statement id. The pointers point into `issued`.
std::vector<const periods::IssuedStatement*> live_statements_of_run(const periods::IssuedStatements& issued,
                                                                    std::string_view run);

// What one issue of a run made payable: the run's own statements (no correction) or those a
// correction issued again, with the issue day of the first of them that has one.
struct IssuePayable {
  std::optional<std::string> correction;
  std::optional<std::string> issued_on;  // "YYYY-MM-DD"
  base::Decimal due;
};

// What the statements of a run made payable in all. Each issued statement states what it makes
// payable as its "due" (a corrected one, what it adds to the statement it replaces), so the run's
// statements, replaced ones included, add up to what the period made payable, whatever was paid.
struct RunPayable {
  base::Decimal total;
  std::vector<IssuePayable> issues;               // the run's own first, then by correction id
  std::map<std::string, base::Decimal> accounts;  // what each account's statements made payable
};

// The statements of `run`, replaced ones included; an unreadable "due" counts 0. A sum beyond the
// decimal's range keeps the last sum that fitted.
RunPayable run_payable(const periods::IssuedStatements& issued, std::string_view run);

// {"total": cents, "issues": [{"correction": id or null, "issuedOn": day or null, "due": cents}],
//  "accounts": {account: cents}}.
nlohmann::json run_payable_json(const RunPayable& payable);

// The statement's snapshot. A "snapshot_blob" that is not a text of exactly 64 characters "0"-"9"
// and "a"-"f" (an upper-case "A" to "F" makes it invalid), or none at all, means no snapshot:
// the figures are null and nothing is read. Otherwise the blob is read: a blob that is missing, damaged or does
// not match its id fails with the store's failure; one that is not a JSON value fails with
// "row {statement id} of statement cannot be read"; a JSON document that is not an object gives
// null figures. The snapshot hash is not compared with anything.
// Which parts of a snapshot are read: all of it, or its figures without the lists of the rows
// they come from ("provenance", "by_person", "albums": a range of rows a line in a large period),
// for readers of its amounts alone.
enum class SnapshotParts : std::uint8_t { whole, without_rows };

std::expected<StatementSnapshot, periods::PeriodsError> load_statement_snapshot(
    const store::BlobStore& blobs, const periods::IssuedStatement& statement,
    SnapshotParts parts = SnapshotParts::whole);

// One line of one imported report, stored as {"report": id, "row": number}; ordered by report
// id (bytes), then row.
struct LineKey {
  std::string report;
  std::uint32_t row = 0;

  friend auto operator<=>(const LineKey&, const LineKey&) = default;
};
using LineKeySet = std::set<LineKey>;

// The lines that run `run` leaves out of its statements: the "left_out" of the last "reissue"
// correction of the run that has one of its own (a later reissue without a list sends the reader
// to the run's own list), else the run group's "left_out". Elements that are not {"report": text,
// "row": 0..4294967295} are skipped; repeats are dropped.
LineKeySet left_out_lines(const periods::StatementHistory& history, std::string_view run);

// The keys of `a` and of `b` whose report id is in both `reports_a` and `reports_b`.
LineKeySet lines_in_reports(const LineKeySet& a, const LineKeySet& b, const terms::TextSet& reports_a,
                            const terms::TextSet& reports_b);

// How many of `keys` have different entries in the two maps (in only one of them, or with sets
// that differ); a key in neither map does not count.
std::size_t count_changed_lines(const LineKeySet& keys, const std::map<LineKey, terms::TextSet>& first,
                                const std::map<LineKey, terms::TextSet>& second);

// The ids of the reports owning at least one line whose sale month lies in `period`.
terms::TextSet report_ids_in_period(std::span<const royalty::RunLine> lines, const base::Period& period);
// The ids of the income entries whose month lies in `period`.
terms::TextSet income_ids_in_period(std::span<const terms::IncomeEntry> income, const base::Period& period);

}  // namespace tallyhand::statement_run
