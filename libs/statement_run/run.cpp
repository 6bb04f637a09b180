#include "statement_run/run.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "periods/authored.hpp"
#include "periods/run_checks.hpp"
#include "royalty/snapshot.hpp"
#include "statement/presentation.hpp"
#include "statement/row_values.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/run_inputs.hpp"
#include "statement_run/statement_history.hpp"
#include "statement_run/stored_statements.hpp"
#include "terms/closings.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using periods::SettingsRefusal;

std::unexpected<PeriodsError> refused(SettingsRefusal refusal) {
  return std::unexpected(PeriodsError::settings_refused(refusal));
}

// The refusal of a period that may not be issued now, saying which one may.
std::unexpected<PeriodsError> not_the_current(const base::Period& asked, const std::optional<base::Period>& current) {
  const std::string asked_text = fmt::format("{} to {}", asked.from.to_text(), asked.to.to_text());
  std::string detail =
      current ? fmt::format("the current period is {} to {}, not {}", current->from.to_text(), current->to.to_text(),
                            asked_text)
              : fmt::format("there is no current period until a report is imported, so not {}", asked_text);
  return std::unexpected(PeriodsError::settings_refused(SettingsRefusal::not_the_current_period, std::move(detail)));
}

// A stored blob: it is recorded, pinned, once the action that names it is committed.
struct StoredBlob {
  std::string id;
  std::uint64_t size = 0;
};

// The blob files an issue wrote (those that were not there before), from any thread. Unless the
// issue committed the rows that name them, they are removed again when the value goes, so that
// a failed issue (a refused statement, a failed typesetting or commit, an issue past the memory
// it may use) leaves no blob behind; a file that local_blob records by then is left as it is.
class IssueBlobFiles {
 public:
  IssueBlobFiles(store::WorkspaceDb& db, const store::BlobStore& blobs) : db_(db), blobs_(blobs) {}
  IssueBlobFiles(const IssueBlobFiles&) = delete;
  IssueBlobFiles& operator=(const IssueBlobFiles&) = delete;
  ~IssueBlobFiles() {
    if (kept_) return;
    // A failure here leaves a file that nothing names: harmless, and nothing more can be done.
    for (const std::string& id : written_) (void)store::remove_unrecorded_blob(db_, blobs_, id);
  }

  std::expected<std::string, store::StoreError> put(std::span<const std::uint8_t> bytes) {
    bool written = false;
    auto id = store::put_blob(blobs_, bytes, written);
    if (id && written) {
      std::lock_guard lock(mutex_);
      written_.push_back(*id);
    }
    return id;
  }
  // The rows naming the blobs are committed: they stay.
  void keep() { kept_ = true; }

