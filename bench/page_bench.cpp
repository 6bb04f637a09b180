// The page's long lists in Chromium against the real operations: the end-to-end suite
// "large_lists" (apps/desktop/ui/e2e/large-lists.live.mjs) run through tallyhand-ui-test-server,
// a report of 10,000 recordings the catalogue lacks imported for each language, with the time of
// each step it writes.
//
// BM_PageLongLists: the suite's one run (both languages), its time the sum of the steps timed.
// Counters, in milliseconds, each the mean of French and English: the lines page opened on its
// first page of groups ("lines_open_ms"), the click that chooses the 10,000 groups shown
// ("lines_select_all_ms"), the next page ("lines_next_page_ms"), a search reaching the last group
// ("lines_search_ms"); the contract form opened with the 10,000 tracks found ("found_open_ms"),
// one of them ticked ("found_tick_ms"); the form opened on a catalogue of 10,000 tracks
// ("tracks_open_ms"), one ticked ("tracks_tick_ms"), the next page ("tracks_next_ms"). The figure
// to keep: a second or two for each (drawn whole, the lines page took 17 s to open at 10,000
// groups, and its click did not answer before the page was closed).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.hpp"

namespace tallyhand {
namespace {

#if defined(TALLYHAND_PAGE_UI_DIR) && defined(TALLYHAND_UI_TEST_SERVER) && defined(TALLYHAND_NODE)
void BM_PageLongLists(benchmark::State& state) {
  bench::ScratchFolder folder("tallyhand-bench-page");
  const std::filesystem::path times = folder.path() / "times.jsonl";
  std::map<std::string, double> sums;
  for (auto _ : state) {
    std::filesystem::remove(times);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TALLYHAND_PAGE_TIMES", times.c_str(), 1);
      ::setenv("TALLYHAND_E2E_ARTIFACTS", (folder.path() / "shots").c_str(), 1);
      if (::chdir(TALLYHAND_PAGE_UI_DIR) != 0) ::_exit(126);
      ::execl(TALLYHAND_NODE, "node", "e2e/live.test.mjs", TALLYHAND_UI_TEST_SERVER, "large_lists",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the suite large_lists failed");
      return;
    }
    double seconds = 0;
    std::ifstream in(times);
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_object()) continue;
      // "lines.open.fr": the step without its language.
      std::string step = entry.value("step", "");
      step = step.substr(0, step.rfind('.'));
      const double ms = entry.value("ms", 0.0);
      sums[step] += ms;
      seconds += ms / 1000.0;
    }
    state.SetIterationTime(seconds);
  }
  const double runs = static_cast<double>(state.iterations()) * 2;  // two languages a run
  const std::map<std::string, std::string> counters = {
      {"lines.open", "lines_open_ms"},           {"lines.select_all", "lines_select_all_ms"},
      {"lines.next_page", "lines_next_page_ms"}, {"lines.search", "lines_search_ms"},
      {"contract.found_open", "found_open_ms"},  {"contract.found_tick", "found_tick_ms"},
      {"contract.tracks_open", "tracks_open_ms"}, {"contract.tracks_tick", "tracks_tick_ms"},
      {"contract.tracks_next", "tracks_next_ms"}};
  for (const auto& [step, counter] : counters) state.counters[counter] = sums[step] / runs;
}
BENCHMARK(BM_PageLongLists)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
}  // namespace tallyhand
