// The statement run of a large period: 100 accounts (one deal and one track each) and 300,000
// report lines over three reports of 100,000 lines, in a real workspace (encrypted database and
// blob store in a temporary folder).
//   BM_PreviewStatements  the preview (`preview_statements`, as the other screens call it): the
//                         reports in force with their lines blobs, the run inputs, the engine;
//                         first (both caches emptied), repeated (the outcome kept), and with only
//                         the lines cached (the outcome cache emptied)
//   BM_PreviewCommand     the whole "statements.preview" command through `tools::run_tool`,
//                         first and repeated, with the cost of its answer's JSON
//   BM_IssueStatements    the issue of the same period into a fresh copy of the workspace: the
//                         same steps, one PDF per account typeset, blobs stored, the rows
//                         committed and frozen
// Counters: "read_lines_s" (reading the reports and their lines blobs), "inputs_s" (the run
// inputs once the reports are read: matching and gathering), "engine_s" (these three timed apart
// in one preview of the same kind before the measured ones), "typeset_s" (the 100 statements laid
// out, measured apart from the issue with the same typesetter) and "peak_mib" (the peak resident
// size of the process during the measured call, reset before it; the typesetting process is not
// counted).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <malloc.h>
#include <unistd.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "crypto/sign.hpp"
#include "lines/lines_cache.hpp"
#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "statement/presentation.hpp"
#include "statement/statement_document.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/preview_cache.hpp"
#include "statement_run/run.hpp"
#include "statement_run/run_inputs.hpp"
#include "royalty/problem.hpp"
#include "royalty/snapshot.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "terms/terms.hpp"
#include "tools/run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tallyhand;

constexpr int kAccounts = 100;
constexpr int kReports = 3;
constexpr int kLinesPerReport = 100'000;
const base::Period kPeriod{{2025, 1}, {2025, 6}};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string isrc_of(int account) { return fmt::format("FRZ0325{:05}", account); }

