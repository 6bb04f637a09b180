/*
 * Builds the JSON that describes how report lines were grouped and decided. `lines_view` loads a
 * scope, has it grouped once, and passes that one `LineGrouping` to the builders of the open
 * groups, the taken groups and the decisions, which only read it. `describe_line_groups` makes
 * warning and information items from a grouping its caller already has. Several builders hold
 * pointers into the grouping, so it must outlive them. A failure of the store or a total that
 * cannot be shown ends the whole build and is passed up, so no partial answer is returned.
 */
#include "lines/lines_view.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "base/record_id.hpp"
#include "reports/line_keys.hpp"
#include "reports/normalise.hpp"
#include "store/read.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using periods::PeriodsError;

std::string_view kind_of(std::string_view key) { return reports::name_of(reports::parse_line_key(key)); }

// `totals` is passed apart from its group because callers show either the group's full totals or
// only the blocking ones; the group's overflow flag refuses both.
std::expected<json, LinesError> group_totals(const LineGroup& group, const CurrencyTotals& totals) {
  if (group.totals_overflow) return std::unexpected(LinesRefusal::total_out_of_range);
  return totals_json(totals);
}

json months_json(const std::set<base::YearMonthParts>& months) {
  json list = json::array();
  for (const base::YearMonthParts& month : months) list.push_back(month.to_text());
  return list;
}

// Null both when the member is missing and when `object` is not an object, so callers may probe
// stored JSON of any shape. The pointer leads into `object` and is good only while that lives
// unchanged.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The live tracks with their UPCs through `normalise_word`, read once per view and only when a
// group asks for proposals.
class Catalogue {
 public:
  explicit Catalogue(store::WorkspaceDb& db) : db_(db) {}

  // Gives the ids of the tracks that carry the album group's UPC. Other kinds of group, and albums
  // without a textual UPC, get an empty array before anything is read from the store.
  std::expected<json, LinesError> proposed(const LineGroup& group) {
    json ids = json::array();
    if (reports::parse_line_key(group.key) != reports::LineKeyKind::album) return ids;
    const json* upc = member(group.words, "upc");
    if (upc == nullptr || !upc->is_string()) return ids;
    if (auto loaded = load(); !loaded) return std::unexpected(std::move(loaded.error()));
    // The stored UPCs went through the same function in `load`, so differences that it removes do
    // not hinder the match.
    const std::string wanted = reports::normalise_word(upc->get_ref<const std::string&>());
    // A track is added once even if it lists the same UPC twice, and several tracks may share one
    // UPC.
    for (const auto& [id, upcs] : *tracks_) {
      if (std::ranges::find(upcs, wanted) != upcs.end()) ids.push_back(id);
    }
    return ids;
  }

 private:
  std::expected<void, LinesError> load() {
    // An engaged `tracks_` means loaded, even when the list in it is empty, so a workspace without
    // tracks is not read again for each group.
    if (tracks_) return {};
    auto ids = store::list_row_ids(db_, "track");
    if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
    std::vector<std::pair<std::string, std::vector<std::string>>> tracks;
    for (std::string& id : *ids) {
      auto row = store::read_row(db_, "track", id);
      if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
      // A listed id whose row is not there is passed over rather than treated as a failure.
      if (!*row) continue;
      std::vector<std::string> upcs;
      const auto codes = (*row)->groups.find("codes");
      const json* listed = codes == (*row)->groups.end() ? nullptr : member(codes->second, "upcs");
      // Codes of an unexpected shape count as no UPCs: the track stays in the list with an empty
      // vector and matches nothing.
      if (listed != nullptr && listed->is_array()) {
        for (const json& element : *listed) {
          if (element.is_string()) upcs.push_back(reports::normalise_word(element.get_ref<const std::string&>()));
        }
      }
      // The id is moved away only here, after `read_row` has used it.
      tracks.emplace_back(std::move(id), std::move(upcs));
    }
    // Set only once the whole list is read; after a failure it stays empty, so a half-read list is
    // never taken for the catalogue.
    tracks_ = std::move(tracks);
    return {};
  }

