/*
 * Checks how deals stored as JSON are turned into Deal values and written back. The two reading
 * tests are tables: a row changes a fresh copy of one small deal, read_deal reads the result, and
 * the row then checks either the Deal or the error kind and a part of its message. The writing
 * tests go the other way through deal_terms_to_json and compare canonical text, so a lost trailing
 * zero in a decimal counts as a difference. The last tests cover the basis-point list of rate
 * rules and the names of channels, usages and territories.
 */
#include "terms/terms.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"

namespace tallyhand::terms {
namespace {

using base::Decimal;
using json = nlohmann::json;
using ::testing::HasSubstr;

// The text must be a valid decimal, because the parse result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A small royalty deal that reads; each case below changes one thing in it.
json simple_deal() {
  // Decimals are written as strings, since a JSON number in their place is refused as wrong_type.
  // The one rule has null in its three lists, so it matches without conditions, and currency is
  // left out because reading does not need it.
  return json::parse(R"({
    "id": "deal-1", "version": 1, "account": "acc-1", "scope": "catalogue",
    "model": {"royalty": {"rules": [{"channels": null, "territories": null, "usages": null, "rate": "0.15"}],
                          "abattements": [], "escalations": []}},
    "paid_from": "label",
    "beneficiaries": [{"payee": "payee-1", "share": "1"}],
    "min_payout": "0.00"
  })");
}

// Returns a reference into the deal, so assigning to it or erasing from it changes the deal
// itself. The non-const operator[] would insert a missing key as null, so call this while the
// model is still a royalty with at least one rule.
json& first_rule(json& deal) { return deal["model"]["royalty"]["rules"][0]; }
// std::get throws std::bad_variant_access when the deal holds a profit split, which fails the
// test. The reference lives as long as the deal passed in.
const RoyaltyTerms& royalty(const Deal& deal) { return std::get<RoyaltyTerms>(deal.model); }

json an_abattement() {
  // A new value is parsed on every call, so a case can change its copy without touching another
  // case. The optional members are null here and are filled in by the cases that need them.
  return json::parse(R"({"label": "TV", "multiplier": "0.5", "channels": null, "territories": null,
                         "tracks": null, "window": null})");
}

json an_escalation() {
  // The threshold is decimal text like the rate, but the two have different limits: a rate must
  // lie between 0 and 1, while a threshold may be 1000 or even negative.
  return json::parse(R"({"counter": "units", "threshold": "1000", "channels": null, "rate": "0.2"})");
}

// One row of the accepting table. change edits the small deal in place before it is read, and
// check runs only once reading has succeeded, so it may use the Deal without testing for an error.
struct AcceptCase {
  const char* name;
  std::function<void(json&)> change;
  std::function<void(const Deal&)> check;
};

