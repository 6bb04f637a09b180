// Issuing at a label's scale, in a real workspace (encrypted database and blob store in a
// temporary folder), each iteration on a fresh copy of it:
//   BM_IssueAccounts/N/T     N accounts (one deal and one track each) over 100 report lines
//                            each, typeset by T typesetters at once
//   BM_IssueInterleaved/T    10 accounts over 1,000,000 lines in 10 reports of 100,000, each
//                            account's rows interleaved with the others' (a report sorted by
//                            store or date): every statement lists 100,000 single rows
// Counters: "statements", "lines", "typesetters", "pages" (of all the PDFs), "typesetter_peak_mib"
// (the largest peak resident size among the typesetting processes and their children, read
// once the issue is done) and "program_peak_mib" (the peak resident size of this process during
// the issue, reset before it).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <malloc.h>
#include <unistd.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "crypto/sign.hpp"
#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "statement/typesetter.hpp"
#include "statement_run/run.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "terms/terms.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tallyhand;

// The bounds match the six sale months that Workspace deals out and the span in its report
// fingerprints, so every line made falls inside the issued period.
const base::Period kPeriod{{2025, 1}, {2025, 6}};

// The largest VmHWM of a process and its descendants.
long tree_peak_kib(int pid) {
  // The result is the largest single process in the tree, not a sum: a parent at 80 MiB with
  // children at 120 and 50 gives 120.
  long peak = bench::status_kib(fmt::format("/proc/{}/status", pid), "VmHWM:");
  // The kernel lists here the pids of the children of the main thread, separated by spaces. If the
  // file can't be read, the loop below doesn't run and the process counts alone.
  std::ifstream children(fmt::format("/proc/{}/task/{}/children", pid, pid));
  for (int child; children >> child;) peak = std::max(peak, tree_peak_kib(child));
  return peak;
}

// Seven padded digits bring the code to the twelve characters of an ISRC: account 42 gives
// FRZ030000042.
std::string isrc_of(int account) { return fmt::format("FRZ03{:07}", account); }

