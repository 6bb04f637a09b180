// The artists' requests waiting for the label, from mail and from the portal.
#include "pulse/requests.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desk/report_source.hpp"
#include "pulse/tests/pulse_test_support.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

// Seeds a test database through small helpers and compares the JSON that requests_view and
// report_source_view build from it with exact expected values. Messages go straight into
// local_message by SQL, while suggestions are committed as rows; the two meet through a request's
// document, which holds a message's raw_hash or a "portal:" id. The cases pass today's date in as
// text, so the waiting days do not depend on the clock.
class RequestsTest : public testing::PulseDbTest {
 protected:
  // A message of this computer's mail, as the mailbox worker stores it.
  void message(std::string_view raw_hash, std::string_view sender, std::string_view subject, std::int64_t sent_at,
               std::string_view mailbox = "mb1") {
    // uid_ is raised before use, so one test's messages get uids 1, 2 and so on and stay apart
    // within the fixed folder and uid_validity. A failed ASSERT leaves just this helper: the
    // calling test runs on, with the failure recorded.
    ASSERT_TRUE(db().execute(fmt::format(
                                 "INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, sender, "
                                 "subject, sent_at, size, label, reason, stage, raw_hash) VALUES ('{}', 'INBOX', 1, "
                                 "{}, 't', '{}', '{}', {}, 10, 'admin', 'r', 'fetched', '{}')",
                                 mailbox, ++uid_, sender, subject, sent_at, raw_hash))
                    .has_value());
  }
  void suggest(std::string_view id, json proposal, std::optional<json> decision = std::nullopt) {
    store::Groups groups{{"proposal", std::move(proposal)}};
    commit({store::RowChange::put("suggestion", std::string(id), std::move(groups))}, store::Stream::derived);
    if (decision) put("suggestion", id, "decision", *decision);
  }
  // Gives "what" a value but no quote; the list case expects the value again as the quote of
  // s-mail.
  static json mail_request(std::string_view document, std::string_view what, json due = nullptr) {
    return json{{"kind", "request"},
                {"document", document},
                {"pipeline_version", 1},
                {"payload", {{"request", {{"is_request", true}, {"what", {{"value", what}}}, {"due", due}}}}}};
  }
  static json portal_request(std::string_view account, std::string_view what, std::int64_t asked_at) {
    return json{{"kind", "request"},
                {"document", "portal:p-lune"},
                {"pipeline_version", 0},
                {"payload", {{"request", {{"what", {{"value", what}, {"quote", what}}}, {"due", nullptr}}},
                             {"portal", {{"account", account}, {"asked_at", asked_at}}}}}};
  }
  // On failure this records the error's text and returns null, so the caller does not read a value
  // that is not there.
  json view(std::string_view today) {
    auto answer = requests_view(db(), today);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

 private:
  int uid_ = 0;
};

TEST_F(RequestsTest, ListsTheOpenRequestsWithTheirSourceWaitAndAccount) {
  EXPECT_EQ(view("2023-11-20"), json::array());

  name_account("a1", "Lune Rouge");
  name_account("a2", "Rouge");
  put("mailbox", "mb1", "identity", json{{"address", "label@example.org"}});
  // The subject holds both "Lune Rouge" and "Rouge", in capitals. The case expects a1, so letter
  // case must not matter and the shorter name must not win.
  message("m1", "manager@example.org", "Statement for LUNE ROUGE please", 1'700'000'000);  // day 19,675
  suggest("s-mail", mail_request("m1", "Send the statement", json{{"value", "2023-12-01"}}));
  // A question asked on the portal names its account, whatever its text says.
  put("portal", "a2", "identity", json{{"id", "p-lune"}, {"account", "a2"}});
  suggest("s-portal", portal_request("a2", "And Lune Rouge?", 1'700'086'400));
  // Not listed: decided, or not a request.
  suggest("s-done", mail_request("m1", "Old"), json{{"status", "accepted"}, {"by", "ana"}});
  suggest("s-key", json{{"kind", "key_date"}, {"document", "m1"}, {"payload", json::object()}});
  // A request nothing is known of: no time, no source, no account.
  suggest("s-bare", json{{"kind", "request"}, {"document", 42}});
  // A decision with status "open" keeps the request listed: the status counts, not the presence of
  // a decision.
  suggest("s-reopened", mail_request("nowhere", "Payment"), json{{"status", "open"}});

  const json requests = view("2023-11-20");
  ASSERT_EQ(requests.size(), 4u);
  // Requests without a known time come ahead of the dated ones, which follow from the earliest on.
  EXPECT_EQ(requests[0], json::parse(R"({"id":"s-bare","from":null,"subject":null,"sentAt":null,"what":"",
      "due":null,"quote":null,"daysWaiting":null,"about":null})"));
  EXPECT_EQ(requests[1]["id"], "s-reopened");
  // 2023-11-20 is day 19,681, so a message of day 19,675 has waited 6 days. The portal question
  // came 86,400 seconds later, on day 19,676, and has waited 5.
  EXPECT_EQ(requests[2], json::parse(R"({"id":"s-mail","from":"manager@example.org",
      "subject":"Statement for LUNE ROUGE please","sentAt":1700000000,"what":"Send the statement",
      "due":"2023-12-01","quote":"Send the statement","daysWaiting":6,
      "about":{"account":"a1","name":"Lune Rouge"}})"));
  EXPECT_EQ(requests[3], json::parse(R"({"id":"s-portal","from":"Rouge","subject":"Portal","sentAt":1700086400,
      "what":"And Lune Rouge?","due":null,"quote":"And Lune Rouge?","daysWaiting":5,
      "about":{"account":"a2","name":"Rouge"}})"));
  EXPECT_EQ(oldest_request_days(requests), 6);

  // An unreadable day counts from 1970-01-01.
  EXPECT_EQ(view("today")[2]["daysWaiting"], -19675);
}

// The text says "Lune", which is a1's name, yet "about" stays null: the account a portal request
// carries is not replaced by a match in its text.
TEST_F(RequestsTest, APortalAccountWithoutANameConcernsNoOne) {
  name_account("a1", "Lune");
  put("account", "a2", "identity", json{{"contract_reference", "C-2"}});
  suggest("s1", portal_request("a2", "Lune here", -1));
  const json requests = view("1970-01-01");
  EXPECT_EQ(requests[0]["about"], nullptr);
  // A time before 1970 counts to the day before.
  EXPECT_EQ(requests[0]["daysWaiting"], 1);
}

TEST(OldestRequestDays, TakesTheLargestWholeNumber) {
  EXPECT_EQ(oldest_request_days(json::array()), std::nullopt);
  EXPECT_EQ(oldest_request_days(json::parse(R"([{"daysWaiting":null},{"daysWaiting":null}])")), std::nullopt);
  // Of these, 9.5 is no whole number, 2^64 - 1 does not fit a signed 64-bit integer and the last
  // object has no count. None of them may win, which leaves 3 against -1.
  EXPECT_EQ(oldest_request_days(json::parse(R"([{"daysWaiting":3},{"daysWaiting":9.5},{"daysWaiting":-1},
      {"daysWaiting":18446744073709551615},{}])")),
            3);
}

class ReportSourceTest : public RequestsTest {};

TEST_F(ReportSourceTest, TellsThePortalOrTheEarliestMessageThatCarriedADocument) {
  EXPECT_EQ(desk::report_source_view(db(), "portal:").value(), nullptr);
  put("portal", "a1", "identity", json{{"id", ""}});
  name_account("a1", "Lune");
  EXPECT_EQ(desk::report_source_view(db(), "portal:").value(),
            json::parse(R"({"file":null,"from":"Lune","mailbox":null,"portal":"","sent_at":null,"subject":"Portal"})"));
  EXPECT_EQ(desk::report_source_view(db(), "portal:unknown").value(), nullptr);

  message("m1", "a@example.org", "Later", 200);
  message("m2", "b@example.org", "Earlier", 100, "mb-gone");
  put("mailbox", "mb1", "identity", json{{"address", "label@example.org"}});
  ASSERT_TRUE(db().execute("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES "
                           "('m1', 0, 'june.csv', 'text/csv', 1, 'f1', NULL), "
                           "('m2', 0, 'june (1).csv', 'text/csv', 1, 'f1', NULL)")
                  .has_value());
  // Both messages carry f1. m2 was stored second but sent at 100 against 200, so its sender and
  // its own name for the file are expected; its mailbox mb-gone has no identity row, hence the
  // null.
  EXPECT_EQ(desk::report_source_view(db(), "f1").value(),
            json::parse(R"({"file":"june (1).csv","from":"b@example.org","mailbox":null,"sent_at":100,
                "subject":"Earlier"})"));
  EXPECT_EQ(desk::report_source_view(db(), "m1").value(),
            json::parse(R"({"file":null,"from":"a@example.org","mailbox":"label@example.org","sent_at":200,
                "subject":"Later"})"));
}

}  // namespace
}  // namespace tallyhand::pulse