// Lists the freedom a stored deal has: unknown keys, null or missing optional lists, records
// written as positional arrays, and plain names written as an object with one key holding null.
// Narrowing any of these would make records in that form unreadable.
TEST(ReadDeal, AcceptsTheseForms) {
  // The version rows reach 4294967295, the largest value of 32 unsigned bits; the refusing table
  // holds the next number up. The exponent row shows that 1e-1 is read as a decimal and prints as
  // 0.1.
  const AcceptCase cases[] = {
      {"currency is ignored", [](json& d) { d["currency"] = "EUR"; },
       [](const Deal& d) { EXPECT_EQ(d.id, "deal-1"); }},
      {"unknown keys are ignored", [](json& d) { d["colour"] = 1; first_rule(d)["note"] = {1, 2}; },
       [](const Deal& d) { EXPECT_EQ(royalty(d).rules.size(), 1u); }},
      {"version 2", [](json& d) { d["version"] = 2; }, [](const Deal& d) { EXPECT_EQ(d.version, 2u); }},
      {"largest version", [](json& d) { d["version"] = 4294967295u; },
       [](const Deal& d) { EXPECT_EQ(d.version, 4294967295u); }},
      {"rate 1", [](json& d) { first_rule(d)["rate"] = "1"; },
       [](const Deal& d) { EXPECT_EQ(royalty(d).rules[0].rate.value(), dec("1")); }},
      {"rate 0", [](json& d) { first_rule(d)["rate"] = "0"; },
       [](const Deal& d) { EXPECT_EQ(royalty(d).rules[0].rate.value(), dec("0")); }},
      {"rate in exponent form", [](json& d) { first_rule(d)["rate"] = "1e-1"; },
       [](const Deal& d) { EXPECT_EQ(royalty(d).rules[0].rate.value().to_string(), "0.1"); }},
      {"france reads as home",
       [](json& d) { first_rule(d)["territories"] = {"france", "export"}; },
       [](const Deal& d) {
         // Both "france" and "home" give Territory::home, and the list keeps its order, so
         // {"france", "export"} becomes home followed by export.
         EXPECT_EQ(royalty(d).rules[0].territories, (std::vector{Territory::home, Territory::export_}));
       }},
      {"a classification as a one-key object with null",
       [](json& d) { first_rule(d)["channels"] = json::parse(R"([{"streaming": null}, "sync"])"); },
       [](const Deal& d) { EXPECT_EQ(royalty(d).rules[0].channels, (std::vector{Channel::streaming, Channel::sync})); }},
      {"an empty channel list stays present", [](json& d) { first_rule(d)["channels"] = json::array(); },
       [](const Deal& d) {
         // An empty list and an absent one are different values: [] gives an optional holding an
         // empty vector, null or a missing key gives no value. The assertion comes first because
         // the next line dereferences the optional.
         ASSERT_TRUE(royalty(d).rules[0].channels.has_value());
         EXPECT_TRUE(royalty(d).rules[0].channels->empty());
       }},
      {"a missing list is absent", [](json& d) { first_rule(d).erase("channels"); },
       [](const Deal& d) { EXPECT_FALSE(royalty(d).rules[0].channels.has_value()); }},
      {"a rate rule as an array", [](json& d) { first_rule(d) = json::parse(R"([["download"], null, ["ugc"], "0.3"])"); },
       [](const Deal& d) {
         // The array form is read by position: channels, territories, usages, rate. The null in
         // second place therefore leaves territories absent, while "0.3" in fourth place becomes
         // the rate.
         const RateRule& rule = royalty(d).rules[0];
         EXPECT_EQ(rule.channels, std::vector{Channel::download});
         EXPECT_FALSE(rule.territories.has_value());
         EXPECT_EQ(rule.usages, std::vector{Usage::ugc});
         EXPECT_EQ(rule.rate.value(), dec("0.3"));
       }},
      {"label paid as a one-key object with null", [](json& d) { d["paid_from"] = {{"label", nullptr}}; },
       [](const Deal& d) { EXPECT_TRUE(std::holds_alternative<PaidFromLabel>(d.paid_from)); }},
      {"paid from another deal", [](json& d) { d["paid_from"] = {{"deal", "deal-0"}}; },
       [](const Deal& d) { EXPECT_EQ(std::get<PaidFromDeal>(d.paid_from).deal, "deal-0"); }},
      {"catalogue as a one-key object with null", [](json& d) { d["scope"] = {{"catalogue", nullptr}}; },
       [](const Deal& d) { EXPECT_TRUE(std::holds_alternative<CatalogueScope>(d.scope)); }},
      {"no tracks", [](json& d) { d["scope"] = {{"tracks", json::array()}}; },
       [](const Deal& d) { EXPECT_TRUE(std::get<TracksScope>(d.scope).tracks.empty()); }},
      {"empty beneficiaries and rules",
       [](json& d) {
         // Both lists are replaced by empty arrays, not removed. Removing or nulling beneficiaries
         // would be refused, since the key is required and must hold a list.
         d["beneficiaries"] = json::array();
         d["model"]["royalty"]["rules"] = json::array();
       },
       [](const Deal& d) {
         EXPECT_TRUE(d.beneficiaries.empty());
         EXPECT_TRUE(royalty(d).rules.empty());
       }},
      {"a beneficiary as a two-element array", [](json& d) { d["beneficiaries"] = json::array({json::array({"payee-2", "0.25"})}); },
       [](const Deal& d) { EXPECT_EQ(d.beneficiaries, (std::vector{Beneficiary{"payee-2", *rate_from_decimal(dec("0.25"))}})); }},
      {"multiplier 1 with a window",
       [](json& d) {
         json a = an_abattement();
         // The multiplier range includes 1 and excludes 0, so this is its upper edge; 0 and 1.01
         // are in the refusing table.
         a["multiplier"] = "1";
         a["window"] = json::parse(R"({"from": {"year": 2024, "month": 1}, "to": {"year": 2024, "month": 6}})");
         // The braces put the single abattement into an array, which is why the check finds it
         // with at(0).
         d["model"]["royalty"]["abattements"] = {a};
       },
       [](const Deal& d) {
         const Abattement& a = royalty(d).abattements.at(0);
         EXPECT_EQ(a.multiplier, dec("1"));
         // Stops the case here if the window is missing, as the next line reads through the
         // optional.
         ASSERT_TRUE(a.window.has_value());
         EXPECT_EQ(a.window->to, (base::YearMonthParts{2024, 6}));
       }},
      {"a window that ends before it starts, with an extra member, read as stored periods are",
       [](json& d) {
         json a = an_abattement();
         // The order of from and to is not checked by the reader: June to January 2024 is kept as
         // it stands, and the extra note is skipped. Code that uses a window cannot count on from
         // being the earlier month.
         a["window"] = json::parse(
             R"({"from": {"year": 2024, "month": 6}, "to": {"year": 2024, "month": 1}, "note": "backwards"})");
         d["model"]["royalty"]["abattements"] = {a};
       },
       [](const Deal& d) {
         const Abattement& a = royalty(d).abattements.at(0);
         ASSERT_TRUE(a.window.has_value());
         // Both ends are compared, so swapping them into ascending order while reading would fail
         // here.
         EXPECT_EQ(a.window->from, (base::YearMonthParts{2024, 6}));
         EXPECT_EQ(a.window->to, (base::YearMonthParts{2024, 1}));
       }},
      {"a window in the array form",
       [](json& d) {
         json a = an_abattement();
         // The first element is from and the second is to. The array form applies to the window
         // alone in this case; its two months are still objects with year and month.
         a["window"] = json::parse(R"([{"year": 2024, "month": 2}, {"year": 2024, "month": 3}])");
         d["model"]["royalty"]["abattements"] = {a};
       },
       [](const Deal& d) {
         ASSERT_TRUE(royalty(d).abattements.at(0).window.has_value());
         EXPECT_EQ(royalty(d).abattements.at(0).window->to, (base::YearMonthParts{2024, 3}));
       }},
      {"an abattement with only its required keys",
       [](json& d) { d["model"]["royalty"]["abattements"] = {{{"label", "TV"}, {"multiplier", "0.5"}}}; },
       [](const Deal& d) {
         const Abattement& a = royalty(d).abattements.at(0);
         // Label and multiplier are the required keys. The four others may be left out altogether,
         // with the same result as null.
         EXPECT_FALSE(a.channels || a.territories || a.tracks || a.window);
       }},
      {"a negative threshold",
       [](json& d) {
         json e = an_escalation();
         // Thresholds have no lower limit at zero, unlike rates, for which -0.01 is refused.
         e["threshold"] = "-5";
         // The counter uses the one-key object form here, so the same row also shows that
         // {"net_revenue": null} means the same as the bare name.
         e["counter"] = {{"net_revenue", nullptr}};
         d["model"]["royalty"]["escalations"] = {e};
       },
       [](const Deal& d) {
         EXPECT_EQ(royalty(d).escalations.at(0).threshold, dec("-5"));
         EXPECT_EQ(royalty(d).escalations.at(0).counter, StepCounter::net_revenue);
       }},
      {"a profit split", [](json& d) { d["model"] = json::parse(R"({"profit_split": {"share": "0.5", "pot": "pot-1"}})"); },
       [](const Deal& d) { EXPECT_EQ(std::get<ProfitSplit>(d.model).pot, "pot-1"); }},
      {"a deal as an eight-element array",
       [](json& d) {
         // Positions follow the field order: id, version, account, scope, model, paid_from,
         // beneficiaries, min_payout. The right-hand side is built in full before the assignment,
         // so d["model"] is still the old model when it is copied.
         d = json::array({"deal-9", 3, "acc-9", "catalogue", d["model"], "label", json::array(), "12.5"});
       },
       [](const Deal& d) {
         EXPECT_EQ(d.id, "deal-9");
         EXPECT_EQ(d.version, 3u);
         EXPECT_EQ(d.min_payout, dec("12.5"));
       }},
  };
  for (const AcceptCase& c : cases) {
    // Adds the row's name to any failure below, since the line numbers are the same for the whole
    // table.
    SCOPED_TRACE(c.name);
    // Every row starts from an unchanged deal, so rows do not depend on their order.
    json value = simple_deal();
    c.change(value);
    const auto deal = read_deal(value);
    // A refused deal ends the whole test here, and later rows do not run. The check needs this,
    // because it is handed the dereferenced result.
    ASSERT_TRUE(deal.has_value()) << deal.error().message();
    c.check(*deal);
  }
}

