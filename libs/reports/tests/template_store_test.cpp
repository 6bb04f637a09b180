/*
 * Holds the written forms of a template to what the readers accept. template_to_json gives the
 * stored object, wrapped with a format version, and refuses a template that would not read back;
 * template_json_text gives compact text in field order and still writes a template that fails the
 * checks. On the way in, parse_template_value judges the shape of the bare template object, while
 * read_stored_template looks at the wrapper and also runs the template checks. The reading tests
 * build on one minimal object whose keys they set or erase.
 */
#include "reports/template_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"
#include "libs/reports/tests/template_helpers.hpp"
#include "reports/builtin_template.hpp"

namespace tallyhand::reports {
namespace {

using nlohmann::json;
using testing::full_template;
using testing::sound_template;

// The smallest template object that reads: only the required keys.
json minimal_object() {
  // Besides having the required keys, the object passes the template checks: net is required and
  // named, and the currency column has a name. Tests of read_stored_template rely on this, or they
  // would be refused for a reason other than the one they set up.
  return json::parse(R"({"id": "t", "version": 1, "distributor": "D",
    "columns": {"net": ["Net"], "currency": ["Currency"]}, "required": ["net"],
    "sale_period": {"from": "ask"}, "date_format": "year_month", "currency": {"from": "column"},
    "classify": {"default_channel": "other", "default_usage": "other"}})");
}

json stored(json tmpl) { return json{{"format_version", 2}, {"template", std::move(tmpl)}}; }

TEST(TemplateStore, WrittenTemplatesReadBackEqual) {
  // fixed_territory is left unset by sound_template() and full_template(), so its round trip has a
  // test of its own further down.
  for (const Template& tmpl : {sound_template(), full_template(), builtin_templates().at(0)}) {
    SCOPED_TRACE(tmpl.id);
    const auto written = template_to_json(tmpl);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ((*written)["format_version"], 2);
    // Through the text the store keeps, as the reader meets it.
    const auto read = read_stored_template(json::parse(base::canonical_json(*written)));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, tmpl);
  }
}

TEST(TemplateStore, WritesEveryKeyButAnEmptyHeader) {
  // An unset decimal or control total is written as null and an empty list or map as [] or {}, so
  // the key is there in either case. An empty header is left out instead, as is an unset
  // fixed_territory.
  const json written = template_to_json(sound_template()).value()["template"];
  EXPECT_FALSE(written.contains("header"));
  EXPECT_TRUE(written["decimal"].is_null());
  EXPECT_TRUE(written["control_total"].is_null());
  EXPECT_EQ(written["members"], json::array());
  EXPECT_EQ(written["stores"], json::object());
  EXPECT_EQ(written["samples"], json::array());
  EXPECT_EQ(written["row_kinds"], json::parse(R"({"default":"sale","negate_returns":false,"values":{}})"));
  EXPECT_EQ(written["sale_period"], json::parse(R"({"from":"ask"})"));

  const json full = template_to_json(full_template()).value()["template"];
  EXPECT_EQ(full["header"].size(), 4u);
  // A fixed source carries its value beside "from"; the asked one above has "from" alone.
  EXPECT_EQ(full["sale_period"], json::parse(R"({"from":"fixed","value":"2026-03"})"));
  EXPECT_TRUE(full["samples"][1]["expect_control_total"].is_null());

  // The stored text lists keys alphabetically at every level.
  const std::string text = base::canonical_json(template_to_json(full_template()).value());
  EXPECT_TRUE(text.starts_with(R"({"format_version":2,"template":{"amounts":)")) << text;
  EXPECT_LT(text.find(R"("classify")"), text.find(R"("columns")"));
  EXPECT_LT(text.find(R"("header")"), text.find(R"("id")"));
  // In role order line_kind comes before isrc, so finding isrc first shows that the role keys are
  // sorted too.
  EXPECT_LT(text.find(R"("isrc")"), text.find(R"("line_kind")"));
}