 private:
  store::WorkspaceDb& db_;
  const store::BlobStore& blobs_;
  std::mutex mutex_;
  std::vector<std::string> written_;
  bool kept_ = false;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

json statement_group(const IssueRequest& request, std::string_view run, const royalty::StatementFigures& account,
                     std::string_view number, std::string_view fingerprint, const StoredBlob& snapshot,
                     const StoredBlob& pdf, const std::map<std::string, terms::Closing>& closings,
                     const RunInputs& inputs) {
  json group{{"run", run},
             {"account", account.account},
             {"number", number},
             {"period", request.period.to_json()},
             {"currency", request.currency},
             {"snapshot_blob", snapshot.id},
             {"snapshot_hash", fingerprint},
             {"pdf_blob", pdf.id},
             {"due", account.due.to_string()},
             {"unrecouped_close", account.unrecouped_close.to_string()},
             {"language", request.language == statement::Language::english ? "en" : "fr"}};
  const auto closing = closings.find(account.account);
  group["closing"] = closing == closings.end() ? json(nullptr) : terms::closing_to_json(closing->second);
  const auto chained = inputs.chained_from.find(account.account);
  group["chained_from"] = chained == inputs.chained_from.end() ? json(nullptr) : json(chained->second);
  if (!account.adjustments.empty()) {
    json ids = json::array();
    for (const royalty::AppliedAdjustment& adjustment : account.adjustments) ids.push_back(adjustment.id);
    group["adjustments"] = std::move(ids);
  }
  return group;
}

json run_group(const IssueRequest& request, const royalty::RoyaltyOutcome& outcome, const RunInputs& inputs,
               const std::vector<std::string>& statement_ids) {
  const std::map<std::string, base::Decimal> rates(inputs.engine.fx_rates.begin(), inputs.engine.fx_rates.end());
  return json{{"period", request.period.to_json()},
              {"engine_version", royalty::kEngineVersion},
              {"snapshot_hash", royalty::outcome_fingerprint(outcome)},
              {"statements", statement::texts_to_json(statement_ids)},
              {"pot_closings", terms::pot_closings_to_json(royalty::outcome_pot_closings(outcome))},
              {"issued_on", json::array({request.issued_on.year, request.issued_on.month, request.issued_on.day})},
              {"left_out", statement::left_out_to_json(outcome.left_out)},
              {"reports", statement::id_set_to_json(report_ids_in_period(inputs.engine.lines, request.period))},
              {"income", statement::id_set_to_json(income_ids_in_period(inputs.engine.income_entries, request.period))},
              {"fx", statement::text_map_to_json(statement::fx_rates_used(rates))},
              {"pot_adjustments", statement::texts_to_json(inputs.pot_adjustment_ids)}};
}

store::RowChange freeze_of(const store::RowChange& put) {
  return store::RowChange::freeze(put.table, put.row_id, store::content_hash(put.groups));
}

// Steps 1 and 3 of a run: the run row is not frozen and no issued run overlaps the period.
// Answers the statement history read for them.
std::expected<StatementHistory, PeriodsError> check_not_issued(const Issuer& issuer, const IssueRequest& request,
                                                               std::string_view run) {
  auto row = store::read_row(issuer.db, "statement_run", run);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (*row && (*row)->frozen) return std::unexpected(PeriodsError::period_issued());
  auto history = load_statement_history(issuer.db);
  if (!history) return std::unexpected(std::move(history.error()));
  const base::Period& asked = request.period;
  for (const IssuedRun& issued : history->runs) {
    if (!(asked.to < issued.period.from) && !(issued.period.to < asked.from)) {
      return refused(SettingsRefusal::period_overlaps_issued);
    }
  }
  return std::move(*history);
}

// Step 6: the label currency is still the run's.
std::expected<void, PeriodsError> check_currency(const Issuer& issuer, const IssueRequest& request) {
  auto label = label_currency(issuer.db);
  if (!label) return std::unexpected(std::move(label.error()));
  if (*label != request.currency) return refused(SettingsRefusal::currency_changed);
  return {};
}

// Steps 1 to 6 of a run: the checks that the period may be issued now. Answers the loaded
// reports for the run inputs.
std::expected<std::vector<LoadedReport>, PeriodsError> check_period(const Issuer& issuer, const IssueRequest& request,
                                                                    std::string_view run) {
  auto history = check_not_issued(issuer, request, run);
  if (!history) return std::unexpected(std::move(history.error()));
  auto reports = load_period_reports(issuer.db, issuer.blobs, request.period, KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  const auto current = current_period(*history, report_month_ranges(*reports));
  if (!current || *current != request.period) return not_the_current(request.period, current);
  if (auto currency = check_currency(issuer, request); !currency) return std::unexpected(std::move(currency.error()));
  return std::move(*reports);
}

// Steps 1, 3 and 6 again, inside the transaction of a commit: between the first checks and the
// commits the statements were laid out, and another writer may have issued the period (or one
// overlapping it) or changed the label currency since. Of two runs of one period at once, the
// second thus answers already issued rather than a refused write on the first one's frozen rows.
std::expected<void, PeriodsError> check_still_open(const Issuer& issuer, const IssueRequest& request,
                                                   std::string_view run) {
  if (auto history = check_not_issued(issuer, request, run); !history) {
    return std::unexpected(std::move(history.error()));
  }
  return check_currency(issuer, request);
}

// What a run retires: the statement rows of the run left unfrozen by an earlier run of the
// period that stopped between its two actions, and the blobs they name.
struct Retired {
  std::vector<store::RowChange> deletes;
  std::vector<std::string> blobs;
};

// The live, unfrozen statement rows of `run` that are not among `written`. A retry after a
// contract was amended computes other statements, under other ids; without this the earlier
// attempt's rows would stay in the table (and in every export) with their blobs pinned.
std::expected<Retired, PeriodsError> leftover_statements(store::WorkspaceDb& db, std::string_view run,
                                                         std::span<const std::string> written) {
  auto ids = store::list_row_ids(db, "statement");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  Retired retired;
  for (const std::string& id : *ids) {
    if (std::ranges::find(written, id) != written.end()) continue;
    auto row = store::read_row(db, "statement", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row || (*row)->frozen || (*row)->deleted) continue;
    const auto group = (*row)->groups.find("statement");
    if (group == (*row)->groups.end() || !group->second.is_object()) continue;
    const auto of_run = group->second.find("run");
    if (of_run == group->second.end() || !of_run->is_string() || of_run->get_ref<const std::string&>() != run) continue;
    for (const char* key : {"pdf_blob", "snapshot_blob"}) {
      const auto blob = group->second.find(key);
      if (blob != group->second.end() && blob->is_string()) retired.blobs.push_back(blob->get<std::string>());
    }
    retired.deletes.push_back(store::RowChange::remove("statement", id));
  }
  return retired;
}

// Commits one action of the run after `check_still_open`, in one transaction.
std::expected<void, PeriodsError> commit_checked(const Issuer& issuer, const IssueRequest& request,
                                                 std::string_view run, std::string_view action,
                                                 std::span<const store::RowChange> changes) {
  auto transaction = periods::begin_guarded_write(issuer.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto open = check_still_open(issuer, request, run); !open) return open;
  const store::Action actions[] = {{action, changes}};
  return periods::commit_authored_in(std::move(*transaction), {issuer.identity, issuer.author, request.now}, actions);
}

// The issue action: the puts, and the deletes of the leftovers found under the same write lock.
// Answers the blobs of the retired rows.
std::expected<std::vector<std::string>, PeriodsError> commit_issue(const Issuer& issuer, const IssueRequest& request,
                                                                   std::string_view run,
                                                                   std::vector<store::RowChange> puts,
                                                                   std::span<const std::string> ids) {
  auto transaction = periods::begin_guarded_write(issuer.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto open = check_still_open(issuer, request, run); !open) return std::unexpected(std::move(open.error()));
  auto retired = leftover_statements(issuer.db, run, ids);
  if (!retired) return std::unexpected(std::move(retired.error()));
  for (store::RowChange& remove : retired->deletes) puts.push_back(std::move(remove));
  const store::Action actions[] = {{"statements.issue", puts}};
  auto committed =
      periods::commit_authored_in(std::move(*transaction), {issuer.identity, issuer.author, request.now}, actions);
  if (!committed) return std::unexpected(std::move(committed.error()));
  return std::move(retired->blobs);
}

// A statement typeset, with its snapshot and PDF put into the blob store (not yet registered:
// that is the workspace's, done in order by the issuing thread).
// Past this many bytes of snapshots being typeset, the next statement waits for the first one.
constexpr std::size_t kSnapshotBytesInFlight = std::size_t{32} << 20;

// A statement typeset and put: its blobs' ids and sizes and its snapshot's fingerprint. The
// PDF and the snapshot themselves are let go once stored: a large period's snapshots list a
// range of rows a line, and several are typeset at once.
struct TypesetStatement {
  std::string fingerprint;
  std::string snapshot_blob;
  std::uint64_t snapshot_size = 0;
  std::string pdf_blob;
  std::uint64_t pdf_size = 0;
};

// Statements typeset by several typesetters at once while the next ones are prepared. Each
// worker thread owns one typesetter of the pool, and puts the statement's two blobs into the
// store (the store takes files from several threads; each put syncs its file, which would
// otherwise hold the issuing thread). Results are taken in submission order, so the rows,
// registrations and failures come in the order of one statement after the other.
//
// The typesetters are processes of their own, which no measure of this program's memory counts:
// as many work at once as the statements in flight need and the memory allows. A statement is
// taken by a typesetter already started before a new one is started (each starts on its first
// statement, so a small run starts few), and a statement is taken while another is being typeset
// only when the program's own resident size, the started typesetters' (as the system counts
// them, a new one at somewhat more than one holds with an ordinary statement) and what the
// statements being typeset add to them (some twelve times their request) stay within the issue's memory
// (`statement::typesetting_memory_bytes`); one statement is always typeset, whatever its size.
class ParallelTypesetting {
 public:
  using Result = std::expected<TypesetStatement, PeriodsError>;

  ParallelTypesetting(statement::TypesetterPool& pool, std::size_t workers, IssueBlobFiles& blobs,
                      std::size_t memory = statement::typesetting_memory_bytes())
      : blobs_(blobs), memory_(memory) {
    workers = std::clamp<std::size_t>(workers, 1, pool.size());
    started_.assign(workers, false);
    busy_.assign(workers, false);
    for (std::size_t i = 0; i < workers; ++i) typesetters_.push_back(&pool.at(i));
    // A thread that cannot be started fails the issue (std::system_error) once those started
    // have ended: a thread left running would end the program.
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        threads_.emplace_back([this, i, &typesetter = pool.at(i)] { work(i, typesetter); });
      }
    } catch (...) {
      stop();
      throw;
    }
  }
  ~ParallelTypesetting() {
    stop();
    // A typesetter that grew for a large statement gives its memory back now, not at the next run.
    for (statement::Typesetter* typesetter : typesetters_) typesetter->release_if_grown();
  }
  ParallelTypesetting(const ParallelTypesetting&) = delete;
  ParallelTypesetting& operator=(const ParallelTypesetting&) = delete;

