// The previews kept while the workspace stays as it was, on real workspaces: a kept outcome is
// the one a fresh computation gives, every write (through the previewing handle or another one
// on the file) shows in the next preview, a preview whose loading failed is computed again, and
// workspaces never share outcomes.
#include "statement_run/preview_cache.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lines/lines_cache.hpp"
#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "royalty/snapshot.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement_run/overview_cache.hpp"
#include "statement_run/period_cache.hpp"
#include "statement_run/run.hpp"
#include "statement_run_test_support.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::testing::catch_all;
using royalty::testing::DealBuilder;
using testing::sale;

// The period the fixture's previews ask for. The reports written below carry a fingerprint of
// February 2025, inside it.
const base::Period kPeriod{{2025, 1}, {2025, 6}};

// The outcome as its JSON text, or the problems' messages: what a preview shows.
std::string shown(const EngineResult& result) {
  if (result) return royalty::run_outcome_json(*result);
  return "blocked: " + result.error().message();
}
// A null pointer gets its own text, so a comparison that follows a failed preview does not
// dereference it.
std::string shown(const SharedPreview& result) { return result ? shown(*result) : "no preview"; }

class PreviewCacheTest : public testing::StatementRunDbTest {
 protected:
  // The base fixture is set up before any row is written. The lines cache is shared by the whole
  // process and is emptied so that no earlier test's lines serve this one. The rows then give two
  // accounts one contract and one track each, with a sale on both tracks, so the period has two
  // statements.
  void SetUp() override {
    StatementRunDbTest::SetUp();
    lines::LinesCache::process().clear();
    put_track("t-a", "FRZ032500001");
    put_track("t-b", "FRZ032500002");
    put_deal_version("dv-1", DealBuilder("deal-1", "acc-b").tracks({"t-b"}));
    put_deal_version("dv-2", DealBuilder("deal-2", "acc-a").tracks({"t-a"}));
    put_report("r-1", {sale(2, "FRZ032500001", "100.00"), sale(3, "FRZ032500002", "50.00")});
  }

