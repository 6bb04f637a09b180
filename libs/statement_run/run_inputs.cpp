/*
 * Gathers what a statement run computes from: deals, ledger and income entries, exchange rates,
 * matched run lines, earlier closings and carried adjustments. load_run_inputs drives the readers
 * in a fixed order and fills one RunInputs; deals and rates come before the report lines, because
 * the lines are folded against them. What cannot be read ends the load with an error, while
 * conditions such as money in another currency or tied rates are collected as problems beside the
 * data. Lines are matched on several threads, their number set by computation_threads, and put
 * together in line order on the calling thread.
 */
#include "statement_run/run_inputs.hpp"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <set>
#include <span>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "lines/matching.hpp"
#include "lines/track_matcher.hpp"
#include "periods/carried.hpp"
#include "periods/ledger.hpp"
#include "periods/race_checks.hpp"
#include "periods/run_checks.hpp"
#include "periods/settings.hpp"
#include "statement_run/pot_closings.hpp"
#include "statement_run/statement_history.hpp"
#include "statement_run/stored_statements.hpp"
#include "statement_run/row_walk.hpp"
#include "statement_run/run_line_fold.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using royalty::RoyaltyProblem;

// Null means that the row has no such group. The pointer leads into the row and is good only as
// long as the row is.
const json* group_of(const store::RowView& row, std::string_view group) {
  const auto found = row.groups.find(std::string(group));
  return found == row.groups.end() ? nullptr : &found->second;
}

bool other_currency(const json& object, std::string_view label) {
  return periods::currency_differs(label, object);
}

// The row's id is kept beside the deal because problems name the row, while pins and the choice of
// a version go by the deal's own id and number.
struct Version {
  terms::Deal deal;
  std::string row_id;
  bool other_currency = false;
};

// `all` is keyed by deal id and version number, so that a pin can bring back an older version;
// `chosen` holds the one version per deal that the run uses.
struct DealVersions {
  std::map<std::pair<std::string, std::uint32_t>, Version> all;
  std::map<std::string, Version> chosen;
};