TEST(TemplateStore, CompactTextKeepsFieldOrder) {
  const std::string text = template_json_text(full_template());
  // 4294967295 is the largest unsigned 32-bit value and must come out in full, not as a negative
  // number.
  EXPECT_TRUE(text.starts_with(R"({"id":"label-made","version":4294967295,"distributor":"Disques Lune",)")) << text;
  EXPECT_LT(text.find(R"("supplementary")"), text.find(R"("columns")"));
  EXPECT_LT(text.find(R"("line_kind")"), text.find(R"("isrc")"));  // role order, not key order
  EXPECT_LT(text.find(R"("deezer")"), text.find(R"("itunes")"));   // map keys ascending
  EXPECT_NE(text.find(R"("expect":[{"net":"1.50","row_no":"2"}],"expect_control_total":"1.50")"), std::string::npos);
  // The second sample is empty and samples is the last field, so its bare lists and null close the
  // text.
  EXPECT_TRUE(text.ends_with(R"("rows":[],"expect":[],"expect_control_total":null}]})")) << text;

  const std::string plain = template_json_text(sound_template());
  EXPECT_EQ(plain.find(R"("header")"), std::string::npos);
  EXPECT_NE(plain.find(R"("drop_columns":[],"decimal":null,"sale_period":{"from":"ask"})"), std::string::npos) << plain;
  EXPECT_NE(plain.find(R"("control_total":null,"stores":{},)"), std::string::npos) << plain;
}

// A fixed country is written only when there is one, so a format taught without it keeps its
// stored text and its hash; it reads back, null reads as none, and a code that is no country is
// refused.
TEST(TemplateStore, AFixedTerritoryIsWrittenOnlyWhenSet) {
  const std::string before = template_json_text(sound_template());
  EXPECT_EQ(before.find("fixed_territory"), std::string::npos);
  EXPECT_FALSE(template_to_json(sound_template()).value()["template"].contains("fixed_territory"));

  Template india = sound_template();
  india.fixed_territory = "IN";
  // The search text includes the currency source, which pins the place of the new key as well as
  // its value.
  EXPECT_NE(template_json_text(india).find(R"("currency":{"from":"column"},"fixed_territory":"IN",)"), std::string::npos)
      << template_json_text(india);
  const json written = template_to_json(india).value();
  EXPECT_EQ(written["template"]["fixed_territory"], "IN");
  EXPECT_EQ(read_stored_template(written).value(), india);

  json object = minimal_object();
  object["fixed_territory"] = nullptr;
  EXPECT_FALSE(read_stored_template(stored(object)).value().fixed_territory);
  // The code is not folded to capitals: "in" is refused although "IN" is read.
  object["fixed_territory"] = "in";
  EXPECT_FALSE(read_stored_template(stored(object)));
  object["fixed_territory"] = 33;
  EXPECT_FALSE(read_stored_template(stored(object)));
}

TEST(TemplateStore, CompactTextEscapesOnlyQuotesBackslashesAndControls) {
  Template tmpl = sound_template();
  tmpl.distributor = "a\"b\\c/d\n\t\x01\x1f" "é€";
  tmpl.id = std::string("x\xff", 2);  // not UTF-8: written as U+FFFD
  const std::string text = template_json_text(tmpl);
  EXPECT_TRUE(text.starts_with("{\"id\":\"x\xEF\xBF\xBD\",\"version\":1,\"distributor\":"
                               "\"a\\\"b\\\\c/d\\n\\t\\u0001\\u001f\xC3\xA9\xE2\x82\xAC\","))
      << text;
}

// What the storing operations get for a template its reader would skip: a refusal, never a
// stored form that vanishes when read back.
TEST(TemplateStore, RefusesToWriteWhatWouldNotReadBack) {
  Template unchecked = sound_template();
  unchecked.required = {ReportColumn::isrc};
  const auto refused = template_to_json(unchecked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "label-made@v1: `net` must be a required column");
  EXPECT_FALSE(template_json_text(unchecked).empty());  // the text form still names it

  Template not_utf8 = sound_template();
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent here. Putting U+FFFD in its
  // place, as the compact text does with a bad byte, would read back as a different distributor,
  // so the stored form is refused.
  not_utf8.distributor = std::string("Lune \xC3", 6);
  EXPECT_FALSE(template_to_json(not_utf8));
}

