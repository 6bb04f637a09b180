// What the artist portal is given (the statement summary), the portal page's list, and the
// statement files the summary carries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imports/stored_files.hpp"
#include "pulse/portal_summary.hpp"
#include "pulse/portal_view.hpp"
#include "pulse/tests/pulse_test_support.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

json period(int from_month, int to_month) {
  return json{{"from", testing::month_json(2025, from_month)}, {"to", testing::month_json(2025, to_month)}};
}

class PortalTest : public testing::PulseDbTest {
 protected:
  // A frozen statement of `account` with a PDF blob holding `pdf`.
  void issue_statement(std::string_view id, std::string_view account, json group, std::string_view pdf = "%PDF") {
    // Account and blob are set last and replace whatever the group holds under those names. A
    // statement without a PDF has to be written with put_statement() directly.
    group["account"] = account;
    group["pdf_blob"] = put_bytes(pdf);
    put_statement(id, std::move(group));
  }
  json summary(std::string_view account, bool english = true) {
    auto built = portal_statement_summary(db(), blobs(), account, english, "2026-03-15", key_, no_draft());
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
    return built ? *built : json();
  }

  // Bytes 0, 1, 2 and so on up to 31, so that "questionKey" in the expected text shows a swapped
  // or missing byte at once.
  crypto::SymmetricKey key_ = [] {
    crypto::SymmetricKey key;
    for (std::size_t i = 0; i < key.mutable_bytes().size(); ++i) key.mutable_bytes()[i] = static_cast<std::uint8_t>(i);
    return key;
  }();
};

// Numbers are ordered as texts, from the greatest down: "2025-9" comes before "2025-12" and
// "2025-10" because "9" is greater than "1".
TEST_F(PortalTest, TheSummaryListsTheAccountsIssuedStatementsGreatestNumberFirst) {
  put_setting("label.name", "Disques Pemdry");
  // The 7 is no text and must drop out of the label's lines without disturbing the others.
  put_setting("label.address", json::array({"1 rue de la Paix", 7, "Paris"}));
  name_account("a1", "Lune");
  book("l1", "a1", "advance", "500.00", 2025, 1);
  // Amounts become whole cents, with a half going to the even cent: 12.345 is 1234.5 and gives
  // 1234, while 12.355 below is 1235.5 and gives 1236. "1e2" is read as 100 and gives 10000.
  issue_statement("s1", "a1", json{{"number", "2025-9"}, {"version", 1}, {"period", period(7, 9)}, {"due", "12.345"},
                                   {"stated", "1e2"}, {"issued_on", {2025, 10, 2}}});
  // The version appears in the file name from 2 on, and "replaces" turns from a row id into the
  // number and day of s1. "stated" is a JSON number here, not a text, so it becomes null.
  issue_statement("s2", "a1", json{{"number", "2025-10"}, {"version", 2}, {"replaces", "s1"}, {"due", "12.355"},
                                   {"stated", 5}, {"issued_on", {2025, 11, 2}}},
                  "PDF!");
  // A replaced statement that does not exist gives null, and a missing version counts as 1. Half a
  // cent below zero goes to the even side, which is 0.
  issue_statement("s3", "a1", json{{"number", "2025-12"}, {"replaces", "gone"}, {"due", "-0.005"}});
  // This one and the next two must stay out of the summary: it is imported, the second has no PDF,
  // and the third belongs to another account.
  issue_statement("s-old", "a1", json{{"number", "2024-1"}, {"imported", true}});
  put_statement("s-nopdf", json{{"account", "a1"}, {"number", "2025-11"}});
  issue_statement("s-other", "a2", json{{"number", "2025-99"}});

  const json built = summary("a1");
  // The exact text also fixes the encoding of the files: base64url without padding, so the four
  // bytes of "%PDF" become six characters, "JVBERg".
  EXPECT_EQ(built.dump(),
            R"({"artist":"Lune","balance":{"earnedSoFar":0,"recoupedSoFar":0,"unrecoupedNow":50000},)"
            R"("currency":"EUR","label":{"lines":["1 rue de la Paix","Paris"],"name":"Disques Pemdry"},)"
            R"("language":"en","madeOn":"2026-03-15",)"
            R"("questionKey":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",)"
            R"("statements":[)"
            R"({"due":1234,"file":"2025-9 Lune.pdf","from":"2025-07","issuedOn":"2025-10-02","number":"2025-9",)"
            R"("pdf":"JVBERg","replaces":null,"stated":10000,"to":"2025-09","version":1},)"
            R"({"due":0,"file":"2025-12 Lune.pdf","from":null,"issuedOn":null,"number":"2025-12","pdf":"JVBERg",)"
            R"("replaces":null,"stated":null,"to":null,"version":1},)"
            R"({"due":1236,"file":"2025-10 v2 Lune.pdf","from":null,"issuedOn":"2025-11-02","number":"2025-10",)"
            R"("pdf":"UERGIQ","replaces":{"issuedOn":"2025-10-02","number":"2025-9"},"stated":null,"to":null,)"
            R"("version":2}],"version":1})");
  EXPECT_EQ(summary("a1", false)["language"], "fr");
}

