/*
 * Sorts the lines of reports into groups by distributor and identity key, and notes which alias
 * rule settled them. LineGrouper::load reads the rules, the track index and the open corrections;
 * each add then matches one report's lines and places them as open, decided, left out, taken by a
 * remembered rule, or overridden by a code match. take hands over the result and ends the
 * grouper's use. The parts share one heap-held State, because the inner grouper and the rule
 * indexes refer to the matcher and grouping stored there.
 */
#include "lines/grouping.hpp"

#include <algorithm>

#include "lines/matching.hpp"
#include "periods/history.hpp"
#include "periods/track_index.hpp"
#include "reports/line_keys.hpp"
#include "reports/line_text.hpp"
#include "reports/normalise.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using periods::PeriodsError;
using reports::Line;

template <class Field>
json text_or_null(const Field& field) {
  const auto text = reports::text_of(field);
  return text ? json(std::string(*text)) : json(nullptr);
}

// Keeps one sum per currency; amounts of different currencies are never added together. When an
// addition overflows, the old sum stays, the amount is dropped and the flag is set for good, so a
// total is complete only while the flag is false.
void add_to(CurrencyTotals& totals, std::string_view currency, const base::Decimal& amount, bool& overflow) {
  auto found = totals.find(currency);
  if (found == totals.end()) {
    totals.emplace(std::string(currency), amount);
    return;
  }
  auto sum = found->second.add(amount);
  if (!sum) {
    overflow = true;
    return;
  }
  found->second = *sum;
}

// The rules of the matcher as the grouping looks them up: only rules that apply, a later rule
// (greater row id) replacing an earlier one of the same key.
struct RuleIndexes {
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> global;  // (distributor, line)
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> scoped;  // (report, line)
  std::set<std::string, std::less<>> distributors;
  std::set<std::string, std::less<>> report_ids;
  // Holds rules of any standing, by pointer into matcher.rules, so the matcher must neither move
  // nor change while the indexes are in use.
  std::map<std::string, const AliasRule*, std::less<>> by_id;

  explicit RuleIndexes(const TrackMatcher& matcher) {
    for (const AliasRule& rule : matcher.rules) {
      by_id[rule.id] = &rule;
      if (rule.standing != RuleStanding::applies) continue;
      if (!rule.reports) {
        std::string distributor = reports::normalise_word(rule.distributor);
        distributors.insert(distributor);
        global[{std::move(distributor), rule.line}] = rule.id;
        continue;
      }
      for (const std::string& report : *rule.reports) {
        // A disputed pair of report and line gets no scoped entry, so find_alias_rule falls
        // through to the distributor-wide rule for it.
        if (matcher.disputed.contains(periods::LinePair{report, rule.line})) continue;
        report_ids.insert(report);
        scoped[{report, rule.line}] = rule.id;
      }
    }
  }
};

enum class FoundIn : std::uint8_t { scoped, global };

struct FoundRule {
  const AliasRule* rule;
  FoundIn in;
};

// The report-limited rule of (report, key) first, then the distributor-wide one.
std::optional<FoundRule> find_alias_rule(const RuleIndexes& indexes, const ReportInForce& report,
                                         const std::string& distributor, const std::string& key) {
  // by_id.at cannot miss: the constructor records each rule there before it enters `scoped` or
  // `global`.
  if (const auto found = indexes.scoped.find(std::pair{report.id, key}); found != indexes.scoped.end()) {
    return FoundRule{indexes.by_id.at(found->second), FoundIn::scoped};
  }
  if (const auto found = indexes.global.find(std::pair{distributor, key}); found != indexes.global.end()) {
    return FoundRule{indexes.by_id.at(found->second), FoundIn::global};
  }
  return std::nullopt;
}

bool in_some_correction(const std::vector<CorrectionInProgress>& correcting, base::YearMonthParts month) {
  return std::ranges::any_of(correcting, [&](const CorrectionInProgress& c) { return c.period.contains(month); });
}

