// The messages of the periods error and of the errors it wraps, word for word.
#include "periods/error.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::periods {
namespace {

// Fixes the exact messages of the error types and the numbers behind their kinds. Where a table of
// errors is looped over, it lists them in the order of the enum, so the index doubles as the
// expected kind number. PeriodsError wraps the lower errors: store, report file and document
// messages pass through as they are, while write failures, settings refusals and relay refusals
// gain a prefix. Rewording a message or moving a kind therefore fails here.
TEST(PeriodsError, EveryKindHasItsFixedMessage) {
  const std::vector<std::pair<PeriodsError, std::string>> cases = {
      {PeriodsError::from_store(store::StoreError::no_database()), store::StoreError::no_database().message()},
      {PeriodsError::from_write(store::WriteError(store::WriteError::Kind::row_frozen)),
       "refused by the store: the row is frozen: corrections are new rows"},
      {PeriodsError::report_file(ReportFileError::empty_file()), "the file is empty"},
      {PeriodsError::document(DocumentError::bad_issue_date()), "the issue date is not a real date"},
      {PeriodsError::unreadable_row("s-17", "statement"), "row s-17 of statement cannot be read"},
      {PeriodsError::period_issued(), "this period is already issued: corrections are new statements"},
      {PeriodsError::settings_refused(SettingsRefusal::currency_changed),
       "refused by the label's settings: currency_changed"},
      {PeriodsError::relay_refused("epoch is stale"), "the relay refused: epoch is stale"},
  };
  // A new kind belongs at the end of both the enum and the table, since one put in between shifts
  // the later indexes. The loop reaches only what is listed, so each new kind needs its own entry.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i) << "kinds keep their order";
    EXPECT_EQ(cases[i].first.message(), cases[i].second);
  }
  // The expected text is taken from the store error itself and not spelled out, so the store may
  // reword it without breaking this test.
  const auto store_failure = PeriodsError::from_store(store::StoreError::database("disk I/O error", 10));
  EXPECT_EQ(store_failure.message(), store::StoreError::database("disk I/O error", 10).message()) << "no prefix";
}

TEST(PeriodsError, CommitFailuresKeepTheirKind) {
  // A commit can fail in two ways, and from_commit picks the kind by the type it is given: a
  // WriteError becomes write, a StoreError becomes store.
  EXPECT_EQ(PeriodsError::from_commit(store::WriteError(store::WriteError::Kind::row_changed)).kind(),
            PeriodsError::Kind::write);
  EXPECT_EQ(PeriodsError::from_commit(store::StoreError::wrong_key()).kind(), PeriodsError::Kind::store);
}

TEST(PeriodsError, UnreadableRowMakersNameTheirTables) {
  EXPECT_EQ(unreadable_statement("s1").message(), "row s1 of statement cannot be read");
  EXPECT_EQ(unreadable_fx_rate("f1").message(), "row f1 of fx_rate cannot be read");
  EXPECT_EQ(unreadable_income_entry("i1").message(), "row i1 of income_entry cannot be read");
  EXPECT_EQ(unreadable_ledger_entry("l1").message(), "row l1 of ledger_entry cannot be read");
  EXPECT_EQ(unreadable_deal_version("d1").message(), "row d1 of deal_version cannot be read");
  const auto row = unreadable_ledger_entry("l1");
  // The id and table can be read on their own, so a caller need not take the message apart.
  EXPECT_EQ(row.row_id(), "l1");
  EXPECT_EQ(row.table(), "ledger_entry");
}

TEST(PeriodsError, SettingsRefusalsAreNumberedInOrder) {
  // The position in this list is the refusal's number: "currency_locked" is 0 and
  // "period_overlaps_issued" is 8.
  const char* codes[] = {"currency_locked", "bad_currency",     "bad_period_length",      "period_issued",
                         "same_currency",   "bad_rate",         "currency_changed",       "not_the_current_period",
                         "period_overlaps_issued"};
  // The bound has to match the length of the list above. When a code is added, the bound and the
  // first refused number below both move up by one.
  for (int number = 0; number < 9; ++number) {
    const auto refusal = settings_refusal_from_number(number);
    // This must be an ASSERT, because the following lines dereference the optional.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(settings_refusal_code(*refusal), codes[number]);
    EXPECT_EQ(PeriodsError::settings_refused(*refusal).message(),
              std::string("refused by the label's settings: ") + codes[number]);
  }
  EXPECT_FALSE(settings_refusal_from_number(9).has_value());
  EXPECT_FALSE(settings_refusal_from_number(-1).has_value());
}

TEST(ReportFileError, EveryKindHasItsFixedMessage) {
  // The size of 9000000000 bytes is beyond the 32-bit maximum of 4294967295, so that entry also
  // shows that the number is held in a wider type. Counts are printed without separators, as in
  // 12345. The last entry wraps a value check error and shows its message with no prefix.
  const std::vector<std::pair<ReportFileError, std::string>> cases = {
      {ReportFileError::empty_file(), "the file is empty"},
      {ReportFileError::archive("bad zip"), "the archive could not be opened: bad zip"},
      {ReportFileError::spreadsheet("no sheet"), "the spreadsheet could not be opened: no sheet"},
      {ReportFileError::text_table("\"quote\""), "the text could not be parsed as a table: \"quote\""},
      {ReportFileError::no_table_in_archive(), "the archive holds no table we can read"},
      {ReportFileError::archive_too_large(9'000'000'000ULL),
       "the archive is too large to open safely (9000000000 bytes once unpacked)"},
      {ReportFileError::template_not_valid("no columns"), "the template is not valid: no columns"},
      {ReportFileError::no_header_row(), "no header row holds the columns the template requires"},
      {ReportFileError::unreadable_cells(12345), "12345 cell(s) cannot be read"},
      {ReportFileError::template_question("which currency?"),
       "the template needs an answer before it can run: which currency?"},
      {ReportFileError::totals_without_proof(2), "2 row(s) read as totals and nothing proves they are not sales"},
      {ReportFileError::track_rows_as_totals(1), "1 row(s) name a track and read as totals"},
      {ReportFileError::track_rows_after_total(3), "3 row(s) name a track after the file's total"},
      {ReportFileError::rejected_value(terms::ValueCheckError::bad_month(13)), "a month is 1 to 12, got 13"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    EXPECT_EQ(cases[i].first.message(), cases[i].second);
    // Wrapping a report file error once more must leave its text alone, so a caller can show the
    // outer message directly.
    EXPECT_EQ(PeriodsError::report_file(cases[i].first).message(), cases[i].second);
  }
}

TEST(DocumentError, EveryKindHasItsFixedMessage) {
  EXPECT_EQ(DocumentError::bad_issue_date().message(), "the issue date is not a real date");
  EXPECT_EQ(DocumentError::layout("overflow").message(), "the statement could not be laid out: overflow");
  EXPECT_EQ(DocumentError::pdf("disk full").message(), "the PDF could not be written: disk full");
  // The same holds for document errors: the wrapped message equals the inner one, with nothing put
  // in front.
  EXPECT_EQ(PeriodsError::document(DocumentError::pdf("x")).message(), "the PDF could not be written: x");
}

}  // namespace
}  // namespace tallyhand::periods
