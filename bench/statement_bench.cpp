// Typesetting royalty statements. A two-page statement (50 earnings rows) is built as its
// document record and typeset into a PDF with its snapshot attached, as issuing does for every
// account:
//   BM_StatementInRunningTypesetter   one long-lived typesetting process, already started: the
//                                     cost of every statement after the first ("items" are
//                                     statements per second)
//   BM_FirstStatement                 a new process for the document: the first statement's time,
//                                     which is also what one process per document would cost
// The ratio of the two is the gain of keeping the process.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "statement/tests/statement_fixture.hpp"
#include "statement/typesetting.hpp"

namespace {

namespace statement = tallyhand::statement;

constexpr int kRows = 50;
const tallyhand::base::Date kIssued{2025, 7, 3};

int page_count(const std::vector<std::uint8_t>& pdf) {
  const std::string text(pdf.begin(), pdf.end());
  int pages = 0;
  for (std::size_t at = text.find("/Type /Page\n"); at != std::string::npos; at = text.find("/Type /Page\n", at + 1)) {
    ++pages;
  }
  return pages;
}

// The peak resident size (VmHWM) of the process `pid` and of its descendants together: the
// sandbox and the Node process under it.
double peak_mib_of_tree(int pid) {
  double kib = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) kib += std::stod(line.substr(6));
  }
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child; children >> child;) kib += peak_mib_of_tree(child) * 1024.0;
  return kib / 1024.0;
}

bool typeset_one(statement::Typesetter& typesetter, const statement::testing::StatementFixture& fixture,
                 benchmark::State& state) {
  const nlohmann::json doc = fixture.doc();
  auto pdf = statement::typeset_statement(typesetter, doc, fixture.snapshot, kIssued, fixture.fingerprint);
  if (!pdf) {
    state.SkipWithError(pdf.error().message().c_str());
    return false;
  }
  state.counters["pages"] = page_count(*pdf);
  state.counters["bytes"] = static_cast<double>(pdf->size());
  benchmark::DoNotOptimize(pdf->data());
  return true;
}

void BM_StatementInRunningTypesetter(benchmark::State& state) {
  const statement::testing::StatementFixture fixture(kRows);
  statement::Typesetter typesetter;
  if (!typeset_one(typesetter, fixture, state)) return;  // starts the process
  for (auto _ : state) {
    if (!typeset_one(typesetter, fixture, state)) return;
  }
  state.SetItemsProcessed(state.iterations());
  if (const auto pid = typesetter.process_id()) state.counters["typesetter_peak_MiB"] = peak_mib_of_tree(*pid);
}
BENCHMARK(BM_StatementInRunningTypesetter)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_FirstStatement(benchmark::State& state) {
  const statement::testing::StatementFixture fixture(kRows);
  for (auto _ : state) {
    statement::Typesetter typesetter;
    if (!typeset_one(typesetter, fixture, state)) return;
    state.PauseTiming();
    typesetter.stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstStatement)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
