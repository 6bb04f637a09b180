// The draft statement of one account on a real workspace: the number and the file name it would
// get if the period were issued now, the draft mark typeset by the real typesetter, and the codes
// of the periods that give no draft.
#include "statement_run/draft_statement.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "reports/tests/line_texts.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "statement_run/run.hpp"
#include "statement_run_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::testing::DealBuilder;
using testing::sale;

// The last month of this period, 2025-06, is the start of the statement numbers expected below.
const base::Period kPeriod{{2025, 1}, {2025, 6}};

// Two accounts have one deal each on a track of their own, so one report with a sale for each
// track gives both of them figures.
class DraftStatementTest : public testing::StatementRunDbTest {
 protected:
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_track("t-a", "FRZ032500001");
    put_track("t-b", "FRZ032500002");
    // Deal ids and account ids in opposite orders: the number follows the account ids.
    put_deal_version("dv-1", DealBuilder("deal-1", "acc-b").tracks({"t-b"}));
    put_deal_version("dv-2", DealBuilder("deal-2", "acc-a").tracks({"t-a"}));
  }

  // The lines go into the blob store first, because the report row refers to them by the blob's
  // name. The fatal assertion leaves this helper alone, not the test that calls it.
  void put_report(std::vector<reports::Line> lines) {
    auto blob = lines::store_lines(blobs(), lines);
    ASSERT_TRUE(blob) << blob.error().message();
    const reports::StoredFingerprint fingerprint{"Azur", std::string(64, 'f'), {2025, 2}, {2025, 2}, {"EUR"}, false};
    put_frozen("report", "r-1", "import",
               json{{"lines_blob", *blob}, {"name", "Février"}, {"distributor", "Azur"},
                    {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
  }

  DraftRequest request(std::string account, statement::Language language = statement::Language::french) {
    DraftRequest r;
    r.account = std::move(account);
    r.period = kPeriod;
    r.currency = "EUR";
    r.language = language;
    r.issued_on = {2025, 7, 3};
    return r;
  }

  // Puts success and failure into one text, so a test can compare either with a single
  // expectation, and a draft where a code was expected shows its file name.
  std::string code(const DraftRequest& r) {
    auto draft = render_draft_statement(db(), blobs(), r);
    return draft ? "drafted " + draft->file_name : std::string(draft.error());
  }
};

TEST_F(DraftStatementTest, TheDraftCarriesTheNumberTheNameAndTheDraftMark) {
  put_report({sale(2, "FRZ032500001", "100.00"), sale(3, "FRZ032500002", "50.00")});
  // The slash, the colon and the question mark each become a hyphen in the file name, and the
  // accented letter stays: "Zoé - Live- Paris-".
  put_identity("account", "acc-b", json{{"name", "Zoé / Live: Paris?"}});

  auto french = render_draft_statement(db(), blobs(), request("acc-b"));
  ASSERT_TRUE(french) << french.error();
  // acc-b is second by account id although its deal, deal-1, is the first by deal id, so its
  // number ends in 002.
  EXPECT_EQ(french->file_name, "2025-06-002 Zoé - Live- Paris- (brouillon).pdf");
  const auto pdf = std::filesystem::path(::testing::TempDir()) / "draft-statement-fr.pdf";
  statement::testing::write_bytes(pdf, french->pdf);
  const std::string page = statement::testing::page_text(pdf, 1);
  EXPECT_NE(page.find("Brouillon, non émis"), std::string::npos) << page;
  EXPECT_NE(page.find("2025-06-002"), std::string::npos) << page;

  auto english = render_draft_statement(db(), blobs(), request("acc-a", statement::Language::english));
  ASSERT_TRUE(english) << english.error();
  EXPECT_EQ(english->file_name, "2025-06-001 acc-a (draft).pdf") << "an account without a row is named by its id";
  // The same path is used again, so the English page replaces the French one before it is read.
  statement::testing::write_bytes(pdf, english->pdf);
  EXPECT_NE(statement::testing::page_text(pdf, 1).find("Draft, not issued"), std::string::npos);

  EXPECT_EQ(store::read_row(db(), "statement_run", run_id(kPeriod)).value(), std::nullopt) << "nothing is stored";
}

// The report stays blocked throughout, because the second sale's code belongs to no track. The
// other two codes therefore also show the order of the checks: a different currency and an issued
// period are both answered before the blocked figures are.
TEST_F(DraftStatementTest, PeriodsThatGiveNoDraftAnswerTheirCodes) {
  put_report({sale(2, "FRZ032500001", "100.00"), sale(3, "FRZ0325UNKNOWN", "1.00")});
  EXPECT_EQ(code(request("acc-a")), "period_blocked");
  auto usd = request("acc-a");
  usd.currency = "USD";
  EXPECT_EQ(code(usd), "currency_changed") << "the label has no currency set: EUR";
  // The run row is frozen, which is what marks the period as issued; the last test stores the same
  // row unfrozen and still gets a draft.
  put_frozen("statement_run", run_id(kPeriod), "run", json{{"period", testing::period_json(2025, 1, 2025, 6)}});
  EXPECT_EQ(code(request("acc-a")), "already_issued") << "before the figures are computed";
}

// acc-z has neither a deal nor a row, so there is nothing to draft. With one sale, on the track of
// acc-a, that account is the first and gets 001.
TEST_F(DraftStatementTest, AnAccountWithoutFiguresIsNotFound) {
  put_report({sale(2, "FRZ032500001", "100.00")});
  EXPECT_EQ(code(request("acc-z")), "not_found");
  put("statement_run", run_id(kPeriod), "run", json{{"period", testing::period_json(2025, 1, 2025, 6)}});
  EXPECT_EQ(code(request("acc-a")), "drafted 2025-06-001 acc-a (brouillon).pdf") << "an unfrozen run does not stop it";
}

}  // namespace
}  // namespace tallyhand::statement_run
