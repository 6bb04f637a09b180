// Grouping the workspace's report lines for the label: the lines no track and no remembered
// decision places, gathered by distributor and line identity key, and beside them the lines a
// remembered decision settles, contradicts, takes from another report, or leaves out of the
// period being prepared. Computed afresh on every call; nothing is stored or cached.
//
// Lines that lie in months already closed (by an issued statement run or the label's imported
// past statements) are passed over, unless the period of an open correction holds their month,
// or their report arrived after the issued run of their month and no run took it in: a sale
// reported late must still reach a track before a correction can take it in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "lines/compact_lines.hpp"
#include "lines/line_list.hpp"
#include "lines/shared_lines.hpp"
#include "lines/track_matcher.hpp"
#include "periods/error.hpp"
#include "reports/lines.hpp"
#include "store/db.hpp"

namespace tallyhand::lines {

// One report in force with its stored lines, as the grouping reads it.
struct ReportInForce {
  std::string id;           // the "report" row id
  std::string name;         // the report's name, else its id
  std::string distributor;  // as stored, possibly empty
  SharedLines lines;        // in stored order
  std::optional<base::YearMonthParts> first_month;
  std::optional<base::YearMonthParts> last_month;
  bool supplementary = false;
  // The issued periods that did not take this report in: its lines there arrived after the
  // period was issued, and are offered again until a correction takes them in.
  std::vector<base::Period> issued_without;
  // The sale months of its lines, for a report whose lines are read a piece at a time and not
  // held in `lines`: the checks that ask whether a report has a line in a period read these.
  std::optional<std::set<base::YearMonthParts>> sale_months;
  // When set, the lines are not held in `lines` but read through this a piece at a time, in
  // stored order (`group_report_lines` reads them so); it answers false when the sink stopped.
  std::function<std::expected<bool, periods::PeriodsError>(const LinePieceSink&)> read_pieces;
};

// What the lines operations need of the workspace besides its rows: the reports in force, the
// latest closed month, and the period the label works on now. Loaded by the caller, since the
// reports and the statement history belong to libraries above this one.
struct LinesScope {
  std::vector<ReportInForce> reports;            // ascending report id
  std::optional<base::YearMonthParts> closed;    // latest issued run's last month, or the imported closing
  std::optional<base::Period> current_period;    // none when the workspace has nothing to work on
};

// Loads the scope of one operation; called after the operation's own checks, before its reads.
using ScopeLoader = std::function<std::expected<LinesScope, periods::PeriodsError>()>;

// The report rows of one group: the report's name and the row numbers of its lines, in the order
// the lines were added (repeats kept).
struct GroupReport {
  std::string name;
  std::vector<std::uint32_t> rows;

  friend bool operator==(const GroupReport&, const GroupReport&) = default;
};

using CurrencyTotals = std::map<std::string, base::Decimal, std::less<>>;

// One group of report lines. A new group is empty; `add_line_to_group` fills it.
struct LineGroup {
  std::string distributor;  // the text of the report that gave the first line, not normalised
  std::string key;          // the lines' identity key
  nlohmann::json words = nlohmann::json::object();  // the first line's describing texts
  std::uint64_t lines = 0;
  CurrencyTotals totals;  // exact sums of `net` per currency
  std::set<base::YearMonthParts> months;
  std::map<std::string, GroupReport, std::less<>> reports;  // by report id
  std::set<std::string, std::less<>> releases;              // release titles, else catalogue numbers
  std::uint64_t blocking = 0;                               // lines inside the open period
  CurrencyTotals blocking_totals;
  std::uint64_t correcting = 0;  // unmatched lines inside a correction's period
  std::uint64_t late = 0;        // unmatched lines of an issued period their report arrived after
  // A sum left the decimal's range; the totals above are then not the lines' sums, and a view
  // that shows them must refuse.
  bool totals_overflow = false;
};

// A correction under way: the run it corrects and that run's period.
struct CorrectionInProgress {
  std::string run;
  base::Period period;

