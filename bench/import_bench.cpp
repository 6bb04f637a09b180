// The report import end to end, as "reports.import" runs it under the workspace lock: the file
// read from disk, read into its table and lines against the built-in template, checked against
// the earlier reports, its file and lines blobs written and registered, and the report row put
// and frozen in one commit, on a real workspace database and blob store (durable settings).
//
//   BM_ImportReport/200000     a report of 200,000 lines (about 15 MB): seconds and peak memory
//   BM_ImportReport/1400000    a report of about 100 MB: the time the workspace lock is held
//
// Each iteration imports into a fresh workspace, made outside the timing.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "imports/import_templates.hpp"
#include "imports/report_import.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "tools/input_file.hpp"

namespace {

using namespace tallyhand;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void reset_peak_resident_size() { std::ofstream("/proc/self/clear_refs") << "5"; }

class Folder {
 public:
  Folder() : path_(std::filesystem::temp_directory_path() / fmt::format("tallyhand-import-bench-{}", ::getpid())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Folder& folder() {
  static Folder f;
  return f;
}

// A report in the example format with `lines` lines over 2,000 recordings, twelve months and
// four stores, its control total last.
std::filesystem::path report_file(std::int64_t lines) {
  const std::filesystem::path path = folder().path() / fmt::format("report-{}.csv", lines);
  if (std::filesystem::exists(path)) return path;
  constexpr const char* kStores[] = {"Spotify", "Deezer", "iTunes", "Qobuz"};
  constexpr const char* kTypes[] = {"Stream abonnement", "Stream publicité", "Téléchargement", "Stream abonnement"};
  std::ofstream out(path, std::ios::binary);
  out << "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  std::int64_t cents = 0;
  for (std::int64_t i = 0; i < lines; ++i) {
    const std::int64_t net = 1 + (i * 7919) % 50'000;
    cents += net;
    out << fmt::format("2025-{:02};FR-Z03-25-{:05};{};{};{};{};{},{:02};EUR\n", 1 + i % 12, i % 2000,
                       kStores[i % 4], i % 3 == 0 ? "BE" : "FR", kTypes[i % 4], 1 + i % 40, net / 100, net % 100);
  }
  out << fmt::format("Total;;;;;;{},{:02};\n", cents / 100, cents % 100);
  return path;
}

store::DeviceIdentity identity() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x26);
  store::Id16 workspace{};
  workspace.fill(1);
  store::Id16 device{};
  device.fill(2);
  store::Id16 incarnation{};
  incarnation.fill(3);
  return store::DeviceIdentity{crypto::signing_key_from_seed(seed), workspace, device, incarnation, {}};
}

void BM_ImportReport(benchmark::State& state) {
  const std::filesystem::path path = report_file(state.range(0));
  const store::DeviceIdentity device = identity();
  std::array<std::uint8_t, 32> key{};
  key.fill(0x5A);
  std::size_t lines = 0;
  long peak_kib = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path dir = folder().path() / fmt::format("ws-{}", ++run);
    std::filesystem::create_directories(dir);
    auto db = store::create_workspace_db(dir / "workspace.db", key);
    auto blobs = store::open_blob_store(dir / "blobs", crypto::SymmetricKey::copy_of(key));
    if (!db || !blobs) {
      state.SkipWithError("the workspace could not be made");
      return;
    }
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak_resident_size();
    state.ResumeTiming();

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
    auto templates = imports::candidate_templates(*db, reports::builtin_templates());
    const imports::ImportWorkspace workspace{*db, *blobs, device};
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
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_ImportReport)->Arg(200'000)->Arg(1'400'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
