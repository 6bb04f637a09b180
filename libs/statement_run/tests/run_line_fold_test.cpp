// The run lines brought together before the engine: the engine's outcome over them, written as
// the snapshot writes it, is the outcome over the lines one by one, whatever the deals do with
// them; and only the lines the engine may take as sums are brought together.
#include "statement_run/run_line_fold.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "royalty/engine.hpp"
#include "royalty/snapshot.hpp"
#include "royalty/tests/fixture.hpp"

namespace tallyhand::statement_run {
namespace {

using namespace royalty::testing;  // NOLINT: the engine's test builders
using royalty::RunInputs;
using royalty::RunLine;
using terms::Channel;
using terms::Territory;
using terms::Usage;

// Lines of two reports over six months: tracks t0..t5 (t5 is in no deal), two territories, two
// channels, EUR and USD, amounts with two to six places, a few refunds; row numbers run through
// each report. Every 37th line is of two tracks, every 53rd is matched to nothing (but only when
// `unmatched`), every 41st names its track by a decision of the label, every 61st is left out.
std::vector<RunLine> period_lines(bool unmatched) {
  std::vector<RunLine> lines;
  for (int report = 0; report < 2; ++report) {
    for (std::uint32_t row = 1; row <= 900; ++row) {
      const int i = static_cast<int>(row) * 7 + report;
      const std::string track = fmt::format("t{}", i % 6);
      const std::string net = fmt::format("{}{}.{:0{}}", i % 29 == 0 ? "-" : "", i % 17, (i * 7919) % 1000000,
                                          2 + i % 5);
      RunLine l = line(fmt::format("rep-{}", report), row, track, net, fmt::format("{}", 1 + i % 9));
      l.sale_month = ym(2025, 1 + i % 6);
      l.territory = i % 3 == 0 ? Territory::export_ : Territory::home;
      l.channel = i % 4 == 0 ? Channel::download : Channel::streaming;
      l.usage = i % 4 == 0 ? Usage::download : Usage::subscription;
      if (i % 5 == 0) l.currency = "USD";
      if (row % 37 == 0) l = album_line(l.report, row, {"t1", "t2"}, net);
      if (unmatched && row % 53 == 0) l.track.reset();
      if (row % 41 == 0) l.match = royalty::RunMatch::single_marked();
      if (row % 61 == 0) l.match = royalty::RunMatch::left_out();
      lines.push_back(std::move(l));
    }
  }
  // A line of July, outside the period.
  lines.push_back(line("rep-0", 901, "t0", "3.00"));
  lines.back().sale_month = ym(2025, 7);
  return lines;
}

struct Case {
  const char* name;
  std::function<void(RunInputs&)> deals;
  bool folds = true;       // whether any line is brought together
  bool unmatched = false;  // whether some lines are matched to nothing (the period stops)
};

std::string outcome_text(const RunInputs& inputs) {
  const auto outcome = royalty::compute_royalties(half_year(), "EUR", inputs);
  if (!outcome) return "error: " + std::string(outcome.error().kind() == royalty::RoyaltyError::Kind::problems ? "problems" : "overflow");
  return royalty::run_outcome_json(*outcome);
}

TEST(RunLineFold, TheOutcomeOverTheFoldedLinesIsTheOutcomeOverTheLines) {
  const Case cases[] = {
      {"one deal on the catalogue", [](RunInputs& in) { in.deals = {DealBuilder("d1", "a1")}; }},
      {"deals by track, one with an abatement by territory",
       [](RunInputs& in) {
         terms::Abattement abroad = abattement("abroad", "0.75");
         abroad.territories = std::vector{Territory::export_};
         in.deals = {DealBuilder("d1", "a1").tracks({"t0", "t1"}).abattements({abroad}),
                     DealBuilder("d2", "a2").tracks({"t2", "t3", "t4"}).rules(
                         {catch_all("0.125"), rule(std::vector{Channel::download}, std::nullopt, std::nullopt, "0.2")})};
       }},
      {"an abatement with a window and one listing tracks",
       [](RunInputs& in) {
         terms::Abattement early = abattement("early", "0.5");
         early.window = base::Period{ym(2025, 2), ym(2025, 3)};
         terms::Abattement listed = abattement("listed", "0.9");
         listed.tracks = std::vector<std::string>{"t3"};
         in.deals = {DealBuilder("d1", "a1").abattements({early, listed})};
       }},
      {"a profit split beside a royalty deal paid from another",
       [](RunInputs& in) {
         in.deals = {DealBuilder("d1", "a1").tracks({"t0", "t1", "t2"}),
                     DealBuilder("d2", "a2").tracks({"t0", "t1"}).paid_from("d1").rules({catch_all("0.03")}),
                     DealBuilder("d3", "a3").profit_split("pot-1", "0.5")};
       }},
      {"an escalation on some tracks: their lines stay one by one",
       [](RunInputs& in) {
         in.deals = {DealBuilder("d1", "a1").tracks({"t0", "t1"}).escalations(
                         {escalation(terms::StepCounter::units, "400", "0.2")}),
                     DealBuilder("d2", "a2").tracks({"t2", "t3", "t4"}).escalations(
                         {escalation(terms::StepCounter::net_revenue, "300", "0.25")}),
                     DealBuilder("d3", "a3").tracks({"t4"})};
       }},
      {"an escalation on the catalogue: no line is brought together",
       [](RunInputs& in) {
         in.deals = {DealBuilder("d1", "a1").escalations({escalation(terms::StepCounter::units, "1000", "0.2")})};
       },
       false},
      {"lines matched to nothing stop the period with the same problems",
       [](RunInputs& in) { in.deals = {DealBuilder("d1", "a1")}; }, true, true},
  };
  for (const Case& c : cases) {
    RunInputs one_by_one;
    c.deals(one_by_one);
    one_by_one.fx_rates.emplace("USD", dec("0.91234"));
    one_by_one.lines = period_lines(c.unmatched);

    RunInputs folded = one_by_one;
    folded.lines.clear();
    RunLineFolder folder(folded.deals, folded.fx_rates, folded.lines);
    std::string report;
    for (RunLine l : one_by_one.lines) {
      if (l.report != report) folder.next_report();
      report = l.report;
      folder.add(std::move(l));
    }
    EXPECT_EQ(folded.lines.size() < one_by_one.lines.size(), c.folds) << c.name;
    EXPECT_EQ(folder.folded(), one_by_one.lines.size() - folded.lines.size()) << c.name;
    const std::string expected = outcome_text(one_by_one);
    EXPECT_EQ(outcome_text(folded), expected) << c.name;
    EXPECT_EQ(expected.find("\"provenance\"") != std::string::npos, !c.unmatched) << c.name;
    if (c.unmatched) {
      // The problems name the same rows.
      const auto a = royalty::compute_royalties(half_year(), "EUR", one_by_one);
      const auto b = royalty::compute_royalties(half_year(), "EUR", folded);
      ASSERT_FALSE(a.has_value());
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(a.error().problems(), b.error().problems());
      EXPECT_FALSE(a.error().problems().empty());
    }
  }
}

// The folding as it was first written, lines told alike by a text made of their fields and kept
// in a map of texts: what the folder must still give, line for line and figure for figure.
class TextKeyedFold {
 public:
  TextKeyedFold(const std::vector<terms::Deal>& deals, const std::map<std::string, base::Decimal, std::less<>>& fx,
                std::vector<RunLine>& into)
      : into_(into) {
    Factors f, r, m;
    for (const auto& [currency, rate] : fx) f.take(rate);
    for (const terms::Deal& deal : deals) {
      const auto* body = std::get_if<terms::RoyaltyTerms>(&deal.model);
      if (body == nullptr) continue;
      for (const terms::RateRule& rule : body->rules) r.take(rule.rate.value());
      for (const terms::Escalation& e : body->escalations) r.take(e.rate.value());
      for (const terms::Abattement& a : body->abattements) m.take(a.multiplier);
      if (body->escalations.empty()) continue;
      if (const auto* listed = std::get_if<terms::TracksScope>(&deal.scope)) {
        escalating_.insert(listed->tracks.begin(), listed->tracks.end());
      } else {
        every_ = true;
      }
    }
    scale_ = f.scale + r.scale + m.scale;
    digits_ = f.digits + r.digits + m.digits;
  }