// A workspace folder with the period's catalogue, contracts and reports.
class Period {
 public:
  // `history`: earlier half-years of three reports of 100,000 lines each, stored besides the
  // period's own (each report's months within its half-year), never issued.
  explicit Period(fs::path folder, int history = 0) : folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    open();
    const store::OpAuthor author{store::OpAuthor::Kind::user, "bench"};
    std::vector<store::RowChange> puts;
    std::vector<store::RowChange> freezes;
    const auto frozen = [&](std::string table, std::string id, std::string group, json value) {
      store::Groups groups;
      groups.emplace(std::move(group), std::move(value));
      freezes.push_back(store::RowChange::freeze(table, id, store::content_hash(groups)));
      puts.push_back(store::RowChange::put(std::move(table), std::move(id), std::move(groups)));
    };
    for (int a = 0; a < kAccounts; ++a) {
      const std::string track = fmt::format("t-{:03}", a);
      puts.push_back(store::RowChange::put("track", track,
                                           {{"identity", json{{"title", "Track " + std::to_string(a)}}},
                                            {"codes", json{{"isrc", isrc_of(a)}, {"upcs", json::array()}}}}));
      puts.push_back(store::RowChange::put("account", fmt::format("acc-{:03}", a),
                                           {{"identity", json{{"name", "Artist " + std::to_string(a)}}}}));
      terms::Deal deal;
      deal.id = fmt::format("deal-{:03}", a);
      deal.version = 1;
      deal.account = fmt::format("acc-{:03}", a);
      deal.scope = terms::TracksScope{{track}};
      terms::RateRule rule;
      rule.rate = *terms::rate_from_decimal(*base::Decimal::parse("0.15"));
      deal.model = terms::RoyaltyTerms{{rule}, {}, {}};
      deal.beneficiaries = {{fmt::format("payee-{:03}", a), *terms::rate_from_decimal(base::Decimal::from_int(1))}};
      frozen("deal_version", deal.id + "-v1", "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
    }
    for (int r = 0; r < kReports * (history + 1); ++r) {
      // Report r lies in the half-year `back` half-years before the period.
      const int back = r / kReports;
      const int first = 2025 * 12 + 0 - 6 * back;  // months since year 0, January of the period
      const base::YearMonthParts from{first / 12, static_cast<std::uint8_t>(first % 12 + 1)};
      const base::YearMonthParts to{(first + 5) / 12, static_cast<std::uint8_t>((first + 5) % 12 + 1)};
      std::vector<reports::Line> lines(kLinesPerReport);
      std::vector<std::string> isrcs;
      for (int a = 0; a < kAccounts; ++a) isrcs.push_back(isrc_of(a));
      reports::TextPool pool;
      for (int i = 0; i < kLinesPerReport; ++i) {
        reports::Line& line = lines[static_cast<std::size_t>(i)];
        line.row_no = static_cast<std::uint32_t>(i + 2);
        const int month = first + i % 6;
        line.sale_month = {month / 12, static_cast<std::uint8_t>(month % 12 + 1)};
        line.isrc = pool.intern(isrcs[static_cast<std::size_t>(i % kAccounts)]);
        line.channel = terms::Channel::streaming;
        line.usage = terms::Usage::subscription;
        line.quantity = base::Decimal::from_int(100 + (i + r) % 17);  // each report's blob its own
        line.net = base::Decimal::from_cents(37 + i % 500);
        line.currency = pool.intern("EUR");
      }
      auto blob = lines::store_lines(*blobs_, lines);
      if (!blob) throw std::runtime_error(blob.error().message());
      const reports::StoredFingerprint fingerprint{"Azur", fmt::format("{:064x}", r + 10), from, to, {"EUR"}, false};
      frozen("report", fmt::format("r-{}", r), "import",
             json{{"lines_blob", *blob}, {"name", fmt::format("Report {}", r)}, {"distributor", "Azur"},
                  {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
    }
    const store::Action actions[] = {{"bench.setup", puts}, {"bench.freeze", freezes}};
    auto committed = store::commit_actions(*db_, identity_, store::Stream::authored, author, 1, actions);
    if (!committed) throw std::runtime_error(store::message(committed.error()));
    close();
  }

  ~Period() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Period(const Period&) = delete;
  Period& operator=(const Period&) = delete;

  // A fresh copy of the folder, for one issue.
  fs::path copy(const fs::path& to) const {
    fs::remove_all(to);
    fs::copy(folder_, to, fs::copy_options::recursive);
    return to;
  }

  const fs::path& folder() const { return folder_; }

 private:
  void open() {
    auto db = store::create_workspace_db(folder_ / "workspace.db", bench::fixed_key(9));
    if (!db) throw std::runtime_error(db.error().message());
    db_.emplace(std::move(*db));
    auto blobs = store::open_blob_store(folder_ / "blobs", crypto::SymmetricKey::copy_of(bench::fixed_key(5)));
    if (!blobs) throw std::runtime_error(blobs.error().message());
    blobs_.emplace(std::move(*blobs));
  }
  void close() {
    blobs_.reset();
    db_.reset();
  }

  fs::path folder_;
  std::optional<store::WorkspaceDb> db_;
  std::optional<store::BlobStore> blobs_;
  store::DeviceIdentity identity_ = bench::fixed_identity(3, 1, 3, 0x83);
};

const Period& period() {
  static const Period made(fs::temp_directory_path() / fmt::format("tallyhand-bench-statement-run-{}", ::getpid()));
  return made;
}

struct Opened {
  store::WorkspaceDb db;
  store::BlobStore blobs;
};

Opened open_folder(const fs::path& folder) {
  auto db = store::open_workspace_db(folder / "workspace.db", bench::fixed_key(9));
  if (!db) throw std::runtime_error(db.error().message());
  auto blobs = store::open_blob_store(folder / "blobs", crypto::SymmetricKey::copy_of(bench::fixed_key(5)));
  if (!blobs) throw std::runtime_error(blobs.error().message());
  return {std::move(*db), std::move(*blobs)};
}

// The steps of a preview, each timed.
struct StepTimes {
  double read_lines = 0;
  double inputs = 0;
  double engine = 0;
};

// A preview with its steps timed apart, as the program's preview makes them (nothing kept).
std::optional<statement_run::EngineResult> timed_preview(Opened& ws, StepTimes& times) {
  auto start = std::chrono::steady_clock::now();
  auto reports = statement_run::load_period_reports(ws.db, ws.blobs, kPeriod);
  times.read_lines = seconds_since(start);
  if (!reports) return std::nullopt;
  start = std::chrono::steady_clock::now();
  auto inputs = statement_run::load_run_inputs(ws.db, kPeriod, std::move(*reports), std::nullopt);
  times.inputs = seconds_since(start);
  if (!inputs) return std::nullopt;
  start = std::chrono::steady_clock::now();
  statement_run::EngineResult result = statement_run::run_royalty_engine(*inputs, kPeriod, "EUR");
  times.engine = seconds_since(start);
  return result;
}

void report(benchmark::State& state, const StepTimes& times, double peak_mib) {
  state.counters["read_lines_s"] = times.read_lines;
  state.counters["inputs_s"] = times.inputs;
  state.counters["engine_s"] = times.engine;
  state.counters["peak_mib"] = peak_mib;
  state.counters["lines"] = kReports * kLinesPerReport;
  state.counters["accounts"] = kAccounts;
}

// Why a preview's result is not the period's 100 statements; empty when it is.
std::string not_every_account(const std::optional<statement_run::EngineResult>& result) {
  if (!result) return "the inputs did not load";
  if (!*result) {
    const royalty::RoyaltyError& error = (*result).error();
    return error.message() + ": " + (error.problems().empty() ? std::string() : royalty::problem_text(error.problems().front()));
  }
  if ((*result)->statements.size() != kAccounts) return std::to_string((*result)->statements.size()) + " statements";
  return {};
}

// How a preview is repeated.
enum class Repeat {
  first = 0,         // both caches emptied before each: the first preview of the period
  repeated = 1,      // nothing emptied: the outcome kept by the first
  lines_cached = 2,  // the outcome cache emptied before each, the lines kept
};

// What a way empties before each preview.
void empty_caches(Repeat way) {
  if (way == Repeat::first) lines::LinesCache::process().clear();
  if (way != Repeat::repeated) statement_run::PreviewCache::process().clear();
}

void BM_PreviewStatements(benchmark::State& state) {
  Opened ws = open_folder(period().folder());
  const auto way = static_cast<Repeat>(state.range(0));
  // The steps apart, in a preview of the same kind (a repeated one has no steps: its outcome is
  // kept, so it shows those of one with the lines cached).
  StepTimes times;
  empty_caches(Repeat::first);
  if (way != Repeat::first) (void)timed_preview(ws, times);
  // A preview lets its lines go; the views' reading of the reports keeps them.
  if (way == Repeat::lines_cached) (void)statement_run::load_reports(ws.db, ws.blobs);
  if (const std::string why = not_every_account(timed_preview(ws, times)); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (way == Repeat::repeated) (void)statement_run::preview_statements(ws.db, ws.blobs, kPeriod, "EUR");
  double peak_mib = 0;
  for (auto _ : state) {
    empty_caches(way);
    malloc_trim(0);
    const long before = bench::status_kib("VmRSS:");
    bench::reset_peak_resident_size();
    std::optional<statement_run::EngineResult> result;
    if (auto previewed = statement_run::preview_statements(ws.db, ws.blobs, kPeriod, "EUR")) result = std::move(*previewed);
    peak_mib = static_cast<double>(bench::status_kib("VmHWM:") - before) / 1024.0;
    if (const std::string why = not_every_account(result); !why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  if (way == Repeat::repeated) {
    // The kept outcome alone, shared rather than copied out.
    constexpr int kCalls = 100;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(statement_run::shared_preview(ws.db, ws.blobs, kPeriod, "EUR"));
    state.counters["shared_s"] = seconds_since(start) / kCalls;
  }
  report(state, times, peak_mib);
}
// Argument: the way it is repeated (Repeat above).
BENCHMARK(BM_PreviewStatements)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// BM_PreviewCommand/W: "statements.preview" of the period through the tools, first (W 0) or
// repeated (W 1). Counters: the answer's size as JSON text and, apart, what its "run" member
// costs: "outcome_json_s" (the outcome written as JSON text), "parse_s" (that text parsed back),
// "value_s" (the outcome made as a JSON value), "value_mib" (the memory that value takes) and
// "copy_s" (that value copied, as a kept one would be).
void BM_PreviewCommand(benchmark::State& state) {
  Opened ws = open_folder(period().folder());
  const auto way = static_cast<Repeat>(state.range(0));
  const store::DeviceIdentity device = bench::fixed_identity(3, 1, 3, 0x83);
  tools::ToolContext context{ws.db, ws.blobs, device, nullptr, 1'770'000'000'000};
  const json input{{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "EUR"}};
  empty_caches(Repeat::first);
  auto warm = tools::run_tool(context, "statements.preview", input, std::nullopt);
  if (!warm || !warm->value("ready", false)) {
    state.SkipWithError(warm ? "the period is blocked" : tools::tool_error_code(warm.error()).data());
    return;
  }
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    empty_caches(way);
    auto answer = tools::run_tool(context, "statements.preview", input, std::nullopt);
    if (!answer || answer->at("run").at("statements").size() != kAccounts) {
      state.SkipWithError("the preview did not answer every account");
      return;
    }
    state.PauseTiming();
    answer_bytes = answer->dump().size();
    state.ResumeTiming();
  }
  auto kept = statement_run::shared_preview(ws.db, ws.blobs, kPeriod, "EUR");
  if (!kept || !**kept) {
    state.SkipWithError("the period does not compute");
    return;
  }
  const royalty::RoyaltyOutcome& outcome = ***kept;
  auto start = std::chrono::steady_clock::now();
  const std::string text = royalty::run_outcome_json(outcome);
  state.counters["outcome_json_s"] = seconds_since(start);
  start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(json::parse(text));
  state.counters["parse_s"] = seconds_since(start);
  malloc_trim(0);
  const long before = bench::status_kib("VmRSS:");
  start = std::chrono::steady_clock::now();
  json made = royalty::run_outcome_value(outcome);
  state.counters["value_s"] = seconds_since(start);
  state.counters["value_mib"] = static_cast<double>(bench::status_kib("VmRSS:") - before) / 1024.0;
  start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(json(made));
  state.counters["copy_s"] = seconds_since(start);
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.counters["accounts"] = kAccounts;
}
BENCHMARK(BM_PreviewCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The period's workspace with `history` earlier half-years of reports, made once per size.
const Period& period_with_history(int history) {
  static std::map<int, std::unique_ptr<Period>> made;
  auto& slot = made[history];
  if (!slot) {
    slot = std::make_unique<Period>(
        fs::temp_directory_path() / fmt::format("tallyhand-bench-statement-history-{}-{}", history, ::getpid()), history);
  }
  return *slot;
}

// How a preview of the period is run over a workspace with earlier half-years of reports.
enum class PreviewWay {
  every_report = 0,  // as before: every report's lines read and parsed, nothing cached
  first = 1,         // the program's preview, both caches empty: only the period's reports read
  repeated = 2,      // the program's preview again: the outcome kept by the first
  lines_cached = 3,  // the program's preview with the outcome cache emptied, the lines cached
};

// The preview as it was made before reports were chosen by their months: every report read.
std::optional<statement_run::EngineResult> every_report_preview(Opened& ws) {
  auto reports = statement_run::load_reports(ws.db, ws.blobs);
  if (!reports) return std::nullopt;
  auto inputs = statement_run::load_run_inputs(ws.db, kPeriod, std::move(*reports), std::nullopt);
  if (!inputs) return std::nullopt;
  return statement_run::run_royalty_engine(*inputs, kPeriod, "EUR");
}

// BM_PreviewHistory/H/W: the preview of the period with H earlier half-years stored (three reports
// of 100,000 lines each), the way W (above). Counters: the seconds of the whole preview per
// iteration, the reports parsed in it ("parsed") and the peak resident size.
void BM_PreviewHistory(benchmark::State& state) {
  const int history = static_cast<int>(state.range(0));
  const auto way = static_cast<PreviewWay>(state.range(1));
  Opened ws = open_folder(period_with_history(history).folder());
  lines::LinesCache& cache = lines::LinesCache::process();
  statement_run::PreviewCache& outcomes = statement_run::PreviewCache::process();
  cache.clear();
  outcomes.clear();
  if (way == PreviewWay::repeated || way == PreviewWay::lines_cached) {
    auto warm = statement_run::preview_statements(ws.db, ws.blobs, kPeriod, "EUR");
    if (!warm) {
      state.SkipWithError(warm.error().message().c_str());
      return;
    }
    // A preview lets its lines go; the views' reading of the reports keeps them.
    if (way == PreviewWay::lines_cached) (void)statement_run::load_reports(ws.db, ws.blobs);
  }
  double peak_mib = 0;
  std::uint64_t parsed = 0;
  for (auto _ : state) {
    if (way == PreviewWay::every_report || way == PreviewWay::first) cache.clear();
    if (way != PreviewWay::repeated) outcomes.clear();
    const std::uint64_t misses = cache.misses();
    malloc_trim(0);
    const long before = bench::status_kib("VmRSS:");
    bench::reset_peak_resident_size();
    std::optional<statement_run::EngineResult> result;
    if (way == PreviewWay::every_report) {
      result = every_report_preview(ws);
    } else {
      auto previewed = statement_run::preview_statements(ws.db, ws.blobs, kPeriod, "EUR");
      if (previewed) result = std::move(*previewed);
    }
    peak_mib = static_cast<double>(bench::status_kib("VmHWM:") - before) / 1024.0;
    parsed = cache.misses() - misses;
    if (!not_every_account(result).empty()) {
      state.SkipWithError("the preview did not compute every account");
      return;
    }
  }
  cache.clear();
  outcomes.clear();
  state.counters["history"] = history;
  state.counters["reports"] = kReports * (history + 1);
  state.counters["parsed"] = static_cast<double>(parsed);
  state.counters["peak_mib"] = peak_mib;
}
BENCHMARK(BM_PreviewHistory)
    ->ArgsProduct({{0, 2, 10, 20}, {0, 1, 2, 3}})
    ->ArgNames({"history", "way"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The seconds it takes to lay out every account's statement of `outcome`, as issuing does.
std::expected<double, std::string> typeset_all(Opened& ws, const royalty::RoyaltyOutcome& outcome) {
  auto reports = statement_run::load_reports(ws.db, ws.blobs);
  if (!reports) return std::unexpected(reports.error().message());
  auto inputs = statement_run::load_run_inputs(ws.db, kPeriod, std::move(*reports), std::nullopt);
  if (!inputs) return std::unexpected(inputs.error().message());
  auto presentation = statement::statement_presentation(ws.db);
  if (!presentation) return std::unexpected(presentation.error().message());
  const statement::DocumentRunInputs document_inputs{inputs->engine.deals, inputs->history.corrections,
                                                     inputs->report_names};
  statement::StatementDocOptions options;
  options.period = kPeriod;
  options.issued_on = {2025, 7, 3};
  options.currency = "EUR";
  const auto order = statement_run::statement_order(outcome.statements);
  const auto start = std::chrono::steady_clock::now();
  for (const royalty::StatementFigures& account : outcome.statements) {
    auto pdf = statement::statement_document(ws.db, *presentation, document_inputs, outcome, account,
                                             statement_run::statement_number(kPeriod.to, order, account.account),
                                             options, std::nullopt);
    if (!pdf) return std::unexpected(pdf.error().message());
  }
  return seconds_since(start);
}

void BM_IssueStatements(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("tallyhand-bench-statement-issue-{}", ::getpid());
  const store::DeviceIdentity signer = bench::fixed_identity(3, 1, 3, 0x83);
  const store::OpAuthor author{store::OpAuthor::Kind::user, "bench"};
  StepTimes times;
  double peak_mib = 0;
  double typeset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    period().copy(folder);
    Opened ws = open_folder(folder);
    // The parts apart, on the same workspace before it is issued.
    auto parts = timed_preview(ws, times);
    if (!parts || !*parts) {
      state.SkipWithError("the period does not compute");
      return;
    }
    auto laid_out = typeset_all(ws, **parts);
    if (!laid_out) {
      state.SkipWithError(laid_out.error().c_str());
      return;
    }
    typeset = *laid_out;
    lines::LinesCache::process().clear();  // the issue reads its lines as a first preview does
    malloc_trim(0);
    const long before = bench::status_kib("VmRSS:");
    bench::reset_peak_resident_size();
    state.ResumeTiming();

    statement_run::IssueRequest request;
    request.currency = "EUR";
    request.period = kPeriod;
    request.issued_on = {2025, 7, 3};
    request.now = 1'750'000'000'000;
    const statement_run::Issuer issuer{ws.db, ws.blobs, signer, author};
    auto issued = statement_run::run_statements(issuer, request);

    state.PauseTiming();
    peak_mib = static_cast<double>(bench::status_kib("VmHWM:") - before) / 1024.0;
    if (!issued || issued->blocked || issued->issued.size() != kAccounts) {
      state.SkipWithError(issued ? "the period did not issue every account" : issued.error().message().c_str());
      return;
    }
    state.ResumeTiming();
  }
  report(state, times, peak_mib);
  state.counters["typeset_s"] = typeset;
  fs::remove_all(folder);
}
BENCHMARK(BM_IssueStatements)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
