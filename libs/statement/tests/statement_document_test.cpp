// One account's statement rendered from the workspace, the outcome and the run inputs.
#include "statement/statement_document.hpp"

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "periods/tests/periods_test_support.hpp"
#include "royalty/snapshot.hpp"
#include "statement/pdf_identifier.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "statement/tests/statement_fixture.hpp"

namespace tallyhand::statement {
namespace {

using nlohmann::json;
using testing::dec;

// Checks how one account's statement is put together from workspace rows, a royalty outcome and
// the run's inputs, and checks the small helpers that feed it. The fixture holds those inputs as
// members; a test alters them or stores rows, then calls render, which passes their current values
// to statement_document along with the database. Assertions read the returned snapshot,
// fingerprint and PDF bytes, or the text of page one after the PDF is written to the temporary
// folder. The plain TEST cases further down need no database and call the lookup and parsing
// helpers directly.
class StatementDocumentTest : public periods::testing::PeriodsDbTest {
 protected:
  StatementDocumentTest() {
    outcome.period = {{2025, 1}, {2025, 6}};
    // Both accounts carry identical figures apart from the account id, so a difference between
    // their fingerprints can only come from that id.
    for (const char* account : {"acc-1", "acc-2"}) {
      royalty::StatementFigures figures = testing::StatementFixture(2).figures;
      figures.account = account;
      outcome.statements.push_back(figures);
    }
    options.period = outcome.period;
    options.issued_on = {2025, 7, 3};
    options.currency = "EUR";
    options.language = Language::english;
    presentation.label_name = "Disques Pemdry";
    presentation.country = "FR";
  }

  // The inputs are gathered at the moment of the call, so a test must change deals, options or
  // stored rows before calling this. Passing a Typesetter of its own lets a test count the starts
  // its call caused.
  std::expected<RenderedStatement, periods::PeriodsError> render(const royalty::StatementFigures& account,
                                                                 Typesetter& typesetter = shared_typesetter()) {
    const DocumentRunInputs inputs{deals, corrections, report_names};
    return statement_document(db(), presentation, inputs, outcome, account, "2025-06-001", options, std::nullopt,
                              typesetter);
  }

  // Each call overwrites the same statement.pdf, so the text must be taken from one rendering
  // before the next is written.
  std::string first_page(const RenderedStatement& rendered) {
    const std::filesystem::path path = dir_ / "statement.pdf";
    testing::write_bytes(path, rendered.pdf);
    return testing::page_text(path, 1);
  }