// Whether a rule's decision contradicts a code match to `track`.
bool contradicts(const LineDecision& decision, const std::string& track) {
  switch (decision.kind) {
    case LineDecision::Kind::leave_out: return true;
    // With a decision for t1 and t2, a code match to t2 agrees and one to t3 contradicts. An ask
    // settles nothing, so it cannot contradict.
    case LineDecision::Kind::tracks: return std::ranges::find(decision.tracks, track) == decision.tracks.end();
    case LineDecision::Kind::ask: return false;
  }
  return false;
}

std::expected<std::vector<CorrectionInProgress>, PeriodsError> load_correcting(store::WorkspaceDb& db) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  std::vector<CorrectionInProgress> correcting;
  for (const periods::OpenCorrection& correction : history->open_corrections) {
    // A correction whose run is absent from the loaded history is passed over, so its months stay
    // closed.
    if (!history->runs.contains(correction.run)) continue;
    correcting.push_back({correction.run, correction.period});
  }
  return correcting;
}

// Groups the lines of one report; see `group_report_lines`.
class ReportGrouper {
 public:
  ReportGrouper(LineGrouping& grouping, const RuleIndexes& indexes, const periods::TrackIndex& index,
                std::optional<base::YearMonthParts> closed, bool period_open)
      : grouping_(grouping), indexes_(indexes), index_(index), closed_(closed), period_open_(period_open) {}

  void add(const ReportInForce& report, std::span<const Line> lines) {
    const std::string norm = reports::normalise_word(report.distributor);
    // Cheap test made once per report: without a rule for this distributor or report, place can
    // drop a code-matched line before working out its key.
    const bool has_rules = indexes_.distributors.contains(norm) || indexes_.report_ids.contains(report.id);
    const MatchedLines matched = match_report_lines(report.id, report.distributor, lines, index_);
    for (std::size_t i = 0; i < matched.size(); ++i) {
      const Line& line = matched.lines()[i];
      if (line.kind == reports::LineKind::fee) continue;
      // Done before the month checks, so lines in closed months still tie a release to its track.
      note_release(line, matched.matches()[i]);
      const base::YearMonthParts month = line.sale_month;
      const bool in_correction = in_some_correction(grouping_.correcting, month);
      // The closing month itself counts as closed: with `closed` at March, March is closed and
      // April is open. A February line under an open correction counts as open again.
      const bool closed = closed_ && month <= *closed_ && !in_correction;
      // A closed month still matters when it lies in a period that was issued without this report;
      // such lines are kept and marked late.
      const bool late = closed && std::ranges::any_of(report.issued_without, [&](const base::Period& issued) {
                          return issued.contains(month);
                        });
      if (closed && !late) continue;
      // period_open_ is true only when a period is set, so it has to be tested before
      // grouping_.period is dereferenced.
      const bool blocking = period_open_ && grouping_.period->contains(month);
      place(report, norm, has_rules, line, matched.matches()[i], {blocking, in_correction, late});
    }
  }

 private:
  struct Where {
    bool blocking;
    bool in_correction;
    bool late;
  };

  // A track line tied to a track names that track's release.
  void note_release(const Line& line, const LineMatch& match) {
    if (match.kind != LineMatch::Kind::track || reports::is_album_line(line)) return;
    for (std::string& key : release_keys(reports::text_of(line.release_title), reports::text_of(line.catalogue_no))) {
      grouping_.release_tracks[std::move(key)].insert(match.track);
    }
  }

