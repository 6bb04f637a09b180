// Ledger and income entries as the store hands them back: what reads, what each malformed
// form is refused with, and that the writers' forms read back to the same entries.
#include "terms/ledger.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terms_test_support.hpp"

namespace tallyhand::terms {
namespace {

using nlohmann::json;

// The parse result is dereferenced without a test, so pass only text that is known to parse as a
// decimal.
base::Decimal dec(std::string_view text) { return *base::Decimal::parse(text); }

// A valid entry from which the tests derive their cases by changing or removing a member. Each
// call builds a new value, so a change made for one row cannot reach another. If this entry
// stopped being valid, the refusal rows could fail for a reason other than the one they name.
json advance_entry() {
  return json{{"target", {{"account", "a1"}}}, {"kind", "advance"},       {"amount", "500.00"},
              {"booked", {{"year", 2024}, {"month", 1}}}, {"recoupable", "1"}};
}

// The income counterpart, with all eight members present. Amounts are strings here too, because
// the readers refuse JSON numbers for decimals.
json income_entry() {
  return json{{"id", "i1"},       {"payer", "Radio"},   {"received", {{"year", 2024}, {"month", 2}}},
              {"track", "t1"},    {"channel", "sync"},  {"territory", "home"},
              {"amount", "120.00"}, {"currency", "EUR"}};
}

using testing::with;
using testing::without;

// Passes the value through as_stored first, so that the reader meets it in the form the store
// returns and not as the test built it.
std::expected<LedgerEntry, RecordError> ledger(const json& entry) {
  return read_ledger_entry(testing::as_stored(entry));
}

std::expected<IncomeEntry, RecordError> income(const json& entry) {
  return read_income_entry(testing::as_stored(entry));
}

TEST(LedgerTest, AnAdvanceReadsAsAFullyRecoupableAmountOnItsAccount) {
  const auto entry = ledger(advance_entry());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->target, (LedgerTarget{LedgerTarget::Kind::account, "a1"}));
  EXPECT_EQ(entry->kind, LedgerKind::advance);
  // Comparing text rather than value pins the scale: "500.00" must keep its two zeros.
  EXPECT_EQ(entry->amount.to_string(), "500.00");
  EXPECT_EQ(entry->booked, (YearMonth{2024, 1}));
  EXPECT_EQ(entry->recoupable.value().to_string(), "1");
}

// A kind may be a plain string or a single-key object holding null, so "cost" and {"cost": null}
// mean the same. In the array form the order is target, kind, amount, booked, recoupable, and the
// month inside it may be an array as well.
TEST(LedgerTest, OtherFormsOfTheSameEntryRead) {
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
  // This picks the array row by its place at the end of the table, so new rows have to go before
  // it. The dereference below needs no check of its own, because the loop has already asserted
  // that this row reads.
  const auto on_pot = ledger(cases.back().first);
  EXPECT_EQ(on_pot->target, (LedgerTarget{LedgerTarget::Kind::pot, "p1"}));
  // Both ends of the range 0 to 1 are allowed, and the share keeps the digits it was stored with:
  // "1.0000" does not become "1".
  for (const char* share : {"1.0000", "0", "0.25"}) {
    const auto entry = ledger(with(advance_entry(), "recoupable", share));
    ASSERT_TRUE(entry.has_value()) << share;
    EXPECT_EQ(entry->recoupable.value().to_string(), share);
  }
}

// The kinds separate a wrong JSON type from a wrong value. A recoupable of 1 as a number is
// wrong_type, "1.01" is a decimal but a bad_value for a rate, and an amount of "five" is a string
// that fails as bad_decimal with the text itself as detail.
TEST(LedgerTest, EachMalformedEntryIsRefusedWithItsMessage) {
  struct Case {
    json value;
    RecordError::Kind kind;
    std::string detail;
    std::string message;
  };
  // A target has to be an object with exactly one key. The bare string "account" names a known
  // variant but lacks its id, so its detail differs from that of the number 7, which is neither
  // string nor map. With "kind" and "recoupable" both removed, the error names "kind", the earlier
  // of the two in field order.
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
    // Stops at the first row that reads by mistake, because the checks below call error(), which
    // may be used only when there is no value.
    ASSERT_FALSE(entry.has_value()) << c.value;
    EXPECT_EQ(entry.error().kind(), c.kind) << c.value << ": " << entry.error().message();
    EXPECT_EQ(entry.error().detail(), c.detail) << c.value;
    if (!c.message.empty()) {
      EXPECT_EQ(entry.error().message(), c.message);
    }
  }
}

