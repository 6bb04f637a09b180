/*
 * Checks the operation registry, the lookups and dispatch that go by its names, and the code that
 * each kind of ToolError is reported under. The registry tests walk tool_registry() itself, so a
 * newly registered operation is checked for a repeated name and for a dispatcher arm without being
 * listed here, though its arrival changes the pinned counts. The error tests build values through
 * the ToolError factories and compare the derived code, kind or message, so they need no
 * workspace.
 */
#include "tools/registry.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/error.hpp"
#include "tools/run.hpp"

namespace tallyhand::tools {
namespace {

TEST(Registry, HoldsSeventyOneUniqueNamesOfWhich37AreReads) {
  const auto registry = tool_registry();
  // A wrong size ends the test here, so front() and back() below are not reached with an empty
  // registry.
  ASSERT_EQ(registry.size(), 71u);
  std::set<std::string_view> names;
  std::size_t reads = 0;
  for (const ToolSpec& tool : registry) {
    // insert() answers false in `second` for a name already in the set, so a repeated name fails
    // by name and the walk goes on.
    EXPECT_TRUE(names.insert(tool.name).second) << tool.name;
    if (tool.kind == OperationKind::read) ++reads;
  }
  // With 71 entries this leaves 34 that are not reads; a new operation changes the size, and this
  // count too if it reads.
  EXPECT_EQ(reads, 37u);
  EXPECT_EQ(registry.front().name, "rows.list");
  EXPECT_EQ(registry.back().name, "catalogue.add_track");
}

TEST(Registry, LooksNamesUpExactly) {
  EXPECT_EQ(operation_kind("rows.get"), OperationKind::read);
  EXPECT_EQ(operation_kind("rows.put"), OperationKind::write);
  EXPECT_EQ(operation_kind("export.all"), OperationKind::write);
  // Each near miss changes one thing about a real name: its case, a space after or before it, or
  // its second half. The lookup must not fold, trim or match by prefix.
  for (const std::string_view near : {"Rows.get", "rows.get ", " rows.get", "rows", ""}) {
    EXPECT_EQ(find_tool(near), nullptr) << '"' << near << '"';
  }
  // The explicit length 9 takes in the NUL after the eight characters of "rows.get". Built from
  // the bare literal, the view would end at that NUL and name a real operation.
  EXPECT_EQ(find_tool(std::string_view("rows.get\0", 9)), nullptr);
}

// Every registered operation has its arm in a dispatcher, and a name outside the registry has none.
TEST(Registry, DispatchesEveryRegisteredOperation) {
  // Names are gathered and compared once, so a failure prints every operation without an arm, not
  // just the first.
  std::vector<std::string_view> missing;
  for (const ToolSpec& tool : tool_registry()) {
    if (!is_dispatched(tool.name)) missing.push_back(tool.name);
  }
  EXPECT_EQ(missing, std::vector<std::string_view>{});
  EXPECT_TRUE(is_dispatched("statements.account"));
  EXPECT_FALSE(is_dispatched("no.such.operation"));
}

TEST(ToolErrorCode, GivesEveryKindItsCode) {
  using periods::PeriodsError;
  using periods::SettingsRefusal;
  // The code can depend on the wrapped cause as well as on the factory: ToolError::store gives
  // "frozen" for row_frozen, "content_changed" for row_changed and "refused" for no_change.
  const std::vector<std::pair<ToolError, std::string_view>> cases{
      {ToolError::unknown_command("x"), "unknown_command"},
      {ToolError::needs_approval(), "needs_approval"},
      {ToolError::bad_input("m"), "bad_input"},
      {ToolError::store(store::WriteError(store::WriteError::Kind::row_frozen)), "frozen"},
      {ToolError::store(store::WriteError(store::WriteError::Kind::row_changed)), "content_changed"},
      {ToolError::store(store::WriteError(store::WriteError::Kind::no_change)), "refused"},
      {ToolError::store(store::WriteError::no_such_table("t")), "refused"},
      {ToolError::not_found(), "not_found"},
      {ToolError::storage(store::StoreError::database("x", 1)), "storage"},
      {ToolError::periods(PeriodsError::period_issued()), "already_issued"},
      {ToolError::periods(PeriodsError::unreadable_row("r", "setting")), "period"},
      // A report file that does not read names itself, whichever operation read it.
      {ToolError::periods(PeriodsError::report_file(periods::ReportFileError::empty_file())), "report_empty"},
      {ToolError::periods(PeriodsError::report_file(periods::ReportFileError::no_table_in_archive())),
       "report_unreadable"},
      // A frozen row wrapped by a periods service is a periods failure, not "frozen".
      {ToolError::from_periods(PeriodsError::from_write(store::WriteError(store::WriteError::Kind::row_frozen))),
       "period"},
      {ToolError::from_periods(PeriodsError::settings_refused(SettingsRefusal::currency_changed)), "currency_changed"},
      {ToolError::report(ReportRefusal::not_recognised), "report_not_recognised"},
      {ToolError::report(ReportRefusal::correction_race), "correction_race"},
      {ToolError::mapping(MappingError::refused(MappingRefusal::total_differs, R"({"a":1})")), "mapping_total_differs"},
      {ToolError::mapping(MappingError::refused(MappingRefusal::already_known)), "mapping_already_known"},
      {ToolError::mapping(MappingError::report(ReportRefusal::same_file)), "report_same_file"},
      {ToolError::file("no file at \"/x\""), "file"},
      {ToolError::key_date(KeyDateRefusal::bad_date), "bad_date"},
      {ToolError::lines(LinesRefusal::once_only), "lines_once_only"},
      {ToolError::lines(LinesRefusal::total_out_of_range), "lines_total_out_of_range"},
      {ToolError::update_required(), "update_required"},
      {ToolError::settings(SettingsRefusal::period_overlaps_issued), "period_overlaps_issued"},
      {ToolError::use_command(), "use_command"},
      {ToolError::correction(CorrectionRefusal::not_issued), "not_issued"},
      {ToolError::correction(CorrectionRefusal::bad_pin), "bad_pin"},
      {ToolError::out_of_memory(), "out_of_memory"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(tool_error_code(error), code) << error.message();
}

TEST(ToolErrorCode, CommitFailuresSplitIntoRefusalsAndStorage) {
  // from_commit takes either error type and sorts by it: a WriteError becomes kind store, a
  // StoreError becomes kind storage.
  const ToolError refusal = ToolError::from_commit(store::WriteError(store::WriteError::Kind::row_frozen));
  EXPECT_EQ(refusal.kind(), ToolError::Kind::store);
  const ToolError storage = ToolError::from_commit(store::StoreError::database("disk I/O error", 10));
  EXPECT_EQ(storage.kind(), ToolError::Kind::storage);
  // The database's own words must survive the wrapping; the rest of the message is left open.
  EXPECT_NE(storage.message().find("disk I/O error"), std::string::npos);
}

}  // namespace
}  // namespace tallyhand::tools