  std::size_t workers() const { return threads_.size(); }

  // How many typesetters took a statement, and the most that typeset at once. For tests.
  std::size_t started() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(started_, true));
  }
  std::size_t most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

  void submit(statement::PreparedStatement&& prepared) {
    {
      std::lock_guard lock(mutex_);
      const std::size_t cost = kRequestCopies * (prepared.doc.size() + prepared.snapshot.size());
      jobs_.push_back({results_.size(), cost, std::move(prepared)});
      results_.emplace_back();
    }
    wake_.notify_all();
  }

  // The result of the `index`-th statement submitted, once it is typeset. An allocation that
  // failed on the worker's thread (or any other exception there) fails here, on the issuing
  // thread, as it would have there.
  Result take(std::size_t index) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return results_.at(index).has_value(); });
    Slot slot = std::move(*results_[index]);
    results_[index].reset();
    if (slot.failed) std::rethrow_exception(slot.failed);
    return std::move(*slot.result);
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // What a typesetter not yet started is counted at (one holds 60 to 90 MB with an ordinary
  // statement), and how many times its request a statement adds to its typesetter (the frame, its
  // text, the parsed inputs, the engine's copies, the attachment and the PDF: measured at 12 times
  // for a statement of 8 MB, with a margin).
  static constexpr std::size_t kTypesetterBytes = std::size_t{128} << 20;
  static constexpr std::size_t kRequestCopies = 16;

  struct Job {
    std::size_t index = 0;
    std::size_t cost = 0;
    statement::PreparedStatement prepared;
  };
  // A worker's answer: its result, or the exception that stopped it (an allocation that failed).
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failed;
  };

  // Whether worker `i` may take the next statement now (under the lock).
  bool may_take(std::size_t i) const {
    if (jobs_.empty()) return false;
    const bool fresh = !started_[i];
    // A typesetter already started and idle takes it first.
    if (fresh) {
      for (std::size_t k = 0; k < started_.size(); ++k) {
        if (started_[k] && !busy_[k]) return false;
      }
    }
    if (in_flight_ == 0) return true;
    std::size_t held = resident_bytes() + (fresh ? kTypesetterBytes : 0) + in_flight_cost_ + jobs_.front().cost;
    for (std::size_t k = 0; k < started_.size(); ++k) {
      if (started_[k]) held += typesetters_[k]->resident_bytes();
    }
    return held <= memory_;
  }

  // The program's own resident size now.
  static std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }

  void work(std::size_t me, statement::Typesetter& typesetter) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || may_take(me); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        started_[me] = true;
        busy_[me] = true;
        ++in_flight_;
        in_flight_cost_ += job.cost;
        most_at_once_ = std::max(most_at_once_, in_flight_);
      }
      Slot slot;
      try {
        slot.result.emplace(typeset_and_put(std::move(job.prepared), typesetter));
      } catch (...) {
        slot.failed = std::current_exception();
      }
      // The statement's copies (its snapshot, its PDF, their stored forms) were freed in this
      // thread's own arena, which keeps freed memory: a large period's snapshots would stay in
      // every worker's arena at once.
      malloc_trim(0);
      {
        std::lock_guard lock(mutex_);
        results_[job.index].emplace(std::move(slot));
        busy_[me] = false;
        --in_flight_;
        in_flight_cost_ -= job.cost;
      }
      done_.notify_all();
      wake_.notify_all();
    }
  }

  Result typeset_and_put(statement::PreparedStatement&& prepared, statement::Typesetter& typesetter) {
    auto rendered = statement::typeset_prepared_statement(std::move(prepared), typesetter);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    auto snapshot = blobs_.put(bytes_of(rendered->snapshot));
    if (!snapshot) return std::unexpected(PeriodsError::from_store(std::move(snapshot.error())));
    auto pdf = blobs_.put(rendered->pdf);
    if (!pdf) return std::unexpected(PeriodsError::from_store(std::move(pdf.error())));
    return TypesetStatement{std::move(rendered->fingerprint), std::move(*snapshot), rendered->snapshot.size(),
                            std::move(*pdf), rendered->pdf.size()};
  }

  IssueBlobFiles& blobs_;
  const std::size_t memory_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  // Grows only by `submit` (under the lock); a slot is set once by a worker.
  std::deque<std::optional<Slot>> results_;
  std::vector<bool> started_;  // by worker: its typesetter took a statement
  std::vector<bool> busy_;     // by worker: it is typesetting one
  std::size_t in_flight_ = 0;
  std::size_t in_flight_cost_ = 0;
  std::size_t most_at_once_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<statement::Typesetter*> typesetters_;
};

