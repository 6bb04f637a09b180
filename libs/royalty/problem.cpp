#include "royalty/problem.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include <fmt/core.h>
#include <unicode/uchar.h>

#include "terms/characters.hpp"

namespace tallyhand::royalty {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<RoyaltyProblem>> kKindNames = {
    "BackwardsPeriod",       "UnmatchedLine",         "MissingRate",
    "NoCatchAllRule",        "SharesNotOne",          "OverlappingDeals",
    "BeneficiariesDiffer",   "PotScopesDiffer",       "PotOverShared",
    "DuplicatePrior",        "GapBeforePeriod",       "BadPaidFrom",
    "TooManyEscalations",    "PaidFromExceedsSource", "MoneyInOtherCurrency",
    "IssuedPeriodsOverlap",  "AdjustmentWithoutDeal", "AdjustmentUnknownPot",
    "AdjustmentUnknownDeal", "CorrectionRace",        "CorrectionConflict",
    "RatesTie",
};

// Characters that would not show on one line: the categories of controls, format characters,
// surrogates, private use, unassigned code points and the separators, except the plain space.
bool is_unprintable(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// A combining mark on its own would join the quote or the character before it.
bool shown_as_code(UChar32 c) { return is_unprintable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND); }

void append_quoted(std::string& out, std::string_view text) { out += terms::quoted_for_message(text, shown_as_code); }

// Builds "Kind { name: value, ... }", or "Kind" alone when no field is written.
class ProblemWriter {
 public:
  explicit ProblemWriter(std::string_view kind) : text_(kind) {}

  // An identifier: `Type("text")`.
  void id(std::string_view name, std::string_view type, std::string_view value) {
    begin(name);
    append_id(type, value);
  }
  void ids(std::string_view name, std::string_view type, const std::vector<std::string>& values) {
    begin(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += ", ";
      append_id(type, values[i]);
    }
    text_ += ']';
  }
  void text(std::string_view name, std::string_view value) {
    begin(name);
    append_quoted(text_, value);
  }
  void number(std::string_view name, std::int64_t value) {
    begin(name);
    text_ += std::to_string(value);
  }
  void month(std::string_view name, const base::YearMonthParts& value) {
    begin(name);
    text_ += fmt::format("YearMonth {{ year: {}, month: {} }}", value.year, static_cast<unsigned>(value.month));
  }

  std::string finish() && {
    if (fields_ > 0) text_ += " }";
    return std::move(text_);
  }

 private:
  void begin(std::string_view name) {
    text_ += fields_++ == 0 ? " { " : ", ";
    text_ += name;
    text_ += ": ";
  }
  void append_id(std::string_view type, std::string_view value) {
    text_ += type;
    text_ += '(';
    append_quoted(text_, value);
    text_ += ')';
  }

  std::string text_;
  int fields_ = 0;
};

// The fields of each kind, in the order they are written. Kinds without fields write none.
template <typename P>
void write_fields(ProblemWriter&, const P&) {
  static_assert(std::is_empty_v<P>, "every kind with fields has its own writer");
}
void write_fields(ProblemWriter& w, const UnmatchedLine& p) {
  w.id("report", "ReportId", p.report);
  w.number("row_no", p.row_no);
}
void write_fields(ProblemWriter& w, const MissingRate& p) { w.id("currency", "Currency", p.currency); }
void write_fields(ProblemWriter& w, const NoCatchAllRule& p) { w.id("deal", "DealId", p.deal); }
void write_fields(ProblemWriter& w, const SharesNotOne& p) { w.id("deal", "DealId", p.deal); }
void write_fields(ProblemWriter& w, const OverlappingDeals& p) {
  w.id("account", "AccountId", p.account);
  w.id("track", "TrackId", p.track);
  w.ids("deals", "DealId", p.deals);
}
void write_fields(ProblemWriter& w, const BeneficiariesDiffer& p) { w.id("account", "AccountId", p.account); }
void write_fields(ProblemWriter& w, const PotScopesDiffer& p) { w.id("pot", "PotId", p.pot); }
void write_fields(ProblemWriter& w, const PotOverShared& p) { w.id("pot", "PotId", p.pot); }
void write_fields(ProblemWriter& w, const DuplicatePrior& p) { w.text("what", p.what); }
void write_fields(ProblemWriter& w, const GapBeforePeriod& p) {
  w.text("what", p.what);
  w.month("expected_from", p.expected_from);
}
void write_fields(ProblemWriter& w, const BadPaidFrom& p) { w.id("deal", "DealId", p.deal); }
void write_fields(ProblemWriter& w, const TooManyEscalations& p) { w.id("deal", "DealId", p.deal); }
void write_fields(ProblemWriter& w, const PaidFromExceedsSource& p) {
  w.id("deal", "DealId", p.deal);
  w.id("source", "DealId", p.source);
}
void write_fields(ProblemWriter& w, const MoneyInOtherCurrency& p) { w.text("what", p.what); }
void write_fields(ProblemWriter& w, const AdjustmentWithoutDeal& p) { w.id("account", "AccountId", p.account); }
void write_fields(ProblemWriter& w, const AdjustmentUnknownPot& p) { w.id("pot", "PotId", p.pot); }
void write_fields(ProblemWriter& w, const AdjustmentUnknownDeal& p) { w.id("deal", "DealId", p.deal); }
void write_fields(ProblemWriter& w, const RatesTie& p) { w.id("deal", "DealId", p.deal); }

constexpr std::array<std::string_view, std::variant_size_v<RoyaltyProblem>> kCodes = {
    "other",           "unmatched",      "missing_rate",         "no_catch_all",
    "shares_not_one",  "overlapping",    "beneficiaries_differ", "pot_scopes_differ",
    "pot_over_shared", "duplicate_prior", "gap",                 "bad_paid_from",
    "too_many_escalations", "points_exceed", "other_currency",   "issued_periods_overlap",
    "other",           "other",          "other",                "correction_race",
    "correction_conflict", "rates_tie",
};

std::string quoted_text(std::string_view text) { return terms::quoted_for_message(text, shown_as_code); }

// A currency code as the label writes it; anything else quoted, so that it can be seen.
std::string currency_shown(std::string_view code) {
  const bool plain = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return plain ? std::string(code) : quoted_text(code);
}

std::string quoted_list(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? " and " : ", ";
    out += quoted_text(values[i]);
  }
  return out.empty() ? std::string("none") : out;
}