  friend bool operator==(const CorrectionInProgress&, const CorrectionInProgress&) = default;
};

using GroupKey = std::pair<std::string, std::string>;  // (normalised distributor, identity key)

struct LineGrouping {
  std::vector<CorrectionInProgress> correcting;
  TrackMatcher matcher;
  std::map<GroupKey, LineGroup> groups;      // unmatched lines
  std::map<std::string, LineGroup> decided;  // by rule id: lines a rule covers
  // By rule id, then the id of the track the catalogue's code match found: lines matched by code
  // under a rule whose decision does not name that track.
  std::map<std::string, std::map<std::string, LineGroup>> overridden;
  // By (rule id, report id): left-out lines of a report a distributor-wide rule was not made on.
  std::map<std::pair<std::string, std::string>, LineGroup> taken;
  std::map<GroupKey, LineGroup> left_out;  // left-out lines inside the open period
  std::optional<base::Period> period;      // as given
  // The tracks that track lines tie to, by the release those lines name (`release_keys`), over
  // every report given, closed months included: what a picker offers first for an album line.
  std::map<std::string, std::set<std::string>, std::less<>> release_tracks;
};

// The keys a release is known by in `LineGrouping::release_tracks`, in the order an album line
// looks them up: its title, normalised, then its catalogue number, normalised; a text that
// normalises to nothing gives no key.
std::vector<std::string> release_keys(std::optional<std::string_view> title, std::optional<std::string_view> catalogue_no);

// Whether `key` is "text:" followed by nothing but "|" characters: such a key names no words,
// so a decision on it can only be taken for the reports at hand, never remembered.
bool is_empty_text_key(std::string_view key);

// The describing texts of a line: "isrc", "upc", "title", "artist", "release", "releaseArtist",
// "text" (the sales type), "store" (as written) and "catalogueNo", each null when absent.
nlohmann::json line_words(const reports::Line& line);

// Adds one line of `report` to `group` under `key`: the first line sets the group's words,
// distributor and key; every line adds to the count, the totals, the months, the report's rows
// and the releases, and a blocking line to the blocking count and totals.
void add_line_to_group(LineGroup& group, const ReportInForce& report, const reports::Line& line, std::string_view key,
                       bool blocking);

// The grouping made a piece of lines at a time, for callers that read a report's lines in
// pieces and never hold them whole: `add` takes the next lines of a report (the lines of each
// report in stored order, reports in the order `group_report_lines` would take them), and the
// grouping is that of the whole lines. Movable, not copyable.
class LineGrouper {
 public:
  // Loads what `group_report_lines` loads; its failures are the only ones.
  static std::expected<LineGrouper, periods::PeriodsError> load(store::WorkspaceDb& db,
                                                                std::optional<base::YearMonthParts> closed,
                                                                std::optional<base::Period> period);
  LineGrouper(LineGrouper&&) noexcept;
  LineGrouper& operator=(LineGrouper&&) noexcept;
  ~LineGrouper();

  // Groups `lines`, the next lines of `report` (its own `lines` are not read); a supplementary
  // report's pass over.
  void add(const ReportInForce& report, std::span<const reports::Line> lines);
  // The grouping of every line added.
  LineGrouping take() &&;

 private:
  struct State;
  explicit LineGrouper(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Groups the lines of `reports` (in the order given; supplementary reports and fee lines pass
// over; a report with `read_pieces` read a piece at a time, its failure the call's). `closed` is the latest closed month, `period` the period being prepared (none: no line
// blocks). Loads the track matcher, the catalogue and the open corrections; their store failures
// are the only failures, and no partial grouping is returned.
std::expected<LineGrouping, periods::PeriodsError> group_report_lines(store::WorkspaceDb& db,
                                                                      std::span<const ReportInForce> reports,
                                                                      std::optional<base::YearMonthParts> closed,
                                                                      std::optional<base::Period> period);

// The grouping of the scope's reports for its current period.
std::expected<LineGrouping, periods::PeriodsError> group_scope(store::WorkspaceDb& db, const LinesScope& scope);

}  // namespace tallyhand::lines