  void place(const ReportInForce& report, const std::string& norm, bool has_rules, const Line& line,
             const LineMatch& match, Where where) {
    const bool blocking = where.blocking;
    using Kind = LineMatch::Kind;
    // Tells a match made from the line's own data from one that an alias rule brought about; the
    // two go down different paths below.
    const bool by_code = match.kind == Kind::track && match.via != LineMatch::Via::decision;
    if (by_code) {
      if (!has_rules) return;
      const std::string key = reports::line_identity_key(line);
      const auto found = find_alias_rule(indexes_, report, norm, key);
      // The code match stands and the line does not become open. It is recorded under the rule and
      // the matched track, to show where the rule's decision was not followed.
      if (found && contradicts(found->rule->decision, match.track)) {
        add_line_to_group(grouping_.overridden[found->rule->id][match.track], report, line, key, blocking);
      }
      return;
    }
    const std::string key = reports::line_identity_key(line);
    if (match.kind == Kind::unmatched || match.kind == Kind::unmatched_album) {
      LineGroup& group = grouping_.groups[{norm, key}];
      add_line_to_group(group, report, line, key, blocking);
      // A line never adds to both counters, since late requires a closed month and a month under
      // correction is not treated as closed.
      if (where.in_correction) ++group.correcting;
      if (where.late) ++group.late;
      return;
    }
    const auto found = find_alias_rule(indexes_, report, norm, key);
    if (found) add_line_to_group(grouping_.decided[found->rule->id], report, line, key, blocking);
    if (match.kind != Kind::left_out) return;
    // Only lines in the open current period are collected here, so each line in `left_out` is a
    // blocking one.
    if (blocking) add_line_to_group(grouping_.left_out[{norm, key}], report, line, key, true);
    // Records reports that a remembered leave-out reached without being made on them. With made_on
    // holding r1, a left-out line of r2 is entered under the rule and r2, while one of r1 is not.
    if (found && found->in == FoundIn::global && std::ranges::find(found->rule->made_on, report.id) ==
                                                     found->rule->made_on.end()) {
      add_line_to_group(grouping_.taken[{found->rule->id, report.id}], report, line, key, blocking);
    }
  }

  LineGrouping& grouping_;
  const RuleIndexes& indexes_;
  const periods::TrackIndex& index_;
  std::optional<base::YearMonthParts> closed_;
  bool period_open_;
};

}  // namespace

// The prefixes keep titles and catalogue numbers apart: if both normalise to "abc", the keys are
// "title:abc" and "catalogue:abc". A text that normalises to nothing gives no key, as it would tie
// unrelated releases together.
std::vector<std::string> release_keys(std::optional<std::string_view> title, std::optional<std::string_view> catalogue_no) {
  std::vector<std::string> keys;
  if (title) {
    std::string key = reports::normalise_word(*title);
    if (!key.empty()) keys.push_back("title:" + key);
  }
  if (catalogue_no) {
    std::string key = reports::normalise_word(*catalogue_no);
    if (!key.empty()) keys.push_back("catalogue:" + key);
  }
  return keys;
}

// "text:" and "text:||" are empty, "text:a|" is not, and a key with another prefix is never empty
// here.
bool is_empty_text_key(std::string_view key) {
  constexpr std::string_view prefix = "text:";
  if (!key.starts_with(prefix)) return false;
  return key.substr(prefix.size()).find_first_not_of('|') == std::string_view::npos;
}

json line_words(const Line& line) {
  return json{{"isrc", text_or_null(line.isrc)},
              {"upc", text_or_null(line.upc)},
              {"title", text_or_null(line.track_title)},
              {"artist", text_or_null(line.track_artist)},
              {"release", text_or_null(line.release_title)},
              {"releaseArtist", text_or_null(line.release_artist)},
              {"text", text_or_null(line.sales_type)},
              {"store", text_or_null(line.store_raw)},
              {"catalogueNo", text_or_null(line.catalogue_no)}};
}

void add_line_to_group(LineGroup& group, const ReportInForce& report, const Line& line, std::string_view key,
                       bool blocking) {
  // A count of zero marks a new group, so this must come before the increment. Words and
  // distributor spelling come from the first line added and later lines leave them alone, so the
  // order of adding matters.
  if (group.lines == 0) {
    group.words = line_words(line);
    group.distributor = report.distributor;
    group.key = std::string(key);
  }
  ++group.lines;
  const std::string_view currency = line.currency;
  add_to(group.totals, currency, line.net, group.totals_overflow);
  group.months.insert(line.sale_month);
  auto found = group.reports.find(report.id);
  if (found == group.reports.end()) found = group.reports.emplace(report.id, GroupReport{report.name, {}}).first;
  found->second.rows.push_back(line.row_no);
  // The catalogue number stands in only when the line has no release title, so a line adds at most
  // one release name.
  if (const auto release = reports::text_of(line.release_title)) {
    group.releases.emplace(*release);
  } else if (const auto catalogue_no = reports::text_of(line.catalogue_no)) {
    group.releases.emplace(*catalogue_no);
  }
  if (blocking) {
    ++group.blocking;
    // A blocking line is counted in both totals, and both report overflow through the same flag.
    add_to(group.blocking_totals, currency, line.net, group.totals_overflow);
  }
}

