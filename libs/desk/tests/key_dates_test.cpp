// Accepting key-date suggestions and marking key dates done.
#include "desk/key_dates.hpp"

#include <gtest/gtest.h>

#include "desk_test_support.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;

// Checks the two steps in the life of a key date: a suggestion is accepted into an open key date,
// and that key date is later marked done. This helper builds the proposal, suggest() commits it on
// the derived stream, and accept() turns it into a row whose id is the suggestion's id behind
// "kd-". Accepting writes the key date and the decision on the suggestion in one action, so tests
// look at both rows after a success, a refusal and a failed commit. A suggestion must be committed
// before it can be accepted, and it can be accepted once.
json key_date_proposal(json date, json extra = json::object()) {
  json key_date = extra;
  // The date is wrapped in an object with a value field, as the label text under "what" is, while
  // the kind is plain text. It is set after the extras are copied, so it replaces a date given
  // there.
  key_date["date"] = json{{"value", std::move(date)}};
  return json{
      {"kind", "key_date"}, {"document", "doc-1"}, {"pipeline_version", 1}, {"payload", {{"key_date", key_date}}}};
}

class KeyDatesTest : public testing::DeskDbTest {
 protected:
  // A suggestion as the pipeline writes it: its proposal on the derived stream.
  void suggest(std::string_view id, const json& proposal) {
    store::Groups groups;
    groups.emplace("proposal", proposal);
    commit({store::RowChange::put("suggestion", std::string(id), std::move(groups))}, store::Stream::derived);
  }
  // The new row id, or the refusal's code, or the failure's message.
  std::string accept(std::string_view id) {
    auto row = add_key_date_from_suggestion(db(), authoring(), id);
    // One branch serves both kinds of error, because message() gives the bare code for a refusal,
    // as the comparisons below rely on.
    return row ? *row : row.error().message();
  }
};

TEST_F(KeyDatesTest, AcceptingMakesAnOpenKeyDateAndDecidesTheSuggestion) {
  suggest("s-1", key_date_proposal("2026-03-09", json{{"kind", "end_of_term"}, {"what", {{"value", "Term ends"}}}}));
  EXPECT_EQ(accept("s-1"), "kd-s-1");
  const auto key_date = read("key_date", "kd-s-1");
  ASSERT_TRUE(key_date.has_value());
  // The proposal names no reminder days, so 60, 30 and 7 are the defaults. The row also keeps the
  // ids of the document and the suggestion it came from.
  EXPECT_EQ(key_date->groups.at("what"), json::parse(R"({"kind":"end_of_term","date":"2026-03-09","label":"Term ends",
      "remind_days_before":[60,30,7],"document":"doc-1","suggestion":"s-1"})"));
  EXPECT_EQ(key_date->groups.at("status"), json::parse(R"({"status":"open"})"));
  EXPECT_EQ(read("suggestion", "s-1")->groups.at("decision"), json::parse(R"({"status":"accepted","by":"ana"})"));
  auto ops = store::read_authored_ops(db(), store::RowRef{"key_date", "kd-s-1"}, 10);
  ASSERT_EQ(ops.value().size(), 1u);
  EXPECT_EQ(ops.value()[0].action, "key_date.accept");
  EXPECT_EQ(ops.value()[0].rows.size(), 2u) << "the key date and the decision in one action";

  // The decision written by the first call is what refuses the second.
  EXPECT_EQ(accept("s-1"), "already_decided");
}

TEST_F(KeyDatesTest, AProposalWithoutKindWhatOrDocumentGetsTheDefaults) {
  json proposal = key_date_proposal("2026-05-01");
  proposal.erase("document");
  suggest("s-2", proposal);
  EXPECT_EQ(accept("s-2"), "kd-s-2");
  const json what = read("key_date", "kd-s-2")->groups.at("what");
  EXPECT_EQ(what["kind"], "option_deadline");
  // Indexing a const json needs the key to be there, so the label and the document must be stored
  // as null and not left out.
  EXPECT_EQ(what["label"], nullptr);
  EXPECT_EQ(what["document"], nullptr);
}

TEST_F(KeyDatesTest, OnlyAnUndecidedKeyDateSuggestionIsAccepted) {
  EXPECT_EQ(accept("s-missing"), "not_a_key_date");
  suggest("s-terms", json{{"kind", "contract_terms"}, {"payload", json::object()}});
  EXPECT_EQ(accept("s-terms"), "not_a_key_date");
  suggest("s-decided", key_date_proposal("2026-05-01"));
  // A decision of either kind closes a suggestion: a dismissed one is refused with the same code
  // as an accepted one.
  put("suggestion", "s-decided", "decision", json{{"status", "dismissed"}});
  EXPECT_EQ(accept("s-decided"), "already_decided");
}