// An account without a name appears under its id, and its balance members are null, not 0, since
// there are no figures to sum. A missing currency falls back to EUR, but a lower-case one is
// refused with an error that names the setting.
TEST_F(PortalTest, AnAccountWithoutStatementsOrFiguresStillGetsASummaryAndABadCurrencyFails) {
  const json built = summary("a9");
  EXPECT_EQ(built["artist"], "a9");
  EXPECT_EQ(built["statements"], json::array());
  EXPECT_EQ(built["balance"], json::parse(R"({"earnedSoFar":null,"recoupedSoFar":null,"unrecoupedNow":null})"));
  EXPECT_EQ(built["label"], json::parse(R"({"lines":[],"name":""})"));
  EXPECT_EQ(built["currency"], "EUR");

  put_setting("label.currency", "eur");
  auto refused = portal_statement_summary(db(), blobs(), "a9", true, "2026-03-15", key_, no_draft());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "row label.currency of setting cannot be read");
  EXPECT_EQ(unreadable_portal_row("a1").message(), "row a1 of portal cannot be read");
}

TEST(PortalSummaryParts, AmountsHexAndBase64url) {
  // Amounts have to be texts: the number 12 and the text "x" both give nothing. The twenty-digit
  // text is a number too large for the result and gives 0, which callers cannot tell from a true
  // zero.
  const json group = json::parse(R"({"a":"12.345","b":"12.355","c":"-0.005","d":"1e2","e":12,"f":"x",
      "g":"99999999999999999999"})");
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases{
      {"a", 1234}, {"b", 1236}, {"c", 0}, {"d", 10000}, {"e", std::nullopt}, {"f", std::nullopt},
      {"g", 0},    {"absent", std::nullopt}};
  for (const auto& [key, cents] : cases) EXPECT_EQ(amount_cents(group, key), cents) << key;

  EXPECT_EQ(lower_hex(std::vector<std::uint8_t>{0x00, 0xAB, 0xff}), "00abff");
  // Reading accepts both letter cases while writing gives lower case. An odd number of digits or a
  // letter outside the hex range gives nothing, whereas an empty text gives an empty list of
  // bytes.
  EXPECT_EQ(hex_to_bytes("00ABff"), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
  EXPECT_EQ(hex_to_bytes("abc"), std::nullopt);
  EXPECT_EQ(hex_to_bytes("zz"), std::nullopt);
  EXPECT_EQ(hex_to_bytes(""), std::vector<std::uint8_t>{});

  EXPECT_EQ(base64url(std::vector<std::uint8_t>{1, 2, 3, 4}), "AQIDBA");
  // These two bytes would be "+/8=" in ordinary base64, so they cover both replaced characters and
  // the dropped padding.
  EXPECT_EQ(base64url(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");

  // Entries that are no object, or whose account is no text, are passed over. With two matches the
  // first one wins.
  const json items = json::parse(R"([7,{"account":1},{"account":"a1","n":1},{"account":"a1","n":2}])");
  EXPECT_EQ(find_account_item(items, "a1"), json::parse(R"({"account":"a1","n":1})"));
  EXPECT_EQ(find_account_item(items, "a2"), nullptr);

  // Statements whose number is missing or no text go to the end in the order they came, and the
  // two with "2025-9" also keep their order. An unstable sort could swap them.
  std::vector<json> statements = {json{{"number", 3}, {"k", 1}}, json{{"number", "2025-9"}},
                                  json{{"number", "2025-10"}}, json{{"k", 2}}, json{{"number", "2025-9"}, {"k", 3}}};
  sort_statements_by_number(statements);
  EXPECT_EQ(json(statements), json::parse(R"([{"number":"2025-9"},{"number":"2025-9","k":3},{"number":"2025-10"},
      {"number":3,"k":1},{"k":2}])"));
}

TEST_F(PortalTest, StatementFilesHaveSafeNamesAndNeedAValidBlob) {
  name_account("a1", "AC/DC: \"Live\"?");
  issue_statement("s1", "a1", json{{"number", "2025-1"}, {"version", 3}}, "bytes");
  const auto file = imports::statement_pdf_file(db(), blobs(), "s1").value();
  ASSERT_TRUE(file.has_value());
  // The slash, the colon, both quotes and the question mark each become a hyphen, while spaces
  // stay.
  EXPECT_EQ(file->name, "2025-1 v3 AC-DC- -Live--.pdf");
  EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), "bytes");

  // Sixty-four upper-case letters are not accepted as a blob name, so there is no file. The
  // lower-case name further down is well formed but names no stored blob, and that is an error,
  // not an absent file.
  put_statement("s2", json{{"account", "a1"}, {"pdf_blob", std::string(64, 'A')}});
  EXPECT_EQ(imports::statement_pdf_file(db(), blobs(), "s2").value(), std::nullopt);
  EXPECT_EQ(imports::statement_pdf_file(db(), blobs(), "nothing").value(), std::nullopt);
  // A blob that is not in the store fails.
  put_statement("s3", json{{"account", "a1"}, {"pdf_blob", std::string(64, 'a')}});
  EXPECT_FALSE(imports::statement_pdf_file(db(), blobs(), "s3").has_value());
}

