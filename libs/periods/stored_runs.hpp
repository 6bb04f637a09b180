// Stored statement runs, statements and corrections: the groups that issuing leaves in the
// workspace, read field by field as the statement history needs them.
//
//   "statement_run" rows, group "run":
//     {"period": {"from": <month>, "to": <month>}, "issued_on": [2024, 7, 1], ...}
//   "statement" rows, group "statement":
//     {"run": "R1", "account": "a1", "number": "2024-007", "version": 2, "replaces": "S1",
//      "period": <period>, "currency": "EUR", "due": "120.00", "closing": <closing>, ...}
//   "correction" rows, group "correction", open while the row is not frozen:
//     {"run": "R1", "period": <period>, "reason": "...", "pins": {"royalty": 2},
//      "opened_on": [2024, 8, 3]}
//   and, once issued and frozen, the same with
//     {"route": "next_statement", "adjustments": [<stored adjustment>, ...], "number": 1,
//      "issued_on": [...], "pot_closings": [...], "pot_adjustments": [...], "left_out": [...],
//      "reports": [...], "income": [...]}
//
// The readers are forgiving: apart from the members called out as required, a member that is
// missing or of another JSON type reads as a fixed default or as absent, and the whole group is
// kept with the record so that other code can read the members not interpreted here. Where a
// member cannot default without losing what was issued (a run without a period, an issued
// correction whose route or adjustments do not read) the row is reported with the
// unreadable-row error instead.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "store/read.hpp"
#include "terms/closings.hpp"
#include "terms/dates.hpp"
#include "terms/record_error.hpp"
#include "terms/stored_adjustment.hpp"

namespace tallyhand::periods {

// How an issued correction was issued: "reissue" issues the corrected statement again;
// "next_statement" carries the difference into the next statement as stored adjustments.
enum class CorrectionRoute : std::uint8_t { reissue, next_statement };

std::string_view name_of(CorrectionRoute route);
// The route of exactly the JSON text "reissue" or "next_statement"; nothing for anything else
// (another letter case, another text, another type).
std::optional<CorrectionRoute> read_correction_route(const nlohmann::json& value);

// A frozen "statement_run" row.
struct StoredRun {
  std::string id;       // the row id
  nlohmann::json group;  // the whole "run" group as stored
  base::Period period;

  friend bool operator==(const StoredRun&, const StoredRun&) = default;
};

// The run of the frozen "statement_run" row `row_id` whose groups are `groups`: its "run"
// group must be an object whose "period" reads with `read_stored_period`; otherwise the
// unreadable-row error of `row_id` and "statement_run".
std::expected<StoredRun, PeriodsError> read_stored_run(std::string_view row_id, const store::Groups& groups);

// The "run" group: the period, and "issued_on" as [year, month, day] when given. `extra` holds
// the members the statement run adds ("pot_closings", "pot_adjustments", "fx", ...); "period"
// and "issued_on" replace any there.
nlohmann::json run_group(const base::Period& period, const std::optional<terms::StoredDate>& issued_on,
                         nlohmann::json extra = nlohmann::json::object());

// An issued statement, each member defaulted as noted when the group lacks it or holds
// another JSON type.
struct IssuedStatement {
  std::string id;                           // the row id
  std::optional<std::string> run;           // the run that issued it
  std::optional<std::string> issued_on;     // "YYYY-MM-DD"; the run's issue day when absent
  std::string account;                      // empty
  std::string number;                       // empty; numbers are texts, never JSON numbers
  std::uint32_t version = 1;                // 1 unless a JSON integer 0 to 4294967295
  std::optional<std::string> replaces;      // the statement this one replaces
  std::optional<std::string> correction;    // the correction that issued it
  std::optional<base::Period> period;       // absent when it does not read
  bool imported = false;                    // true only for the JSON value true
  std::string currency;                     // empty
  std::optional<base::Decimal> due;         // absent unless a decimal text
  std::optional<terms::Closing> closing;           // absent when it does not read
  std::optional<std::string> chained_from;  // the statement this one continues from
  std::vector<std::string> adjustments;     // the text elements, in order
  std::optional<std::string> language;      // "fr" or "en"
  nlohmann::json group;                     // the whole "statement" group as stored

  friend bool operator==(const IssuedStatement&, const IssuedStatement&) = default;
};

// Reads the "statement" group of the statement `row_id`. Never fails: every member that does
// not read takes its default. `issued_on` is the group's own day only; the history fills in
// the run's.
IssuedStatement read_statement_group(std::string_view row_id, const nlohmann::json& group);

// The "statement" group of `statement`: its `group` with every member read above written from
// the typed fields (absent ones removed, the period and closing in their object forms, the
// decimal as text) and "issued_on" as [year, month, day] when `issued_on` is given (removed
// otherwise). Reading it back gives the same statement, issue day aside.
nlohmann::json statement_group(const IssuedStatement& statement, const std::optional<terms::StoredDate>& issued_on);

// A correction row that is not frozen yet.
struct OpenCorrection {
  std::string id;      // the row id
  std::string run;     // empty when the group has none
  std::string reason;  // empty when the group has none
  base::Period period;  // the corrected run's period
  terms::Pins pins;

  friend bool operator==(const OpenCorrection&, const OpenCorrection&) = default;
};

// A frozen correction row.
struct IssuedCorrection {
  std::string id;
  std::string run;
  std::string reason;
  std::vector<terms::StoredAdjustment> adjustments;
  terms::TextSet pot_adjustments;
  std::optional<std::vector<terms::PotClosing>> pot_closings;   // absent when missing or unreadable
  std::optional<std::vector<nlohmann::json>> left_out;   // absent unless an array
  nlohmann::json group;                                  // the whole "correction" group
  terms::TextSet reports;
  terms::TextSet income;
  std::optional<terms::StoredDate> issued_on;
  std::uint32_t number = 1;  // orders the corrections of one run
  CorrectionRoute route = CorrectionRoute::reissue;

  friend bool operator==(const IssuedCorrection&, const IssuedCorrection&) = default;
};

// The open correction `row_id` of its "correction" group: nothing when "period" is missing or
// does not read. "pins" keeps the members whose value is a JSON integer 0 to 4294967295.
std::optional<OpenCorrection> read_open_correction(std::string_view row_id, const nlohmann::json& group);

// The issued correction `row_id` of its "correction" group: nothing when "period" is missing or
// does not read. A route other than "reissue" or "next_statement", or an "adjustments" member
// that is present but is not an array of readable stored adjustments, is the unreadable-row
// error of `row_id` and "correction": such a row was issued, and leaving it out (or reading it
// without its adjustments) would silently drop money already accounted for. A missing
// "adjustments" reads as none.
std::expected<std::optional<IssuedCorrection>, PeriodsError> read_issued_correction(std::string_view row_id,
                                                                                    const nlohmann::json& group);

// The open "correction" group: "run", "period", "reason", "pins" and, when given, "opened_on".
nlohmann::json open_correction_group(const OpenCorrection& correction,
                                     const std::optional<terms::StoredDate>& opened_on);

// The issued "correction" group: `correction.group` with the members read above written from
// the typed fields and "period" set to `period`. Reading it back gives the same correction.
nlohmann::json issued_correction_group(const IssuedCorrection& correction, const base::Period& period);

}  // namespace tallyhand::periods