// One row of the refusing table. Kind is compared exactly, while the message needs to contain the
// given text somewhere, so rows can name just the part that tells the cause.
struct RefuseCase {
  const char* name;
  std::function<void(json&)> change;
  TermsError::Kind kind;
  const char* message;  // a part of the message
};

// Pins down which error a bad deal gives, not just that it is refused. Type is judged before
// range: version 2.0 and "2" are wrong_type, while -1 and 4294967296 are integers outside the
// range and give bad_value. Text that is not a number, such as "12,5", has its own kind,
// bad_decimal.
TEST(ReadDeal, RefusesTheseForms) {
  using Kind = TermsError::Kind;
  // When several keys are missing, the first in field order is named: with min_payout, account and
  // paid_from erased, the message names account. Since unknown keys are skipped, a model stored
  // under "mode" shows up as a missing "model". Names that carry content, such as tracks, deal and
  // royalty, are refused as bare strings, and a royalty body has no array form although deals,
  // rate rules and windows do.
  const RefuseCase cases[] = {
      {"mode under \"mode\"", [](json& d) { d["mode"] = d["model"]; d.erase("model"); }, Kind::missing_key,
       "\"model\""},
      {"first missing key in field order",
       [](json& d) { d.erase("min_payout"); d.erase("account"); d.erase("paid_from"); }, Kind::missing_key,
       "\"account\""},
      {"version 2.0", [](json& d) { d["version"] = 2.0; }, Kind::wrong_type, "version"},
      {"version -1", [](json& d) { d["version"] = -1; }, Kind::bad_value, "version"},
      {"version 4294967296", [](json& d) { d["version"] = 4294967296u; }, Kind::bad_value, "4294967296"},
      {"version as text", [](json& d) { d["version"] = "2"; }, Kind::wrong_type, "the string \"2\""},
      {"rate as a JSON number", [](json& d) { first_rule(d)["rate"] = 0.1; }, Kind::wrong_type, "the number 0.1"},
      {"rate above 1", [](json& d) { first_rule(d)["rate"] = "1.0001"; }, Kind::bad_value,
       "a rate is a fraction between 0 and 1, got 1.0001"},
      {"rate below 0", [](json& d) { first_rule(d)["rate"] = "-0.01"; }, Kind::bad_value,
       "a rate is a fraction between 0 and 1, got -0.01"},
      {"share above 1", [](json& d) { d["beneficiaries"][0]["share"] = "1.50"; }, Kind::bad_value,
       "a rate is a fraction between 0 and 1, got 1.50"},
      {"escalation rate above 1",
       [](json& d) {
         json e = an_escalation();
         // The same limits and wording apply to an escalation's rate as to a rule's rate, a
         // beneficiary's share and a profit split's share.
         e["rate"] = "2";
         d["model"]["royalty"]["escalations"] = {e};
       },
       Kind::bad_value, "a rate is a fraction between 0 and 1, got 2"},
      {"profit-split share above 1",
       [](json& d) { d["model"] = json::parse(R"({"profit_split": {"share": "1.1", "pot": "p"}})"); }, Kind::bad_value,
       "a rate is a fraction between 0 and 1, got 1.1"},
      {"multiplier 0",
       [](json& d) {
         json a = an_abattement();
         // Zero is valid as a rate but not as a multiplier, so the two need separate checks and
         // have separate messages.
         a["multiplier"] = "0";
         d["model"]["royalty"]["abattements"] = {a};
       },
       Kind::bad_value, "an abattement multiplies the rate by more than 0 and at most 1, got 0"},
      {"multiplier above 1",
       [](json& d) {
         json a = an_abattement();
         // Just above the upper edge of 1 that the accepting table allows. The message repeats the
         // number as written.
         a["multiplier"] = "1.01";
         d["model"]["royalty"]["abattements"] = {a};
       },
       Kind::bad_value, "an abattement multiplies the rate by more than 0 and at most 1, got 1.01"},
      {"a text that is no number", [](json& d) { d["min_payout"] = "12,5"; }, Kind::bad_decimal, "not a decimal"},
      {"min payout as a JSON number", [](json& d) { d["min_payout"] = 0; }, Kind::wrong_type, "min_payout"},
      {"label paid with content", [](json& d) { d["paid_from"] = {{"label", 1}}; }, Kind::wrong_type, "null"},
      {"paid-from with two keys", [](json& d) { d["paid_from"] = {{"label", nullptr}, {"deal", "d"}}; },
       Kind::not_single_key, "single key"},
      {"scope as an empty object", [](json& d) { d["scope"] = json::object(); }, Kind::not_single_key,
       "single key"},
      {"scope as a number", [](json& d) { d["scope"] = 3; }, Kind::wrong_type, "the number 3"},
      {"bare tracks", [](json& d) { d["scope"] = "tracks"; }, Kind::wrong_type, "\"tracks\""},
      {"tracks null", [](json& d) { d["scope"] = {{"tracks", nullptr}}; }, Kind::wrong_type, "null"},
      {"bare deal", [](json& d) { d["paid_from"] = "deal"; }, Kind::wrong_type, "\"deal\""},
      {"bare royalty", [](json& d) { d["model"] = "royalty"; }, Kind::wrong_type, "\"royalty\""},
      {"royalty body as an array", [](json& d) { d["model"] = {{"royalty", {json::array(), json::array(), json::array()}}}; },
       Kind::wrong_type, "an array"},
      {"rules null", [](json& d) { d["model"]["royalty"]["rules"] = nullptr; }, Kind::wrong_type, "rules"},
      {"missing escalations", [](json& d) { d["model"]["royalty"].erase("escalations"); }, Kind::missing_key,
       "\"escalations\""},
      {"profit split without pot", [](json& d) { d["model"] = json::parse(R"({"profit_split": {"share": "0.5"}})"); },
       Kind::missing_key, "\"pot\""},
      {"beneficiaries null", [](json& d) { d["beneficiaries"] = nullptr; }, Kind::wrong_type, "beneficiaries"},
      {"a three-element beneficiary", [](json& d) { d["beneficiaries"] = {{"payee-2", "0.25", "x"}}; },
       Kind::wrong_length, "2 elements, found 3"},
      {"a seven-element deal", [](json& d) { d = json::array({"d", 1, "a", "catalogue", d["model"], "label", json::array()}); },
       Kind::wrong_length, "8 elements, found 7"},
      {"a deal as text", [](json& d) { d = "deal"; }, Kind::wrong_type, "a deal"},
      {"a rate rule without rate", [](json& d) { first_rule(d).erase("rate"); }, Kind::missing_key, "\"rate\""},
      {"an unknown channel", [](json& d) { first_rule(d)["channels"] = {"radio"}; }, Kind::unknown_name,
       R"(unknown channel "radio"; expected one of "streaming", "download", "physical", "sync", "other")"},
      {"an unknown territory", [](json& d) { first_rule(d)["territories"] = {"spain"}; }, Kind::unknown_name,
       R"(unknown territory "spain"; expected one of "france", "home", "export")"},
      {"an unknown usage", [](json& d) { first_rule(d)["usages"] = {"radio"}; }, Kind::unknown_name,
       R"("subscription", "ad_supported", "ugc", "download", "physical", "other")"},
      {"a classification with content", [](json& d) { first_rule(d)["usages"] = {{{"ugc", true}}}; },
       Kind::wrong_type, "true"},
      {"an unknown counter",
       [](json& d) {
         json e = an_escalation();
         // A counter outside the known names is refused with the list of names that would have
         // been accepted.
         e["counter"] = "months";
         d["model"]["royalty"]["escalations"] = {e};
       },
       Kind::unknown_name, R"(expected one of "units", "net_revenue")"},
      {"a window month 13",
       [](json& d) {
         json a = an_abattement();
         // The month is range-checked while reading, even though the order of the two ends is not.
         a["window"] = json::parse(R"({"from": {"year": 2024, "month": 13}, "to": {"year": 2024, "month": 6}})");
         d["model"]["royalty"]["abattements"] = {a};
       },
       Kind::bad_value, "a month is 1 to 12, got 13"},
      {"a window without to",
       [](json& d) {
         json a = an_abattement();
         // A window may be null as a whole, but once it is an object it needs both ends.
         a["window"] = json::parse(R"({"from": {"year": 2024, "month": 1}})");
         d["model"]["royalty"]["abattements"] = {a};
       },
       Kind::missing_key, "\"to\""},
      {"an abattement label as a number",
       [](json& d) {
         json a = an_abattement();
         // The expected text names both the key and the record it belongs to, so a reader of the
         // message can find the member.
         a["label"] = 5;
         d["model"]["royalty"]["abattements"] = {a};
       },
       Kind::wrong_type, "\"label\" of an abattement"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    json value = simple_deal();
    c.change(value);
    const auto deal = read_deal(value);
    // Must come before error() is used, since a deal that was read has no error to ask for.
    ASSERT_FALSE(deal.has_value());
    // The message is printed on a mismatch, which shows which check refused the deal instead of
    // the expected one.
    EXPECT_EQ(deal.error().kind(), c.kind) << deal.error().message();
    EXPECT_THAT(deal.error().message(), HasSubstr(c.message));
  }
}

// A deal that uses every record, variant and optional form, with decimals of several scales.
json full_terms() {
  // Mixed scales such as "0.1500", "0.50" and "-1000.00" are there on purpose for the round trip:
  // a writer that normalised decimals would change the text. Currency is included because the
  // written record carries it too. When a member is added to a record, add it here as well, or the
  // round trip will not cover it.
  return json::parse(R"({
    "id": "deal-7", "version": 4, "account": "acc-3",
    "scope": {"tracks": ["t-1", "t-2"]},
    "model": {"royalty": {
      "rules": [
        {"channels": null, "territories": null, "usages": null, "rate": "0.1500"},
        {"channels": ["streaming", "sync"], "territories": ["export"], "usages": [], "rate": "0.2"},
        {"channels": [], "territories": null, "usages": ["ad_supported", "other"], "rate": "1"}
      ],
      "abattements": [
        {"label": "Budget line", "multiplier": "0.50", "channels": ["physical"], "territories": ["home"],
         "tracks": ["t-2"], "window": {"from": {"year": 2024, "month": 1}, "to": {"year": 9999, "month": 12}}},
        {"label": "Other", "multiplier": "1", "channels": null, "territories": [], "tracks": [], "window": null}
      ],
      "escalations": [
        {"counter": "net_revenue", "threshold": "-1000.00", "channels": ["download"], "rate": "0.25"},
        {"counter": "units", "threshold": "5000", "channels": null, "rate": "0.3"}
      ]}},
    "paid_from": {"deal": "deal-2"},
    "beneficiaries": [{"payee": "p-1", "share": "0.6"}, {"payee": "p-2", "share": "0.40"}],
    "min_payout": "50.00",
    "currency": "EUR"
  })");
}