TEST_F(KeyDatesTest, ADeletedSuggestionIsGone) {
  // The replay orders one device's two streams by their chain positions: one authored action
  // first puts the deletion after the suggestion.
  put_setting("label.name", "Disques");
  suggest("s-gone", key_date_proposal("2026-05-01"));
  commit({store::RowChange::remove("suggestion", "s-gone")});
  // A deleted row can still be read and carries a mark, so finding the suggestion is not enough to
  // accept it.
  ASSERT_TRUE(read("suggestion", "s-gone")->deleted);
  EXPECT_EQ(accept("s-gone"), "not_a_key_date");
  EXPECT_FALSE(read("key_date", "kd-s-gone").has_value());
}

// Only days of the calendar become key dates: 2026-02-31 would be taken for 3 March.
TEST_F(KeyDatesTest, ADateThatIsNotOnTheCalendarIsRefused) {
  // The list mixes days missing from the calendar (2025 is no leap year, April has 30 days), texts
  // of another shape (no day, a trailing dash, day first) and values that are not text at all.
  const std::vector<json> refused{"2026-02-31", "2025-02-29",  "2026-04-31", "2026-13-01", "2026-00-10", "",
                                  "2026-03",    "2026-03-09-", "09/03/2026", 20260309,     nullptr};
  int n = 0;
  for (const json& date : refused) {
    // A fresh id for each date keeps the cases apart, so the checks for missing rows cannot see
    // what another case left.
    const std::string id = "s-bad-" + std::to_string(n++);
    suggest(id, key_date_proposal(date));
    EXPECT_EQ(accept(id), "bad_date") << date.dump();
    EXPECT_FALSE(read("key_date", "kd-" + id).has_value());
    EXPECT_FALSE(read("suggestion", id)->groups.contains("decision")) << "a refusal writes nothing";
  }
  // The counterpart to 2025-02-29 above: 2024 is a leap year, so the same day is accepted.
  suggest("s-leap", key_date_proposal("2024-02-29"));
  EXPECT_EQ(accept("s-leap"), "kd-s-leap");
  suggest("s-short", key_date_proposal("2026-3-9"));
  EXPECT_EQ(accept("s-short"), "kd-s-short");
  EXPECT_EQ(read("key_date", "kd-s-short")->groups.at("what")["date"], "2026-3-9") << "stored as given";
}

TEST_F(KeyDatesTest, AFailedCommitWritesNeitherRow) {
  suggest("s-1", key_date_proposal("2026-03-09"));
  {
    // The fault ignores the action name, so it fails any commit while it is in scope. The braces
    // end it before the retry below.
    store::ScopedCommitFault fault([](std::string_view) -> std::optional<store::StoreError> {
      return store::StoreError::database("disk full", 13);
    });
    const auto row = add_key_date_from_suggestion(db(), authoring(), "s-1");
    ASSERT_FALSE(row.has_value());
    // A store failure carries no refusal, which lets a caller tell a broken write from a rule that
    // said no.
    EXPECT_FALSE(row.error().refusal().has_value());
  }
  EXPECT_FALSE(read("key_date", "kd-s-1").has_value());
  EXPECT_FALSE(read("suggestion", "s-1")->groups.contains("decision"));
  EXPECT_EQ(accept("s-1"), "kd-s-1") << "and a retry goes through";
}

TEST_F(KeyDatesTest, MarkingDoneWritesTheStatusWhateverItWas) {
  // An unknown id is a normal answer of false, not an error, so value() can be taken directly.
  EXPECT_EQ(accept_key_date(db(), authoring(), "kd-none").value(), false);
  suggest("s-1", key_date_proposal("2026-03-09"));
  ASSERT_EQ(accept("s-1"), "kd-s-1");
  EXPECT_EQ(accept_key_date(db(), authoring(), "kd-s-1").value(), true);
  EXPECT_EQ(read("key_date", "kd-s-1")->groups.at("status"), json::parse(R"({"status":"done","by":"ana"})"));
  // Another author marks the same key date again. The status is written anew even though it is
  // already done, so "by" changes from ana to bo.
  author_.name = "bo";
  EXPECT_EQ(accept_key_date(db(), authoring(), "kd-s-1").value(), true);
  EXPECT_EQ(read("key_date", "kd-s-1")->groups.at("status")["by"], "bo");

  commit({store::RowChange::remove("key_date", "kd-s-1")});
  // Counted after the removal, which is an action of its own, so that equal counts show the call
  // wrote nothing.
  const std::size_t before = actions();
  EXPECT_EQ(accept_key_date(db(), authoring(), "kd-s-1").value(), false) << "a deleted key date stays deleted";
  EXPECT_EQ(actions(), before);
  EXPECT_TRUE(read("key_date", "kd-s-1")->deleted);
}

}  // namespace
}  // namespace tallyhand::desk