TEST(TemplateStore, StoredFormOfAnotherVersionOrWithoutTemplateIsRefused) {
  // The version is judged before the template: {"format_version": 1} lacks a template too but gets
  // the version message, as do a list and a null. The number 2.0 is refused though it equals 2, so
  // the type counts as well as the value.
  const struct {
    std::string_view stored;
    std::string_view message;
  } cases[] = {
      {R"({"format_version": 1, "template": {}})", "a taught format of another version"},
      {R"({"format_version": 3, "template": {}})", "a taught format of another version"},
      {R"({"format_version": 2.0, "template": {}})", "a taught format of another version"},
      {R"({"format_version": "2", "template": {}})", "a taught format of another version"},
      {R"({"template": {}})", "a taught format of another version"},
      {R"({"format_version": 1})", "a taught format of another version"},
      {R"([2, {}])", "a taught format of another version"},
      {R"(null)", "a taught format of another version"},
      {R"({"format_version": 2})", "no template"},
      {R"({"format_version": 2, "template": null})", "expected a template object, found null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto read = read_stored_template(json::parse(c.stored));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(TemplateStore, ReadingBackRunsTheChecks) {
  json tmpl = minimal_object();
  // Two spaces are still a string, so the shape is fine and it takes the template checks to refuse
  // them.
  tmpl["distributor"] = "  ";
  const auto read = read_stored_template(stored(tmpl));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "t@v1: id and distributor are needed");
  // The template object alone is not checked.
  EXPECT_TRUE(parse_template_value(tmpl));
  // Keys of the stored form other than its two are skipped.
  json extra = stored(minimal_object());
  extra["note"] = "kept by an older program";
  EXPECT_TRUE(read_stored_template(extra));
}

// The minimal template object with the member `key` set to the JSON `value`, or left out when
// `value` is empty.
json changed(std::string_view key, std::string_view value) {
  json tmpl = minimal_object();
  if (value.empty()) {
    tmpl.erase(std::string(key));
  } else {
    // The text null sets the key to a JSON null, which differs from the empty text that removes
    // it: a null id is refused for its kind, a removed one as missing.
    tmpl[std::string(key)] = json::parse(value);
  }
  return tmpl;
}

struct Refusal {
  std::string_view key;
  std::string_view value;
  // Searched for anywhere in the message, so a row can fix the path to the bad value or the list
  // of expected words without repeating the rest.
  std::string_view message_part;
};

TEST(TemplateStore, TemplateObjectRefusals) {
  // The path leads to the value at fault, with a dot before a key and an index in brackets:
  // samples[0].rows[0][1] is the second cell of the first row in the first sample. A missing
  // member is reported against the object that lacks it. 4294967296 is one more than the version
  // field can hold and is refused instead of wrapping to 0.
  const Refusal cases[] = {
      {"id", "", R"(a template object needs the member "id")"},
      {"classify", "", R"(needs the member "classify")"},
      {"currency", "", R"(needs the member "currency")"},
      {"distributor", "3", "distributor: expected a string, found the number 3"},
      {"id", "null", "id: expected a string, found null"},
      {"members", "null", "members: expected a list, found null"},
      {"stores", "null", "stores: expected an object, found null"},
      {"amounts", "null", "amounts: expected an amounts object, found null"},
      {"row_kinds", "null", "row_kinds: expected a row kinds object, found null"},
      {"amounts", R"({"net_of_distributor_fee": true})",
       R"(amounts: an amounts object needs the member "after_distributor_splits")"},
      {"columns", R"({"artist": ["Artist"]})",
       R"(columns.artist: unknown variant "artist", expected one of "line_kind", "sale_period")"},
      {"columns", R"({"net": "Net"})", "columns.net: expected a list"},
      {"required", R"(["Net"])", R"(required[0]: unknown variant "Net")"},
      {"date_format", R"("YearMonth")",
       R"("year_month", "year_month_compact", "month_year", "year_month_day", "day_month_year", "month_day_year")"},
      {"row_kinds", R"({"values": {"Refund": "refund"}})",
       R"(row_kinds.values.Refund: unknown variant "refund", expected one of "sale", "return", "adjustment")"},
      {"decimal", R"("dot")", R"(expected one of "point", "comma")"},
      {"classify", R"({"default_channel": "radio", "default_usage": "other"})",
       R"(classify.default_channel: unknown channel "radio")"},
      {"classify", R"({"rules": [{"channel": "sync"}], "default_channel": "other", "default_usage": "other"})",
       R"(classify.rules[0]: a classify rule needs the member "usage")"},
      {"classify", R"({"default_channel": "other"})", R"(needs the member "default_usage")"},
      {"sale_period", R"({"from": "fixed"})", R"(sale_period: a fixed source needs the member "value")"},
      {"currency", R"({"from": "fixed", "value": 978})", "currency.value: expected a string"},
      {"currency", R"({"value": "EUR"})", R"(currency: a source object needs the member "from")"},
      {"currency", R"({"from": "typed"})", R"(currency.from: unknown variant "typed")"},
      {"version", "4294967296", "version: expected an unsigned 32-bit integer"},
      {"version", "-1", "version: expected an unsigned 32-bit integer"},
      {"version", "1.5", "version: expected an unsigned 32-bit integer"},
      {"version", R"("1")", "version: expected an unsigned 32-bit integer"},
      {"control_total", "{}", R"(control_total: a control total object needs the member "row_label")"},
      {"samples", R"([{"rows": []}])", R"(samples[0]: a template sample needs the member "expect")"},
      {"samples", R"([{"rows": [["a", 1]], "expect": []}])",
       "samples[0].rows[0][1]: expected a string, found the number 1"},
      {"samples", R"([{"rows": [], "expect": [{"net": 1.5}]}])", "samples[0].expect[0].net: expected a string"},
      {"samples", R"([{"rows": [], "expect": [], "expect_control_total": 1.5}])",
       "samples[0].expect_control_total: expected a string"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::string(c.value));
    const auto read = parse_template_value(changed(c.key, c.value));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(c.message_part), std::string::npos) << read.error().message();
  }
  EXPECT_EQ(parse_template_value(json::array()).error().message(),
            "expected a template object, found an array of 0 elements");
}