// Stored record to Deal to record must give back the same canonical text, and reading that record
// must give an equal Deal. This holds for records in the written form; aliases such as "france" do
// not come back as they were.
TEST(DealTerms, WriteReadWriteIsTheIdentity) {
  // The second record covers what the first cannot: a profit split, the bare "catalogue" and
  // "label" names, version 0, no beneficiaries and a negative minimum payout.
  for (json stored : {full_terms(),
                      json::parse(R"({"id": "d", "version": 0, "account": "a", "scope": "catalogue",
                                      "model": {"profit_split": {"share": "0.333", "pot": "pot-1"}},
                                      "paid_from": "label", "beneficiaries": [], "min_payout": "-0.5",
                                      "currency": "GBP"})")}) {
    const auto deal = read_deal(stored);
    ASSERT_TRUE(deal.has_value()) << deal.error().message();
    // Reading skips the currency, so it has to be taken from the stored record and passed in next
    // to the deal.
    const auto groups = deal_terms_to_json(*deal, stored["currency"].get<std::string>());
    // The result is keyed by group name and must hold one group, "terms".
    ASSERT_EQ(groups.size(), 1u);
    const json& written = groups.at("terms");
    // Compared as canonical text, so member order does not matter but the digits of a decimal
    // string do: "0.1500" written as "0.15" would fail.
    EXPECT_EQ(base::canonical_json(written), base::canonical_json(stored));

    const auto again = read_deal(written);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, *deal);
    // Writing the deal read the second time must give the first output again, so repeated loading
    // and saving does not drift.
    EXPECT_EQ(base::canonical_json(deal_terms_to_json(*again, stored["currency"].get<std::string>()).at("terms")),
              base::canonical_json(written));
  }
}