  royalty::RoyaltyOutcome outcome;
  StatementPresentation presentation;
  std::vector<terms::Deal> deals;
  std::vector<periods::IssuedCorrection> corrections;
  // The key matches the "r1" provenance in the fixture's figures; that is how the report's name
  // gets onto the page.
  NameMap report_names{{"r1", "Believe 2025-T1"}};
  StatementDocOptions options;
};

TEST_F(StatementDocumentTest, AnAccountWithoutARowIsNamedByItsId) {
  // No account row has been stored here, so the id stands in for the recipient's name, right after
  // the label's name in the page text.
  auto rendered = render(outcome.statements[0]);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  // The snapshot and fingerprint must equal what the royalty functions give for the same outcome
  // and account, so rendering may not alter either.
  EXPECT_EQ(rendered->snapshot, royalty::statement_json(outcome, "acc-1").value());
  EXPECT_EQ(rendered->fingerprint, royalty::statement_fingerprint(outcome, "acc-1").value());
  const std::string text = first_page(*rendered);
  EXPECT_NE(text.find("Disques Pemdry acc-1"), std::string::npos) << text;
  EXPECT_NE(text.find("Believe 2025-T1"), std::string::npos);
}

TEST_F(StatementDocumentTest, TheRecipientAndTheContractComeFromTheRows) {
  // The number 13008 sits between two strings on purpose: a line that is not a string is dropped,
  // and the one after it must still be printed.
  put("account", "acc-1", "identity",
      json{{"name", "Ana Lune"}, {"recipient_lines", json::array({"3 quai Sud", 13008, "Marseille"})}});
  put("deal", "d1", "identity", json{{"reference", "C-2021-04"}});
  // The contract reference takes two steps: the deal whose account is acc-1 gives the id d1, and
  // the row stored under d1 gives C-2021-04.
  terms::Deal d;
  d.id = "d1";
  d.account = "acc-1";
  deals.push_back(d);
  auto rendered = render(outcome.statements[0]);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  const std::string text = first_page(*rendered);
  for (const char* shown : {"Ana Lune", "3 quai Sud", "Marseille", "C-2021-04"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(text.find("13008"), std::string::npos);
}

TEST_F(StatementDocumentTest, TwoAccountsGetPdfsIdentifiedByTheirOwnFingerprints) {
  auto first = render(outcome.statements[0]);
  auto second = render(outcome.statements[1]);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->fingerprint, second->fingerprint);
  for (const RenderedStatement* rendered : {&*first, &*second}) {
    // The fingerprint's bytes supply both halves of the PDF's /ID: the first 16 and the last 16,
    // each written in base64 as a literal string.
    const auto bytes = identifier_bytes(rendered->fingerprint);
    const std::string id = "/ID [(" + base::base64_encode(std::span(bytes).first(16)) + ") (" +
                           base::base64_encode(std::span(bytes).last(16)) + ")]";
    // The search runs over the raw file, so the /ID entry has to stay uncompressed and keep
    // exactly this spacing.
    EXPECT_NE(std::string(rendered->pdf.begin(), rendered->pdf.end()).find(id), std::string::npos);
  }
}

TEST_F(StatementDocumentTest, AnIssueDateOffTheCalendarFailsBeforeAnyLayout) {
  Typesetter unused;
  // One case for each way to miss the calendar: 29 February in a common year, month 13, day 0, and
  // a day past the end of February.
  for (const DocDate day : {DocDate{2023, 2, 29}, DocDate{2025, 13, 1}, DocDate{2025, 1, 0}, DocDate{2025, 2, 30}}) {
    options.issued_on = day;
    auto rendered = render(outcome.statements[0], unused);
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error().message(), "the issue date is not a real date");
  }
  // Still at zero after four refusals, which shows the date is checked before the typesetter is
  // started.
  EXPECT_EQ(unused.starts(), 0);
  // 2024 is a leap year, so the same day and month refused for 2023 is accepted here.
  options.issued_on = {2024, 2, 29};
  EXPECT_TRUE(render(outcome.statements[0]).has_value());
}

TEST_F(StatementDocumentTest, AStoreFailureEndsTheCall) {
  // With the table renamed, reading rows fails outright. That must surface as a store error and
  // not be taken for an absent row, which would fall back to the account's id.
  ASSERT_TRUE(db().execute("ALTER TABLE ws_row RENAME TO ws_row_gone").has_value());
  auto rendered = render(outcome.statements[0]);
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().kind(), periods::PeriodsError::Kind::store);
}

TEST(EarlierCorrections, EachAdjustmentFindsTheCorrectionThatStoredIt) {
  royalty::StatementFigures account;
  // adj-2 is stored by one of the corrections below, while adj-9 is stored by none and shows the
  // defaults.
  account.adjustments = {{"adj-2", {{2024, 7}, {2024, 12}}, dec("-4.5")}, {"adj-9", {{2024, 1}, {2024, 6}}, dec("3")}};
  terms::StoredAdjustment stored;
  stored.id = "adj-2";
  stored.of_number = "2024-12-003";
  periods::IssuedCorrection other;
  other.id = "c0";
  other.reason = "not this one";
  periods::IssuedCorrection correction;
  correction.id = "c1";
  correction.reason = "missing report";
  correction.adjustments = {stored};
  correction.issued_on = terms::StoredDate{2025, 3, 5};
  // The correction without adjustments comes first, so taking the first correction instead of
  // matching ids would give the wrong reason.
  const std::vector<periods::IssuedCorrection> corrections = {other, correction};

  const std::vector<EarlierCorrection> earlier = earlier_corrections(account, corrections);
  ASSERT_EQ(earlier.size(), 2u);
  EXPECT_EQ(earlier[0].reason, "missing report");
  EXPECT_EQ(earlier[0].number, "2024-12-003");
  EXPECT_EQ(earlier[0].corrected_on, (DocDate{2025, 3, 5}));
  EXPECT_EQ(earlier[0].period, (base::Period{{2024, 7}, {2024, 12}}));
  EXPECT_EQ(earlier[0].amount, dec("-4.5"));
  // An adjustment no correction stored still gets its entry, with an empty reason, no number and 1
  // January 1970 as its date, so the result stays aligned with the account's adjustments.
  EXPECT_EQ(earlier[1].reason, "");
  EXPECT_EQ(earlier[1].number, std::nullopt);
  EXPECT_EQ(earlier[1].corrected_on, (DocDate{1970, 1, 1}));
}

TEST(FindAccountStatement, WalksTheOutcomeInOrder) {
  royalty::RoyaltyOutcome outcome;
  for (const char* account : {"a", "b", "a"}) {
    royalty::StatementFigures figures;
    figures.account = account;
    outcome.statements.push_back(figures);
  }
  auto found = find_account_statement(outcome, 0, "a");
  ASSERT_TRUE(found.has_value());
  // The result points into the outcome's own vector, so the outcome must outlive it and its
  // statements must not be reallocated meanwhile.
  EXPECT_EQ(found->statement, &outcome.statements[0]);
  // next is one past the match: found at 0, it resumes at 1, skips "b" and finds the second "a" at
  // 2.
  EXPECT_EQ(found->next, 1u);
  found = find_account_statement(outcome, found->next, "a");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->statement, &outcome.statements[2]);
  // A start equal to the size is a normal end of the walk and gives nullopt.
  EXPECT_EQ(find_account_statement(outcome, 3, "a"), std::nullopt);
  EXPECT_EQ(find_account_statement(outcome, 0, "A"), std::nullopt);
}