TEST_F(PortalTest, ThePortalViewTellsWhatIsPublishedAndWhetherItFellBehind) {
  EXPECT_EQ(portal_view(db()).value(), json::array());

  name_account("a1", "Lune");
  // Writes a portal row under the account's id, with "p-" before it as the portal's own id.
  const auto portal = [this](std::string_view account, json status) {
    store::Groups groups{{"identity", json{{"id", std::string("p-") + std::string(account)}}},
                         {"status", std::move(status)}};
    commit({store::RowChange::put("portal", std::string(account), std::move(groups))});
  };
  portal("a1", json{{"published", true}, {"published_on", "2025-10-02"}, {"link", "https://portal/p-a1#k"}});
  // The row holds a link, but since the portal is not published the view must give null for it.
  portal("a2", json{{"published", false}, {"published_on", "2025-10-02"}, {"link", "https://portal/p-a2#k"}});
  portal("a3", json{{"published", true}, {"published_on", "2025-10-02"}});
  // A publication day stored as a number is passed through unchanged, yet gives nothing to compare
  // statement days with.
  portal("a4", json{{"published", true}, {"published_on", 20251002}});
  put_statement("s1", json{{"account", "a1"}, {"issued_on", {2025, 10, 2}}});     // the same day: not behind
  // Issued a month after publication, but imported, so a3 does not fall behind.
  put_statement("s2", json{{"account", "a3"}, {"issued_on", {2025, 11, 2}}, {"imported", true}});
  // A later correction that would mark a4 as stale and corrected if its publication day were a
  // text.
  put_statement("s3", json{{"account", "a4"}, {"issued_on", {2025, 11, 2}}, {"version", 2}});

  // a2 to a4 have no name and show their ids instead.
  EXPECT_EQ(portal_view(db()).value(), json::parse(R"([
      {"account":"a1","name":"Lune","id":"p-a1","published":true,"publishedOn":"2025-10-02",
       "link":"https://portal/p-a1#k","stale":false,"corrected":false},
      {"account":"a2","name":"a2","id":"p-a2","published":false,"publishedOn":"2025-10-02","link":null,
       "stale":false,"corrected":false},
      {"account":"a3","name":"a3","id":"p-a3","published":true,"publishedOn":"2025-10-02","link":null,
       "stale":false,"corrected":false},
      {"account":"a4","name":"a4","id":"p-a4","published":true,"publishedOn":20251002,"link":null,
       "stale":false,"corrected":false}])"));

  // A correction issued after publication makes the summary stale and corrected; an imported
  // first statement does neither.
  put_statement("s4", json{{"account", "a1"}, {"issued_on", {2025, 10, 3}}, {"version", 2}});
  // s4 is issued on 3 October, one day after a1 was published, and has version 2; the first fact
  // makes the summary stale, the second adds "corrected".
  const json view = portal_view(db()).value();
  EXPECT_EQ(view[0]["stale"], true);
  EXPECT_EQ(view[0]["corrected"], true);
}

}  // namespace
}  // namespace tallyhand::pulse