// Builds the Deal in memory instead of reading it, so the writer is tested with values no reader
// has shaped. Version, scope, paid_from and beneficiaries are left at their defaults, which the
// expectations below see as 0, "catalogue" and "label".
TEST(DealTerms, WritesAbsentAsNullAndEmptyAsEmpty) {
  Deal deal;
  deal.id = "d";
  deal.account = "a";
  RateRule rule;
  // Channels are present but empty and usages stay unset, so the same rule must give both [] and
  // null.
  rule.channels = std::vector<Channel>{};
  rule.territories = std::vector{Territory::home};
  rule.rate = *rate_from_decimal(dec("0.10"));
  // Aggregate order is label, multiplier, channels, territories, tracks, window. Here tracks is an
  // empty list and the other optionals are absent.
  Abattement abattement{"Promo", dec("0.5000"), std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt};
  deal.model = RoyaltyTerms{{rule}, {abattement}, {}};
  deal.min_payout = dec("0.00");

  const json terms = deal_terms_to_json(deal, "EUR").at("terms");
  const json& written_rule = terms["model"]["royalty"]["rules"][0];
  EXPECT_EQ(written_rule, json::parse(R"({"channels": [], "territories": ["home"], "usages": null, "rate": "0.10"})"));
  const json& written_abattement = terms["model"]["royalty"]["abattements"][0];
  // The scale survives writing: 0.5000 stays "0.5000" and is not shortened to "0.5".
  EXPECT_EQ(written_abattement["multiplier"], "0.5000");
  EXPECT_EQ(written_abattement["tracks"], json::array());
  EXPECT_TRUE(written_abattement["window"].is_null());
  EXPECT_TRUE(written_abattement["channels"].is_null());
  EXPECT_EQ(terms["version"], 0);
  // The comparison above would also pass for 0.0, because the JSON library compares integers and
  // floats by value. The reader refuses a float version, so the type is checked separately.
  EXPECT_TRUE(terms["version"].is_number_integer());
  EXPECT_EQ(terms["scope"], "catalogue");
  EXPECT_EQ(terms["paid_from"], "label");
  EXPECT_EQ(terms["currency"], "EUR");
  // Null and empty must still differ after reading back, or the Deals would not be equal.
  EXPECT_EQ(*read_deal(terms), deal);
}

