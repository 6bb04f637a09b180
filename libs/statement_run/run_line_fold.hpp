// Bringing a period's run lines together before the engine computes on them: the lines of one
// report that the engine treats alike (same track, match, sale month, territory, channel, usage
// and currency) become one run line carrying their summed quantity and net and every one of
// their rows (royalty/inputs.hpp, `RunLine::rows`), so that what a period holds follows the
// number of such keys rather than the number of lines.
//
// The engine's figures over the sums are those over the lines, to the last digit: it multiplies
// a line's net by factors (a rate into the label's currency, a royalty rate, an abatement's
// multiplier) and adds the products up, and both are exact as long as no product needs more
// than the decimal's 28 places or 96 bits. A line is brought together with others only while
// the largest of those products over the group's summed size stays inside them, with a margin.
// The lines that the engine reads one by one stay as they are: a line of several tracks (split
// or kept whole, and listed per row), a line matched to nothing (a problem names its row), a
// left-out line, and every line of a track that a deal with an escalation takes (whether a
// line crosses the threshold depends on the lines before it).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/decimal.hpp"
#include "royalty/inputs.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement_run {

class RunLineFolder {
 public:
  // Lines are added to `into`; `deals` and `fx_rates` are the run's.
  RunLineFolder(std::span<const terms::Deal> deals, const std::map<std::string, base::Decimal, std::less<>>& fx_rates,
                std::vector<royalty::RunLine>& into);

  // Adds one run line of the report being read, after the lines before it: brought into an
  // earlier line of the same report that it is alike to, or appended.
  void add(royalty::RunLine&& line);

  // The lines added from here on are of another report.
  void next_report();

  // How many lines were brought into an earlier one.
  std::uint64_t folded() const { return folded_; }

 private:
  bool foldable(const royalty::RunLine& line) const;
  bool fits(const base::Decimal& net, const base::Decimal& quantity) const;

  std::vector<royalty::RunLine>& into_;
  std::set<std::string, std::less<>> escalating_tracks_;
  bool every_track_escalates_ = false;
  int factor_scale_ = 0;   // the places the factors of a net add at most
  int factor_digits_ = 0;  // the digits their mantissas add at most
  struct Group {
    std::size_t at = 0;     // the line's place in `into_`
    base::Decimal size;     // the sum of the nets' magnitudes
  };
  std::unordered_map<std::string, Group> groups_;  // by key, for the report being read
  std::string key_;
  std::uint64_t folded_ = 0;
};

}  // namespace tallyhand::statement_run