  store::WorkspaceDb& db_;
  std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> tracks_;
};

// Points at a decision owned by the matcher's rules, so the matcher must stay alive and unchanged
// while choices are in use.
struct Choice {
  const LineDecision* decision;
  bool remembered;
};

// The decisions that compete for one open group: those of the disputed rules of its key.
std::expected<json, LinesError> choices_json(store::WorkspaceDb& db, const TrackMatcher& matcher,
                                             const LineGroup& group) {
  const std::string distributor = reports::normalise_word(group.distributor);
  std::vector<Choice> added;
  // Gathers decisions without repeats. `ask` settles nothing and is not offered; of two equal
  // decisions the first stays, with its own `remembered` flag.
  const auto add = [&](const LineDecision& decision, bool remembered) {
    if (decision.kind == LineDecision::Kind::ask) return;
    if (std::ranges::any_of(added, [&](const Choice& c) { return *c.decision == decision; })) return;
    added.push_back({&decision, remembered});
  };
  for (const AliasRule& rule : matcher.rules) {
    if (rule.line != group.key) continue;
    bool takes_part = false;
    // A rule tied to reports takes part if one of them is in this group and the pair of that
    // report and this line is disputed. A rule without reports takes part if it stands as disputed
    // and its distributor equals the group's once both are normalised.
    if (rule.reports) {
      takes_part = std::ranges::any_of(*rule.reports, [&](const std::string& report) {
        return group.reports.contains(report) && matcher.disputed.contains(periods::LinePair{report, rule.line});
      });
    } else {
      takes_part = rule.standing == RuleStanding::disputed && reports::normalise_word(rule.distributor) == distributor;
    }
    if (!takes_part) continue;
    // A decision counts as remembered when it is not tied to particular reports.
    add(rule.decision, !rule.reports);
    // The competing decisions recorded on a rule come in with it, each with its own flag.
    for (const CompetingDecision& competing : rule.competing) add(competing.decision, !competing.reports);
  }
  json choices = json::array();
  // One decision is no choice: two rules that name the same track collapse into a single entry,
  // and the answer is then an empty array.
  if (added.size() < 2) return choices;
  for (const Choice& choice : added) {
    auto item = choice_json(db, *choice.decision, choice.remembered);
    if (!item) return std::unexpected(std::move(item.error()));
    choices.push_back(std::move(*item));
  }
  return choices;
}