// A negative amount and a rate with a trailing zero make the round trip. Their texts are checked
// besides the whole entry, so that "0.750" coming back as "0.75" is caught whatever equality makes
// of the scale.
TEST(LedgerTest, WrittenEntriesReadBackTheSame) {
  // rate_from_decimal can refuse its input and is dereferenced unchecked here, which holds because
  // 0.750 lies between 0 and 1.
  const LedgerEntry entry{{LedgerTarget::Kind::pot, "p1"}, LedgerKind::opening_unrecouped, dec("-12.50"),
                          YearMonth{2023, 11}, *rate_from_decimal(dec("0.750"))};
  const auto read = ledger(ledger_entry_to_json(entry));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, entry);
  EXPECT_EQ(read->amount.to_string(), "-12.50");
  EXPECT_EQ(read->recoupable.value().to_string(), "0.750");
}

TEST(LedgerTest, IncomeEntriesReadAndWriteBack) {
  const auto entry = income(income_entry());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->id, "i1");
  EXPECT_EQ(entry->payer, "Radio");
  EXPECT_EQ(entry->received, (YearMonth{2024, 2}));
  EXPECT_EQ(entry->track, "t1");
  EXPECT_EQ(entry->channel, Channel::sync);
  EXPECT_EQ(entry->territory, Territory::home);
  EXPECT_EQ(entry->amount.to_string(), "120.00");
  EXPECT_EQ(entry->currency.text(), "EUR");
  // The entry read above is written and read again, and must equal itself. A member that the
  // writer dropped or renamed would make this second read fail or differ.
  EXPECT_EQ(income(income_entry_to_json(*entry)).value(), *entry);
}

// Callers that have no row to name (the development command's run-inputs file) show the
// reader's own message.
TEST(LedgerTest, AnIncomeEntryThatDoesNotReadSaysWhy) {
  // Whole messages are compared, as this text is what gets shown. The array row stops after the
  // amount and lacks the currency, hence 7 elements against 8. "eur" is a string and so reaches
  // the check for capitals, while 978 is turned away earlier for its type.
  const std::vector<std::pair<json, std::string>> cases = {
      {with(income_entry(), "currency", "eur"), R"(a currency code is three capital letters, got "eur")"},
      {with(income_entry(), "currency", 978), "expected a string, found the number 978"},
      {without(income_entry(), "territory"), R"(struct IncomeEntry needs the member "territory")"},
      {with(income_entry(), "channel", "radio"), R"(expected a channel, found the string "radio")"},
      {with(income_entry(), "received", json{{"year", 2024}, {"month", 0}}), "a month is 1 to 12, got 0"},
      {json::array({"i1", "Radio", json::array({2024, 2}), "t1", "sync", "home", "1"}),
       "expected struct IncomeEntry with 8 elements, found an array of 7 elements"},
      {json("i1"), R"(expected struct IncomeEntry, found the string "i1")"},
  };
  for (const auto& [value, message] : cases) {
    const auto entry = income(value);
    ASSERT_FALSE(entry.has_value()) << value;
    EXPECT_EQ(entry.error().message(), message) << value;
  }
}

TEST(LedgerTest, CurrencyCodesAreThreeCapitals) {
  EXPECT_EQ(read_currency_code(testing::as_stored("USD")).value().text(), "USD");
  EXPECT_EQ(read_currency_code(testing::as_stored("usd")).error().message(),
            R"(a currency code is three capital letters, got "usd")");
  // The detail holds just the expectation. In the full message it fills the first half, as in
  // "expected a string, found the number 978".
  EXPECT_EQ(read_currency_code(testing::as_stored(7)).error().detail(), "a string");
}

}  // namespace
}  // namespace tallyhand::terms
