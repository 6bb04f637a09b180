// The sentences accepted contract terms were read from.
#include "imports/contract_sentences.hpp"

#include <gtest/gtest.h>

#include "libs/imports/tests/exports_test_support.hpp"
#include "reports/name_normal_form.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;
using testing::ExportsTest;

// Checks how quoted values are gathered from contract terms and which suggestions supply them for
// an account. The first part calls collect_quotes and sentences_text on plain JSON without a
// store; the second commits suggestions through the fixture and asks contract_sentences for an
// account's name. Name matching rests on normalise_name, so its folding is checked in between.
json quoted(json value, std::string quote) { return json{{"value", std::move(value)}, {"quote", std::move(quote)}}; }

TEST(CollectQuotes, WalksArraysAndObjectsInKeyOrderAndStopsAtAQuotedValue) {
  const json terms{
      {"rates", json::array({quoted(0.18, "eighteen"), quoted(nullptr, "none")})},
      {"advance", quoted("5000", "an advance of 5000")},
      {"term", {{"years", quoted(json{{"n", 3}}, "three years")}, {"quote", "no value beside it"}}},
      {"plain", 4},
      {"nested", {{"value", 1}, {"quote", "outer"}, {"inner", quoted("x", "not looked at")}}},
  };
  std::vector<QuotedValue> found;
  collect_quotes(terms, "", found);
  // Object keys come in sorted order, not as written above. "nested" has both value and quote, so
  // it is taken whole and "inner" is never reached. "term" has a quote but no value, so the walk
  // goes on into it. Text values appear bare, others as JSON, and a null value still counts.
  const std::vector<QuotedValue> expected{
      {"advance", "5000", "an advance of 5000"},
      {"nested", "1", "outer"},
      {"rates[0]", "0.18", "eighteen"},
      {"rates[1]", "null", "none"},
      {"term.years", "{\"n\":3}", "three years"},
  };
  EXPECT_EQ(found, expected);

  std::vector<QuotedValue> top;
  collect_quotes(json::array({quoted(1, "a")}), "", top);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].path, "[0]");

  // 44 is a count of bytes: each curly quotation mark takes three in UTF-8, so the first sentence
  // with its blank line is 14 + 4 + 3 + 18 + 3 + 2.
  EXPECT_EQ(sentences_text(expected).substr(0, 44), "advance: 5000\n    \u201Can advance of 5000\u201D\n\n");
  EXPECT_EQ(sentences_text({}), "");
}

TEST(NormaliseName, FoldsCaseAccentsAndSeparators) {
  // Runs of spaces and punctuation become one space, and the ends are trimmed. Not every mark is
  // dropped: "ñ" is only put in lower case, while "é", "ë" and "ú" lose their accents.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Léa Martin", "lea martin"}, {"LEA  MARTIN", "lea martin"}, {"  O'Brien-Smith! ", "o brien smith"},
      {"Zoë 2", "zoe 2"},           {"Ñandú", "ñandu"},            {"", ""},
  };
  for (const auto& [name, normal] : cases) EXPECT_EQ(reports::normalise_name(name), normal) << name;
}

class ContractSentencesTest : public ExportsTest {
 protected:
  // No status leaves the suggestion undecided, and a null document leaves that member out of the
  // proposal altogether.
  void suggestion(std::string_view id, json parties, std::optional<std::string> status, json document = "doc-1",
                  json terms_extra = json::object()) {
    json terms{{"parties", std::move(parties)}};
    for (auto& [key, value] : terms_extra.items()) terms[key] = value;
    json proposal{{"kind", "contract_terms"}, {"payload", {{"terms", terms}}}};
    if (!document.is_null()) proposal["document"] = document;
    commit_derived({store::RowChange::put("suggestion", std::string(id), store::Groups{{"proposal", proposal}})});
    if (status) put("suggestion", id, "decision", json{{"status", *status}});
  }

  std::vector<ContractQuotes> sentences(std::string_view account) {
    auto found = contract_sentences(db(), account);
    EXPECT_TRUE(found.has_value());
    return found ? std::move(*found) : std::vector<ContractQuotes>{};
  }
};

TEST_F(ContractSentencesTest, OnlyAcceptedSuggestionsNamingTheArtistWithADocumentCount) {
  const json lea = json::array({json{{"name", "Léa Martin"}}});
  const json advance{{"advance", quoted("5000", "Une avance de 5000 euros.")}};
  // Only s1 and s6 meet every condition. The others each miss: dismissed, undecided, another name,
  // no document, a name that is no text, another kind of proposal. In s6 the stray party 5 is
  // passed over without spoiling the match.
  suggestion("s1", lea, "accepted", "doc-1", advance);
  suggestion("s2", lea, "dismissed", "doc-2", advance);
  suggestion("s3", lea, std::nullopt, "doc-3", advance);
  suggestion("s4", json::array({json{{"name", "Lea Martine"}}}), "accepted", "doc-4", advance);
  suggestion("s5", lea, "accepted", nullptr, advance);
  suggestion("s6", json::array({json{{"name", quoted("LEA MARTIN", "between Léa Martin")}}, 5}), "accepted", "doc-6");
  suggestion("s7", json::array({json{{"name", 12}}}), "accepted", "doc-7", advance);
  commit_derived({store::RowChange::put("suggestion", "s8", {{"proposal", json{{"kind", "key_date"}, {"document", "doc-8"}}}})});

  const std::vector<ContractQuotes> expected{
      {"doc-1", {{"advance", "5000", "Une avance de 5000 euros."}}},
      // The party's name is read from its value; the name's own quote counts as a quoted value.
      {"doc-6", {{"parties[0].name", "LEA MARTIN", "between Léa Martin"}}},
  };
  // Spelled differently from both stored names; all three normalise to "lea martin".
  EXPECT_EQ(sentences("LEA  MARTIN"), expected);
  EXPECT_TRUE(sentences("Someone Else").empty());
}

}  // namespace
}  // namespace tallyhand::imports