TEST(LanguageCode, OnlyExactCodesChooseTheLanguage) {
  EXPECT_EQ(language_code("fr", Language::english), Language::french);
  EXPECT_EQ(language_code("en", Language::french), Language::english);
  for (const std::optional<std::string_view> other : {std::optional<std::string_view>("FR"),
                                                      std::optional<std::string_view>("de"),
                                                      std::optional<std::string_view>("en "), std::optional<std::string_view>()}) {
    // Each unknown code is tried with both fallbacks, so an answer fixed to one language would
    // fail.
    EXPECT_EQ(language_code(other, Language::english), Language::english);
    EXPECT_EQ(language_code(other, Language::french), Language::french);
  }
}

TEST(ReplacedStatementRef, ReadsTheIssueDateLeniently) {
  periods::IssuedStatement statement;
  statement.number = "2025-06-004";
  // Signs and single digits are accepted, text after a third part is ignored, and 30 February is
  // kept because no calendar check is made. A missing, empty or non-numeric part, or a day of 300,
  // turns the whole date into 1 January 1970.
  const std::pair<std::optional<std::string>, DocDate> cases[] = {
      {"2025-03-05", {2025, 3, 5}},  {"+2025-3-+5", {2025, 3, 5}}, {"2025-02-30", {2025, 2, 30}},
      {"2025-03-05-x", {2025, 3, 5}}, {"2025-03", {1970, 1, 1}},    {"2025--05", {1970, 1, 1}},
      {"2025-03-300", {1970, 1, 1}}, {"x-03-05", {1970, 1, 1}},    {std::nullopt, {1970, 1, 1}},
  };
  for (const auto& [text, expected] : cases) {
    statement.issued_on = text;
    const ReplacedStatementRef ref = replaced_statement_ref(statement);
    EXPECT_EQ(ref.number, "2025-06-004");
    EXPECT_EQ(ref.issued_on, expected) << text.value_or("(none)");
  }
}

}  // namespace
}  // namespace tallyhand::statement
