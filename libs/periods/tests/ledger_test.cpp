// Income entry rows committed through the real store: what reads, that an entry that does not
// read is an unreadable row, and the row helpers.
#include "periods/ledger.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "periods_test_support.hpp"
#include "terms/tests/terms_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// Builds one entry that reads, from which the tests derive variants that differ in a single field.
// The fixture sends each variant through the store before read_income_entry parses it, so the
// parser sees stored JSON and not the literal. Accepted variants only have to read; rejected ones
// must all give the same kind of error, naming the row and the table.
json income_entry() {
  return json{{"id", "i1"},       {"payer", "Radio"},   {"received", {{"year", 2024}, {"month", 2}}},
              {"track", "t1"},    {"channel", "sync"},  {"territory", "home"},
              {"amount", "120.00"}, {"currency", "EUR"}};
}

using terms::testing::with;
using terms::testing::without;

class LedgerTest : public testing::PeriodsDbTest {
 protected:
  // The entry as the store gives it back: an object as the row's "entry" group; a group is
  // always an object, so the positional and other forms go as a member of one.
  json stored_entry(std::string_view table, const json& entry) {
    if (!entry.is_object()) return through_store(entry);
    // The id is fixed, so each call replaces the entry of the call before.
    put(table, "e1", "entry", entry);
    auto group = row_entry_group(row(table, "e1"));
    EXPECT_TRUE(group.has_value());
    // A missing group has already failed the expectation above; the null value lets the test go on
    // without reading an empty result.
    return group.value_or(json());
  }
  // The row id passed here need not be the stored one: it is the id that the error message names.
  std::expected<terms::IncomeEntry, PeriodsError> income(std::string_view row_id, const json& entry) {
    return read_income_entry(row_id, stored_entry("income_entry", entry));
  }
};

TEST_F(LedgerTest, IncomeEntriesReadAndWriteBack) {
  put("income_entry", "row-1", "entry", income_entry());
  const auto entry = read_income_entry("row-1", *row_entry_group(row("income_entry", "row-1")));
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->id, "i1");
  EXPECT_EQ(entry->payer, "Radio");
  EXPECT_EQ(entry->received, (terms::YearMonth{2024, 2}));
  EXPECT_EQ(entry->track, "t1");
  EXPECT_EQ(entry->channel, terms::Channel::sync);
  EXPECT_EQ(entry->territory, terms::Territory::home);
  EXPECT_EQ(entry->amount.to_string(), "120.00");
  EXPECT_EQ(entry->currency.text(), "EUR");

  // Writing the parsed entry out and reading it again must give an equal entry, so no field may
  // get lost in either direction.
  put("income_entry", "row-2", "entry", terms::income_entry_to_json(*entry));
  EXPECT_EQ(read_income_entry("row-2", *row_entry_group(row("income_entry", "row-2"))).value(), *entry);

  // Unknown members are ignored, an empty payer is allowed, and an array is read by position, with
  // the month as an array too.
  const std::vector<json> also_read = {
      with(income_entry(), "extra", true),
      with(income_entry(), "territory", "france"),
      with(income_entry(), "channel", json{{"streaming", nullptr}}),
      with(income_entry(), "payer", ""),
      json::array({"i1", "Radio", json::array({2024, 2}), "t1", "sync", "export", "1", "USD"}),
  };
  for (const auto& value : also_read) {
    EXPECT_TRUE(income("row-3", value).has_value()) << value;
  }
}

TEST_F(LedgerTest, AnIncomeEntryThatDoesNotReadIsAnUnreadableRow) {
  // Each case breaks one rule: the amount must be text and not a number, months start at 1, and
  // the array has seven values where eight are needed.
  const std::vector<json> cases = {
      with(income_entry(), "currency", "eur"),
      with(income_entry(), "currency", "EURO"),
      with(income_entry(), "currency", 978),
      without(income_entry(), "territory"),
      without(income_entry(), "id"),
      with(income_entry(), "amount", 120),
      with(income_entry(), "channel", "radio"),
      with(income_entry(), "received", json{{"year", 2024}, {"month", 0}}),
      json::array({"i1", "Radio", json::array({2024, 2}), "t1", "sync", "home", "1"}),
      json("i1"),
  };
  for (const auto& value : cases) {
    const auto entry = income("in-7", value);
    ASSERT_FALSE(entry.has_value()) << value;
    EXPECT_EQ(entry.error().kind(), PeriodsError::Kind::unreadable_row);
    EXPECT_EQ(entry.error().message(), "row in-7 of income_entry cannot be read") << value;
  }
}

TEST_F(LedgerTest, RowHelpersTakeTheEntryGroupAndTheDistributor) {
  put("report", "r1", "import", json{{"distributor", "Believe"}});
  // The row exists, but its only group is "import", so there is no entry group to return.
  EXPECT_FALSE(row_entry_group(row("report", "r1")).has_value());
  EXPECT_EQ(distributor_of(row("report", "r1").groups.at("import")), "Believe");
  EXPECT_FALSE(distributor_of(json{{"distributor", 7}}).has_value());
  // Unlike an income entry, the import group is not read by position.
  EXPECT_FALSE(distributor_of(json::array({"Believe"})).has_value());
}

}  // namespace
}  // namespace tallyhand::periods
