// Questions from the artist portal, opened with their portal's key and turned into request
// suggestions.
#include "pulse/portal_questions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "crypto/seal.hpp"
#include "pulse/requests.hpp"
#include "pulse/tests/pulse_test_support.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

// Gives a key that is the same on each run, so the portal row and the sealed questions agree on
// it.
crypto::SymmetricKey key_of(std::uint8_t fill) {
  crypto::SymmetricKey key;
  for (auto& byte : key.mutable_bytes()) byte = fill;
  return key;
}

// A view of the text's own bytes, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class PortalQuestionsTest : public testing::PulseDbTest {
 protected:
  // The base set-up runs first because the lines after it already write to the store. Portal p1
  // gets the key the questions are sealed with; the key of p2 loses its first two hex digits,
  // which leaves 31 bytes.
  void SetUp() override {
    PulseDbTest::SetUp();
    name_account("a1", "Lune");
    portal_row("a1", "p1", base::hex_encode(key_.bytes()));
    // A key that does not decode to 32 bytes leaves the portal out.
    portal_row("a2", "p2", base::hex_encode(key_.bytes()).substr(2));
  }
  // The row is stored under the account's id while the portal's own id sits in "identity".
  // Questions carry the portal id, so they have to be matched against that group and not against
  // the row id.
  void portal_row(std::string_view account, std::string_view portal, std::string question_key) {
    store::Groups groups{{"identity", json{{"id", portal}, {"account", account}}},
                         {"keys", json{{"link", std::string(64, '0')}, {"question", std::move(question_key)}}},
                         {"status", json{{"published", false}}}};
    commit({store::RowChange::put("portal", std::string(account), std::move(groups))});
  }
  // The portal's id is given to the seal together with the text. If sealing fails, the failure is
  // recorded and the question carries no bytes.
  PortalQuestion sealed(std::uint64_t id, std::string_view portal, std::string_view plaintext) {
    auto box = crypto::seal_aes_gcm(key_, bytes_of(portal), bytes_of(plaintext));
    EXPECT_TRUE(box.has_value());
    return PortalQuestion{std::string(portal), id, box ? *box : std::vector<std::uint8_t>{}};
  }
  std::expected<IngestedQuestions, periods::PeriodsError> ingest(const std::vector<PortalQuestion>& questions) {
    return ingest_portal_questions(db(), identity_, questions, 1'760'000'000'000);
  }
  std::vector<std::string> suggestions() { return store::list_row_ids(db(), "suggestion").value(); }

  crypto::SymmetricKey key_ = key_of(0x42);
};

TEST_F(PortalQuestionsTest, ABatchKeepsTheGoodQuestionsAndAcknowledgesEveryQuestionOfAKnownPortal) {
  const std::string question = R"({"text":"  Where is my June statement?\n","askedAt":1700000000})";
  PortalQuestion altered = sealed(2, "p1", question);
  // AES-GCM authenticates what it seals, so one flipped bit is enough to keep question 2 from
  // opening.
  altered.sealed.back() ^= 1;
  const std::vector<PortalQuestion> batch{
      sealed(1, "p1", question),
      altered,
      sealed(3, "p1", R"({"text":"   ","askedAt":1})"),
      sealed(4, "p-unknown", question),
      sealed(5, "p1", question),  // delivered again
      sealed(6, "p1", "not json"),
      PortalQuestion{"p1", 7, std::vector<std::uint8_t>(27, 0)},
      sealed(8, "p1", R"({"text":"Payment?","askedAt":"yesterday","other":1})"),
      sealed(9, "p2", question),
      sealed(10, "p1", R"({"text":12})"),
  };
  const auto ingested = ingest(batch);
  ASSERT_TRUE(ingested.has_value()) << ingested.error().message();
  // Questions 4 and 9 are missing: p-unknown has no row, and the key of p2 does not decode. Those
  // that cannot be opened or hold no usable text are acknowledged all the same, as 2, 3, 6, 7 and
  // 10 show.
  EXPECT_EQ(ingested->acknowledged, (std::vector<std::uint64_t>{1, 2, 3, 5, 6, 7, 8, 10}));
  // Questions 1, 5 and 8 are counted. Number 5 repeats number 1 and lands on the same row, so
  // three made leave two rows.
  EXPECT_EQ(ingested->made, 3u);

  // The row id is the first 32 hex digits of a BLAKE3 hash over the portal id, the time and the
  // trimmed text, which is why a second delivery meets the first one's row. An "askedAt" that is
  // no number goes in as 0.
  const std::string first = base::blake3_hex("portal-question/v1\np1\n1700000000\nWhere is my June statement?").substr(0, 32);
  const std::string second = base::blake3_hex("portal-question/v1\np1\n0\nPayment?").substr(0, 32);
  std::vector<std::string> expected_rows{first, second};
  // Hashes do not follow the order of the batch, so the expected ids are sorted to match the
  // store's listing.
  std::ranges::sort(expected_rows);
  EXPECT_EQ(suggestions(), expected_rows);
  const auto row = read("suggestion", first);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->groups.at("proposal"), json::parse(R"({"kind":"request","document":"portal:p1","pipeline_version":0,
      "payload":{"request":{"is_request":true,"what":{"value":"Where is my June statement?",
      "quote":"Where is my June statement?","start":0,"end":0},"due":null,"whose_turn":"us"},
      "portal":{"id":"p1","account":"a1","artist":"Lune","asked_at":1700000000}}})"));
  // Without a "decision" group the suggestion counts as open, which the request list below depends
  // on.
  EXPECT_EQ(row->groups.count("decision"), 0u);

  // The questions are listed among the requests, about their account.
  const json requests = requests_view(db(), "2023-11-20").value();
  // The "Payment?" question has time 0 and sorts first, so index 1 is the one about June. It was
  // asked on 2023-11-14, six days before the day given.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["about"], json::parse(R"({"account":"a1","name":"Lune"})"));
  EXPECT_EQ(requests[1]["subject"], "Portal");
  EXPECT_EQ(requests[1]["daysWaiting"], 6);
}

TEST_F(PortalQuestionsTest, NothingIsCommittedWithoutQuestionsPortalsOrAWorkingCommit) {
  EXPECT_EQ(ingest({}).value(), IngestedQuestions{});
  EXPECT_EQ(ingest({sealed(1, "p-unknown", R"({"text":"hi"})")}).value(), IngestedQuestions{});
  // A blank question is acknowledged although it makes nothing, in contrast to the unknown portal
  // in the line before.
  EXPECT_EQ(ingest({sealed(2, "p1", R"({"text":""})")}).value(), (IngestedQuestions{{2}, 0}));
  EXPECT_TRUE(suggestions().empty());

  {
    // Makes the commit named "portal.questions" fail and lets others through. The fault ends with
    // this block, so the commit further down works again.
    const store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "portal.questions") return store::StoreError::database("disk full", 13);
      return std::nullopt;
    });
    // A failed commit must surface as an error, not as a result with acknowledged ids; otherwise
    // question 3 would count as received though no row was written.
    EXPECT_FALSE(ingest({sealed(3, "p1", R"({"text":"hi"})")}).has_value());
  }
  EXPECT_TRUE(suggestions().empty());

  // Without any portal row nothing is opened or acknowledged.
  commit({store::RowChange::remove("portal", "a1"), store::RowChange::remove("portal", "a2")});
  EXPECT_EQ(ingest({sealed(4, "p1", R"({"text":"hi"})")}).value(), IngestedQuestions{});
}

}  // namespace
}  // namespace tallyhand::pulse