// Both names become the same enum value on reading, so the original spelling is gone and the
// writer can give only "home". Such a record changes its text the first time it is saved.
TEST(DealTerms, FranceIsWrittenBackAsHome) {
  json stored = simple_deal();
  first_rule(stored)["territories"] = {"france"};
  const json written = deal_terms_to_json(*read_deal(stored), "EUR").at("terms");
  EXPECT_EQ(written["model"]["royalty"]["rules"][0]["territories"], json::array({"home"}));
}

// A catch-all rule has all three lists absent. The first and last rules are of that kind and are
// dropped, while the third is kept because its territories list is present, though empty.
TEST(RateRulesToJson, LeavesOutCatchAllRulesAndGivesBasisPoints) {
  const auto rate = [](const char* text) { return *rate_from_decimal(dec(text)); };
  // Rates become whole basis points with halves going to the even neighbour: 0.00005 is 0.5 and
  // gives 0, 0.00015 is 1.5 and gives 2, and 0.125 gives 1250.
  const std::vector<RateRule> rules = {
      {std::nullopt, std::nullopt, std::nullopt, rate("0.1")},
      {std::vector{Channel::streaming}, std::nullopt, std::nullopt, rate("0.00005")},
      {std::nullopt, std::vector<Territory>{}, std::nullopt, rate("0.00015")},
      {std::nullopt, std::nullopt, std::vector{Usage::ugc, Usage::other}, rate("0.125")},
      {std::nullopt, std::nullopt, std::nullopt, rate("0.2")},
  };
  EXPECT_EQ(rate_rules_to_json(rules), json::parse(R"([
    {"channels": ["streaming"], "territories": null, "usages": null, "rate": 0},
    {"channels": null, "territories": [], "usages": null, "rate": 2},
    {"channels": null, "territories": null, "usages": ["ugc", "other"], "rate": 1250}
  ])"));
}