// The view returned points into `words`, which must outlive it; a missing member and one that is
// not a text both give none.
std::optional<std::string_view> text_member(const json& words, std::string_view key) {
  const json* found = member(words, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

// For an album group, the tracks that the reports' track lines of the same release tie to: by
// its title, else by its catalogue number.
json release_tracks_json(const LineGrouping& grouping, const LineGroup& group) {
  json ids = json::array();
  if (reports::parse_line_key(group.key) != reports::LineKeyKind::album) return ids;
  // The first key with an entry wins and the later ones are not looked at, so tracks found by
  // title are not mixed with those found by catalogue number.
  for (const std::string& key : release_keys(text_member(group.words, "release"), text_member(group.words, "catalogueNo"))) {
    const auto found = grouping.release_tracks.find(key);
    if (found == grouping.release_tracks.end()) continue;
    for (const std::string& track : found->second) ids.push_back(track);
    break;
  }
  return ids;
}

// Describes one open group. The parts that can fail are made first, each with its own check, so
// the object at the end is put together from finished values. `catalogue` is shared between calls
// so that the tracks are read at most once after a success.
std::expected<json, LinesError> group_item(store::WorkspaceDb& db, const LineGrouping& grouping, Catalogue& catalogue,
                                           const LineGroup& group) {
  const TrackMatcher& matcher = grouping.matcher;
  auto totals = group_totals(group, group.totals);
  if (!totals) return std::unexpected(std::move(totals.error()));
  auto proposed = catalogue.proposed(group);
  if (!proposed) return std::unexpected(std::move(proposed.error()));
  auto choices = choices_json(db, matcher, group);
  if (!choices) return std::unexpected(std::move(choices.error()));
  // Leaving out can be remembered only for a group with a text key that is not empty; a track can
  // be remembered for any key but the empty text one, which would otherwise catch unrelated lines
  // that merely lack words.
  const bool text_kind = reports::parse_line_key(group.key) == reports::LineKeyKind::text;
  json releases = json::array();
  for (const std::string& release : group.releases) releases.push_back(release);
  return json{{"blocking", group.blocking > 0},
              {"choices", std::move(*choices)},
              {"correcting", group.correcting > 0},
              {"late", group.late > 0},
              {"distributor", group.distributor},
              {"id", group_id(group.distributor, group.key)},
              {"key", group.key},
              {"kind", kind_of(group.key)},
              {"lines", group.lines},
              {"months", months_json(group.months)},
              {"proposed", std::move(*proposed)},
              {"releaseTracks", release_tracks_json(grouping, group)},
              {"releases", std::move(releases)},
              {"rememberLeaveOut", text_kind && !is_empty_text_key(group.key)},
              {"rememberTrack", !is_empty_text_key(group.key)},
              {"reports", report_rows_json(group)},
              {"totals", std::move(*totals)},
              {"words", group.words}};
}

// Describes the lines that one rule took in one report; `rule` and `report` are the two halves of
// the key in `grouping.taken`.
std::expected<json, LinesError> taken_item(const std::string& rule, const std::string& report, const LineGroup& group) {
  auto totals = group_totals(group, group.totals);
  if (!totals) return std::unexpected(std::move(totals.error()));
  // The name falls back to an empty text when the group does not hold that report.
  const auto named = group.reports.find(report);
  return json{{"distributor", group.distributor},
              {"key", group.key},
              {"kind", kind_of(group.key)},
              {"lines", group.lines},
              {"report", report},
              {"reportName", named == group.reports.end() ? std::string() : named->second.name},
              {"reports", report_rows_json(group)},
              {"rule", rule},
              {"totals", std::move(*totals)},
              {"words", group.words}};
}

// Tells whether a rule appears among the decisions. An overridden rule does, whatever it decides;
// otherwise `ask` does not, and the rest need a reason: they decided lines here, are remembered,
// or have a standing other than `applies`. A rule tied to reports that applies but met no lines is
// thus left out.
bool is_listed(const AliasRule& rule, const LineGrouping& grouping) {
  if (grouping.overridden.contains(rule.id)) return true;
  if (rule.decision.kind == LineDecision::Kind::ask) return false;
  return grouping.decided.contains(rule.id) || !rule.reports || rule.standing != RuleStanding::applies;
}

std::expected<json, LinesError> decision_item(store::WorkspaceDb& db, const AliasRule& rule,
                                              const LineGrouping& grouping) {
  auto item = decision_json(db, rule.decision);
  if (!item) return std::unexpected(std::move(item.error()));
  json& out = *item;
  out["distributor"] = rule.distributor;
  out["id"] = rule.id;
  out["key"] = rule.line;
  out["kind"] = kind_of(rule.line);
  out["words"] = rule.words;
  out["remembered"] = !rule.reports;
  out["standing"] = name_of(rule.standing);
  // Set beforehand so that a rule that decided no lines still has both members, as zero and an
  // empty array.
  out["lines"] = 0;
  out["totals"] = json::array();
  if (const auto decided = grouping.decided.find(rule.id); decided != grouping.decided.end()) {
    auto totals = group_totals(decided->second, decided->second.totals);
    if (!totals) return std::unexpected(std::move(totals.error()));
    out["lines"] = decided->second.lines;
    out["totals"] = std::move(*totals);
  }
  out["overridden"] = json::array();
  if (const auto overridden = grouping.overridden.find(rule.id); overridden != grouping.overridden.end()) {
    // One entry for each track that stood in the way of this rule, with its own line count and
    // totals.
    for (const auto& [track, group] : overridden->second) {
      auto totals = group_totals(group, group.totals);
      if (!totals) return std::unexpected(std::move(totals.error()));
      auto summary = track_summary(db, track);
      if (!summary) return std::unexpected(std::move(summary.error()));
      out["overridden"].push_back(
          json{{"lines", group.lines}, {"totals", std::move(*totals)}, {"track", std::move(*summary)}});
    }
  }
  // `out` is a reference into `item`, so without the move the whole object would be copied.
  return std::move(out);
}

// Gives an unreadable rule the same members as a readable one so that both fit in one list.
// Nothing about the raw JSON is assumed: a distributor or line that is not a text becomes an empty
// text, and missing words become null.
json unreadable_item(const UnreadableRule& rule) {
  const json* distributor = member(rule.raw, "distributor");
  const json* line = member(rule.raw, "line");
  const json* words = member(rule.raw, "words");
  const std::string key = line != nullptr && line->is_string() ? line->get<std::string>() : std::string();
  return json{{"decision", "unreadable"},
              {"distributor", distributor != nullptr && distributor->is_string() ? *distributor : json("")},
              {"id", rule.id},
              {"key", key},
              {"kind", kind_of(key)},
              {"lines", 0},
              {"overridden", json::array()},
              {"remembered", false},
              {"standing", "unreadable"},
              {"totals", json::array()},
              {"tracks", json::array()},
              {"words", words != nullptr ? *words : json(nullptr)}};
}

// Lists the rules worth showing, then the unreadable ones, and sorts them together by distributor
// and key. The sort is stable, so rules equal in both keep the matcher's order, with unreadable
// ones after readable ones.
std::expected<json, LinesError> decisions_json(store::WorkspaceDb& db, const LineGrouping& grouping) {
  std::vector<json> items;
  for (const AliasRule& rule : grouping.matcher.rules) {
    if (!is_listed(rule, grouping)) continue;
    auto item = decision_item(db, rule, grouping);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  for (const UnreadableRule& rule : grouping.matcher.unreadable) items.push_back(unreadable_item(rule));
  // Both members are always texts here.
  std::ranges::stable_sort(items, [](const json& a, const json& b) {
    // `std::tie` binds references to the texts inside the items, so comparing copies nothing.
    // `get_ref` throws if the member is not a text, so a new kind of item must set both as texts.
    return std::tie(a["distributor"].get_ref<const std::string&>(), a["key"].get_ref<const std::string&>()) <
           std::tie(b["distributor"].get_ref<const std::string&>(), b["key"].get_ref<const std::string&>());
  });
  return json(std::move(items));
}

std::expected<json, LinesError> groups_json(store::WorkspaceDb& db, const LineGrouping& grouping) {
  Catalogue catalogue(db);
  // Each item travels with its group because the sort needs the blocking and line counts from the
  // group itself; the JSON holds only a flag for the former.
  std::vector<std::pair<const LineGroup*, json>> items;
  for (const auto& [key, group] : grouping.groups) {
    auto item = group_item(db, grouping, catalogue, group);
    if (!item) return std::unexpected(std::move(item.error()));
    items.emplace_back(&group, std::move(*item));
  }
  // Groups that block come first, then those with more lines, then by distributor and key. A
  // blocking group of 1 line thus stands before a group of 900 that does not block.
  std::ranges::stable_sort(items, [](const auto& a, const auto& b) {
    const LineGroup& x = *a.first;
    const LineGroup& y = *b.first;
    const bool x_blocks = x.blocking > 0;
    const bool y_blocks = y.blocking > 0;
    if (x_blocks != y_blocks) return x_blocks;
    if (x.lines != y.lines) return x.lines > y.lines;
    return std::tie(x.distributor, x.key) < std::tie(y.distributor, y.key);
  });
  json list = json::array();
  for (auto& [group, item] : items) list.push_back(std::move(item));
  return list;
}

// Adds `from` into `into`, exactly; false when a sum leaves the decimal's range.
bool add_totals(CurrencyTotals& into, const CurrencyTotals& from) {
  for (const auto& [currency, amount] : from) {
    auto found = into.find(currency);
    if (found == into.end()) {
      into.emplace(currency, amount);
      continue;
    }
    auto sum = found->second.add(amount);
    // `into` may already hold some of the sums at this point, so a caller must drop it on false.
    if (!sum) return false;
    found->second = *sum;
  }
  return true;
}

// One warning for the lines left out, or none when there are no such groups. It counts only
// blocking lines and their totals, so its figures can be lower than the groups' full line counts.
std::expected<std::optional<json>, LinesError> left_out_item(const LineGrouping& grouping) {
  if (grouping.left_out.empty()) return std::nullopt;
  std::uint64_t count = 0;
  CurrencyTotals totals;
  json entries = json::array();
  for (const auto& [key, group] : grouping.left_out) {
    count += group.blocking;
    // Sums are kept as decimals here and turned into cents only at the end, so no rounding of
    // single entries can add up.
    if (!add_totals(totals, group.blocking_totals)) return std::unexpected(LinesRefusal::total_out_of_range);
    auto entry_totals = group_totals(group, group.blocking_totals);
    if (!entry_totals) return std::unexpected(std::move(entry_totals.error()));
    entries.push_back(json{{"kind", kind_of(group.key)},
                           {"lines", group.blocking},
                           {"totals", std::move(*entry_totals)},
                           {"words", group.words}});
  }
  // The sum may be too large for cents even when each group's own total fits, so it needs its own
  // check.
  auto all = totals_json(totals);
  if (!all) return std::unexpected(std::move(all.error()));
  return json{{"code", "left_out"}, {"count", count}, {"items", std::move(entries)}, {"level", "warning"},
              {"totals", std::move(*all)}};
}

// One warning for blocking lines on which a rule was overridden by a track. Walking the matcher's
// rules, not the map, puts the entries in the rules' order; each rule gives one entry per track.
std::expected<std::optional<json>, LinesError> overridden_item(store::WorkspaceDb& db, const LineGrouping& grouping) {
  std::uint64_t count = 0;
  json entries = json::array();
  for (const AliasRule& rule : grouping.matcher.rules) {
    const auto overridden = grouping.overridden.find(rule.id);
    if (overridden == grouping.overridden.end()) continue;
    for (const auto& [track, group] : overridden->second) {
      // Overridden lines that do not block are no matter for this warning, though `decision_item`
      // still shows them.
      if (group.blocking == 0) continue;
      // Each entry starts as the rule's decision and gains further members. Its `code` is the
      // summary of the track, while the `code` of the surrounding item is the fixed word
      // `overridden`.
      auto entry = decision_json(db, rule.decision);
      if (!entry) return std::unexpected(std::move(entry.error()));
      auto summary = track_summary(db, track);
      if (!summary) return std::unexpected(std::move(summary.error()));
      auto totals = group_totals(group, group.blocking_totals);
      if (!totals) return std::unexpected(std::move(totals.error()));
      (*entry)["code"] = std::move(*summary);
      (*entry)["kind"] = kind_of(rule.line);
      (*entry)["lines"] = group.blocking;
      (*entry)["totals"] = std::move(*totals);
      (*entry)["words"] = rule.words;
      count += group.blocking;
      entries.push_back(std::move(*entry));
    }
  }
  // Rules may have been overridden without any blocking line, in which case there is nothing to
  // warn about.
  if (count == 0) return std::nullopt;
  return json{{"code", "overridden"}, {"count", count}, {"items", std::move(entries)}, {"level", "warning"}};
}

std::optional<json> later_item(const LineGrouping& grouping) {
  std::uint64_t count = 0;
  for (const auto& [key, group] : grouping.groups) {
    // What remains after these three are the lines counted here: of 10 lines with 4 blocking, 1
    // correcting and 2 late, 3 are added.
    const std::uint64_t elsewhere = group.blocking + group.correcting + group.late;
    // The counts are unsigned, so a subtraction below zero would wrap to a huge number; such a
    // group adds nothing instead.
    if (group.lines >= elsewhere) count += group.lines - elsewhere;
  }
  if (count == 0) return std::nullopt;
  return json{{"code", "later_unmatched"}, {"count", count}, {"level", "info"}};
}

}  // namespace

// The id depends only on the normalised distributor and the key, so it is the same from one view
// to the next. Newlines keep the parts apart; changing the prefix, the order or the normalising
// changes the ids, and those held by a client no longer match.
std::string group_id(std::string_view distributor, std::string_view key) {
  std::string text = "group\n";
  text += reports::normalise_word(distributor);
  text += '\n';
  text += key;
  return base::short_hash_id(text);
}

// Writes one entry per currency with its amount as a whole number of cents. One amount that cannot
// be given in cents refuses the whole list rather than dropping that currency.
std::expected<json, LinesError> totals_json(const CurrencyTotals& totals) {
  json list = json::array();
  for (const auto& [currency, amount] : totals) {
    auto cents = amount.to_cents();
    if (!cents) return std::unexpected(LinesRefusal::total_out_of_range);
    list.push_back(json{{"currency", currency}, {"net", *cents}});
  }
  return list;
}

std::expected<json, LinesError> track_summary(store::WorkspaceDb& db, std::string_view track) {
  auto row = store::read_row(db, "track", track);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  // Starts from values that hold without a row: the id stands in for the title, and artist and
  // ISRC are null. A track that is no longer in the store can therefore still be shown in an old
  // decision.
  json summary{{"artist", nullptr}, {"id", track}, {"isrc", nullptr}, {"title", track}};
  if (!*row) return summary;
  const store::Groups& groups = (*row)->groups;
  if (const auto identity = groups.find("identity"); identity != groups.end()) {
    if (const json* artist = member(identity->second, "artist")) summary["artist"] = *artist;
    // Unlike the artist, the title replaces its default only when it is a text, so the id remains
    // visible otherwise.
    if (const json* title = member(identity->second, "title"); title != nullptr && title->is_string()) {
      summary["title"] = *title;
    }
  }
  if (const auto codes = groups.find("codes"); codes != groups.end()) {
    if (const json* isrc = member(codes->second, "isrc")) summary["isrc"] = *isrc;
  }
  return summary;
}

// Gives the decision as a word and the summaries of its tracks. `choice_json`, `decision_item` and
// `overridden_item` add their own members to this object, so a member added here shows up in all
// three.
std::expected<json, LinesError> decision_json(store::WorkspaceDb& db, const LineDecision& decision) {
  json tracks = json::array();
  for (const std::string& track : decision.tracks) {
    auto summary = track_summary(db, track);
    if (!summary) return std::unexpected(std::move(summary.error()));
    tracks.push_back(std::move(*summary));
  }
  std::string_view word = "ask";
  switch (decision.kind) {
    case LineDecision::Kind::leave_out: word = "leave_out"; break;
    case LineDecision::Kind::ask: word = "ask"; break;
    // The number of tracks picks the word: two or more make `album`, a single one `track`.
    case LineDecision::Kind::tracks: word = decision.tracks.size() >= 2 ? "album" : "track"; break;
  }
  if (decision.kind != LineDecision::Kind::tracks) tracks = json::array();
  return json{{"decision", word}, {"tracks", std::move(tracks)}};
}

// A decision as offered in a choice, with the flag that tells a remembered rule from one tied to
// reports.
std::expected<json, LinesError> choice_json(store::WorkspaceDb& db, const LineDecision& decision, bool remembered) {
  auto item = decision_json(db, decision);
  if (!item) return std::unexpected(std::move(item.error()));
  (*item)["remembered"] = remembered;
  return item;
}

// Gives each report its rows as pairs of first and last, both included. Rows 5, 3, 4, 4, 9 are
// sorted and freed of repeats to 3, 4, 5, 9 and come out as [3,5] and [9,9].
json report_rows_json(const LineGroup& group) {
  json list = json::array();
  for (const auto& [id, report] : group.reports) {
    // A copy, since the group is const and must keep its rows as they are.
    std::vector<std::uint32_t> rows = report.rows;
    std::ranges::sort(rows);
    // `unique` removes only neighbouring repeats, hence the sort first, and it returns the
    // leftover tail, which the next line erases.
    const auto repeats = std::ranges::unique(rows);
    rows.erase(repeats.begin(), repeats.end());
    json pairs = json::array();
    // `last` runs ahead while the next row follows directly, and `i` then jumps past the run, so a
    // row lands in exactly one pair. A report without rows gets an empty array.
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t last = i;
      while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) ++last;
      pairs.push_back(json::array({rows[i], rows[last]}));
      i = last + 1;
    }
    list.push_back(json{{"id", id}, {"name", report.name}, {"rows", std::move(pairs)}});
  }
  return list;
}