TEST(TemplateStore, TheFirstProblemInKeyOrderRefusesAndMissingKeysGoInFieldOrder) {
  json tmpl = minimal_object();
  // nlohmann::json keeps object keys sorted, so the order of these two assignments has no effect
  // on which problem is met first.
  tmpl["version"] = "one";
  tmpl["date_format"] = "monthly";  // "date_format" comes before "version" in key order
  EXPECT_NE(parse_template_value(tmpl).error().message().find("date_format"), std::string::npos);

  // With both keys missing, classify would come first alphabetically; id is named because missing
  // members are reported in field order.
  json missing = minimal_object();
  missing.erase("id");
  missing.erase("classify");
  missing["decimal"] = "point";
  EXPECT_EQ(parse_template_value(missing).error().message(), R"(a template object needs the member "id")");
}

TEST(TemplateStore, TemplateObjectAcceptances) {
  // The optional keys left out take their defaults, which makes this template the yardstick for
  // the table below.
  const Template minimal = parse_template_value(minimal_object()).value();
  EXPECT_EQ(minimal.amounts, AmountMeaning{});
  EXPECT_EQ(minimal.row_kinds, RowKinds{});
  EXPECT_TRUE(minimal.members.empty());
  EXPECT_FALSE(minimal.decimal);
  EXPECT_FALSE(minimal.control_total);

  // Each row must leave the template equal to the minimal one. Unknown keys are skipped whatever
  // they hold, and a value beside "from": "column" is ignored even as a number, though a fixed
  // source refuses a number there. An empty row_kinds passes, while amounts needs both of its
  // members.
  const struct {
    std::string_view key;
    std::string_view value;
  } same_as_minimal[] = {
      {"comment", R"({"any": ["json", 1, null]})"},
      {"ID", "7"},  // besides "id"
      {"decimal", "null"},
      {"control_total", "null"},
      {"row_kinds", "{}"},
      {"currency", R"({"from": "column", "value": 12})"},
      {"classify", R"({"note": 1, "default_channel": "other", "default_usage": "other"})"},
      {"amounts", R"({"net_of_distributor_fee": false, "after_distributor_splits": false, "x": null})"},
  };
  for (const auto& c : same_as_minimal) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::string(c.value));
    const auto read = parse_template_value(changed(c.key, c.value));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, minimal);
  }

  // Keys match by exact case: "ID" was skipped beside "id" above, and it does not stand in for it
  // here.
  json capitals = minimal_object();
  capitals["ID"] = capitals["id"];
  capitals.erase("id");
  EXPECT_NE(parse_template_value(capitals).error().message().find(R"("id")"), std::string::npos);

  json top = minimal_object();
  // The largest version that fits, one below the refused 4294967296.
  top["version"] = 4294967295u;
  top["samples"] = json::parse(R"([{"rows": [], "expect": [], "expect_control_total": null}])");
  const Template read = parse_template_value(top).value();
  EXPECT_EQ(read.version, 4294967295u);
  ASSERT_EQ(read.samples.size(), 1u);
  EXPECT_FALSE(read.samples[0].expect_control_total);
}

}  // namespace
}  // namespace tallyhand::reports
