// The report import end to end, as "reports.import" runs it under the workspace lock: the file
// read from disk, read into its table and lines against the built-in template, checked against
// the earlier reports, its file and lines blobs written and registered, and the report row put
// and frozen in one commit, on a real workspace database and blob store (durable settings).
//
//   BM_ImportReport/200000          a report of 200,000 lines (about 13 MB): seconds and peak memory
//   BM_LockHeldForImport/1540000    "reports.import" of a 100 MB report through the operation
//                                   dispatcher, which runs whole inside the workspace lock: the
//                                   time the lock is held
//   BM_ImportMegabytes/MB/W         1 to 1,000 MB imported as a whole process, and the peer script
//                                   bench/peers/import_csv_sqlite.py on the same file
//
// Each iteration imports into a fresh workspace, made outside the timing.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/breakable_mutex.hpp"
#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "imports/import_templates.hpp"
#include "imports/report_import.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "tools/input_file.hpp"
#include "tools/run.hpp"

#include "bench_support.hpp"
#include "lines/line_totals.hpp"
#include "lines/lines_cache.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/run.hpp"
#include "tests/support/example_catalogue.hpp"
#include "tests/support/example_report.hpp"

namespace {

using namespace tallyhand;

using bench::reset_peak_resident_size;
using bench::status_kib;

bench::ScratchFolder& folder() {
  static bench::ScratchFolder f("tallyhand-import-bench");
  return f;
}

// A fresh workspace of its own for one iteration: its database and blob store.
struct Workspace {
  store::WorkspaceDb db;
  store::BlobStore blobs;
};

std::optional<Workspace> fresh_workspace(const std::string& name) {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x5A);
  const std::filesystem::path dir = folder().path() / name;
  std::filesystem::create_directories(dir);
  auto db = store::create_workspace_db(dir / "workspace.db", key);
  auto blobs = store::open_blob_store(dir / "blobs", crypto::SymmetricKey::copy_of(key));
  if (!db || !blobs) return std::nullopt;
  return Workspace{std::move(*db), std::move(*blobs)};
}

// Row `i` of a report in the example format (tests/support/example_report.hpp) in month
// 1 + i modulo `months` of 2025; its net amount in cents is `net_cents(i)`.
std::int64_t net_cents(std::int64_t i) { return test::example_net_cents(i); }
std::string example_row(std::int64_t i, int months) { return test::example_row(i, static_cast<int>(1 + i % months)); }
constexpr std::string_view kExampleHeader = test::kExampleHeader;

// A report in the example format with `lines` lines over twelve months, its control total last.
std::filesystem::path report_file(std::int64_t lines) {
  const std::filesystem::path path = folder().path() / fmt::format("report-{}.csv", lines);
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << kExampleHeader;
  std::int64_t cents = 0;
  for (std::int64_t i = 0; i < lines; ++i) {
    cents += net_cents(i);
    out << example_row(i, 12);
  }
  out << fmt::format("Total;;;;;;{},{:02};\n", cents / 100, cents % 100);
  return path;
}

// A report in the same format with every column it reads: the title, the artist and the UPC
// besides the ISRC (about 130 bytes a row, so 230,000 lines make about 30 MB, whose stored lines
// stay within the blob limit).
std::filesystem::path full_report_file(std::int64_t lines) {
  const std::filesystem::path path = folder().path() / fmt::format("full-{}.csv", lines);
  if (std::filesystem::exists(path)) return path;
  constexpr const char* kStores[] = {"Spotify", "Deezer", "iTunes", "Qobuz"};
  constexpr const char* kTypes[] = {"Stream abonnement", "Stream publicité", "Téléchargement", "Stream abonnement"};
  std::ofstream out(path, std::ios::binary);
  out << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  std::int64_t cents = 0;
  for (std::int64_t i = 0; i < lines; ++i) {
    const std::int64_t net = 1 + (i * 7919) % 50'000;
    cents += net;
    const std::int64_t track = i % 2000;
    out << fmt::format("2025-{:02};FR-Z03-25-{:05};{:013};La chanson numéro {} du disque;Les Artistes {};{};{};{};{};{},{:02};EUR\n",
                       1 + i % 12, track, 3'760'000'000'000 + track / 10, track, track % 97, kStores[i % 4],
                       i % 3 == 0 ? "BE" : "FR", kTypes[i % 4], 1 + i % 40, net / 100, net % 100);
  }
  out << fmt::format("Total;;;;;;;;;{},{:02};\n", cents / 100, cents % 100);
  return path;
}