  void next_report() { groups_.clear(); }

  void add(RunLine&& line) {
    using Kind = royalty::RunMatch::Kind;
    const bool foldable = (line.match.kind == Kind::single || line.match.kind == Kind::single_marked) && line.track &&
                          !every_ && !escalating_.contains(*line.track);
    if (!foldable || !fits(line.net, line.quantity)) {
      into_.push_back(std::move(line));
      return;
    }
    std::string key = *line.track;
    key += '\0';
    key += line.currency;
    key += '\0';
    key += static_cast<char>(line.match.kind);
    key += static_cast<char>(line.territory);
    key += static_cast<char>(line.channel);
    key += static_cast<char>(line.usage);
    key.append(reinterpret_cast<const char*>(&line.sale_month.year), sizeof line.sale_month.year);
    key += static_cast<char>(line.sale_month.month);
    const auto found = groups_.find(key);
    if (found != groups_.end()) {
      RunLine& kept = into_[found->second.first];
      const auto size = found->second.second.add(line.net.abs());
      const auto net = kept.net.add(line.net);
      const auto quantity = kept.quantity.add(line.quantity);
      if (size && net && quantity && fits(*size, *quantity)) {
        if (kept.rows.empty()) kept.rows.push_back(kept.row_no);
        kept.rows.push_back(line.row_no);
        kept.net = *net;
        kept.quantity = *quantity;
        found->second.second = *size;
        return;
      }
    }
    groups_.insert_or_assign(key, std::pair{into_.size(), line.net.abs()});
    into_.push_back(std::move(line));
  }

