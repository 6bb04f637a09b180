// Ledger and income entries committed through the real store: what reads, what each malformed
// form is refused with, and that the writers' forms read back to the same entries.
#include "periods/ledger.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

base::Decimal dec(std::string_view text) { return *base::Decimal::parse(text); }

json advance_entry() {
  return json{{"target", {{"account", "a1"}}}, {"kind", "advance"},       {"amount", "500.00"},
              {"booked", {{"year", 2024}, {"month", 1}}}, {"recoupable", "1"}};
}

json income_entry() {
  return json{{"id", "i1"},       {"payer", "Radio"},   {"received", {{"year", 2024}, {"month", 2}}},
              {"track", "t1"},    {"channel", "sync"},  {"territory", "home"},
              {"amount", "120.00"}, {"currency", "EUR"}};
}

json with(json value, const std::string& key, json member) {
  value[key] = std::move(member);
  return value;
}

json without(json value, const std::string& key) {
  value.erase(key);
  return value;
}

class LedgerTest : public testing::PeriodsDbTest {
 protected:
  // The entry as the store gives it back: an object as the row's "entry" group; a group is
  // always an object, so the positional and other forms go as a member of one.
  json stored_entry(std::string_view table, const json& entry) {
    if (!entry.is_object()) return through_store(entry);
    put(table, "e1", "entry", entry);
    auto group = row_entry_group(row(table, "e1"));
    EXPECT_TRUE(group.has_value());
    return group.value_or(json());
  }
  std::expected<LedgerEntry, RecordError> ledger(const json& entry) {
    return read_ledger_entry(stored_entry("ledger_entry", entry));
  }
  std::expected<IncomeEntry, PeriodsError> income(std::string_view row_id, const json& entry) {
    return read_income_entry(row_id, stored_entry("income_entry", entry));
  }
};

TEST_F(LedgerTest, AnAdvanceReadsAsAFullyRecoupableAmountOnItsAccount) {
  const auto entry = ledger(advance_entry());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->target, (LedgerTarget{LedgerTarget::Kind::account, "a1"}));
  EXPECT_EQ(entry->kind, LedgerKind::advance);
  EXPECT_EQ(entry->amount.to_string(), "500.00");
  EXPECT_EQ(entry->booked, (YearMonth{2024, 1}));
  EXPECT_EQ(entry->recoupable.value().to_string(), "1");
}

TEST_F(LedgerTest, OtherFormsOfTheSameEntryRead) {
  const std::vector<std::pair<json, LedgerKind>> cases = {
      {with(advance_entry(), "kind", json{{"cost", nullptr}}), LedgerKind::cost},
      {with(advance_entry(), "kind", "opening_unrecouped"), LedgerKind::opening_unrecouped},
      {with(advance_entry(), "note", "extra members are ignored"), LedgerKind::advance},
      {json::array({{{"pot", "p1"}}, "cost", "10", json::array({2024, 5}), "0.5"}), LedgerKind::cost},
  };
  for (const auto& [value, kind] : cases) {
    const auto entry = ledger(value);
    ASSERT_TRUE(entry.has_value()) << value << ": " << entry.error().message();
    EXPECT_EQ(entry->kind, kind) << value;
  }
  const auto on_pot = ledger(cases.back().first);
  EXPECT_EQ(on_pot->target, (LedgerTarget{LedgerTarget::Kind::pot, "p1"}));
  for (const char* share : {"1.0000", "0", "0.25"}) {
    const auto entry = ledger(with(advance_entry(), "recoupable", share));
    ASSERT_TRUE(entry.has_value()) << share;
    EXPECT_EQ(entry->recoupable.value().to_string(), share);
  }
}