std::expected<DealVersions, PeriodsError> read_deal_versions(store::WorkspaceDb& db, std::string_view label) {
  DealVersions versions;
  auto read = for_each_row(db, "deal_version", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    // Tested before the terms are read, so an unfrozen row with unreadable terms does not fail the
    // load.
    if (!row.frozen) return {};
    const json* terms = group_of(row, "terms");
    if (terms == nullptr) return std::unexpected(periods::unreadable_deal_version(id));
    auto deal = terms::read_deal(*terms);
    if (!deal) return std::unexpected(periods::unreadable_deal_version(id));
    Version version{std::move(*deal), id, other_currency(*terms, label)};
    // `version` is copied here and moved below, so this insert has to come first.
    versions.all.insert_or_assign({version.deal.id, version.deal.version}, version);
    const auto kept = versions.chosen.find(version.deal.id);
    if (kept == versions.chosen.end()) {
      versions.chosen.emplace(version.deal.id, std::move(version));
    } else if (version.deal.version > kept->second.deal.version) {
      kept->second = std::move(version);
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return versions;
}

// A pin of 0 takes the deal out of the run. With versions 1 to 3 read, a pin of 2 puts version 2
// in the place of 3; a number that was not read leaves the choice as it was.
void apply_pins(DealVersions& versions, const terms::Pins& pins) {
  for (const auto& [deal, number] : pins) {
    if (number == 0) {
      versions.chosen.erase(deal);
      continue;
    }
    const auto pinned = versions.all.find({deal, number});
    if (pinned != versions.all.end()) versions.chosen.insert_or_assign(deal, pinned->second);
  }
}

// A missing list sets no limit and matches each value, whereas a list that is present but empty
// matches none.
template <class T>
bool listed(const std::optional<std::vector<T>>& list, T value) {
  return !list || std::ranges::find(*list, value) != list->end();
}

// Whether two rules of the same, highest precision give different rates for one combination of
// channel, territory and usage.
bool rates_tie(const terms::RoyaltyTerms& terms) {
  using terms::Channel;
  using terms::Territory;
  using terms::Usage;
  // The three lists make 5 x 2 x 6 = 60 combinations. A value that is not listed here is not
  // tried, so a tie that shows only under it would go unnoticed; a new enum value has to be added
  // here too.
  constexpr std::array channels{Channel::streaming, Channel::download, Channel::physical, Channel::sync, Channel::other};
  constexpr std::array territories{Territory::home, Territory::export_};
  constexpr std::array usages{Usage::subscription, Usage::ad_supported, Usage::ugc,
                              Usage::download,     Usage::physical,     Usage::other};
  for (Channel channel : channels) {
    for (Territory territory : territories) {
      for (Usage usage : usages) {
        int best = -1;
        std::vector<const base::Decimal*> rates;
        for (const terms::RateRule& rule : terms.rules) {
          if (!listed(rule.channels, channel) || !listed(rule.territories, territory) || !listed(rule.usages, usage)) {
            continue;
          }
          // Precision is the number of lists a rule sets, 0 to 3. A rule that names channels and
          // usages scores 2 and beats one that names only territories; two rules that each name
          // one list score the same and can tie.
          const int precision = int(rule.channels.has_value()) + int(rule.territories.has_value()) +
                                int(rule.usages.has_value());
          // A more precise rule makes the rates gathered so far irrelevant, so they are dropped
          // before its own is added. Rules may thus come in any order.
          if (precision > best) {
            best = precision;
            rates.clear();
          }
          if (precision == best) rates.push_back(&rule.rate.value());
        }
        // When no rule matches, `rates` is empty and the body does not run, so front() is not
        // called on an empty list. Equal rates from several rules are not a tie.
        for (const base::Decimal* rate : rates) {
          if (*rate != *rates.front()) return true;
        }
      }
    }
  }
  return false;
}

// The text of the entry's latest "described" event, or "" without one.
std::expected<std::string, PeriodsError> ledger_entry_text(store::WorkspaceDb& db, const std::string& id) {
  auto events = store::read_events(db, "lifecycle_event", "ledger_entry:" + id);
  if (!events) return std::unexpected(PeriodsError::from_store(std::move(events.error())));
  // Walks from the newest event back. A "described" event whose value is no object is passed over
  // for an older one, but one whose "what" is missing or is not text ends the search with "".
  for (auto event = events->rbegin(); event != events->rend(); ++event) {
    if (event->kind != "described" || !event->value.is_object()) continue;
    const auto what = event->value.find("what");
    return what != event->value.end() && what->is_string() ? what->get<std::string>() : std::string();
  }
  return std::string();
}

// The entries, the notes, `is_foreign` and `foreign_ids` grow in step, so one index means the same
// entry in each. `foreign_ids` receives the id of each entry read, whatever its currency;
// `foreign` receives just those in another currency. Its pointers lead into the engine's ledger
// entries, so the caller must not add to, reorder or move that list while it uses them.
std::expected<void, PeriodsError> read_ledger(store::WorkspaceDb& db, std::string_view label, RunInputs& inputs,
                                              std::vector<std::pair<std::string, const terms::LedgerEntry*>>& foreign,
                                              std::vector<std::string>& foreign_ids) {
  std::vector<bool> is_foreign;
  auto read = for_each_row(db, "ledger_entry", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    const json* entry = group_of(row, "entry");
    if (entry == nullptr) return std::unexpected(periods::unreadable_ledger_entry(id));
    auto read_entry = terms::read_ledger_entry(*entry);
    if (!read_entry) return std::unexpected(periods::unreadable_ledger_entry(id));
    inputs.engine.ledger_entries.push_back(std::move(*read_entry));
    auto what = ledger_entry_text(db, id);
    if (!what) return std::unexpected(std::move(what.error()));
    inputs.engine.ledger_notes.push_back({id, std::move(*what)});
    is_foreign.push_back(other_currency(*entry, label));
    foreign_ids.push_back(id);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Pointers only once the list no longer grows.
  for (std::size_t i = 0; i < is_foreign.size(); ++i) {
    if (is_foreign[i]) foreign.emplace_back(foreign_ids[i], &inputs.engine.ledger_entries[i]);
  }
  return {};
}

// Entries are taken without regard to period or currency. One row that cannot be read ends the
// load.
std::expected<void, PeriodsError> read_income(store::WorkspaceDb& db, RunInputs& inputs) {
  return for_each_row(db, "income_entry", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    const json* entry = group_of(row, "entry");
    if (entry == nullptr) return std::unexpected(periods::unreadable_income_entry(id));
    auto read = periods::read_income_entry(id, *entry);
    if (!read) return std::unexpected(std::move(read.error()));
    inputs.engine.income_entries.push_back(std::move(*read));
    return {};
  });
}

// False when the member is missing or is not text, so a rate row without a "period_from" text
// applies to no period.
bool text_is(const json& object, std::string_view key, std::string_view value) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() && member->get_ref<const std::string&>() == value;
}

// A rate row applies when it converts into the label currency (or names none), begins with the
// period and ends with it: "period_to" equal to its last month, or, without a "period_to" text,
// a period of exactly six months.
bool rate_applies(const json& rate, const base::Period& period, std::string_view label) {
  if (!rate.is_object()) return false;
  const auto to = rate.find("to");
  if (to != rate.end() && to->is_string() && to->get_ref<const std::string&>() != label) return false;
  const auto period_to = rate.find("period_to");
  // For January to June a row without "period_to" will do; for January to March the row has to
  // name March.
  const bool ends = period_to != rate.end() && period_to->is_string()
                        ? period_to->get_ref<const std::string&>() == period.to.to_text()
                        : period.to == periods::six_month_end(period.from);
  return ends && text_is(rate, "period_from", period.from.to_text());
}

std::expected<void, PeriodsError> read_fx_rates(store::WorkspaceDb& db, const base::Period& period,
                                                std::string_view label, const periods::FxRates& start,
                                                RunInputs& inputs) {
  // A correction begins with the rates of the earlier run, and the rows below can only add
  // currencies that those lack. Without a scope `start` is empty and the rows supply the rates.
  inputs.engine.fx_rates = start;
  return for_each_row(db, "fx_rate", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    const json* rate = group_of(row, "rate");
    if (rate == nullptr) return std::unexpected(periods::unreadable_fx_rate(id));
    if (!rate_applies(*rate, period, label)) return {};
    // A missing "currency" or "rate" is handed on as a JSON null, so that the reader of that value
    // decides the outcome. These reads come after the test above, so a row for another period
    // cannot fail the load here.
    auto code = periods::read_fx_rate_currency(id, rate->contains("currency") ? rate->at("currency") : json());
    if (!code) return std::unexpected(std::move(code.error()));
    auto value = periods::read_fx_rate_value(id, rate->contains("rate") ? rate->at("rate") : json());
    if (!value) return std::unexpected(std::move(value.error()));
    // Such a rate is passed over without an error; the currency then has no rate unless `start` or
    // another row gives one.
    if (value->is_zero() || value->is_negative()) return {};
    const std::string currency(code->text());
    // Compared with `start`, not with the map being filled: among several rows for one currency
    // that `start` lacks, the last one read stays.
    if (start.contains(currency)) return {};
    inputs.engine.fx_rates.insert_or_assign(currency, *value);
    return {};
  });
}