// A workspace folder: `accounts` accounts over `reports` reports of `lines_per_report` lines,
// line i of a report sold for account i modulo `accounts`.
class Workspace {
 public:
  Workspace(fs::path folder, int accounts, int reports, int lines_per_report) : folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The database and the blob store are locals of the constructor, so they are gone before
    // copy_to copies their files. open_folder must use the same two keys.
    auto db = store::create_workspace_db(folder_ / "workspace.db", bench::fixed_key(9));
    if (!db) throw std::runtime_error(db.error().message());
    auto blobs = store::open_blob_store(folder_ / "blobs", crypto::SymmetricKey::copy_of(bench::fixed_key(5)));
    if (!blobs) throw std::runtime_error(blobs.error().message());
    const store::OpAuthor author{store::OpAuthor::Kind::user, "bench"};
    std::vector<store::RowChange> puts;
    std::vector<store::RowChange> freezes;
    // Queues a row and its freeze together. The hash is taken and the freeze built first, because
    // the put then moves table, id and groups away.
    const auto frozen = [&](std::string table, std::string id, std::string group, json value) {
      store::Groups groups;
      groups.emplace(std::move(group), std::move(value));
      freezes.push_back(store::RowChange::freeze(table, id, store::content_hash(groups)));
      puts.push_back(store::RowChange::put(std::move(table), std::move(id), std::move(groups)));
    };
    std::vector<std::string> isrcs;
    for (int a = 0; a < accounts; ++a) {
      const std::string track = fmt::format("t-{:04}", a);
      isrcs.push_back(isrc_of(a));
      puts.push_back(store::RowChange::put("track", track,
                                           {{"identity", json{{"title", "Track " + std::to_string(a)}}},
                                            {"codes", json{{"isrc", isrcs.back()}, {"upcs", json::array()}}}}));
      puts.push_back(store::RowChange::put("account", fmt::format("acc-{:04}", a),
                                           {{"identity", json{{"name", "Artist " + std::to_string(a)}}}}));
      terms::Deal deal;
      deal.id = fmt::format("deal-{:04}", a);
      deal.version = 1;
      deal.account = fmt::format("acc-{:04}", a);
      deal.scope = terms::TracksScope{{track}};
      terms::RateRule rule;
      rule.rate = *terms::rate_from_decimal(*base::Decimal::parse("0.15"));
      deal.model = terms::RoyaltyTerms{{rule}, {}, {}};
      // One payee takes the whole share, a rate of 1, of what the 0.15 royalty rule yields.
      deal.beneficiaries = {{fmt::format("payee-{:04}", a), *terms::rate_from_decimal(base::Decimal::from_int(1))}};
      frozen("deal_version", deal.id + "-v1", "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
    }
    for (int r = 0; r < reports; ++r) {
      std::vector<reports::Line> lines(static_cast<std::size_t>(lines_per_report));
      reports::TextPool pool;
      for (int i = 0; i < lines_per_report; ++i) {
        reports::Line& line = lines[static_cast<std::size_t>(i)];
        line.row_no = static_cast<std::uint32_t>(i + 2);
        line.sale_month = {2025, static_cast<std::uint8_t>(1 + (i / accounts) % 6)};
        line.isrc = pool.intern(isrcs[static_cast<std::size_t>(i % accounts)]);
        line.channel = terms::Channel::streaming;
        line.usage = terms::Usage::subscription;
        line.quantity = base::Decimal::from_int(100 + i % 17);
        // Amounts run from 0.37 to 5.36 and repeat every 500 lines.
        line.net = base::Decimal::from_cents(37 + i % 500);
        line.currency = pool.intern("EUR");
      }
      auto blob = lines::store_lines(*blobs, lines);
      if (!blob) throw std::runtime_error(blob.error().message());
      // The number r + 1, padded to 64 hex digits, gives each report a different fingerprint.
      const reports::StoredFingerprint fingerprint{"Azur", fmt::format("{:064x}", r + 1), {2025, 1}, {2025, 6},
                                                   {"EUR"}, false};
      frozen("report", fmt::format("r-{:02}", r), "import",
             json{{"lines_blob", *blob}, {"name", fmt::format("Report {}", r)}, {"distributor", "Azur"},
                  {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
    }
    // The first action writes the rows and the second freezes them, by the hashes of the very
    // groups written.
    const store::Action actions[] = {{"bench.setup", puts}, {"bench.freeze", freezes}};
    auto committed = store::commit_actions(*db, identity_, store::Stream::authored, author, 1, actions);
    if (!committed) throw std::runtime_error(store::message(committed.error()));
  }
  ~Workspace() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A copy would name the same folder, and whichever object died first would delete it for the
  // other.
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  void copy_to(const fs::path& to) const {
    // Clearing the target drops the statements of an earlier iteration. fs::copy, given no
    // overwrite option, would also fail on files already there.
    fs::remove_all(to);
    fs::copy(folder_, to, fs::copy_options::recursive);
  }

 private:
  fs::path folder_;
  // issue_period builds its signer from the same arguments, so setup and issue act as one device.
  store::DeviceIdentity identity_ = bench::fixed_identity(4, 2, 4, 0x84);
};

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

std::size_t pages_of(const std::vector<std::uint8_t>& pdf) {
  // The last class leaves out the page tree nodes: "/Type /Page" followed by a newline counts,
  // "/Type /Pages" doesn't. Only page objects that stand uncompressed in the file are seen.
  static const std::regex page(R"(/Type\s*/Page[^s])");
  const std::string text(pdf.begin(), pdf.end());
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), page),
                                                std::sregex_iterator()));
}