 private:
  static int digits_of(const base::Decimal& value) {
    base::Decimal::Mantissa m = value.mantissa();
    int digits = 0;
    for (; m != 0; m /= 10) ++digits;
    return digits;
  }
  struct Factors {
    int scale = 0;
    int digits = 0;
    void take(const base::Decimal& v) {
      scale = std::max(scale, v.scale());
      digits = std::max(digits, digits_of(v));
    }
  };
  bool fits(const base::Decimal& net, const base::Decimal& quantity) const {
    return net.scale() + scale_ <= 27 && digits_of(net) + digits_ <= 27 && digits_of(quantity) <= 27;
  }

  std::vector<RunLine>& into_;
  std::set<std::string, std::less<>> escalating_;
  bool every_ = false;
  int scale_ = 0;
  int digits_ = 0;
  std::unordered_map<std::string, std::pair<std::size_t, base::Decimal>> groups_;
};

// Lines of four reports (two of them in one currency only), nine tracks of which one is in no
// deal, both territories, three channels and usages, four currencies, sale months over the
// period and beyond it, a few lines of several tracks, of the label's decisions, matched to
// nothing and left out, and amounts large enough, in one report, that some sums start a line of
// their own.
std::vector<RunLine> several_reports() {
  std::vector<RunLine> lines;
  const char* currencies[] = {"EUR", "USD", "GBP", "SEK"};
  for (int report = 0; report < 4; ++report) {
    for (std::uint32_t row = 1; row <= 1500; ++row) {
      const int i = static_cast<int>(row) * 13 + report * 5;
      const std::string track = fmt::format("track-{:02}", i % 9);
      const bool large = report == 3 && row % 7 == 0;
      const std::string net = large ? fmt::format("{}9999999999999999.{:02}", 1 + i % 9, i % 100)
                                    : fmt::format("{}{}.{:0{}}", i % 31 == 0 ? "-" : "", i % 23,
                                                  (i * 7919) % 100000, 2 + i % 4);
      RunLine l = line(fmt::format("report-{}", report), row, track, net, fmt::format("{}", 1 + i % 11));
      l.sale_month = ym(2025, 1 + i % 7);
      l.territory = i % 5 < 2 ? Territory::export_ : Territory::home;
      l.channel = i % 3 == 0 ? Channel::download : i % 3 == 1 ? Channel::streaming : Channel::physical;
      l.usage = i % 3 == 0 ? Usage::download : i % 3 == 1 ? Usage::ad_supported : Usage::physical;
      l.currency = report < 2 ? currencies[i % 4] : currencies[report];
      if (row % 43 == 0) l = album_line(l.report, row, {"track-01", "track-02"}, net);
      if (row % 47 == 0) l.track.reset();
      if (row % 29 == 0) l.match = royalty::RunMatch::single_marked();
      if (row % 67 == 0) l.match = royalty::RunMatch::left_out();
      lines.push_back(std::move(l));
    }
  }
  return lines;
}

std::string lines_text(const std::vector<RunLine>& lines) {
  std::string text;
  for (const RunLine& l : lines) {
    text += fmt::format("{} {} {} {} {} {}-{} {} {} {} {} {} [", l.report, l.row_no, l.track.value_or("-"),
                        l.currency, static_cast<int>(l.match.kind), l.sale_month.year, l.sale_month.month,
                        static_cast<int>(l.territory), static_cast<int>(l.channel), static_cast<int>(l.usage),
                        l.net.to_string(), l.quantity.to_string());
    for (std::uint32_t row : l.rows) text += fmt::format("{} ", row);
    for (const std::string& t : l.match.tracks) text += t + " ";
    text += "]\n";
  }
  return text;
}

// The folder's lines are those of the folding by texts, in the same order, with the same rows
// and sums, and the engine's outcome over them is the same to the byte.
TEST(RunLineFold, TheKeyOfNumberedTextsFoldsAsTheKeyOfTextsDid) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d1", "a1").tracks({"track-00", "track-01", "track-02", "track-03"}),
                  DealBuilder("d2", "a2").tracks({"track-04", "track-05", "track-06"}).rules({catch_all("0.15")}),
                  DealBuilder("d3", "a3").tracks({"track-07"}).escalations(
                      {escalation(terms::StepCounter::units, "500", "0.2")})};
  inputs.fx_rates.emplace("USD", dec("0.91234"));
  inputs.fx_rates.emplace("GBP", dec("1.1702"));
  inputs.fx_rates.emplace("SEK", dec("0.0871"));
  const std::vector<RunLine> lines = several_reports();