// Below this many lines a part of a piece is not worth a thread of its own.
constexpr std::size_t kLinesPerThread = 4096;

// The report lines of the period, each report's read a piece at a time and matched, made run
// lines and brought together (`RunLineFolder`) piece by piece (the parts of a large piece matched
// on several threads, brought together in line order, so that the run lines are those of one
// thread), so that neither a report's lines
// nor its matches are ever held whole; with left-out lines (a correction's scope), an unmatched
// line of the period that the recomputed run left out stays left out. Every piece of every
// report, supplementary ones too, is shown to `observer` when there is one.
std::expected<void, PeriodsError> read_lines(store::WorkspaceDb& db, const base::Period& period,
                                             std::vector<LoadedReport>& reports, const LineKeySet& left_out,
                                             const LinePieceObserver* observer, RunInputs& inputs) {
  auto tracks = lines::load_track_index(db);
  if (!tracks) return std::unexpected(PeriodsError::from_store(std::move(tracks.error())));
  // The folder is built over the deals and rates, so both have to be complete by now. What it
  // makes of the added lines goes to the engine's lines.
  RunLineFolder folder(inputs.engine.deals, inputs.engine.fx_rates, inputs.engine.lines);
  const std::size_t threads = computation_threads();
  for (std::size_t r = 0; r < reports.size(); ++r) {
    LoadedReport& report = reports[r];
    // Called before the supplementary test, so the folder is told of each report in list order,
    // those without run lines included.
    folder.next_report();
    // A supplementary report yields no run lines, so without an observer there is no reason to
    // read its pieces. Its name is still recorded and its lines are still released.
    if (report.supplementary && observer == nullptr) {
      inputs.report_names.insert_or_assign(report.id, report.name);
      report.lines = lines::SharedLines();
      continue;
    }
    // The run lines of one part of a piece: its lines matched and made run lines. Pure, so the
    // parts of a piece are made at once on several threads and brought together in order.
    const auto run_lines_of = [&](std::span<const reports::Line> part) {
      const lines::MatchedLines matched = lines::match_report_lines(report.id, report.distributor, part, *tracks);
      std::vector<royalty::RunLine> run_lines = lines::run_lines_of_report(report.id, false, matched);
      if (!left_out.empty()) {
        for (royalty::RunLine& line : run_lines) {
          // Unmatched means a match of the single kind that has no track. A line that was left out
          // earlier but finds a track now keeps its match and enters the correction.
          const bool unmatched = line.match.kind == royalty::RunMatch::Kind::single && !line.track;
          if (unmatched && period.contains(line.sale_month) && left_out.contains(LineKey{line.report, line.row_no})) {
            line.match = royalty::RunMatch::left_out();
          }
        }
      }
      return run_lines;
    };
    auto read = for_each_line_piece(report, [&](std::span<const reports::Line> piece) {
      if (report.supplementary) {
        if (observer != nullptr) (*observer)(r, piece);
        return true;
      }
      // A piece is split from 8192 lines on. With 8 threads, 20000 lines give 20000 / 4096 = 4
      // parts of 5000 lines; 8191 lines stay in one part and start no helper.
      const std::size_t parts = piece.size() >= kLinesPerThread * 2
                                    ? std::min(threads, piece.size() / kLinesPerThread)
                                    : std::size_t{1};
      std::vector<std::vector<royalty::RunLine>> made(parts);
      std::vector<std::thread> helpers;
      std::vector<std::exception_ptr> failed(parts);
      // Rounded up so that the parts cover the whole piece: 8195 lines in 2 parts give a step of
      // 4098, and the second part takes the remaining 4097. Rounded down, the last line would
      // belong to no part.
      const std::size_t step = (piece.size() + parts - 1) / parts;
      for (std::size_t k = 1; k < parts; ++k) {
        // `k` is captured by value because the loop changes it while helpers run. The rest is
        // captured by reference, which holds because the helpers are joined before this block
        // ends. `made` and `failed` have their full size already and each thread writes only its
        // own element, so no lock is needed.
        helpers.emplace_back([&, k] {
          try {
            made[k] = run_lines_of(piece.subspan(k * step, std::min(step, piece.size() - k * step)));
          } catch (...) {
            // An exception that left a thread's function would end the program, so it is kept in
            // the part's slot and thrown again after the joins.
            failed[k] = std::current_exception();
          }
        });
      }
      // The piece is shown to the observer (on this thread, in order) while the others match.
      try {
        if (observer != nullptr) (*observer)(r, piece);
        made[0] = run_lines_of(piece.first(std::min(step, piece.size())));
      } catch (...) {
        // Caught here too, so that control reaches the joins: destroying a thread that is still
        // joinable ends the program.
        failed[0] = std::current_exception();
      }
      for (std::thread& helper : helpers) helper.join();
      // Looked at after the joins and before any line of this piece is folded. When several parts
      // failed, the one with the lowest number is reported.
      for (const std::exception_ptr& failure : failed) {
        if (failure) std::rethrow_exception(failure);
      }
      // Parts are added by their place in the piece, not by which thread finished first; this is
      // what keeps the result independent of the thread count.
      for (std::vector<royalty::RunLine>& part : made) {
        for (royalty::RunLine& line : part) folder.add(std::move(line));
        // Swapping with an empty vector releases the part's memory at once, where clear() would
        // keep its capacity until the piece is done.
        std::vector<royalty::RunLine>().swap(part);
      }
      return true;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    inputs.report_names.insert_or_assign(report.id, report.name);
    report.lines = lines::SharedLines();  // released as soon as its run lines are made
  }
  // Nothing is added to these lists after this point, so their spare capacity is offered back
  // before the rest of the inputs is loaded.
  inputs.engine.lines.shrink_to_fit();
  for (royalty::RunLine& line : inputs.engine.lines) line.rows.shrink_to_fit();
  // What the threads' arenas freed is given back: this thread could not use it for what follows
  // (a preview's answer, say), and it would count in the program's peak.
  if (threads > 1) malloc_trim(0);
  return {};
}

// Per account, the current statement whose closing is the latest strictly before `from` (of
// equal months, the first in statement id order).
std::map<std::string, const periods::IssuedStatement*> latest_closings(const periods::IssuedStatements& issued,
                                                                       base::YearMonthParts from) {
  // The pointers lead into `issued`, which has to outlive the map.
  std::map<std::string, const periods::IssuedStatement*> latest;
  for (const auto& [id, statement] : issued.statements) {
    // The closing is tested for presence before it is read, so each statement kept in the map has
    // one and the lines below may dereference it.
    if (periods::is_replaced(issued, id) || !statement.closing || !(statement.closing->through < from)) continue;
    const auto [kept, inserted] = latest.try_emplace(statement.closing->account, &statement);
    if (!inserted && kept->second->closing->through < statement.closing->through) kept->second = &statement;
  }
  return latest;
}

// Per pot, the latest stored closing that ends strictly before `from`, looked for in each run of
// the history. With `from` at July and closings through the December before, June and the next
// December, June is kept. Of equal months the first one met stays.
std::expected<std::map<std::string, terms::PotClosing>, PeriodsError> kept_pot_closings(
    const periods::StatementHistory& history, base::YearMonthParts from) {
  std::map<std::string, terms::PotClosing> kept;
  for (const auto& [run, stored] : history.runs) {
    auto closings = load_pot_closings(history, run);
    if (!closings) return std::unexpected(std::move(closings.error()));
    for (terms::PotClosing& closing : *closings) {
      if (!(closing.through < from)) continue;
      const auto found = kept.find(closing.pot);
      if (found == kept.end()) {
        kept.emplace(closing.pot, std::move(closing));
      } else if (found->second.through < closing.through) {
        found->second = std::move(closing);
      }
    }
  }
  return kept;
}

// Zero means that no number was set, so the environment or the cores decide.
std::atomic<std::size_t> threads_set{0};

}  // namespace

// A number set in the program goes before the environment variable, and that before the cores.
std::size_t computation_threads() {
  if (const std::size_t set = threads_set.load(); set > 0) return set;
  if (const char* given = std::getenv("TALLYHAND_COMPUTATION_THREADS"); given != nullptr) {
    // strtol gives 0 for text that does not begin with a number. That is outside 1 to 64, so such
    // a value, like 65, is ignored and the cores decide.
    const long count = std::strtol(given, nullptr, 10);
    if (count >= 1 && count <= 64) return static_cast<std::size_t>(count);
  }
  // The cores this process may run on (a program pinned to two cores uses two).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  // The lower bound matters because hardware_concurrency may return 0 when the count is unknown,
  // and a count of 0 would leave a large piece with no parts.
  return std::clamp<std::size_t>(cores > 0 ? static_cast<std::size_t>(cores) : std::thread::hardware_concurrency(),
                                 1, kMostComputationThreads);
}

// Zero brings back the choice by environment or cores. The limit of 64 is the one the environment
// variable has.
void set_computation_threads(std::size_t threads) { threads_set.store(std::min<std::size_t>(threads, 64)); }

// `reports` is taken by value because their lines are released as they are used up. With a scope,
// the pins, starting rates, left-out lines and carried adjustments follow the run being corrected;
// without one, this is a new run. Callers have to look at the engine's problems as well as at the
// error, since a load that succeeds can carry some.
std::expected<RunInputs, PeriodsError> load_run_inputs(store::WorkspaceDb& db, const base::Period& period,
                                                       std::vector<LoadedReport> reports,
                                                       const std::optional<CorrectionScope>& scope,
                                                       const LinePieceObserver* observer) {
  RunInputs inputs;
  std::vector<RoyaltyProblem>& problems = inputs.engine.problems;

  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  inputs.issued = std::move(*issued);
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  inputs.history = std::move(*history);
  auto label = label_currency(db);
  if (!label) return std::unexpected(std::move(label.error()));

  auto versions = read_deal_versions(db, *label);
  if (!versions) return std::unexpected(std::move(versions.error()));
  // Pins go in before the checks below, so those judge the versions that the run will use. A
  // superseded version in another currency raises no problem.
  if (scope) apply_pins(*versions, scope->pins);
  for (auto& [deal, version] : versions->chosen) {
    if (version.other_currency) problems.push_back(royalty::MoneyInOtherCurrency{"deal_version " + version.row_id});
    const auto* royalty_terms = std::get_if<terms::RoyaltyTerms>(&version.deal.model);
    if (royalty_terms != nullptr && rates_tie(*royalty_terms)) problems.push_back(royalty::RatesTie{deal});
  }
  inputs.engine.deals.reserve(versions->chosen.size());
  // The deals are moved out here, so the checks that read them have to come first. `chosen` is
  // ordered by deal id, and the engine's deals take that order.
  for (auto& [deal, version] : versions->chosen) inputs.engine.deals.push_back(std::move(version.deal));

  std::vector<std::pair<std::string, const terms::LedgerEntry*>> foreign;
  std::vector<std::string> ledger_ids;
  if (auto read = read_ledger(db, *label, inputs, foreign, ledger_ids); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto read = read_income(db, inputs); !read) return std::unexpected(std::move(read.error()));
  const periods::FxRates start = scope ? periods::previous_fx_rates(inputs.history, scope->run) : periods::FxRates();
  if (auto read = read_fx_rates(db, period, *label, start, inputs); !read) {
    return std::unexpected(std::move(read.error()));
  }
  const LineKeySet left_out = scope ? left_out_lines(inputs.history, scope->run) : LineKeySet();
  if (auto read = read_lines(db, period, reports, left_out, observer, inputs); !read) {
    return std::unexpected(std::move(read.error()));
  }
  std::vector<LoadedReport>().swap(reports);

  // A live statement without a closing would be passed over by latest_closings, and its account
  // would then chain from an older statement or from none. The load fails instead.
  for (const auto& [id, statement] : inputs.issued.statements) {
    if (!periods::is_replaced(inputs.issued, id) && !statement.closing) {
      return std::unexpected(periods::unreadable_statement(id));
    }
  }
  for (const auto& [account, statement] : latest_closings(inputs.issued, period.from)) {
    inputs.engine.closings.push_back(*statement->closing);
    // Remembers which statement each account continues from; the ledger check below uses it to
    // find the closing month.
    inputs.chained_from.emplace(account, statement->id);
    if (periods::currency_differs(*label, statement->group)) {
      problems.push_back(royalty::MoneyInOtherCurrency{"statement " + statement->id});
    }
  }
  auto pot_closings = kept_pot_closings(inputs.history, period.from);
  if (!pot_closings) return std::unexpected(std::move(pot_closings.error()));
  for (auto& [pot, closing] : *pot_closings) inputs.engine.pot_closings.push_back(std::move(closing));

  // An entry in another currency matters only if this run would count it: booked no later than the
  // period's end and after the latest closing of its account or pot. For July to December with a
  // closing through June, an entry booked in June or in the next January is passed over and one
  // booked in July is reported. Without an earlier closing, each one booked up to the period's end
  // is reported.
  for (const auto& [id, entry] : foreign) {
    if (period.to < entry->booked) continue;
    const bool pot = entry->target.kind == terms::LedgerTarget::Kind::pot;
    std::optional<base::YearMonthParts> closed;
    if (pot) {
      if (const auto found = pot_closings->find(entry->target.id); found != pot_closings->end()) {
        closed = found->second.through;
      }
    } else if (const auto found = inputs.chained_from.find(entry->target.id); found != inputs.chained_from.end()) {
      // The ids in `chained_from` come from statements of `inputs.issued` that have a closing, so
      // both the lookup and the dereference hold.
      closed = inputs.issued.statements.at(found->second).closing->through;
    }
    if (closed && entry->booked <= *closed) continue;
    problems.push_back(royalty::MoneyInOtherCurrency{"ledger_entry " + id});
  }

  auto statement_history = load_statement_history(db);
  if (!statement_history) return std::unexpected(std::move(statement_history.error()));
  // This check and the two after it are not given the period: they look at the issued record as a
  // whole, and each adds its problem once however many cases it finds.
  if (!periods::overlapping_ranges(statement_history->runs).empty()) problems.push_back(royalty::IssuedPeriodsOverlap{});
  if (!periods::find_correction_races(inputs.issued).empty()) problems.push_back(royalty::CorrectionRace{});
  if (!periods::find_correction_conflicts(inputs.issued).empty()) problems.push_back(royalty::CorrectionConflict{});
  // unique removes only neighbours that are equal, so the sort has to come first. It also makes
  // the order of the problems independent of the order of the checks.
  std::ranges::sort(problems);
  problems.erase(std::ranges::unique(problems).begin(), problems.end());

  const periods::AdjustmentSelection carried =
      scope ? periods::pot_adjustments_for_account(inputs.history, scope->run, inputs.issued)
            : periods::pot_adjustments_for_run(inputs.history, inputs.issued);
  // The ids and the engine's adjustments are made from the same selection, so the ids recorded are
  // those of the adjustments the run applies.
  inputs.pot_adjustment_ids = periods::pot_adjustment_ids(carried);
  inputs.engine.adjustments = periods::to_run_adjustments(carried);

  // Just a reissue needs what the run's accounts were told before. The amount is asked for by run
  // and account, so two live statements of one account lead to a single entry.
  if (scope && scope->reissue) {
    for (const periods::IssuedStatement* statement : live_statements_of_run(inputs.issued, scope->run)) {
      inputs.engine.amounts_stated.insert_or_assign(statement->account,
                                                    periods::run_account_due(inputs.issued, scope->run, statement->account));
    }
  }

  return inputs;
}

}  // namespace tallyhand::statement_run