// A report in the same format whose rows are as short as the format allows (about 40 bytes):
// `megabytes` of them. The first (JSON) form of its lines took about ten times the file.
std::filesystem::path short_lines_file(std::int64_t megabytes) {
  const std::filesystem::path path = folder().path() / fmt::format("short-{}mb.csv", megabytes);
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  std::string row;
  std::int64_t written = 0;
  for (std::int64_t i = 0; written < megabytes * 1'000'000; ++i) {
    row = fmt::format("2025-{:02};FRZ0325{:05};S;FR;;1;0,{:02};EUR\n", 1 + i % 12, i % 2000, 1 + i % 99);
    out << row;
    written += static_cast<std::int64_t>(row.size());
  }
  return path;
}

// Outside the timing: a fresh workspace `name` for one iteration, and the resident size before
// it (freed memory given back first, the peak reset to it). Nothing, with the benchmark marked
// failed, when the workspace cannot be made.
std::optional<Workspace> begin_iteration(benchmark::State& state, const std::string& name, long& before) {
  state.PauseTiming();
  auto ws = fresh_workspace(name);
  if (!ws) {
    state.SkipWithError("the workspace could not be made");
    return std::nullopt;
  }
  malloc_trim(0);
  before = status_kib("VmRSS:");
  reset_peak_resident_size();
  state.ResumeTiming();
  return ws;
}

void import_file(benchmark::State& state, const std::filesystem::path& path) {
  const store::DeviceIdentity device = bench::fixed_identity(0x26, 1, 2, 3);
  std::size_t lines = 0;
  long peak_kib = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string name = fmt::format("ws-{}-{}", state.range(0), ++run);
    long before = 0;
    auto ws = begin_iteration(state, name, before);
    if (!ws) return;

    auto file = tools::read_input_file(path.string());
    if (!file) {
      state.SkipWithError("the report file could not be read");
      return;
    }
    imports::ImportRequest request;
    request.id = "rep-bench";
    request.name = "report.csv";
    request.file = *file;
    request.author = "bench";
    request.now_ms = 1'770'000'000'000;
    auto templates = imports::candidate_templates(ws->db, reports::builtin_templates());
    const imports::ImportWorkspace workspace{ws->db, ws->blobs, device};
    auto outcome = imports::import_with_known_format(workspace, request, *templates);
    if (!outcome) {
      const auto* refusal = std::get_if<imports::ImportRefusal>(&outcome.error());
      const std::string why = refusal != nullptr ? std::string(imports::report_refusal_code(refusal->refusal))
                                                 : std::get<periods::PeriodsError>(outcome.error()).message();
      state.SkipWithError(("the import failed: " + why).c_str());
      return;
    }
    lines = outcome->lines;

    state.PauseTiming();
    peak_kib = std::max(peak_kib, status_kib("VmHWM:") - before);
    file->clear();
    ws.reset();
    std::filesystem::remove_all(folder().path() / name);
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
}