TEST(SaleClassifications, WriteNamesInListOrder) {
  // The output follows the vector, not the order in which the names are declared or listed in
  // messages.
  EXPECT_EQ(channels_to_json(std::vector{Channel::other, Channel::streaming}), json::array({"other", "streaming"}));
  EXPECT_EQ(usages_to_json(std::vector{Usage::ad_supported}), json::array({"ad_supported"}));
  EXPECT_EQ(territories_to_json(std::vector{Territory::export_, Territory::home}), json::array({"export", "home"}));
  json object = json::object();
  // The name is stored in the object passed in, under the given key, so two calls can fill one
  // object.
  channel_name(object, "channel", Channel::sync);
  usage_name(object, "usage", Usage::subscription);
  EXPECT_EQ(object, json::parse(R"({"channel": "sync", "usage": "subscription"})"));
  EXPECT_EQ(*read_territory_scope("france"), Territory::home);
  // The optional second argument is the content found beside the name in the one-key form. Content
  // other than null is refused even when the name itself is known.
  const json not_null = 1;
  EXPECT_FALSE(read_territory_scope("home", &not_null).has_value());
  // Names are matched with their case, so "Streaming" is not "streaming".
  EXPECT_FALSE(read_channel("Streaming").has_value());
}

}  // namespace
}  // namespace tallyhand::terms
