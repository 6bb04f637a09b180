/*
 * Feeds JSON texts to the four answer readers and checks which are accepted and what the accepted
 * ones hold. The readers take an object or a positional array, refuse unknown and repeated keys,
 * and do not convert between types. Whether a key may be left out differs by answer: the request,
 * classification and invoice readers treat an absent nullable field as empty, while the contract
 * reader wants its keys present. The last test goes the other way and pins the exact JSON written
 * for spans, counts and document kinds.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ai/answers.hpp"

namespace tallyhand::ai {
namespace {

using nlohmann::json;

// A request answer whose `what` is the wrapper under test.
std::string request_with_what(std::string_view what) {
  // Leaves out "due", so each accepted case built on it also relies on that key being optional.
  // The argument is pasted in unescaped and must be JSON itself, unless the case is meant to
  // break.
  return std::string(R"({"is_request": true, "whose_turn": "us", "what": )") + std::string(what) + "}";
}

// For example, 2 gives "[[]]". The count must not be negative, as it is converted to an unsigned
// length.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// One row per rule, so a failure points at a single rule through the case name.
TEST(AiAnswers, StrictRulesTable) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Has no braces and lacks "accounting", so the three contract rows can each add their own
  // ending. The row without it is refused although null would do: contract keys must be present
  // even when they hold nothing.
  const std::string contract_core =
      R"("kind": "licence", "parties": [], "signature_date": null, "effective_from": null, "term": null,
         "territory": null, "exclusive": null, "royalty_rates": [], "advances": [], "option_deadlines": [],
         "cross_collateralised": null)";
  // Offsets must be integer literals that fit 64 signed bits: 1e2 is refused although it equals
  // 100, and 9223372036854775808 is one past the largest value, but -5 passes. A wrapper written
  // as an array has two or four elements in the accepted rows; one or five are refused. An enum
  // may also be written as an object with its name as key and null as value. After the answer,
  // whitespace may follow but no text or second value.
  const Case cases[] = {
      {"value and quote", request_with_what(R"({"value": "a", "quote": "b"})"), true},
      {"[value, quote]", request_with_what(R"(["a", "b"])"), true},
      {"[value, quote, start, end]", request_with_what(R"(["a", "b", 1, 2])"), true},
      {"one-element array", request_with_what(R"(["a"])"), false},
      {"five-element array", request_with_what(R"(["a", "b", 1, 2, 3])"), false},
      {"unknown key", request_with_what(R"({"value": "a", "quote": "b", "note": 1})"), false},
      {"fifth key page", request_with_what(R"({"value": "a", "quote": "b", "start": 0, "end": 1, "page": 1})"), false},
      {"repeated quote", request_with_what(R"({"value": "a", "quote": "b", "quote": "b"})"), false},
      {"start null", request_with_what(R"({"value": "a", "quote": "b", "start": null})"), false},
      {"start \"12\"", request_with_what(R"({"value": "a", "quote": "b", "start": "12"})"), false},
      {"start 1.5", request_with_what(R"({"value": "a", "quote": "b", "start": 1.5})"), false},
      {"start 1e2", request_with_what(R"({"value": "a", "quote": "b", "start": 1e2})"), false},
      {"start beyond i64", request_with_what(R"({"value": "a", "quote": "b", "start": 9223372036854775808})"), false},
      {"start negative", request_with_what(R"({"value": "a", "quote": "b", "start": -5})"), true},
      {"value null in Found", request_with_what(R"({"value": null, "quote": "b"})"), false},
      {"quote missing", request_with_what(R"({"value": "a"})"), false},
      {"quote null", request_with_what(R"({"value": "a", "quote": null})"), false},
      {"value a number", request_with_what(R"({"value": 12, "quote": "b"})"), false},
      {"trailing text", request_with_what(R"({"value": "a", "quote": "b"})") + " x", false},
      {"trailing whitespace", request_with_what(R"({"value": "a", "quote": "b"})") + " \t\r\n", true},
      {"two values", request_with_what("null") + " {}", false},
      {"byte-order mark", "\xEF\xBB\xBF" + request_with_what("null"), false},
      {"enum object form", R"({"is_request": false, "whose_turn": {"nobody": null}})", true},
      {"enum object with value", R"({"is_request": false, "whose_turn": {"nobody": 1}})", false},
      {"enum capitalised", R"({"is_request": false, "whose_turn": "Us"})", false},
      {"enum null", R"({"is_request": false, "whose_turn": null})", false},
      {"is_request as text", R"({"is_request": "true", "whose_turn": "us"})", false},
      {"request array form", R"([true, ["a", "b"], null, "us"])", true},
      {"request array short", R"([true, null, null])", false},
      {"not an object", R"("us")", false},
      {"contract all keys", "{" + contract_core + R"(, "accounting": null})", true},
      {"contract accounting left out", "{" + contract_core + "}", false},
      {"contract z spelling", "{" + contract_core + R"(, "accounting": null, "cross_collateralized": null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader is chosen from the text itself: an object containing "kind" goes to the contract
    // reader, anything else to the request reader. A new request row must therefore not contain
    // "kind" in quotes, or it would be tested against the wrong grammar.
    const bool read = c.text.front() == '{' && c.text.find("\"kind\"") != std::string::npos
                          ? read_raw_contract(c.text).has_value()
                          : read_raw_request(c.text).has_value();
    EXPECT_EQ(read, c.accepted);
  }
}

TEST(AiAnswers, NestingLimit) {
  // The outer object and the "what" array are two levels; 125 more inside make 127.
  const auto with_levels = [](int levels) {
    // The nested arrays sit as a fifth element of "what", so the text is refused at any depth and
    // only the reason for refusal changes. With 127 levels, nested_arrays gets 125.
    return R"({"is_request": true, "whose_turn": "us", "what": ["a", "b", 0, 0, )" + nested_arrays(levels - 2) + "]}";
  };
  const auto deep127 = read_raw_request(with_levels(127));
  const auto deep128 = read_raw_request(with_levels(128));
  ASSERT_FALSE(deep128.has_value());
  // The two refusals are told apart by the word "deep" in the message, so rewording that message
  // breaks this test.
  EXPECT_NE(deep128.error().message.find("deep"), std::string::npos);
  // 127 levels parse (the extra element is then refused as a fifth value, not as too deep).
  ASSERT_FALSE(deep127.has_value());
  EXPECT_EQ(deep127.error().message.find("deep"), std::string::npos);
}

TEST(AiAnswers, WrapperValues) {
  // The keys come in reverse order on purpose: in the object form, order does not matter.
  const auto read = read_raw_request(request_with_what(R"({"quote": "b", "value": "a"})"));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->what.has_value());
  EXPECT_EQ(read->what->value, "a");
  EXPECT_EQ(read->what->quote, "b");
  // Offsets left out read as 0, so a caller cannot tell an absent start from a real 0.
  EXPECT_EQ(read->what->start, 0);
  EXPECT_EQ(read->what->end, 0);
  const auto negative = read_raw_request(request_with_what(R"({"value": "a", "quote": "b", "start": -5, "end": 7})"));
  ASSERT_TRUE(negative.has_value());
  // The reader passes a negative start on unchanged and does no range check, so code that uses the
  // offsets must check them against the text.
  EXPECT_EQ(negative->what->start, -5);
  EXPECT_EQ(negative->what->end, 7);
  const auto absent = read_raw_request(R"({"is_request": false, "whose_turn": "nobody"})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->what.has_value());
  EXPECT_FALSE(absent->due.has_value());
}

TEST(AiAnswers, Classification) {
  // "signed" and "document_date" are left out here and read as empty.
  const auto read = read_raw_classification(
      R"({"kind": "distributor_report", "language": "xx", "parties": [{"value": "A", "quote": "A"}]})");
  ASSERT_TRUE(read.has_value());
  // Compares the number and not the enumerator, which pins the value itself: reordering the enum
  // would fail here.
  EXPECT_EQ(static_cast<int>(read->kind), 3);
  // Language is free text to the reader, though the schema offers the model only "fr", "en" and
  // "other".
  EXPECT_EQ(read->language, "xx");
  EXPECT_FALSE(read->is_signed.has_value());
  EXPECT_EQ(read->parties.size(), 1u);
  const auto signed_doc = read_raw_classification(
      R"({"kind": "contract", "language": "fr", "signed": {"value": true, "quote": "Lu et approuv\u00e9"}, "parties": [], "document_date": null})");
  ASSERT_TRUE(signed_doc.has_value());
  EXPECT_TRUE(signed_doc->is_signed->value);
  // Kind names are matched exactly: neither a capital letter nor the French word is accepted.
  EXPECT_FALSE(read_raw_classification(R"({"kind": "Contract", "language": "fr", "parties": []})").has_value());
  EXPECT_FALSE(read_raw_classification(R"({"kind": "contrat", "language": "fr", "parties": []})").has_value());
  EXPECT_FALSE(read_raw_classification(R"({"kind": "contract", "language": null, "parties": []})").has_value());
  // The parties list must be present and be a list; no parties is written as [], not as null or by
  // omission.
  EXPECT_FALSE(read_raw_classification(R"({"kind": "contract", "language": "fr"})").has_value());
  EXPECT_FALSE(read_raw_classification(R"({"kind": "contract", "language": "fr", "parties": null})").has_value());
  // The positional form needs all five elements. The two nullable ones can be dropped as keys of
  // an object, but here their places must be filled with null.
  EXPECT_TRUE(read_raw_classification(R"(["letter", "en", null, [], null])").has_value());
  EXPECT_FALSE(read_raw_classification(R"(["letter", "en", null, []])").has_value());
}

TEST(AiAnswers, Invoice) {
  // All seven invoice fields are nullable, so an empty object is a valid answer that found
  // nothing.
  const auto empty = read_raw_invoice("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->vendor || empty->number || empty->date || empty->total_excluding_tax ||
               empty->total_including_tax || empty->currency || empty->purpose);
  const auto read = read_raw_invoice(R"({"vendor": null, "currency": "eur", "total_including_tax": ["400.00", "400,00"]})");
  ASSERT_TRUE(read.has_value());
  // The currency comes back in lower case just as sent; reading does not normalise it.
  EXPECT_EQ(read->currency, "eur");
  EXPECT_EQ(read->total_including_tax->value, "400.00");
  EXPECT_FALSE(read_raw_invoice(R"({"currency": 1})").has_value());
  // An unknown key is refused even when its value is null, and on the next line a repeated key
  // even when both values are equal.
  EXPECT_FALSE(read_raw_invoice(R"({"tax": null})").has_value());
  EXPECT_FALSE(read_raw_invoice(R"({"vendor": null, "vendor": null})").has_value());
}

TEST(AiAnswers, Contract) {
  // The valid baseline that the variants below edit. It must itself be accepted, or the refusals
  // that follow would prove nothing.
  const std::string full = R"({
    "kind": "artist_exclusive",
    "parties": [{"name": {"value": "Label X", "quote": "Label X"}, "role": "label"}],
    "signature_date": {"value": null, "quote": ""},
    "effective_from": {"value": "2026-01-01", "quote": "1er janvier 2026"},
    "term": null, "territory": null,
    "exclusive": {"value": true, "quote": "exclusive"},
    "royalty_rates": [{"channel": "any", "territory": "france", "percent": {"value": "12", "quote": "12 %"}}],
    "advances": [{"amount": {"value": "5000", "quote": "5 000"}, "currency": "EUR", "recoupable": true}],
    "option_deadlines": [{"what": {"value": "option", "quote": "option"}, "date": {"value": "2027-03-31", "quote": "31 mars 2027"}}],
    "cross_collateralised": null, "accounting": null})";
  const auto read = read_raw_contract(full);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->kind, ContractKind::artist_exclusive);
  // A wrapper whose value is null reads as an absent field, the same result as a bare null.
  EXPECT_FALSE(read->signature_date.has_value());
  EXPECT_EQ(read->effective_from->value, "2026-01-01");
  EXPECT_TRUE(read->exclusive->value);
  // The text says "france", which is not among the schema's names, yet it reads as home.
  EXPECT_EQ(read->royalty_rates.at(0).territory, RateTerritory::home);
  EXPECT_EQ(read->advances.at(0).currency, "EUR");
  EXPECT_EQ(read->option_deadlines.at(0).date->value, "2027-03-31");

  // Replaces the first occurrence only. The search is checked with EXPECT because ASSERT returns
  // without a value and cannot be used in a lambda that returns a string. If the text is not
  // found, replace throws out_of_range and ends the test.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = full;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return text;
  };
  // Each pair breaks one rule of the baseline: a bare value where a wrapper belongs, a null or
  // unknown enum name, a number for text, a null currency, a required key dropped, a null list, a
  // null value without its quote.
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"("exclusive": {"value": true, "quote": "exclusive"})", R"("exclusive": "yes")"},
           {R"("exclusive": {"value": true, "quote": "exclusive"})", R"("exclusive": true)"},
           {R"("kind": "artist_exclusive")", R"("kind": null)"},
           {R"("kind": "artist_exclusive")", R"("kind": "license")"},
           {R"({"value": "12", "quote": "12 %"})", R"({"value": 12, "quote": "12 %"})"},
           {R"("currency": "EUR")", R"("currency": null)"},
           {R"(, "recoupable": true)", ""},
           {R"("parties": [{"name": {"value": "Label X", "quote": "Label X"}, "role": "label"}])", R"("parties": null)"},
           {R"("signature_date": {"value": null, "quote": ""})", R"("signature_date": {"value": null})"},
           {R"("role": "label")", R"("role": "labels")"},
       }) {
    SCOPED_TRACE(std::string(to));
    EXPECT_FALSE(read_raw_contract(with(from, to)).has_value());
  }
  // The same field as in the first two pairs: null may stand in for the whole wrapper, while a
  // bare true may not.
  EXPECT_TRUE(read_raw_contract(with(R"("exclusive": {"value": true, "quote": "exclusive"})", R"("exclusive": null)"))
                  .has_value());
  // The positional contract has twelve elements in the order of the schema's keys; eleven are
  // refused even though the last would only be null.
  EXPECT_TRUE(read_raw_contract(R"(["other", [], null, null, null, null, null, [], [], [], null, null])").has_value());
  EXPECT_FALSE(read_raw_contract(R"(["other", [], null, null, null, null, null, [], [], [], null])").has_value());
}

TEST(AiAnswers, WrittenSpansAndCounts) {
  // The comparison is on the dumped text. Keys come out sorted by name, and "page" is written as
  // null when there is none instead of being dropped.
  EXPECT_EQ(write_span(TextSpan{"v", 3, 5, std::nullopt}).dump(), R"({"end":5,"page":null,"start":3,"value":"v"})");
  EXPECT_EQ(write_span(ChoiceSpan{true, 0, 1, 2u}).dump(), R"({"end":1,"page":2,"start":0,"value":true})");
  EXPECT_EQ(write_span(std::optional<TextSpan>{}).dump(), "null");
  EXPECT_EQ(write_extraction_counts({}).dump(), R"({"dropped_implausible":0,"dropped_not_in_document":0,"kept":0})");
  // The written name is the same spelling the classification schema offers and the reader accepts.
  EXPECT_EQ(document_kind_name(DocumentKind::distributor_report), "distributor_report");
}

}  // namespace
}  // namespace tallyhand::ai