  RunInputs by_texts = inputs;
  TextKeyedFold before(by_texts.deals, by_texts.fx_rates, by_texts.lines);
  RunInputs by_numbers = inputs;
  RunLineFolder folder(by_numbers.deals, by_numbers.fx_rates, by_numbers.lines);
  std::string report;
  for (const RunLine& l : lines) {
    if (l.report != report) {
      before.next_report();
      folder.next_report();
      report = l.report;
    }
    before.add(RunLine(l));
    folder.add(RunLine(l));
  }
  ASSERT_LT(by_numbers.lines.size(), lines.size() / 2);
  EXPECT_EQ(folder.folded(), lines.size() - by_numbers.lines.size());
  EXPECT_EQ(lines_text(by_numbers.lines), lines_text(by_texts.lines));
  // Some sums of the large report passed the bounds and started a line of their own: a key
  // that names two lines of one report.
  std::set<std::string> keys;
  std::size_t twice = 0;
  for (const RunLine& l : by_numbers.lines) {
    if (l.report != "report-3" || !l.track || l.match.kind != royalty::RunMatch::Kind::single) continue;
    const std::string key = fmt::format("{} {} {} {} {} {}", *l.track, l.sale_month.month, static_cast<int>(l.territory),
                                        static_cast<int>(l.channel), static_cast<int>(l.usage), l.currency);
    if (!keys.insert(key).second && l.track != "track-07") ++twice;
  }
  EXPECT_GT(twice, 0u);

  // Lines matched to nothing stop the period: the same problems.
  const auto a = royalty::compute_royalties(half_year(), "EUR", by_texts);
  const auto b = royalty::compute_royalties(half_year(), "EUR", by_numbers);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(a.error().problems(), b.error().problems());
  // Without them, the same outcome to the byte.
  for (RunInputs* in : {&by_texts, &by_numbers}) {
    std::erase_if(in->lines, [](const RunLine& l) {
      return l.match.kind != royalty::RunMatch::Kind::tracks && l.match.kind != royalty::RunMatch::Kind::left_out &&
             !l.track;
    });
  }
  const std::string expected = outcome_text(by_texts);
  ASSERT_NE(expected.find("\"provenance\""), std::string::npos) << expected.substr(0, 200);
  EXPECT_EQ(outcome_text(by_numbers), expected);
}