statement::TypesetterPool& pool_of(const Issuer& issuer, std::optional<statement::TypesetterPool>& alone) {
  if (issuer.typesetters != nullptr) return *issuer.typesetters;
  if (&issuer.typesetter == &statement::shared_typesetter()) return statement::shared_typesetter_pool();
  return alone.emplace(issuer.typesetter, 1);
}

}  // namespace

std::string run_id(const base::Period& period) { return "run-" + period.from.to_text() + "-" + period.to.to_text(); }

std::vector<const royalty::StatementFigures*> statement_order(std::span<const royalty::StatementFigures> statements) {
  std::vector<const royalty::StatementFigures*> order;
  order.reserve(statements.size());
  for (const royalty::StatementFigures& statement : statements) order.push_back(&statement);
  std::ranges::stable_sort(order, [](const auto* a, const auto* b) { return a->account < b->account; });
  return order;
}

std::string statement_number(base::YearMonthParts last_month, std::span<const royalty::StatementFigures* const> order,
                             std::string_view account) {
  const auto found = std::ranges::find_if(order, [&](const auto* statement) { return statement->account == account; });
  const std::size_t position = found == order.end() ? 1 : static_cast<std::size_t>(found - order.begin()) + 1;
  return fmt::format("{}-{:03}", last_month.to_text(), position);
}