// 10,000 to 300,000 lines of eight columns; 150,000 lines make about 10 MB.
void BM_ImportReport(benchmark::State& state) { import_file(state, report_file(state.range(0))); }
BENCHMARK(BM_ImportReport)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(150'000)
    ->Arg(200'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// BM_ImportFullReport/N: N lines of every column the format reads; 230,000 make about 30 MB.
void BM_ImportFullReport(benchmark::State& state) { import_file(state, full_report_file(state.range(0))); }
BENCHMARK(BM_ImportFullReport)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(230'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The operation `operation` on the file at `path` through the dispatcher, in a fresh workspace
// per iteration: seconds (the time the workspace lock is held), peak memory and the answer.
void run_on_file(benchmark::State& state, const std::filesystem::path& path, const char* operation) {
  const bool import = std::string_view(operation) == "reports.import";
  const store::DeviceIdentity device = bench::fixed_identity(0x26, 1, 2, 3);
  const tools::BuiltInTemplates templates = std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  const nlohmann::json input = import ? nlohmann::json{{"id", "rep-bench"}, {"name", "report.csv"}, {"path", path.string()}}
                                      : nlohmann::json{{"path", path.string()}};
  std::string answer;
  long peak_kib = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string name = fmt::format("{}-{}-{}", operation, state.range(0), ++run);
    long before = 0;
    auto ws = begin_iteration(state, name, before);
    if (!ws) return;

    tools::ToolContext context{ws->db, ws->blobs, device, templates, 1'770'000'000'000};
    auto result = tools::run_tool(context, operation, input, tools::HumanApproval("bench"));

    state.PauseTiming();
    peak_kib = std::max(peak_kib, status_kib("VmHWM:") - before);
    answer = result ? std::string("imported") : std::string(tools::tool_error_code(result.error()));
    ws.reset();
    std::filesystem::remove_all(folder().path() / name);
    state.ResumeTiming();
  }
  state.SetLabel(answer);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
}

void BM_LockHeldForImport(benchmark::State& state) {
  run_on_file(state, report_file(state.range(0)), "reports.import");
}
BENCHMARK(BM_LockHeldForImport)->Arg(1'540'000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// BM_ReadDuringImport/N: "reports.import" of the N-line report of every column (230,000: about
// 30 MB) holding a workspace lock as the desktop program holds it around every operation, and a
// "reports.coverage" issued on another thread 50 ms after the import began, waiting for the lock.
// Time: the import; counters: the seconds the lock was held by the import ("held_s"), and the
// seconds the read waited for the lock ("read_wait_s") and took in all ("read_s").
void BM_ReadDuringImport(benchmark::State& state) {
  const std::filesystem::path path = full_report_file(state.range(0));
  const store::DeviceIdentity device = bench::fixed_identity(0x26, 1, 2, 3);
  const tools::BuiltInTemplates templates = std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  const nlohmann::json input{{"id", "rep-bench"}, {"name", "report.csv"}, {"path", path.string()}};
  double held = 0, waited = 0, read = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string name = fmt::format("read-during-{}-{}", state.range(0), ++run);
    long before = 0;
    auto ws = begin_iteration(state, name, before);
    if (!ws) return;
    base::BreakableMutex lock;
    std::atomic<bool> importing = false;
    std::thread importer([&] {
      base::BreakableMutex::Guard guard(lock);
      importing = true;
      const auto start = std::chrono::steady_clock::now();
      tools::ToolContext context{ws->db, ws->blobs, device, templates, 1'770'000'000'000};
      (void)tools::run_tool(context, "reports.import", input, tools::HumanApproval("bench"));
      held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    while (!importing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto issued = std::chrono::steady_clock::now();
    {
      base::BreakableMutex::Guard guard(lock);
      waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - issued).count();
      tools::ToolContext context{ws->db, ws->blobs, device, templates, 1'770'000'000'000};
      (void)tools::run_tool(context, "reports.coverage", nlohmann::json::object(), tools::HumanApproval("bench"));
    }
    read = std::chrono::duration<double>(std::chrono::steady_clock::now() - issued).count();
    importer.join();

    state.PauseTiming();
    ws.reset();
    std::filesystem::remove_all(folder().path() / name);
    state.ResumeTiming();
  }
  state.counters["held_s"] = held;
  state.counters["read_wait_s"] = waited;
  state.counters["read_s"] = read;
}
BENCHMARK(BM_ReadDuringImport)->Arg(230'000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// BM_ImportShortLines/MB and BM_InspectShortLines/MB: "reports.import" and "reports.inspect" of a
// file of short rows (above) of MB megabytes, whose lines' first (JSON) form would pass the blob
// limit from about 20 MB: what importing it (in the compact form) and inspecting it cost.
void BM_ImportShortLines(benchmark::State& state) {
  run_on_file(state, short_lines_file(state.range(0)), "reports.import");
}
BENCHMARK(BM_ImportShortLines)->Arg(190)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_InspectShortLines(benchmark::State& state) {
  run_on_file(state, short_lines_file(state.range(0)), "reports.inspect");
}
BENCHMARK(BM_InspectShortLines)->Arg(190)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A text of `megabytes` MB of delimiters with no line end ("12,12,12,..."), made once.
std::filesystem::path one_line_file(std::int64_t megabytes) {
  const std::filesystem::path path = folder().path() / fmt::format("one-line-{}mb.csv", megabytes);
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; i < 1'000'000 / 3; ++i) block += "12,";
  for (std::int64_t written = 0; written < megabytes * 1'000'000; written += static_cast<std::int64_t>(block.size())) {
    out << block;
  }
  return path;
}

// BM_InspectOneLine/MB and BM_ImportOneLine/MB: "reports.inspect" and "reports.import" of that
// text of MB megabytes, which every reading refuses at its first record (more than 16,384
// cells), as "reports.mapping" does: time and peak memory (the label: the refusal's code).
// BM_ReadFirstMegabyte/MB: reading the same file's first megabyte from disk, the peer.
void BM_InspectOneLine(benchmark::State& state) { run_on_file(state, one_line_file(state.range(0)), "reports.inspect"); }
BENCHMARK(BM_InspectOneLine)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportOneLine(benchmark::State& state) { run_on_file(state, one_line_file(state.range(0)), "reports.import"); }
BENCHMARK(BM_ImportOneLine)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadFirstMegabyte(benchmark::State& state) {
  const std::filesystem::path path = one_line_file(state.range(0));
  std::string first(1'000'000, '\0');
  std::size_t read = 0;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    read = static_cast<std::size_t>(in.gcount());
    benchmark::DoNotOptimize(first.data());
  }
  state.counters["read_MB"] = static_cast<double>(read) / 1e6;
}
BENCHMARK(BM_ReadFirstMegabyte)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

// A report in the example format of about `megabytes` MB and the same rows in pieces of about
// 100 MB, one month each (tests/support/example_report.hpp), made once in the scratch folder.
const test::ExampleFiles& megabytes_files(std::int64_t megabytes) {
  static std::map<std::int64_t, test::ExampleFiles> made;
  auto found = made.find(megabytes);
  if (found == made.end()) {
    found = made.emplace(megabytes, test::write_example_report(folder().path() / fmt::format("mb-{}", megabytes),
                                                               static_cast<std::uint64_t>(megabytes) * 1'000'000,
                                                               100'000'000))
                .first;
  }
  return found->second;
}
std::filesystem::path megabytes_file(std::int64_t megabytes) { return megabytes_files(megabytes).whole; }

// A whole process: `work` run in a child of this one (which holds little: the report files are
// on disk), timed from the fork to its end, its peak resident size as wait4 reports it.
struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};
template <class Work>
ChildRun in_child(Work work) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ChildRun run;
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_kib = usage.ru_maxrss;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// BM_ImportMegabytes/MB/W: a report of MB megabytes in the example format imported as a whole
// process, the way W, each iteration in a fresh child process and a fresh folder:
//   0  the program: "reports.import" through the operation dispatcher, on a fresh workspace
//   1  peer: bench/peers/import_csv_sqlite.py (/usr/bin/python3: csv, Decimal, sqlite3)
// Time: the process's wall time. Counters: "peak_MB" (wait4's peak resident size) and
// "stored_MB" (the program: the blobs of the report's lines and their totals; the peer: its
// database file); the program's "all_stored_MB" adds the file's own blobs (the file as
// received, in pieces), "totals_MB" is the lines' totals blob alone (0 where the report keeps
// none), "folder_MB" the whole workspace folder (database and blobs), and "stored_per_file" and
// "folder_per_file" those two beside the file's size.
void BM_ImportMegabytes(benchmark::State& state) {
  const std::filesystem::path path = megabytes_file(state.range(0));
  const bool peer = state.range(1) == 1;
  const std::string script = std::string(TALLYHAND_BENCH_DIR) + "/peers/import_csv_sqlite.py";
  double seconds = 0;
  long peak_kib = 0;
  std::uint64_t stored = 0;
  std::uint64_t all_stored = 0;
  std::uint64_t totals = 0;
  std::uint64_t folder_bytes = 0;
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path dir = folder().path() / fmt::format("run-{}-{}-{}", state.range(0), state.range(1), ++run);
    std::filesystem::create_directories(dir);
    const ChildRun child = in_child([&]() -> int {
      if (peer) {
        const std::string out = (dir / "result.json").string();
        const std::string db = (dir / "peer.sqlite").string();
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) return 2;
        ::execl("/usr/bin/python3", "python3", script.c_str(), path.c_str(), db.c_str(), static_cast<char*>(nullptr));
        return 3;
      }
      auto ws = fresh_workspace(dir.filename().string() + "/ws");
      if (!ws) return 2;
      const store::DeviceIdentity device = bench::fixed_identity(0x26, 1, 2, 3);
      const tools::BuiltInTemplates templates =
          std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
      tools::ToolContext context{ws->db, ws->blobs, device, templates, 1'770'000'000'000};
      const nlohmann::json input{{"id", "rep-bench"}, {"name", "report.csv"}, {"path", path.string()}};
      auto result = tools::run_tool(context, "reports.import", input, tools::HumanApproval("bench"));
      if (!result) return 4;
      auto statement = ws->db.prepare("SELECT coalesce(sum(size), 0) FROM local_blob");
      if (!statement || !statement->step().value_or(false)) return 5;
      const auto all = static_cast<std::uint64_t>(statement->column_int(0));
      // The lines' totals, when the report keeps them.
      std::uint64_t totals = 0;
      auto row = store::read_row(ws->db, "report", "rep-bench");
      if (!row || !*row) return 6;
      const auto group = (*row)->groups.find("import");
      if (group != (*row)->groups.end()) {
        if (const auto id = lines::line_totals_blob_id(group->second)) {
          auto size = ws->db.prepare("SELECT size FROM local_blob WHERE id = ?1");
          if (!size) return 7;
          size->bind_text(1, *id);
          if (size->step().value_or(false)) totals = static_cast<std::uint64_t>(size->column_int(0));
        }
      }
      std::ofstream(dir / "stored") << all - std::filesystem::file_size(path) << " " << all << " " << totals;
      return 0;
    });
    if (!child.ok) {
      state.SkipWithError("the import failed");
      return;
    }
    seconds = child.seconds;
    peak_kib = std::max(peak_kib, child.peak_kib);
    if (peer) {
      std::ifstream in(dir / "result.json");
      stored = nlohmann::json::parse(in, nullptr, false).value("stored_bytes", std::uint64_t{0});
    } else {
      std::ifstream in(dir / "stored");
      in >> stored >> all_stored >> totals;
      folder_bytes = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "ws")) {
        if (entry.is_regular_file()) folder_bytes += entry.file_size();
      }
    }
    state.SetIterationTime(seconds);
    std::filesystem::remove_all(dir);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["stored_MB"] = static_cast<double>(stored) / 1e6;
  if (!peer) {
    const auto file_bytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["all_stored_MB"] = static_cast<double>(all_stored) / 1e6;
    state.counters["totals_MB"] = static_cast<double>(totals) / 1e6;
    state.counters["folder_MB"] = static_cast<double>(folder_bytes) / 1e6;
    state.counters["stored_per_file"] = static_cast<double>(all_stored) / file_bytes;
    state.counters["folder_per_file"] = static_cast<double>(folder_bytes) / file_bytes;
  }
}
BENCHMARK(BM_ImportMegabytes)
    ->ArgsProduct({{1, 10, 100, 1000}, {0, 1}})
    ->ArgNames({"MB", "peer"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

namespace {

// The year's statements previewed in `ws`, without what names the reports and their rows.
nlohmann::json year_preview(Workspace& ws, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  auto result = statement_run::preview_statements(ws.db, ws.blobs, base::Period{{2025, 1}, {2025, 12}}, "EUR");
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result || !*result) return nlohmann::json();
  nlohmann::json outcome = royalty::run_outcome_value(**result);
  for (nlohmann::json& statement : outcome.at("statements")) {
    for (const char* member : {"provenance", "albums", "by_person"}) statement.erase(member);
  }
  return outcome;
}

// BM_PreviewOfPieces/MB: the report of MB megabytes imported whole into one workspace and as its
// 100 MB pieces (one month each) into another, both with the example catalogue in 10 accounts;
// then the year's statements previewed from each. Time: the two imports and the two previews.
// Counters: "equal" (1 when both previews give the same statements, the reports' names and row
// numbers aside), "preview_s" (the whole report's), "lines", "pieces".
void BM_PreviewOfPieces(benchmark::State& state) {
  const test::ExampleFiles& files = megabytes_files(state.range(0));
  const store::DeviceIdentity device = bench::fixed_identity(0x26, 1, 2, 3);
  const tools::BuiltInTemplates templates = std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  double equal = 0;
  double preview_seconds = 0;
  int run = 0;
  for (auto _ : state) {
    ++run;
    std::vector<nlohmann::json> previews;
    for (const bool whole : {true, false}) {
      const std::string name = fmt::format("pieces-{}-{}-{}", state.range(0), run, whole ? "whole" : "pieces");
      auto ws = fresh_workspace(name);
      if (!ws) {
        state.SkipWithError("the workspace could not be made");
        return;
      }
      const test::CatalogueChanges catalogue = test::example_catalogue(10);
      const store::OpAuthor author{store::OpAuthor::Kind::user, "bench"};
      const store::Action actions[] = {{"bench.setup", catalogue.puts}, {"bench.freeze", catalogue.freezes}};
      if (!store::commit_actions(ws->db, device, store::Stream::authored, author, 1, actions)) {
        state.SkipWithError("the catalogue could not be made");
        return;
      }
      std::vector<std::filesystem::path> parts = whole ? std::vector<std::filesystem::path>{files.whole} : files.pieces;
      std::uint64_t now = 1'770'000'000'000;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        tools::ToolContext context{ws->db, ws->blobs, device, templates, ++now};
        const nlohmann::json input{{"id", fmt::format("rep-{:02}", k)}, {"name", parts[k].filename().string()},
                                   {"path", parts[k].string()}};
        if (!tools::run_tool(context, "reports.import", input, tools::HumanApproval("bench"))) {
          state.SkipWithError("an import failed");
          return;
        }
      }
      double seconds = 0;
      previews.push_back(year_preview(*ws, seconds));
      if (whole) preview_seconds = seconds;
      lines::LinesCache::process().clear();
      ws.reset();
      std::filesystem::remove_all(folder().path() / name);
    }
    equal = !previews[0].is_null() && previews[0] == previews[1] ? 1 : 0;
  }
  state.counters["equal"] = equal;
  state.counters["preview_s"] = preview_seconds;
  state.counters["lines"] = static_cast<double>(files.rows);
  state.counters["pieces"] = static_cast<double>(files.pieces.size());
}
BENCHMARK(BM_PreviewOfPieces)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
