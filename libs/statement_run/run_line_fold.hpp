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
//
// Lines are told alike by a key of fixed-size fields: the track and the currency by the number
// each text was given when first seen (the same text, the same number, for the whole run), the
// rest as they are; a large period adds millions of lines, and a key made of their texts cost a
// string built, hashed and compared for each.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
  base::Decimal::Mantissa net_bound_ = 0;       // a net's mantissa is below it: 10^(27 - factor digits)
  base::Decimal::Mantissa quantity_bound_ = 0;  // a quantity's: 10^27
  struct Group {
    std::size_t at = 0;     // the line's place in `into_`
    base::Decimal size;     // the sum of the nets' magnitudes
  };
  // What makes lines alike, each text by its number in `texts_`.
  struct Key {
    std::uint32_t track = 0;
    std::uint32_t currency = 0;
    std::int32_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t kind = 0;
    std::uint8_t territory = 0;
    std::uint8_t channel = 0;
    std::uint8_t usage = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  };
  std::uint32_t number_of(std::string_view text);

  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> texts_;  // tracks and currencies
  std::unordered_map<Key, Group, KeyHash> groups_;  // by key, for the report being read
  std::uint64_t folded_ = 0;
};

}  // namespace tallyhand::statement_run