// Members are destroyed in reverse order, so the grouper goes before the indexes, index and
// grouping it refers to.
struct LineGrouper::State {
  LineGrouping grouping;
  std::optional<periods::TrackIndex> index;
  std::optional<RuleIndexes> indexes;
  std::optional<ReportGrouper> grouper;
};

LineGrouper::LineGrouper(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header because unique_ptr needs the complete State to destroy it.
LineGrouper::LineGrouper(LineGrouper&&) noexcept = default;
LineGrouper& LineGrouper::operator=(LineGrouper&&) noexcept = default;
LineGrouper::~LineGrouper() = default;

std::expected<LineGrouper, PeriodsError> LineGrouper::load(store::WorkspaceDb& db,
                                                           std::optional<base::YearMonthParts> closed,
                                                           std::optional<base::Period> period) {
  auto matcher = load_track_matcher(db);
  if (!matcher) return std::unexpected(PeriodsError::from_store(std::move(matcher.error())));
  // The matcher has to be loaded first, because its decisions go into the track index.
  auto index = periods::load_tracks(db, alias_decisions(*matcher));
  if (!index) return std::unexpected(PeriodsError::from_store(std::move(index.error())));
  auto correcting = load_correcting(db);
  if (!correcting) return std::unexpected(std::move(correcting.error()));

  // On the heap, so that the grouper's references to its parts survive a move.
  auto state = std::make_unique<State>();
  state->grouping.correcting = std::move(*correcting);
  state->grouping.matcher = std::move(*matcher);
  state->grouping.period = period;
  state->index.emplace(std::move(*index));
  // Built from the matcher in its final place; indexes made before the move into State would point
  // at the wrong object.
  state->indexes.emplace(state->grouping.matcher);
  // Open means that the period ends after the last closed month: one ending in March is open with
  // February closed and not with March closed. Without a period nothing blocks.
  const bool period_open = period && (!closed || period->to > *closed);
  state->grouper.emplace(state->grouping, *state->indexes, *state->index, closed, period_open);
  return LineGrouper(std::move(state));
}

void LineGrouper::add(const ReportInForce& report, std::span<const Line> lines) {
  if (!report.supplementary) state_->grouper->add(report, lines);
}

LineGrouping LineGrouper::take() && {
  // The grouper and indexes refer to the grouping, so they are dropped before it is moved out. No
  // add may follow, as the grouper is gone.
  state_->grouper.reset();
  state_->indexes.reset();
  return std::move(state_->grouping);
}

std::expected<LineGrouping, PeriodsError> group_report_lines(store::WorkspaceDb& db,
                                                             std::span<const ReportInForce> reports,
                                                             std::optional<base::YearMonthParts> closed,
                                                             std::optional<base::Period> period) {
  auto grouper = LineGrouper::load(db, closed, period);
  if (!grouper) return std::unexpected(std::move(grouper.error()));
  for (const ReportInForce& report : reports) {
    // A supplementary report takes this path even when it could be read in pieces: add ignores it,
    // so reading it would be wasted work.
    if (!report.read_pieces || report.supplementary) {
      grouper->add(report, report.lines);
      continue;
    }
    // Each piece is matched on its own, while groups build up across pieces and reports. If a read
    // fails, the partial grouping is discarded with the grouper.
    auto read = report.read_pieces([&](std::span<const Line> lines) {
      grouper->add(report, lines);
      return true;
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return std::move(*grouper).take();
}

std::expected<LineGrouping, PeriodsError> group_scope(store::WorkspaceDb& db, const LinesScope& scope) {
  return group_report_lines(db, scope.reports, scope.closed, scope.current_period);
}

}  // namespace tallyhand::lines