json period_json(const base::Period& period) {
  return json{{"from", period.from.to_text()}, {"to", period.to.to_text()}};
}

json corrections_json(std::span<const CorrectionInProgress> correcting) {
  json list = json::array();
  for (const CorrectionInProgress& entry : correcting) {
    list.push_back(json{{"period", period_json(entry.period)}, {"run", entry.run}});
  }
  return list;
}

// Returns the items in a fixed order: left out, overridden, later. Each appears only when it has
// something to tell, so the result may be empty.
std::expected<std::vector<json>, LinesError> describe_line_groups(store::WorkspaceDb& db,
                                                                  const LineGrouping& grouping) {
  std::vector<json> items;
  auto left_out = left_out_item(grouping);
  if (!left_out) return std::unexpected(std::move(left_out.error()));
  // The outer `expected` was checked above; this tests the optional inside it, which is empty when
  // there is nothing to report.
  if (*left_out) items.push_back(std::move(**left_out));
  auto overridden = overridden_item(db, grouping);
  if (!overridden) return std::unexpected(std::move(overridden.error()));
  if (*overridden) items.push_back(std::move(**overridden));
  if (auto later = later_item(grouping)) items.push_back(std::move(*later));
  return items;
}

// The whole view of one scope. `load` is called once, and the groups, taken lines and decisions
// all come from the same grouping, so their figures agree with each other.
std::expected<json, LinesError> lines_view(store::WorkspaceDb& db, const ScopeLoader& load) {
  auto scope = load();
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto grouping = group_scope(db, *scope);
  if (!grouping) return std::unexpected(std::move(grouping.error()));
  auto groups = groups_json(db, *grouping);
  if (!groups) return std::unexpected(std::move(groups.error()));
  json taken = json::array();
  for (const auto& [key, group] : grouping->taken) {
    auto item = taken_item(key.first, key.second, group);
    if (!item) return std::unexpected(std::move(item.error()));
    taken.push_back(std::move(*item));
  }
  auto decisions = decisions_json(db, *grouping);
  if (!decisions) return std::unexpected(std::move(decisions.error()));
  // These sums run over the open groups only; lines taken by a rule are shown under `taken` and
  // are not part of them.
  std::uint64_t lines = 0;
  std::uint64_t blocking = 0;
  for (const auto& [key, group] : grouping->groups) {
    lines += group.lines;
    blocking += group.blocking;
  }
  // `period` is null when the grouping has none, so a reader must allow for both forms.
  return json{{"blocking", blocking},
              {"correcting", corrections_json(grouping->correcting)},
              {"decisions", std::move(*decisions)},
              {"groups", std::move(*groups)},
              {"lines", lines},
              {"period", grouping->period ? period_json(*grouping->period) : json(nullptr)},
              {"taken", std::move(taken)}};
}

}  // namespace tallyhand::lines