std::string message_of(const BackwardsPeriod&) { return "The period's last month is before its first"; }
std::string message_of(const UnmatchedLine& p) {
  return fmt::format("Line {} of report {} is matched to no track: match it to a track or leave it out", p.row_no,
                     quoted_text(p.report));
}
std::string message_of(const MissingRate& p) {
  return fmt::format("The {} exchange rate for this period is missing", currency_shown(p.currency));
}
std::string message_of(const NoCatchAllRule& p) {
  return fmt::format("The contract of deal {} has no main rate: open it and add one", quoted_text(p.deal));
}
std::string message_of(const SharesNotOne& p) {
  return fmt::format("The shares of deal {} do not make 100%: open its contract and fix them", quoted_text(p.deal));
}
std::string message_of(const OverlappingDeals& p) {
  return fmt::format("Two contracts cover the same track: deals {} of account {} both take track {}",
                     quoted_list(p.deals), quoted_text(p.account), quoted_text(p.track));
}
std::string message_of(const BeneficiariesDiffer& p) {
  return fmt::format("The contracts on account {} do not pay the same people: open one and save its payees again",
                     quoted_text(p.account));
}
std::string message_of(const PotScopesDiffer& p) {
  return fmt::format("The profit split {} does not cover the same tracks in all its contracts", quoted_text(p.pot));
}
std::string message_of(const PotOverShared& p) {
  return fmt::format("More than 100% of the profit of the profit split {} is shared out", quoted_text(p.pot));
}
std::string message_of(const DuplicatePrior& p) {
  return fmt::format("Two closing balances were found for {}", quoted_text(p.what));
}
std::string message_of(const GapBeforePeriod& p) {
  return fmt::format("The previous period is not issued for {}: start at {}", quoted_text(p.what),
                     p.expected_from.to_text());
}
std::string message_of(const BadPaidFrom& p) {
  return fmt::format(
      "The points of deal {} are paid from a contract that cannot pay them: choose an artist contract the label pays",
      quoted_text(p.deal));
}
std::string message_of(const TooManyEscalations& p) {
  return fmt::format("The contract of deal {} has more than one rate step: one per contract is handled",
                     quoted_text(p.deal));
}
std::string message_of(const PaidFromExceedsSource& p) {
  return fmt::format("The points of deal {} take more than deal {} pays on some sales", quoted_text(p.deal),
                     quoted_text(p.source));
}
std::string message_of(const MoneyInOtherCurrency& p) {
  return fmt::format("The record {} holds an amount in another currency than the label's: nothing is converted",
                     quoted_text(p.what));
}
std::string message_of(const IssuedPeriodsOverlap&) {
  return "Two issued periods overlap: nothing more can be issued until this is resolved";
}
std::string message_of(const AdjustmentWithoutDeal& p) {
  return fmt::format("A difference from a correction is applied to account {}, which has no contract in this period",
                     quoted_text(p.account));
}
std::string message_of(const AdjustmentUnknownPot& p) {
  return fmt::format(
      "A difference from a correction is applied to the profit split {}, which no contract of this period names",
      quoted_text(p.pot));
}
std::string message_of(const AdjustmentUnknownDeal& p) {
  return fmt::format("A difference from a correction names deal {}, which its account has not in this period",
                     quoted_text(p.deal));
}
std::string message_of(const CorrectionRace&) {
  return "A statement was issued from a version a correction replaced: nothing more can be issued until this is "
         "resolved";
}
std::string message_of(const CorrectionConflict&) {
  return "Two statements replace the same statement: nothing more can be issued until this is resolved";
}
std::string message_of(const RatesTie& p) {
  return fmt::format(
      "The contract of deal {} has two rates for the same sales and nothing says which applies: open it and add a "
      "rate for those sales",
      quoted_text(p.deal));
}

}  // namespace

std::string_view problem_code(const RoyaltyProblem& problem) { return kCodes[problem.index()]; }

std::string problem_message(const RoyaltyProblem& problem) {
  return std::visit([](const auto& p) { return message_of(p); }, problem);
}

std::string_view problem_kind_name(const RoyaltyProblem& problem) {
  return kKindNames[problem.index()];
}

std::string problem_text(const RoyaltyProblem& problem) {
  ProblemWriter writer(problem_kind_name(problem));
  std::visit([&](const auto& p) { write_fields(writer, p); }, problem);
  return std::move(writer).finish();
}

std::vector<std::string> problem_texts(const std::vector<RoyaltyProblem>& problems) {
  std::vector<std::string> out;
  out.reserve(problems.size());
  for (const auto& problem : problems) out.push_back(problem_text(problem));
  return out;
}

void sort_problems(std::vector<RoyaltyProblem>& problems) {
  std::stable_sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
}

}  // namespace tallyhand::royalty