std::string statement_row_id(std::string_view account, std::string_view run, std::string_view snapshot_hash) {
  const std::string text = fmt::format("statement/v1\n{}\n{}\n{}", account, run, snapshot_hash);
  return base::hex_encode(base::blake3_hash(text)).substr(0, 32);
}

std::optional<std::string> account_name_of_row(const store::RowView& row) {
  const auto identity = row.groups.find("identity");
  if (identity == row.groups.end() || !identity->second.is_object()) return std::nullopt;
  const auto name = identity->second.find("name");
  if (name == identity->second.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::string safe_file_name(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    // A NUL would cut the name short where the file is written.
    if (c == '\0' || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
  }
  return safe;
}

std::expected<EngineResult, PeriodsError> preview_statements(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                             const base::Period& period, std::string_view currency) {
  auto shared = shared_preview(db, blobs, period, currency);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return **shared;
}

std::expected<SharedPreview, PeriodsError> shared_preview(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          const base::Period& period, std::string_view currency,
                                                          PreviewCache& cache) {
  // A state that cannot be read only costs the cache: the preview reads the rows itself.
  const auto state_now = [&db]() -> std::optional<store::DataState> {
    auto state = db.data_state();
    return state ? *state : std::nullopt;
  };
  std::optional<PreviewKey> key;
  if (auto state = state_now()) {
    key = PreviewKey{*state, blob_store_key(blobs), period, std::string(currency)};
    if (auto kept = cache.find(*key)) return kept;
  }
  auto reports = load_period_reports(db, blobs, period, KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto inputs = load_run_inputs(db, period, std::move(*reports), std::nullopt);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto outcome = std::make_shared<const EngineResult>(run_royalty_engine(*inputs, period, currency));
  // Kept only when no row changed while it was computed: it then follows from exactly that state.
  if (key && state_now() == key->state) cache.keep(std::move(*key), outcome);
  return outcome;
}

std::expected<IssueResult, PeriodsError> run_statements(const Issuer& issuer, const IssueRequest& request) {
  const std::string run = run_id(request.period);
  auto reports = check_period(issuer, request, run);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto inputs = load_run_inputs(issuer.db, request.period, std::move(*reports), std::nullopt);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  EngineResult outcome = run_royalty_engine(*inputs, request.period, request.currency);
  if (!outcome) return IssueResult{{}, std::move(outcome.error())};
  // The rows the run lines stand for are the outcome's provenance now; nothing after reads them.
  for (royalty::RunLine& line : inputs->engine.lines) std::vector<std::uint32_t>().swap(line.rows);

  auto presentation = statement::statement_presentation(issuer.db);
  if (!presentation) return std::unexpected(std::move(presentation.error()));
  std::map<std::string, terms::Closing> closings;
  for (terms::Closing& closing : royalty::outcome_closings(*outcome)) {
    closings.try_emplace(closing.account, std::move(closing));
  }
  const auto order = statement_order(outcome->statements);
  const statement::ReportCurrencies currencies = statement::report_currencies(inputs->engine.lines);
  const statement::DocumentRunInputs document_inputs{inputs->engine.deals, inputs->history.corrections,
                                                     inputs->report_names, &currencies,
                                                     statement::rates_of(inputs->engine.fx_rates)};
  statement::StatementDocOptions options;
  options.period = request.period;
  options.issued_on = request.issued_on;
  options.currency = request.currency;
  options.language = request.language;
  options.example = request.example;

  std::vector<store::RowChange> puts;
  std::vector<StoredBlob> blobs;
  std::vector<std::string> ids;
  // Each statement is prepared here (it reads the workspace) and typeset by the pool while the
  // next ones are prepared; its blobs and row are then taken in the engine's order, exactly as
  // if the statements were made one after the other.
  const std::span<const royalty::StatementFigures> statements = outcome->statements;
  std::vector<std::string> numbers;
  numbers.reserve(statements.size());
  std::optional<statement::TypesetterPool> alone;
  // Outlives the typesetting, whose workers put the files.
  IssueBlobFiles files(issuer.db, issuer.blobs);
  ParallelTypesetting typesetting(pool_of(issuer, alone), statements.size(), files);
  const std::size_t window = 2 * typesetting.workers() + 2;
  // The snapshots in flight, by size: each is copied a few times while it is typeset and stored,
  // so those of a large period's statements (a range of rows a line) are typeset fewer at a time.
  std::deque<std::size_t> in_flight;
  std::size_t flight_bytes = 0;
  std::size_t taken = 0;
  const auto take_next = [&]() -> std::expected<void, PeriodsError> {
    const royalty::StatementFigures& account = statements[taken];
    auto typeset = typesetting.take(taken);
    if (!typeset) return std::unexpected(std::move(typeset.error()));
    StoredBlob snapshot{std::move(typeset->snapshot_blob), typeset->snapshot_size};
    StoredBlob pdf{std::move(typeset->pdf_blob), typeset->pdf_size};
    std::string id = statement_row_id(account.account, run, typeset->fingerprint);
    json group =
        statement_group(request, run, account, numbers[taken], typeset->fingerprint, snapshot, pdf, closings, *inputs);
    puts.push_back(store::RowChange::put("statement", id, {{"statement", std::move(group)}}));
    blobs.push_back(std::move(snapshot));
    blobs.push_back(std::move(pdf));
    ids.push_back(std::move(id));
    ++taken;
    flight_bytes -= in_flight.front();
    in_flight.pop_front();
    return {};
  };
  for (const royalty::StatementFigures& account : statements) {
    numbers.push_back(statement_number(request.period.to, order, account.account));
    auto prepared = statement::prepare_statement_document(issuer.db, *presentation, document_inputs, *outcome, account,
                                                          numbers.back(), options, std::nullopt);
    if (!prepared) {
      // The statements before this one come first, as they would one after the other.
      while (taken + 1 < numbers.size()) {
        if (auto done = take_next(); !done) return std::unexpected(std::move(done.error()));
      }
      return std::unexpected(std::move(prepared.error()));
    }
    in_flight.push_back(prepared->snapshot.size());
    flight_bytes += in_flight.back();
    typesetting.submit(std::move(*prepared));
    while (numbers.size() - taken >= window || (flight_bytes > kSnapshotBytesInFlight && numbers.size() - taken > 1)) {
      if (auto done = take_next(); !done) return std::unexpected(std::move(done.error()));
    }
  }
  while (taken < statements.size()) {
    if (auto done = take_next(); !done) return std::unexpected(std::move(done.error()));
  }
  puts.push_back(store::RowChange::put("statement_run", run, {{"run", run_group(request, *outcome, *inputs, ids)}}));
  std::vector<store::RowChange> freezes;
  freezes.reserve(puts.size());
  for (const store::RowChange& put : puts) freezes.push_back(freeze_of(put));

  auto retired_blobs = commit_issue(issuer, request, run, std::move(puts), ids);
  if (!retired_blobs) return std::unexpected(std::move(retired_blobs.error()));
  files.keep();
  // The rows now name the blobs: from here on they are kept. Those of the retired rows are not,
  // unless another row names them too.
  for (const StoredBlob& blob : blobs) {
    if (auto pinned = store::register_blob(issuer.db, blob.id, blob.size, true); !pinned) {
      return std::unexpected(PeriodsError::from_store(std::move(pinned.error())));
    }
  }
  for (const std::string& blob : *retired_blobs) {
    if (auto unpinned = store::unpin_blob_unless_named(issuer.db, blob); !unpinned) {
      return std::unexpected(PeriodsError::from_store(std::move(unpinned.error())));
    }
  }
  if (auto done = commit_checked(issuer, request, run, "statements.freeze", freezes); !done) {
    return std::unexpected(done.error());
  }
  return IssueResult{std::move(ids), std::nullopt};
}

}  // namespace tallyhand::statement_run