void issue_period(benchmark::State& state, const Workspace& made, int accounts, std::int64_t lines, int typesetters) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("tallyhand-bench-issue-run-{}", ::getpid());
  const store::DeviceIdentity signer = bench::fixed_identity(4, 2, 4, 0x84);
  const store::OpAuthor author{store::OpAuthor::Kind::user, "bench"};
  statement::Typesetter first;
  statement::TypesetterPool pool(first, static_cast<std::size_t>(typesetters));
  // The processes are started before the clock, as a running program keeps them.
  {
    std::vector<std::thread> starting;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      // The index is captured by value, since the loop changes it while the threads already run.
      starting.emplace_back([&pool, i] { (void)pool.at(i).typeset("Warm", {}, 0); });
    }
    for (std::thread& thread : starting) thread.join();
  }
  double pages = 0;
  double program_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    made.copy_to(folder);
    // Held in an optional so that it can be closed with the clock stopped, before the folder is
    // replaced or removed.
    std::optional<Opened> ws = open_folder(folder);
    // Hands freed heap back to the kernel. Otherwise it would count in the baseline and the issue
    // could reuse it unseen, making its peak look smaller.
    malloc_trim(0);
    const long before = bench::status_kib("/proc/self/status", "VmRSS:");
    // Writing 5 resets VmHWM to the current resident size. The temporary stream closes, and so
    // flushes, at the end of this statement, before the clock starts.
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();

    statement_run::IssueRequest request;
    request.currency = "EUR";
    request.period = kPeriod;
    request.issued_on = {2025, 7, 3};
    request.now = 1'750'000'000'000;
    const statement_run::Issuer issuer{ws->db, ws->blobs, signer, author, statement::shared_typesetter(), &pool};
    auto issued = statement_run::run_statements(issuer, request);

    state.PauseTiming();
    // Read before the PDFs are loaded below, which could raise the peak. The baseline is
    // subtracted, so this is the growth during the issue.
    program_peak = static_cast<double>(bench::status_kib("/proc/self/status", "VmHWM:") - before) / 1024.0;
    if (!issued || issued->blocked || issued->issued.size() != static_cast<std::size_t>(accounts)) {
      state.SkipWithError(issued ? "the period did not issue every account" : issued.error().message().c_str());
      return;
    }
    // Starts again in each iteration, so the counter holds the pages of one issue, not a running
    // total.
    pages = 0;
    for (const std::string& id : issued->issued) {
      auto row = store::read_row(ws->db, "statement", id);
      auto pdf = store::read_blob(ws->blobs, (*row)->groups.at("statement").at("pdf_blob").get<std::string>());
      pages += static_cast<double>(pages_of(*pdf));
    }
    ws.reset();
    // The clock must run again here, as the benchmark loop stops it itself after the last
    // iteration.
    state.ResumeTiming();
  }
  // The pool must still be alive, as the figures come from its running processes. Their peaks
  // aren't reset, so the warm-up is included.
  long typesetter_peak = 0;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (const auto pid = pool.at(i).process_id()) typesetter_peak = std::max(typesetter_peak, tree_peak_kib(*pid));
  }
  state.counters["statements"] = accounts;
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["typesetters"] = typesetters;
  state.counters["pages"] = pages;
  state.counters["typesetter_peak_mib"] = static_cast<double>(typesetter_peak) / 1024.0;
  state.counters["program_peak_mib"] = program_peak;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

void BM_IssueAccounts(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  // Built before the timed loop: one report of 100 lines per account, hence 100,000 lines at 1,000
  // accounts.
  const Workspace made(fs::temp_directory_path() / fmt::format("tallyhand-bench-issue-{}-{}", accounts, ::getpid()),
                       accounts, 1, 100 * accounts);
  issue_period(state, made, accounts, 100 * accounts, static_cast<int>(state.range(1)));
}
// Wall time is what counts, because the typesetting happens in other processes, whose work the CPU
// time of this thread would not show.
BENCHMARK(BM_IssueAccounts)
    ->ArgsProduct({{1, 10, 100, 1000}, {1, 4}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_IssueInterleaved(benchmark::State& state) {
  const Workspace made(fs::temp_directory_path() / fmt::format("tallyhand-bench-issue-interleaved-{}", ::getpid()), 10,
                       10, 100'000);
  // The line count is only reported, so it must be kept equal to 10 reports of 100,000 by hand.
  issue_period(state, made, 10, 1'000'000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_IssueInterleaved)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