TEST(RunLineFold, OnlyLinesTheEngineTakesAsSumsAreBroughtTogether) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d1", "a1").tracks({"t0", "t1"}),
                  DealBuilder("d2", "a2").tracks({"t9"}).escalations({escalation(terms::StepCounter::units, "5", "0.2")})};
  std::vector<RunLine> lines;
  RunLineFolder folder(inputs.deals, inputs.fx_rates, lines);
  folder.add(line("r", 1, "t0", "1.00", "2"));
  folder.add(line("r", 2, "t1", "1.00"));           // another track
  folder.add(line("r", 3, "t0", "2.50", "3"));      // alike to row 1
  RunLine usd = line("r", 4, "t0", "1.00");
  usd.currency = "USD";
  folder.add(std::move(usd));                        // another currency
  RunLine february = line("r", 5, "t0", "1.00");
  february.sale_month = ym(2025, 2);
  folder.add(std::move(february));                   // another month
  RunLine abroad = line("r", 6, "t0", "1.00");
  abroad.territory = Territory::export_;
  folder.add(std::move(abroad));                     // another territory
  RunLine marked = line("r", 7, "t0", "1.00");
  marked.match = royalty::RunMatch::single_marked();
  folder.add(std::move(marked));                     // named by the label's decision
  folder.add(line("r", 8, "", "1.00"));              // matched to nothing
  folder.add(line("r", 9, "", "1.00"));
  folder.add(album_line("r", 10, {"t0", "t1"}, "1.00"));
  folder.add(album_line("r", 11, {"t0", "t1"}, "1.00"));
  folder.add(line("r", 12, "t9", "1.00"));           // a track of a deal that escalates
  folder.add(line("r", 13, "t9", "1.00"));
  folder.add(line("r", 14, "t0", "0.00000000000000000000000001"));  // too many places to multiply exactly
  folder.add(line("r", 15, "t0", "-0.50"));          // a refund, alike to row 1
  folder.next_report();
  folder.add(line("s", 1, "t0", "1.00"));            // another report
  folder.add(line("s", 2, "t0", "1.00"));

  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(folder.folded(), 3u);
  EXPECT_EQ(lines[0].row_no, 1u);
  EXPECT_EQ(lines[0].rows, (std::vector<std::uint32_t>{1, 3, 15}));
  EXPECT_EQ(lines[0].net, dec("3.00"));
  EXPECT_EQ(lines[0].quantity, dec("6"));
  EXPECT_EQ(lines[0].line_count(), 3u);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].rows.empty()) << i;
  EXPECT_EQ(lines.back().report, "s");
  EXPECT_EQ(lines.back().rows, (std::vector<std::uint32_t>{1, 2}));
}

// Sums that would make a product the decimal cannot hold exactly start a line of their own.
TEST(RunLineFold, ASumTooLargeToMultiplyExactlyStartsALineOfItsOwn) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d1", "a1").rules({catch_all("0.123456")})};
  inputs.fx_rates.emplace("USD", dec("0.912345"));
  std::vector<RunLine> lines;
  RunLineFolder folder(inputs.deals, inputs.fx_rates, lines);
  // 14 digits of net and 12 of factors: ten lines make a sum of 15 digits (9999999999999.90),
  // the eleventh one of 16 would pass the bound of 27.
  for (std::uint32_t row = 1; row <= 12; ++row) folder.add(line("r", row, "t0", "999999999999.99"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line_count(), 10u);
  EXPECT_EQ(lines[1].row_no, 11u);
  std::uint64_t count = 0;
  for (const RunLine& l : lines) count += l.line_count();
  EXPECT_EQ(count, 12u);
}

}  // namespace
}  // namespace tallyhand::statement_run