  // A frozen report of `lines`, committed through `db`; its lines blob.
  std::string put_report(const char* id, const std::vector<reports::Line>& lines) {
    return put_report_through(db(), id, lines);
  }
  // The lines go to the fixture's blob store whichever handle commits the row, so another
  // workspace's report can be read back with the same `blobs()`.
  std::string put_report_through(store::WorkspaceDb& through, const char* id, const std::vector<reports::Line>& lines) {
    auto blob = lines::store_lines(blobs(), lines);
    EXPECT_TRUE(blob) << blob.error().message();
    const reports::StoredFingerprint fingerprint{"Azur", std::string(64, 'f'), {2025, 2}, {2025, 2}, {"EUR"}, false};
    put_frozen_through(through, "report", id, "import",
                       json{{"lines_blob", *blob}, {"name", id}, {"distributor", "Azur"},
                            {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
    return *blob;
  }

  // The clock is raised before each commit, so commits made here carry distinct, rising times.
  // They do not go through the base fixture's own commit helper, which lets a test choose the
  // handle.
  void commit_through(store::WorkspaceDb& through, std::vector<store::RowChange> changes) {
    const store::OpAuthor author{store::OpAuthor::Kind::user, "tester"};
    auto committed = store::commit_changes(through, identity_, store::Stream::authored, author, "test.change",
                                           ++clock_, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }
  void put_through(store::WorkspaceDb& through, std::string_view table, std::string_view id, std::string_view group,
                   const json& value) {
    store::Groups groups;
    groups.emplace(std::string(group), value);
    commit_through(through, {store::RowChange::put(std::string(table), std::string(id), std::move(groups))});
  }
  // Freezing takes the row's present content, so the row is read back first and must already be
  // visible through this handle. A failed assertion leaves this helper but not the test that
  // called it.
  void freeze_through(store::WorkspaceDb& through, std::string_view table, std::string_view id) {
    auto row = store::read_row(through, table, id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    commit_through(through, {store::RowChange::freeze(std::string(table), std::string(id), (*row)->content)});
  }
  // Two commits, the write and then the freeze, and so two changes of the data state.
  void put_frozen_through(store::WorkspaceDb& through, std::string_view table, std::string_view id,
                          std::string_view group, const json& value) {
    put_through(through, table, id, group, value);
    freeze_through(through, table, id);
  }

  // Null means that the preview could not be loaded. A blocked period is not that case: it comes
  // back as a valid pointer whose result holds the problems, so tests check the pointer first and
  // the result after it.
  SharedPreview preview(store::WorkspaceDb& on, PreviewCache& cache) {
    auto previewed = shared_preview(on, blobs(), kPeriod, "EUR", cache);
    EXPECT_TRUE(previewed.has_value()) << (previewed ? "" : previewed.error().message());
    return previewed ? *previewed : nullptr;
  }
  SharedPreview preview() { return preview(db(), cache_); }

  // The preview computed afresh: another cache, and the lines read again.
  std::string fresh() {
    // Both layers have to be empty for a true recomputation: a new preview cache holds no outcome,
    // and the cleared lines cache sends the load back to the blobs. The one-entry cache is local,
    // so the counts of `cache_` stay as they were.
    lines::LinesCache::process().clear();
    PreviewCache empty(1);
    auto outcome = preview(db(), empty);
    return outcome ? shown(outcome) : std::string();
  }

  // A separate connection to the fixture's database file, opened with the key the file needs. Its
  // commits bypass `db()`, so a cache read through `db()` has to notice them from the file's
  // state.
  store::WorkspaceDb open_second_handle() {
    auto opened = store::open_workspace_db(dir_ / "workspace.db", store::testing::test_key(9));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
    return std::move(*opened);
  }

  // Each write changes the outcome of the period; `through` makes it.
  void every_write_shows(store::WorkspaceDb& through) {
    struct Case {
      const char* what;
      std::function<void()> prepare;  // before the outcome is kept
      std::function<void()> write;
    };
    const Case cases[] = {
        {"a cost added", [] {},
         [&] {
           json entry = terms::ledger_entry_to_json(
               royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "4", "1", {2025, 3}));
           // Matches the currency of the preview. The same entry in dollars would block the
           // period, as another test does on purpose.
           entry["currency"] = "EUR";
           put_through(through, "ledger_entry", "cost-1", "entry", entry);
         }},
        {"a contract amended", [] {},
         [&] {
           // A second version of the same contract with a different share, stored as its own row
           // beside dv-2.
           const terms::Deal amended = DealBuilder("deal-2", "acc-a").version(2).tracks({"t-a"}).rules({catch_all("0.5")});
           put_frozen_through(through, "deal_version", "dv-2b", "terms",
                              terms::deal_terms_to_json(amended, "EUR").at("terms"));
         }},
        {"a row frozen",
         [&] {
           // The new version is written but left open before the outcome is kept, so the step
           // under test is the freeze alone. An open version does not count towards the outcome,
           // or freezing it would change nothing.
           put_deal_version("dv-1b", DealBuilder("deal-1", "acc-b").version(2).tracks({"t-b"}).rules({catch_all("0.4")}),
                            /*frozen=*/false);
         },
         [&] { freeze_through(through, "deal_version", "dv-1b"); }},
        {"a report added", [] {}, [&] { put_report_through(through, "r-2", {sale(2, "FRZ032500002", "30.00")}); }},
        {"a report removed", [] {},
         [&] {
           // No report row is rewritten here; the appended event alone has to make the kept
           // outcome stale.
           commit_through(through, {store::RowChange::event("lifecycle_event", "report:r-1", "removed", json::object())});
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.prepare();
      const auto before = preview();
      ASSERT_NE(before, nullptr);
      // Compares addresses: the very object kept before must come back, not an equal one.
      ASSERT_EQ(preview(), before) << "kept while nothing changed";
      c.write();
      const auto after = preview();
      ASSERT_NE(after, nullptr);
      EXPECT_NE(shown(after), shown(before));
      // A partly refreshed outcome would differ from the old one too, so the new one is also held
      // against a computation that used nothing kept.
      EXPECT_EQ(shown(after), fresh());
    }
  }

  PreviewCache cache_{PreviewCache::kDefaultEntries};

 private:
  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  // Raised before use, so the first commit made here already carries a later value than this one.
  std::uint64_t clock_ = 1'800'000'000'000;
};

TEST_F(PreviewCacheTest, ARepeatedPreviewIsTheKeptOutcomeOfAFreshComputation) {
  const auto first = preview();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->has_value());
  // One statement for acc-a and one for acc-b.
  EXPECT_EQ((*first)->statements.size(), 2u);
  const auto again = preview();
  EXPECT_EQ(again, first);
  EXPECT_EQ(cache_.hits(), 1u);
  EXPECT_EQ(shown(again), fresh());

  // The copy the other callers take, through the process's cache.
  auto copied = preview_statements(db(), blobs(), kPeriod, "EUR");
  // No cache is passed and the result is a value, so there is no shared address to compare; the
  // text is compared instead.
  ASSERT_TRUE(copied.has_value());
  auto copied_again = preview_statements(db(), blobs(), kPeriod, "EUR");
  ASSERT_TRUE(copied_again.has_value());
  EXPECT_EQ(shown(*copied_again), shown(first));

  // Another period or currency is another outcome.
  auto other_period = shared_preview(db(), blobs(), {{2025, 3}, {2025, 8}}, "EUR", cache_);
  auto other_currency = shared_preview(db(), blobs(), kPeriod, "USD", cache_);
  ASSERT_TRUE(other_period.has_value() && other_currency.has_value());
  EXPECT_NE(*other_period, first);
  EXPECT_NE(*other_currency, first);
  // The two other outcomes took entries of their own and did not push the first one out.
  EXPECT_EQ(preview(), first);
}

TEST_F(PreviewCacheTest, ABlockedPeriodIsKeptAsWell) {
  // Money in another currency stops the period.
  json entry = terms::ledger_entry_to_json(
      royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "4", "1", {2025, 3}));
  entry["currency"] = "USD";
  put("ledger_entry", "cost-usd", "entry", entry);
  const auto blocked = preview();
  ASSERT_NE(blocked, nullptr);
  // The load itself succeeded and the problems are the result. They follow from the data state as
  // surely as a ready outcome does, so they can be kept the same way.
  ASSERT_FALSE(blocked->has_value());
  EXPECT_EQ(preview(), blocked);
  EXPECT_EQ(shown(blocked), fresh());
}

TEST_F(PreviewCacheTest, EveryWriteThroughThePreviewingHandleShowsInTheNextPreview) { every_write_shows(db()); }

TEST_F(PreviewCacheTest, EveryWriteThroughAnotherHandleOnTheFileShowsInTheNextPreview) {
  store::WorkspaceDb second = open_second_handle();
  every_write_shows(second);
}

TEST_F(PreviewCacheTest, APreviewInsideATransactionIsNotKept) {
  const auto before = preview();
  ASSERT_NE(before, nullptr);
  // A write seen inside a transaction that is then rolled back: no counter goes back with it.
  ASSERT_TRUE(db().execute("BEGIN IMMEDIATE").has_value());
  // Written straight to the table and inside an open transaction, so it is visible to this handle
  // but not yet settled.
  ASSERT_TRUE(db().execute("UPDATE ws_row SET deleted = 1 WHERE tbl = 'report' AND row_id = 'r-1'").has_value());
  const auto inside = preview();
  ASSERT_NE(inside, nullptr);
  EXPECT_NE(shown(inside), shown(before));
  ASSERT_TRUE(db().execute("ROLLBACK").has_value());
  // Had the outcome seen inside the transaction been kept, it could be handed out here, with r-1
  // still absent from it.
  const auto after = preview();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(shown(after), shown(before));
  // Keeping works again once the transaction is over.
  EXPECT_EQ(preview(), after);
}

TEST_F(PreviewCacheTest, APreviewWhoseLinesDoNotLoadIsNeverKept) {
  const std::string blob = put_report("r-2", {sale(2, "FRZ032500002", "30.00")});
  const std::filesystem::path file = store::blob_path(blobs(), blob);
  const std::filesystem::path aside = dir_ / "aside";
  // Moved and not deleted, so the same blob can be put back under the same id later in the test.
  std::filesystem::rename(file, aside);
  // The second attempt shows that the failure is met afresh, and the size that neither attempt
  // left an entry behind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = shared_preview(db(), blobs(), kPeriod, "EUR", cache_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "the blob is not in this store");
    EXPECT_EQ(cache_.size(), 0u);
  }
  std::filesystem::rename(aside, file);
  // Putting the file back writes no row, so the data state is the one the failures were met in. A
  // kept failure would come back here in place of the outcome.
  const auto restored = preview();
  ASSERT_NE(restored, nullptr);
  ASSERT_TRUE(restored->has_value());
  EXPECT_EQ(shown(restored), fresh());
  EXPECT_EQ(preview(), restored);
}

TEST_F(PreviewCacheTest, TwoWorkspacesNeverShareAnOutcome) {
  // Two databases made by the same steps (their counters alike) over one blob store, one sale
  // apart: only the handle tells them apart.
  const auto make = [&](const std::filesystem::path& path, const char* net) {
    auto created = store::create_workspace_db(path, store::testing::test_key(9));
    EXPECT_TRUE(created.has_value());
    store::WorkspaceDb made = std::move(*created);
    commit_through(made, {store::RowChange::put("track", "t-a",
                                                 {{"identity", json{{"title", "t-a"}}},
                                                  {"codes", json{{"isrc", "FRZ032500001"}, {"upcs", json::array()}}}})});
    const terms::Deal deal = DealBuilder("deal-2", "acc-a").tracks({"t-a"});
    put_frozen_through(made, "deal_version", "dv-2", "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
    put_report_through(made, "r-1", {sale(2, "FRZ032500001", net)});
    return made;
  };
  store::WorkspaceDb one = make(dir_ / "one.db", "100.00");
  store::WorkspaceDb two = make(dir_ / "two.db", "200.00");
  auto state_one = one.data_state();
  auto state_two = two.data_state();
  // Two layers are checked for each handle: that the state could be read, and that there is one.
  ASSERT_TRUE(state_one && *state_one && state_two && *state_two);
  // Without equal counts the test would prove little, since the count alone could then keep the
  // two outcomes apart.
  EXPECT_EQ((*state_one)->changes, (*state_two)->changes);

  const auto first = preview(one, cache_);
  const auto second = preview(two, cache_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(shown(first), shown(second));
  // Asked again after the other workspace's outcome was kept, so neither entry has overwritten the
  // other.
  EXPECT_EQ(preview(one, cache_), first);
  EXPECT_EQ(preview(two, cache_), second);
  // And the fixture's own workspace has its own.
  EXPECT_NE(preview(), first);
}

TEST_F(PreviewCacheTest, HandlesOnSeveralThreadsShareOneCache) {
  // Computed on this thread before the others start, with a cache of its own, so it adds nothing
  // to the counts checked at the end.
  const std::string expected = fresh();
  constexpr int kThreads = 4;
  constexpr int kPreviews = 5;
  std::vector<store::WorkspaceDb> handles;
  // One handle for each thread, opened before any thread runs. The threads share the preview cache
  // and not a connection.
  for (int t = 0; t < kThreads; ++t) handles.push_back(open_second_handle());
  // Sized in full beforehand: each thread appends to its own inner list, and the outer one never
  // grows while they run, so no lock is needed here.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPreviews; ++i) {
        auto previewed = shared_preview(handles[static_cast<std::size_t>(t)], blobs(), kPeriod, "EUR", cache_);
        // A failure is stored as its message, so it shows up as a mismatch once the threads have
        // been joined.
        seen[static_cast<std::size_t>(t)].push_back(previewed ? shown(*previewed) : previewed.error().message());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& of_thread : seen) {
    for (const std::string& outcome : of_thread) EXPECT_EQ(outcome, expected);
  }
  // One entry a handle (the capacity), each computed once and then kept.
  EXPECT_EQ(cache_.size(), static_cast<std::size_t>(kThreads));
  // 4 threads with 5 previews each: the first of each is computed and the other 4 are hits, 16 in
  // all.
  EXPECT_EQ(cache_.hits(), static_cast<std::uint64_t>(kThreads * (kPreviews - 1)));
}

// What a draft shows of a period's computation: its outcome, the report names and currencies,
// and the inputs the statement reads beside the outcome.
std::string shown(const PeriodComputation& computed) {
  std::string text = shown(computed.outcome);
  for (const std::string& name : computed.report_names_in_period) text += "\nreport " + name;
  for (const auto& [report, currencies] : computed.report_currencies) {
    for (const std::string& currency : currencies) text += "\ncurrency " + report + " " + currency;
  }
  // The counts stand for the inputs. A kept period has let its lines go and shows 0 lines, so a
  // fresh one must drop its lines before the two texts can be equal.
  text += "\ndeals " + std::to_string(computed.inputs.engine.deals.size());
  text += "\nlines " + std::to_string(computed.inputs.engine.lines.size());
  return text;
}

// Builds on the workspace of the preview tests, with the same tracks, contracts and report, and
// adds a cache of whole period computations.
class PeriodCacheTest : public PreviewCacheTest {
 protected:
  SharedPeriod period(PeriodCache& cache) {
    auto computed = kept_period(db(), blobs(), kPeriod, "EUR", cache);
    EXPECT_TRUE(computed.has_value()) << (computed ? "" : computed.error().message());
    return computed ? *computed : nullptr;
  }
  SharedPeriod period() { return period(periods_); }

  // The period computed afresh, with its lines let go as the kept one's are.
  std::string fresh_period() {
    // Goes around `periods_` entirely, so calling it between reads changes neither the kept
    // entries nor the hit and miss counts.
    lines::LinesCache::process().clear();
    auto reports = load_reports(db(), blobs(), KeepLines::pieces);
    EXPECT_TRUE(reports.has_value());
    if (!reports) return {};
    auto computed = compute_period(db(), kPeriod, "EUR", std::move(*reports));
    EXPECT_TRUE(computed.has_value());
    if (!computed) return {};
    // Has to come before the text is made, because that text includes the number of lines.
    drop_lines(*computed);
    return shown(*computed);
  }

  // The overview cache is the caller's, while the period cache is the fixture's `periods_`. What
  // the overview computes is thereby left where `period()` looks for it.
  json overview(OverviewCache& overviews) {
    const RecomputeIssued unchanged =
        [](std::string_view) -> std::expected<std::optional<IssuedDifference>, periods::PeriodsError> {
      return std::nullopt;
    };
    auto answer = kept_overview(db(), blobs(), "EUR", unchanged, overviews, periods_);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

  PeriodCache periods_{PeriodCache::kDefaultEntries};
};

// The second draft of one data state, of the same account or another, reads the computation the
// first one kept: nothing is computed again (no miss) until a row changes.
TEST_F(PeriodCacheTest, TheSecondReadOfOneDataStateIsTheKeptComputation) {
  const auto first = period();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->outcome.has_value());
  EXPECT_EQ(first->outcome->statements.size(), 2u);
  EXPECT_TRUE(first->inputs.engine.lines.empty());  // let go once computed
  // One entry for r-1, the one report in the workspace.
  EXPECT_EQ(first->report_currencies.size(), 1u);
  EXPECT_EQ(periods_.misses(), 1u);
  // Three reads, three hits, and the misses stay at the one of the first read.
  for (int again = 0; again < 3; ++again) EXPECT_EQ(period(), first);
  EXPECT_EQ(periods_.hits(), 3u);
  EXPECT_EQ(periods_.misses(), 1u);
  EXPECT_EQ(shown(*first), fresh_period());

  // A change of the data state computes it again, as a fresh computation gives it.
  json entry = terms::ledger_entry_to_json(
      royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "4", "1", {2025, 3}));
  entry["currency"] = "EUR";
  put("ledger_entry", "cost-1", "entry", entry);
  const auto changed = period();
  ASSERT_NE(changed, nullptr);
  // `first` is still held, so the new computation cannot have been given its address.
  EXPECT_NE(changed, first);
  EXPECT_EQ(periods_.misses(), 2u);
  EXPECT_NE(shown(*changed), shown(*first));
  EXPECT_EQ(shown(*changed), fresh_period());
  EXPECT_EQ(period(), changed);
  EXPECT_EQ(periods_.misses(), 2u);
}

// The overview computes the period on its way and keeps it: the drafts after it compute nothing.
TEST_F(PeriodCacheTest, TheOverviewKeepsThePeriodForTheDrafts) {
  OverviewCache overviews(OverviewCache::kDefaultEntries);
  const json shown_overview = overview(overviews);
  ASSERT_TRUE(shown_overview.is_object());
  EXPECT_EQ(periods_.size(), 1u);
  const auto draft = period();
  ASSERT_NE(draft, nullptr);
  // The overview's own computation is not counted as a miss, so the draft's read is the first one
  // counted, and it is a hit.
  EXPECT_EQ(periods_.misses(), 0u);
  EXPECT_EQ(periods_.hits(), 1u);
  EXPECT_EQ(shown(*draft), fresh_period());
  // The overview read again is the kept one, and leaves the kept period as it was.
  EXPECT_EQ(overview(overviews), shown_overview);
  // Reading the kept overview neither replaced nor dropped the period: the address is unchanged.
  EXPECT_EQ(period(), draft);
}

// A period whose loading fails is never kept; a blocked one is.
TEST_F(PeriodCacheTest, AFailedComputationIsNeverKeptABlockedOneIs) {
  const std::string blob = put_report("r-2", {sale(2, "FRZ032500002", "30.00")});
  const std::filesystem::path file = store::blob_path(blobs(), blob);
  const std::filesystem::path aside = dir_ / "aside";
  std::filesystem::rename(file, aside);
  // Tried twice so that a failure kept by the first attempt would show.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(kept_period(db(), blobs(), kPeriod, "EUR", periods_).has_value());
    EXPECT_EQ(periods_.size(), 0u);
  }
  std::filesystem::rename(aside, file);
  json entry = terms::ledger_entry_to_json(
      royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "4", "1", {2025, 3}));
  // The lines can be loaded again by now, so what stops the period is the dollar cost, a problem
  // in the outcome and not a failed load.
  entry["currency"] = "USD";
  put("ledger_entry", "cost-usd", "entry", entry);
  const auto blocked = period();
  ASSERT_NE(blocked, nullptr);
  EXPECT_FALSE(blocked->outcome.has_value());
  EXPECT_EQ(period(), blocked);
}

// The period computed with its pieces matched on several threads is the one computed on one:
// the same run lines in the same order (rows, sums, matches) and the same outcome to the byte,
// over reports of several tracks, months, territories, channels and currencies, large enough
// that each piece is cut into parts.
TEST_F(PeriodCacheTest, TheComputationOnSeveralThreadsIsTheOneOnOne) {
  // Gives the dollar lines a rate to euros that holds for the whole period.
  put("fx_rate", "rate-usd", "rate",
      json{{"currency", "USD"}, {"rate", "0.91"}, {"to", "EUR"}, {"period_from", "2025-01"}, {"period_to", "2025-06"}});
  for (int r = 0; r < 3; ++r) {
    std::vector<reports::Line> lines;
    // Rows 2 to 39,999 make 39,998 lines a report, close to 120,000 over the three.
    for (std::uint32_t row = 2; row < 40'000; ++row) {
      // Spreads the properties without randomness, so each run sees the same lines. Row 2 of the
      // first report has i = 14: the first ISRC, 14 - 40 = -26 cents, January, home, streaming,
      // euros. Since row * 7 is a multiple of 7, i % 7 is r, so a report keeps to one month:
      // January, February or March.
      const std::uint32_t i = row * 7 + static_cast<std::uint32_t>(r);
      reports::Line line = sale(row, i % 3 == 0 ? "FRZ032500002" : "FRZ032500001", "0.10");
      // Replaces the placeholder 0.10 with -40 to 956 cents, so negative amounts take part in the
      // sums as well.
      line.net = base::Decimal::from_cents(static_cast<std::int64_t>(i % 997) - 40);
      line.sale_month = {2025, static_cast<std::uint8_t>(1 + i % 7)};
      line.territory = i % 5 == 0 ? terms::Territory::export_ : terms::Territory::home;
      line.channel = i % 4 == 0 ? terms::Channel::download : terms::Channel::streaming;
      // About one line in six is in dollars, as i % 6 takes its six values in turn from row to
      // row.
      if (i % 6 == 1) line.currency = reports::testing::text("USD");
      lines.push_back(std::move(line));
    }
    put_report(fmt::format("r-big-{}", r).c_str(), lines);
  }
  const auto computed_on = [&](std::size_t threads) {
    // The thread count is a setting outside the call's arguments. It goes back to 0 after the
    // computation so that it does not carry over into later tests.
    set_computation_threads(threads);
    lines::LinesCache::process().clear();
    auto reports = load_reports(db(), blobs(), KeepLines::pieces);
    EXPECT_TRUE(reports.has_value());
    auto computed = compute_period(db(), kPeriod, "EUR", std::move(*reports));
    set_computation_threads(0);
    EXPECT_TRUE(computed.has_value()) << (computed ? "" : computed.error().message());
    std::string text;
    // The lines are still there because `drop_lines` is not called on this path. They are written
    // out in the order they stand in, so a different order fails the comparison even where the
    // sums agree.
    for (const royalty::RunLine& l : computed->inputs.engine.lines) {
      text += fmt::format("{} {} {} {} {} {}-{} {} {} {} {} {} [", l.report, l.row_no, l.track.value_or("-"),
                          l.currency, static_cast<int>(l.match.kind), l.sale_month.year, l.sale_month.month,
                          static_cast<int>(l.territory), static_cast<int>(l.channel), static_cast<int>(l.usage),
                          l.net.to_string(), l.quantity.to_string());
      // The source rows merged into one run line, in their order: two computations could agree on
      // the sums and still have grouped the rows differently.
      for (std::uint32_t row : l.rows) text += fmt::format("{} ", row);
      text += "]\n";
    }
    return std::pair{text, shown(*computed)};
  };
  const auto [lines_one, outcome_one] = computed_on(1);
  // Guards the comparisons below, since two empty texts would be equal as well.
  EXPECT_GT(lines_one.size(), 1000u);
  // `shown` begins a blocked outcome with that word, at position 0. Two blocked outcomes could
  // match without any statement having been computed.
  EXPECT_NE(outcome_one.find("blocked"), 0u) << outcome_one.substr(0, 300);  // ready, with its provenance
  for (const std::size_t threads : {2u, 4u, 7u}) {
    const auto [lines_many, outcome_many] = computed_on(threads);
    EXPECT_EQ(lines_many, lines_one) << threads;
    EXPECT_EQ(outcome_many, outcome_one) << threads;
  }
}

TEST(PreviewCache, TheLeastRecentlyUsedGoesFirst) {
  // Room for two entries, so the third key forces one out.
  PreviewCache cache(2);
  // The keys differ in the change count alone, which is enough to make them separate entries.
  const auto key = [](std::int64_t changes) {
    return PreviewKey{store::DataState{1, changes, 1, 1}, "blobs", kPeriod, "EUR"};
  };
  // Makes a new object on each call. The contents are alike, so the checks below go by address to
  // tell a, b and c apart.
  const auto outcome = [] {
    return std::make_shared<const EngineResult>(royalty::RoyaltyOutcome{});
  };
  const auto a = outcome();
  const auto b = outcome();
  const auto c = outcome();
  cache.keep(key(1), a);
  cache.keep(key(2), b);
  EXPECT_EQ(cache.find(key(1)), a);  // 1 is now the most recent
  // Entry 1 was kept first but read since, which leaves 2 as the one unused for longest, and 2
  // makes room for 3.
  cache.keep(key(3), c);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(key(2)), nullptr);
  EXPECT_EQ(cache.find(key(1)), a);
  EXPECT_EQ(cache.find(key(3)), c);
  // Keeping under a key that is already there swaps the outcome in place: the size stays 2 and
  // nothing else is pushed out.
  cache.keep(key(3), b);  // replaced
  EXPECT_EQ(cache.find(key(3)), b);
  EXPECT_EQ(cache.size(), 2u);
  cache.clear();
  EXPECT_EQ(cache.find(key(1)), nullptr);
}

}  // namespace
}  // namespace tallyhand::statement_run