TEST_F(LedgerTest, EachMalformedEntryIsRefusedWithItsMessage) {
  struct Case {
    json value;
    RecordError::Kind kind;
    std::string detail;
    std::string message;
  };
  const std::vector<Case> cases = {
      {with(advance_entry(), "recoupable", "1.01"), RecordError::Kind::bad_value, "",
       "a rate is a fraction between 0 and 1, got 1.01"},
      {with(advance_entry(), "recoupable", "-0.5"), RecordError::Kind::bad_value, "",
       "a rate is a fraction between 0 and 1, got -0.5"},
      {with(advance_entry(), "recoupable", 1), RecordError::Kind::wrong_type, "a decimal number as a string", ""},
      {with(advance_entry(), "amount", 500), RecordError::Kind::wrong_type, "a decimal number as a string", ""},
      {with(advance_entry(), "amount", "five"), RecordError::Kind::bad_decimal, "five", ""},
      {with(advance_entry(), "target", "account"), RecordError::Kind::wrong_type, "a variant with its id", ""},
      {with(advance_entry(), "target", json{{"account", "a1"}, {"pot", "p1"}}), RecordError::Kind::wrong_type,
       "map with a single key", ""},
      {with(advance_entry(), "target", json::object()), RecordError::Kind::wrong_type, "map with a single key", ""},
      {with(advance_entry(), "target", json{{"artist", "a1"}}), RecordError::Kind::unknown_variant, "artist",
       R"(unknown variant "artist", expected "account" or "pot")"},
      {with(advance_entry(), "target", json{{"account", 7}}), RecordError::Kind::wrong_type, "a string", ""},
      {with(advance_entry(), "target", 7), RecordError::Kind::wrong_type, "string or map", ""},
      {with(advance_entry(), "kind", "Advance"), RecordError::Kind::unknown_variant, "Advance", ""},
      {with(advance_entry(), "kind", json{{"cost", 1}}), RecordError::Kind::wrong_type, "null", ""},
      {with(advance_entry(), "kind", 1), RecordError::Kind::wrong_type, "string or map", ""},
      {with(advance_entry(), "booked", json{{"year", 2024}, {"month", 13}}), RecordError::Kind::bad_value, "",
       "a month is 1 to 12, got 13"},
      {without(advance_entry(), "target"), RecordError::Kind::missing_member, "target", ""},
      {without(without(advance_entry(), "kind"), "recoupable"), RecordError::Kind::missing_member, "kind", ""},
      {without(advance_entry(), "recoupable"), RecordError::Kind::missing_member, "recoupable", ""},
      {json::array({{{"pot", "p1"}}, "cost", "10", json::array({2024, 5})}), RecordError::Kind::wrong_length,
       "struct LedgerEntry with 5 elements", ""},
      {json("cost"), RecordError::Kind::wrong_type, "struct LedgerEntry", ""},
  };
  for (const auto& c : cases) {
    const auto entry = ledger(c.value);
    ASSERT_FALSE(entry.has_value()) << c.value;
    EXPECT_EQ(entry.error().kind(), c.kind) << c.value << ": " << entry.error().message();
    EXPECT_EQ(entry.error().detail(), c.detail) << c.value;
    if (!c.message.empty()) {
      EXPECT_EQ(entry.error().message(), c.message);
    }
  }
}

TEST_F(LedgerTest, WrittenEntriesReadBackTheSame) {
  const LedgerEntry entry{{LedgerTarget::Kind::pot, "p1"}, LedgerKind::opening_unrecouped, dec("-12.50"),
                          YearMonth{2023, 11}, *rate_from_decimal(dec("0.750"))};
  const auto read = ledger(ledger_entry_to_json(entry));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, entry);
  EXPECT_EQ(read->amount.to_string(), "-12.50");
  EXPECT_EQ(read->recoupable.value().to_string(), "0.750");
}

TEST_F(LedgerTest, IncomeEntriesReadAndWriteBack) {
  put("income_entry", "row-1", "entry", income_entry());
  const auto entry = read_income_entry("row-1", *row_entry_group(row("income_entry", "row-1")));
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->id, "i1");
  EXPECT_EQ(entry->payer, "Radio");
  EXPECT_EQ(entry->received, (YearMonth{2024, 2}));
  EXPECT_EQ(entry->track, "t1");
  EXPECT_EQ(entry->channel, Channel::sync);
  EXPECT_EQ(entry->territory, Territory::home);
  EXPECT_EQ(entry->amount.to_string(), "120.00");
  EXPECT_EQ(entry->currency.text(), "EUR");

  put("income_entry", "row-2", "entry", income_entry_to_json(*entry));
  EXPECT_EQ(read_income_entry("row-2", *row_entry_group(row("income_entry", "row-2"))).value(), *entry);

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
    EXPECT_EQ(entry.error().kind(), PeriodsError::Kind::UnreadableRow);
    EXPECT_EQ(entry.error().message(), "row in-7 of income_entry cannot be read") << value;
  }
}

TEST_F(LedgerTest, CurrencyCodesAreThreeCapitals) {
  EXPECT_EQ(read_currency_code(through_store("USD")).value().text(), "USD");
  EXPECT_EQ(read_currency_code(through_store("usd")).error().message(),
            R"(a currency code is three capital letters, got "usd")");
  EXPECT_EQ(read_currency_code(through_store(7)).error().detail(), "a string");
}

TEST_F(LedgerTest, RowHelpersTakeTheEntryGroupAndTheDistributor) {
  put("report", "r1", "import", json{{"distributor", "Believe"}});
  EXPECT_FALSE(row_entry_group(row("report", "r1")).has_value());
  EXPECT_EQ(distributor_of(row("report", "r1").groups.at("import")), "Believe");
  EXPECT_FALSE(distributor_of(json{{"distributor", 7}}).has_value());
  EXPECT_FALSE(distributor_of(json::array({"Believe"})).has_value());
}

}  // namespace
}  // namespace tallyhand::periods
