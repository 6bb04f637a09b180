// Workspace settings and exchange-rate rows on a real workspace database.
#include "periods/settings.hpp"

#include <gtest/gtest.h>

#include "periods/label_settings.hpp"
#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// The tests commit setting and exchange-rate rows to a real workspace database and read them back
// through the setting readers and the two rate readers. Settings are looked up by key in the
// database, while the rate readers take a single JSON value together with the row id that an error
// should name. Where a setting is missing or deleted, read_setting gives no value and the label
// readers give their defaults.
class SettingsTest : public testing::PeriodsDbTest {};

TEST_F(SettingsTest, ASettingReadsAsItsValueNullOrAbsent) {
  commit({store::RowChange::put("setting", "label.currency", setting_groups("USD"))});
  // Written as a raw group, because the next rows need shapes that setting_groups would not build,
  // such as a group without "v".
  put("setting", "label.name", "value", json{{"v", nullptr}});
  put("setting", "label.address", "value", json{{"other", 1}});
  put("setting", "statements.period", "value", json{{"v", json{{"months", 6}}}});

  EXPECT_EQ(read_setting(db(), "label.currency").value(), json("USD"));
  EXPECT_EQ(read_setting(db(), "label.name").value(), json(nullptr));
  // A group without "v" reads as null, just like an explicit null; only a missing row gives no
  // value at all.
  EXPECT_EQ(read_setting(db(), "label.address").value(), json(nullptr));
  EXPECT_EQ(read_setting(db(), "statements.period").value(), (json{{"months", 6}}));
  EXPECT_EQ(read_setting(db(), "label.country").value(), std::nullopt);
}

// The store keeps a deleted row with its groups, yet a deleted setting is no longer in force:
// every reader of settings sees it as absent, and sees it again once the row is undeleted.
TEST_F(SettingsTest, ADeletedSettingReadsAsAbsentUntilItIsUndeleted) {
  commit({store::RowChange::put("setting", "label.currency", setting_groups("USD"))});
  // DE differs from the default FR, so the fallback after the deletion can be told from the stored
  // value.
  commit({store::RowChange::put("setting", "label.country", setting_groups("DE"))});
  commit({store::RowChange::remove("setting", "label.currency")});
  commit({store::RowChange::remove("setting", "label.country")});
  // Checks the starting point: the row and its value are still stored, so the absence below comes
  // from the reader and not from lost data.
  ASSERT_TRUE(row("setting", "label.currency").deleted);
  ASSERT_TRUE(row("setting", "label.currency").groups.contains("value"));
  EXPECT_EQ(read_setting(db(), "label.currency").value(), std::nullopt);
  EXPECT_EQ(label_currency(db()).value(), "EUR");
  EXPECT_EQ(label_country(db()).value(), "FR");

  commit({store::RowChange::undelete("setting", "label.currency")});
  // Undeleting is enough to bring USD back; the value is not put again.
  EXPECT_EQ(read_setting(db(), "label.currency").value(), json("USD"));
  EXPECT_EQ(label_currency(db()).value(), "USD");
}

TEST_F(SettingsTest, TheLabelCurrencyIsATextOfThreeCapitalsOrEur) {
  EXPECT_EQ(label_currency(db()).value(), "EUR");
  // A value that is not text counts as not set and gives the default.
  commit({store::RowChange::put("setting", "label.currency", setting_groups(7))});
  EXPECT_EQ(label_currency(db()).value(), "EUR");
  commit({store::RowChange::put("setting", "label.currency", setting_groups("GBP"))});
  EXPECT_EQ(label_currency(db()).value(), "GBP");
  // Text that is not a currency code is an error instead: falling back to EUR would hide a
  // currency that someone did enter.
  commit({store::RowChange::put("setting", "label.currency", setting_groups("gbp"))});
  const auto read = label_currency(db());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "row label.currency of setting cannot be read");
}

TEST_F(SettingsTest, ExchangeRateRowsReadTheirCurrencyAndRate) {
  const auto usd = *terms::currency_code_from_str("USD");
  const auto eur = *terms::currency_code_from_str("EUR");
  // Months are stored as year and two-digit month, and the rate as text, so 0.9200 keeps its
  // trailing zeros.
  put("fx_rate", "fx1", "rate", fx_rate_to_json(usd, eur, {2024, 1}, {2024, 6}, *base::Decimal::parse("0.9200")));
  const json group = row("fx_rate", "fx1").groups.at("rate");
  EXPECT_EQ(group.at("period_from"), "2024-01");
  EXPECT_EQ(group.at("period_to"), "2024-06");
  EXPECT_EQ(read_fx_rate_currency("fx1", group.at("currency")).value(), usd);
  EXPECT_EQ(read_fx_rate_value("fx1", group.at("rate")).value().to_string(), "0.9200");
}

TEST_F(SettingsTest, AnExchangeRateThatDoesNotReadIsAnUnreadableRow) {
  // The readers take one value and not the group, so a single row can hold several bad values
  // under any keys.
  put("fx_rate", "fx-9", "rate",
      json{{"currency", "usd"}, {"rate", 0.92}, {"c4", "USDX"}, {"c0", nullptr}, {"r0", "about one"}});
  const json group = row("fx_rate", "fx-9").groups.at("rate");
  // In turn: lower case, four letters and null.
  for (const char* key : {"currency", "c4", "c0"}) {
    const auto read = read_fx_rate_currency("fx-9", group.at(key));
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_EQ(read.error().message(), "row fx-9 of fx_rate cannot be read");
  }
  // Even 0.92 is refused as a JSON number, because a rate must be text; "about one" is text but no
  // decimal.
  for (const char* key : {"rate", "r0"}) {
    const auto read = read_fx_rate_value("fx-9", group.at(key));
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_EQ(read.error().message(), "row fx-9 of fx_rate cannot be read");
  }
}

}  // namespace
}  // namespace tallyhand::periods
