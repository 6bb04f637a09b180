// The generic row, event, history, conflict, search and suggestion operations on a real workspace.
#include "tools/rows.hpp"

#include <cctype>
#include <tuple>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/tools/tests/tool_test_support.hpp"
#include "base/encoding.hpp"
#include "store/search.hpp"
#include "tools/deal_terms.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;
using testing::ToolTest;

// Builds the input of a rows.put with a single change. `groups` goes in as raw JSON, while the
// other arguments land between quotes without escaping, so they must hold no quote or backslash.
std::string put_text(std::string_view table, std::string_view row, std::string_view groups,
                     std::string_view act = "test.put") {
  // Doubled braces come out as single ones: table "track", row "t-1" and groups {"identity":{}}
  // give {"act":"test.put","changes":[{"table":"track","row":"t-1","groups":{"identity":{}}}]}.
  return fmt::format(R"({{"act":"{}","changes":[{{"table":"{}","row":"{}","groups":{}}}]}})", act, table, row, groups);
}

class RowsTest : public ToolTest {
 protected:
  // Calls an operation that is expected to succeed. It uses EXPECT because ASSERT returns without
  // a value and so cannot stand in a function that returns one; after a failure the caller gets a
  // null json and the test runs on.
  json ok(std::string_view name, std::string_view input, std::optional<std::string> user = std::nullopt) {
    auto answer = call(name, input, std::move(user));
    // error() may be read only when there is no answer, hence the choice inside the message.
    EXPECT_TRUE(answer.has_value()) << name << " " << input << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  // A deleted row is still answered, with "deleted" true, so this also serves to check deletions.
  // A row that was never written fails the test through ok().
  json get(std::string_view table, std::string_view row) {
    return ok("rows.get", fmt::format(R"({{"table":"{}","row":"{}"}})", table, row));
  }
  // The newest entry of the history.
  json last_history() {
    const json history = ok("history.list", R"({"limit":1})");
    // An empty history gives a null json, since there is no element 0 to take.
    return history.empty() ? json() : history[0];
  }
};

TEST_F(RowsTest, PutThenGetAnswersTheStoredRow) {
  const json put = ok("rows.put", put_text("track", "t-1", R"({"identity":{"title":"A"}})", "track.add"), "ana");
  ASSERT_TRUE(put.contains("op"));
  EXPECT_EQ(put["op"].get<std::string>().size(), 64u);

  const json row = get("track", "t-1");
  EXPECT_EQ(row["table"], "track");
  EXPECT_EQ(row["row"], "t-1");
  EXPECT_EQ(row["groups"], json::parse(R"({"identity":{"title":"A"}})"));
  EXPECT_EQ(row["deleted"], false);
  EXPECT_EQ(row["frozen"], false);
  const auto stored = store::read_row(db(), "track", "t-1");
  ASSERT_TRUE(stored && *stored);
  // The answer gives the stored content hash as hex, the same text that rows.freeze takes to name
  // the content it freezes.
  EXPECT_EQ(row["content"], base::hex_encode((*stored)->content));
  // The answer's keys come out in byte order.
  EXPECT_EQ(row.dump().find(R"({"content":)"), 0u);

  const json entry = last_history();
  // The id answered by the write is the one in the history, which ties the entry to this very
  // write.
  EXPECT_EQ(entry["op"], put["op"]);
  EXPECT_EQ(entry["act"], "track.add");
  EXPECT_EQ(entry["actor"], "ana");
  EXPECT_EQ(entry["at_ms"], testing::kNow);  // the first call of the test
  EXPECT_EQ(entry["device"], base::hex_encode(ws().device_id));
  EXPECT_EQ(entry["rows"], json::parse(R"([{"row":"t-1","table":"track"}])"));
}

TEST_F(RowsTest, GetListAndDeleteOfRows) {
  EXPECT_EQ(code("rows.get", R"({"table":"track","row":"t-9"})"), "not_found");
  // An unknown table is "not_found" when one row is asked for, but an empty list from rows.list at
  // the end of this test.
  EXPECT_EQ(code("rows.get", R"({"table":"no_table","row":"t-9"})"), "not_found");
  // The rows are written as t-2, t-1, t-3 so that the order of the list below cannot come from the
  // order of writing.
  ok("rows.put", put_text("track", "t-2", R"({"identity":{"title":"B"}})"), "ana");
  ok("rows.put", put_text("track", "t-1", R"({"identity":{"title":"A"}})"), "ana");
  ok("rows.put", put_text("track", "t-3", R"({"identity":{"title":"C"}})"), "ana");
  ok("rows.delete", R"(["track","t-3"])", "ana");
  // The delete input names only a table and a row; the act in the history is made from the table's
  // name.
  EXPECT_EQ(last_history()["act"], "track.delete");

  const json list = ok("rows.list", R"({"table":"track"})");
  // Three rows were written and one deleted, and the list leaves the deleted one out although
  // rows.get still answers it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["row"], "t-1");
  EXPECT_EQ(list[1]["row"], "t-2");
  EXPECT_EQ(get("track", "t-3")["deleted"], true);
  EXPECT_EQ(ok("rows.list", R"({"table":"no_table"})"), json::array());
}

TEST_F(RowsTest, GuardedRowsAnswerUseCommandAndWriteNothing) {
  // For the setting table the row name decides. The last three entries show that the prefix
  // "workspace.needs." is enough, whether a number, nothing or a letter follows it.
  const std::vector<std::pair<std::string_view, std::string_view>> guarded{
      {"fx_rate", "fx-1"},          {"ledger_entry", "led-1"},        {"statement_run", "run-1"},
      {"statement", "st-1"},        {"correction", "corr-1"},         {"setting", "label.currency"},
      {"setting", "statements.period"}, {"setting", "workspace.needs.7"}, {"setting", "workspace.needs."},
      {"setting", "workspace.needs.x"},
  };
  for (const auto& [table, row] : guarded) {
    EXPECT_TRUE(is_command_owned(table, row)) << table << " " << row;
    EXPECT_EQ(code("rows.put", put_text(table, row, R"({"value":{"v":1}})"), "ana"), "use_command") << row;
    EXPECT_EQ(code("rows.delete", fmt::format(R"(["{}","{}"])", table, row), "ana"), "use_command") << row;
    // The hash has the right form of 64 hex digits, so a "bad_input" about the hash cannot take
    // the place of the expected refusal.
    EXPECT_EQ(code("rows.freeze", fmt::format(R"(["a","{}","{}","{}"])", table, row, std::string(64, '0')), "ana"),
              "use_command")
        << row;
  }
  // One guarded change among allowed ones refuses the whole write.
  const std::string mixed = R"({"act":"x","changes":[
      {"table":"track","row":"t-1","groups":{"identity":{"title":"A"}}},
      {"table":"fx_rate","row":"fx-1","groups":{"rate":{}}}]})";
  EXPECT_EQ(code("rows.put", mixed, "ana"), "use_command");
  // The track change stands first in the list, so it would be found here if changes were applied
  // one at a time until the guarded one.
  EXPECT_EQ(code("rows.get", R"(["track","t-1"])"), "not_found");
  // The empty history also covers the loop above: none of its puts, deletes and freezes left an
  // entry.
  EXPECT_EQ(ok("history.list", "{}"), json::array());

  // Near misses of the guarded names stay open to rows.put: "workspace.needs" lacks the final dot,
  // and "label.currencies" is not "label.currency".
  for (const std::string_view row : {"label.country", "label.currencies", "workspace.needs"}) {
    EXPECT_FALSE(is_command_owned("setting", row));
    EXPECT_EQ(code("rows.put", put_text("setting", row, R"({"value":{"v":"FR"}})"), "ana"), "ok") << row;
  }
}

TEST_F(RowsTest, StoreRefusalsBecomeTheirCodes) {
  // One code stands for five causes, in this order: no changes at all, an unknown table, an
  // unknown group, a group that is not an object, and the deletion of a row that does not exist.
  EXPECT_EQ(code("rows.put", R"({"act":"x","changes":[]})", "ana"), "refused");
  EXPECT_EQ(code("rows.put", put_text("no_table", "r", R"({"a":{}})"), "ana"), "refused");
  EXPECT_EQ(code("rows.put", put_text("track", "t-1", R"({"no_group":{}})"), "ana"), "refused");
  EXPECT_EQ(code("rows.put", put_text("track", "t-1", R"({"identity":"not an object"})"), "ana"), "refused");
  EXPECT_EQ(code("rows.delete", R"(["track","t-none"])", "ana"), "refused");
}

TEST_F(RowsTest, FreezeChecksTheContentHash) {
  ok("rows.put", put_text("report", "rep-1", R"({"import":{"file":"a.csv"}})"), "ana");
  const std::string content = get("report", "rep-1")["content"];

  // In turn these are 63 digits, 65 digits, and 64 characters of which the first is no hex digit.
  for (const std::string& bad : {content.substr(0, 63), content + "0", "g" + content.substr(1)}) {
    auto answer = call("rows.freeze", fmt::format(R"(["report.freeze","report","rep-1","{}"])", bad), "ana");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(tool_error_code(answer.error()), "bad_input");
    EXPECT_EQ(answer.error().text(), "content is 64 hex digits");
  }
  std::string upper = content;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Both spellings decode to the same hash, so the case of the digits cannot make a freeze fail.
  EXPECT_EQ(decode_content_hash(upper).value(), decode_content_hash(content).value());

  const std::string other(64, 'a');
  // A well-formed hash of other content passes the form check and fails the comparison. The row
  // stays unfrozen, which the next freeze depends on.
  EXPECT_EQ(code("rows.freeze", fmt::format(R"(["f","report","rep-1","{}"])", other), "ana"), "content_changed");
  EXPECT_EQ(code("rows.freeze", fmt::format(R"(["f","report","rep-1","{}"])", upper), "ana"), "ok");
  EXPECT_EQ(get("report", "rep-1")["frozen"], true);
  // Once the row is frozen, even its correct hash answers "frozen": freezing twice is an error and
  // not a silent success.
  EXPECT_EQ(code("rows.freeze", fmt::format(R"(["f","report","rep-1","{}"])", content), "ana"), "frozen");
  EXPECT_EQ(code("rows.put", put_text("report", "rep-1", R"({"import":{"file":"b.csv"}})"), "ana"), "frozen");

  // An entity row is never frozen, and a missing row cannot be.
  ok("rows.put", put_text("track", "t-1", R"({"identity":{"title":"A"}})"), "ana");
  const std::string track = get("track", "t-1")["content"];
  // The track's own current hash is given, so the refusal cannot be put down to a mismatch.
  EXPECT_EQ(code("rows.freeze", fmt::format(R"(["f","track","t-1","{}"])", track), "ana"), "refused");
  EXPECT_EQ(code("rows.freeze", fmt::format(R"(["f","report","rep-9","{}"])", content), "ana"), "refused");
}

TEST_F(RowsTest, EventsAreAddedUnderTheAboutPrefixAndListedInOrder) {
  // The action is the part of `about` before its first colon, then a dot and the kind. "a:b:c"
  // gives "a.k", a text without a colon is used whole, and a leading colon leaves nothing before
  // the dot.
  const std::vector<std::pair<std::string_view, std::string_view>> actions{
      {"x", "x.k"}, {":x", ".k"}, {"a:b:c", "a.k"}, {"statement:st-1", "statement.k"}};
  for (const auto& [about, action] : actions) {
    EXPECT_EQ(event_action(about, "k"), action);
    ok("events.add", fmt::format(R"({{"about":"{}","kind":"k"}})", about), "ana");
    EXPECT_EQ(last_history()["act"], action);
  }
  ok("events.add", R"({"about":"report:r-1","kind":"replaced","value":{"by":"r-2"}})", "ana");
  // The positional form without a value; the event is listed below with a null value.
  ok("events.add", R"(["report:r-1","checked"])", "ana");
  const json events = ok("events.list", R"({"table":"lifecycle_event","row":"report:r-1"})");
  // "replaced" comes before "checked", which is the order of adding and not the alphabet's.
  EXPECT_EQ(events, json::parse(R"([{"kind":"replaced","value":{"by":"r-2"}},{"kind":"checked","value":null}])"));
}

TEST_F(RowsTest, DealVersionTermsGetTheLabelCurrency) {
  ok("rows.put", put_text("deal_version", "dv-1", R"({"terms":{"rates":[]}})"), "ana");
  // No currency has been set in this test yet, and the terms get EUR; the rates given by the
  // caller stay as they were.
  EXPECT_EQ(get("deal_version", "dv-1")["groups"]["terms"], json::parse(R"({"currency":"EUR","rates":[]})"));
  ok("rows.put", put_text("deal_version", "dv-2", R"({"terms":{"currency":"USD"}})"), "ana");
  EXPECT_EQ(get("deal_version", "dv-2")["groups"]["terms"]["currency"], "USD");

  // The setting is looked up again for a later write, so dv-3 takes the new currency.
  put_setting("label.currency", "GBP");
  ok("rows.put", put_text("deal_version", "dv-3", R"({"terms":{}})"), "ana");
  EXPECT_EQ(get("deal_version", "dv-3")["groups"]["terms"]["currency"], "GBP");

  // An unreadable currency setting ends the write as a periods failure.
  put_setting("label.currency", "gbp");
  EXPECT_EQ(code("rows.put", put_text("deal_version", "dv-4", R"({"terms":{}})"), "ana"), "period");
  // The same unreadable setting does not stop a write that holds no deal terms.
  EXPECT_EQ(code("rows.put", put_text("track", "t-1", R"({"identity":{}})"), "ana"), "ok");
}

TEST(ToStoreChanges, AddsTheCurrencyOnlyToTermsObjectsWithoutOne) {
  // Only "a" gains a currency. "b" has terms that are no object, "c" keeps its own USD, and "d"
  // belongs to another table, although its group is also called terms.
  const std::vector<PutChange> changes{
      {"deal_version", "a", {{"terms", json::parse(R"({"rates":[]})")}}},
      {"deal_version", "b", {{"terms", "x"}}},
      {"deal_version", "c", {{"terms", json::parse(R"({"currency":"USD"})")}}},
      {"track", "d", {{"terms", json::object()}}},
  };
  const auto out = to_store_changes(changes, std::string("EUR"));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].groups.at("terms")["currency"], "EUR");
  EXPECT_EQ(out[1].groups.at("terms"), "x");
  EXPECT_EQ(out[2].groups.at("terms")["currency"], "USD");
  EXPECT_FALSE(out[3].groups.at("terms").contains("currency"));
}

// A deal-terms check that raises the level for the first terms holding "steps".
class RaiseOnSteps final : public DealTermsNeed {
 public:
  // Counts the calls; mutable because need() is const.
  mutable int asked = 0;
  // The three outcomes are an error, which ends the write, an empty optional, which adds nothing,
  // and a row change to be written along with the deal terms.
  std::expected<std::optional<store::RowChange>, ToolError> need(store::WorkspaceDb&,
                                                                 const json& terms) const override {
    ++asked;
    if (terms.contains("fail")) return std::unexpected(ToolError::storage(store::StoreError::database("x", 1)));
    if (!terms.contains("steps")) return std::optional<store::RowChange>();
    // A caller's own rows.put of a "workspace.needs." row answers "use_command"; the change
    // returned by the check is written all the same.
    return store::RowChange::put("setting", "workspace.needs.4", {{"value", {{"v", "deal_terms"}}}});
  }
};

TEST_F(RowsTest, DealTermsCheckAppendsOneRaiseAfterTheChanges) {
  RaiseOnSteps check;
  install_deal_terms_need(&check);
  const std::string put = R"({"act":"deal.put","changes":[
      {"table":"deal_version","row":"dv-1","groups":{"terms":{}}},
      {"table":"deal_version","row":"dv-2","groups":{"terms":{"steps":[]}}},
      {"table":"deal_version","row":"dv-3","groups":{"terms":{"steps":[]}}}]})";
  const auto answer = call("rows.put", put, "ana");
  const auto failing = call("rows.put", put_text("deal_version", "dv-9", R"({"terms":{"fail":1}})"), "ana");
  // The check is a local object installed by pointer, so it is taken out before the first ASSERT.
  // A failed ASSERT returns at once and would leave the pointer to a destroyed object in place for
  // later tests.
  install_deal_terms_need(nullptr);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // dv-3 holds steps too but is not asked about, since the first raise ends the questions: two
  // calls for the first write and one for the failing one.
  EXPECT_EQ(check.asked, 3);  // dv-1, dv-2 (raises), then the failing write
  // Three deal versions and the raise make four rows in one entry. That this entry is still the
  // newest shows that the failing write recorded nothing.
  EXPECT_EQ(last_history()["rows"].size(), 4u);
  EXPECT_EQ(last_history()["rows"][3], json::parse(R"({"row":"workspace.needs.4","table":"setting"})"));
  // The level 4 can only come from the row's name, as the value written holds the text
  // "deal_terms" and no number.
  EXPECT_EQ(workspace_needs(db()).value(), 4u);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(tool_error_code(failing.error()), "storage");
  EXPECT_EQ(code("rows.get", R"(["deal_version","dv-9"])"), "not_found");
}

TEST_F(RowsTest, HistoryIsOfOneRowOnlyWhenBothAreGiven) {
  ok("rows.put", put_text("track", "t-1", R"({"identity":{"title":"A"}})"), "ana");
  ok("rows.put", put_text("track", "t-2", R"({"identity":{"title":"B"}})"), "ana");
  ok("rows.put", put_text("track", "t-1", R"({"identity":{"title":"A2"}})"), "ana");
  EXPECT_EQ(ok("history.list", R"({"table":"track","row":"t-1"})").size(), 2u);
  // A table alone or a row alone does not filter: all three writes come back, including the one to
  // t-2.
  EXPECT_EQ(ok("history.list", R"({"table":"track"})").size(), 3u);
  EXPECT_EQ(ok("history.list", R"({"row":"t-1"})").size(), 3u);
  // A limit of zero is taken as given and does not fall back to the default.
  EXPECT_EQ(ok("history.list", R"({"limit":0})"), json::array());
  const json newest = ok("history.list", R"({"limit":1})");
  ASSERT_EQ(newest.size(), 1u);
}

TEST_F(RowsTest, HistoryAndSearchLimitsAreCapped) {
  // 505 commits of one row each pass the history's cap of 500 by five, so a capped answer differs
  // from a complete one.
  for (int i = 0; i < 505; ++i) {
    const store::RowChange change = store::RowChange::put("track", fmt::format("t-{}", i), {{"identity", json::object()}});
    commit_direct(std::span(&change, 1));
  }
  EXPECT_EQ(ok("history.list", "{}").size(), 100u);
  EXPECT_EQ(ok("history.list", R"({"limit":1000})").size(), 500u);
  // The largest 32-bit unsigned value must be capped like any other large limit, without wrapping
  // to a small or negative number.
  EXPECT_EQ(ok("history.list", R"({"limit":4294967295})").size(), 500u);
  EXPECT_EQ(ok("history.list", R"({"limit":501})").size(), 500u);

  // 205 matching documents pass the search cap of 200; without a limit, 30 are answered.
  for (int i = 0; i < 205; ++i) {
    ASSERT_TRUE(store::index_for_search(db(), "document", fmt::format("d-{}", i), "Relevé", "contrat de licence"));
  }
  EXPECT_EQ(ok("search", R"({"query":"contrat"})").size(), 30u);
  EXPECT_EQ(ok("search", R"({"query":"contrat","limit":1000})").size(), 200u);
  EXPECT_EQ(ok("search", R"({"query":"contrat","limit":0})"), json::array());
}

TEST_F(RowsTest, SearchIgnoresAccentsAndQuerySyntax) {
  ASSERT_TRUE(store::index_for_search(db(), "document", "doc-1", "Relevé de redevances",
                                      "Le contrat prévoit une avance récupérable sur les écoutes."));
  // Accents and case are ignored on both sides. "relevé" stands only in the title, so titles are
  // searched too, and "écoute" finds the text's "écoutes".
  for (const std::string_view query : {"récupérable", "recuperable", "RECUPERABLE", "relevé", "releve", "écoute"}) {
    const json hits = ok("search", fmt::format(R"({{"query":"{}"}})", query));
    ASSERT_EQ(hits.size(), 1u) << query;
    EXPECT_EQ(hits[0]["ref"], "doc-1");
    EXPECT_EQ(hits[0]["kind"], "document");
    EXPECT_EQ(hits[0]["title"], "Relevé de redevances");
    EXPECT_TRUE(hits[0]["snippet"].is_string());
  }
  // The queries are pasted into JSON, so \" reaches the search as a plain quote. Marks and
  // operator words of a query language must give an answer, with or without hits, and never an
  // error.
  for (const std::string_view query : {R"(\")", "*", "NEAR", "OR", R"(\"contrat\" OR *)", "NEAR(contrat avance)",
                                       "contrat OR", "^", "-", ""}) {
    auto answer = call("search", fmt::format(R"({{"query":"{}"}})", query));
    ASSERT_TRUE(answer.has_value()) << query << ": " << answer.error().message();
  }
  // Nothing is left to look for once the quotes and the star are set aside, and the answer is an
  // empty list, not every document.
  EXPECT_EQ(ok("search", R"({"query":"\"\"*"})"), json::array());
  EXPECT_EQ(ok("search", R"({"query":"NEAR"})"), json::array());
  EXPECT_EQ(ok("search", R"({"query":"OR"})"), json::array());
}

class SuggestionsTest : public RowsTest {
 protected:
  // Stores a suggestion with a proposal and no decision, in the derived stream. The missing
  // decision group matters below, where such a suggestion counts as open.
  void propose(const std::string& id) {
    const store::RowChange change =
        store::RowChange::put("suggestion", id, {{"proposal", {{"kind", "contract_terms"}}}});
    commit_direct(std::span(&change, 1), "suggestion.propose", store::Stream::derived);
  }
};

TEST_F(SuggestionsTest, DecideWritesTheDecisionAndItsEvent) {
  propose("s-1");
  propose("s-2");
  // Each case holds the decision as raw JSON, the status stored and the event added. A decision
  // may be a text or an object with one key, and "open" is the one whose event has another name,
  // "reopened".
  const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> cases{
      {R"("accepted")", "accepted", "accepted"},
      {R"({"dismissed":null})", "dismissed", "dismissed"},
      {R"("open")", "open", "reopened"},
  };
  for (const auto& [decision, status, event] : cases) {
    ok("suggestions.decide", fmt::format(R"({{"id":"s-1","decision":{}}})", decision), "ana");
    const json row = get("suggestion", "s-1");
    EXPECT_EQ(row["groups"]["decision"], (json{{"by", "ana"}, {"status", status}}));
    // Deciding writes the decision group alone and leaves the proposal as it was.
    EXPECT_EQ(row["groups"]["proposal"], json::parse(R"({"kind":"contract_terms"})"));
    const json events = ok("events.list", R"(["lifecycle_event","suggestion:s-1"])");
    // Events are listed in the order of adding, so the last one belongs to this round of the loop.
    EXPECT_EQ(events.back(), (json{{"kind", event}, {"value", json::object()}}));
    // The decision is the newest history entry, so the event added with it leaves no later entry
    // of its own.
    EXPECT_EQ(last_history()["act"], "suggestion.decide");
  }
  EXPECT_EQ(code("suggestions.decide", R"({"id":"s-9","decision":"accepted"})", "ana"), "not_found");
}

TEST_F(SuggestionsTest, ListFiltersByStatusWithOpenAsTheDefault) {
  propose("s-1");
  propose("s-2");
  propose("s-3");
  ok("suggestions.decide", R"(["s-2","dismissed"])", "ana");
  const auto ids = [&](std::string_view input) {
    std::vector<std::string> out;
    for (const json& row : ok("suggestions.list", input)) out.push_back(row["row"]);
    return out;
  };
  // Without a status nothing is filtered out, and the dismissed s-2 is listed too. Open is the
  // default status of a suggestion without a decision, not the default of the filter.
  EXPECT_EQ(ids("{}"), (std::vector<std::string>{"s-1", "s-2", "s-3"}));
  EXPECT_EQ(ids(R"({"status":"open"})"), (std::vector<std::string>{"s-1", "s-3"}));
  EXPECT_EQ(ids(R"({"status":"dismissed"})"), (std::vector<std::string>{"s-2"}));
  // The status is compared exactly, and one that matches nothing gives an empty list, not an
  // error.
  EXPECT_EQ(ids(R"({"status":"Dismissed"})"), std::vector<std::string>{});
}

TEST_F(SuggestionsTest, DecidingADeletedSuggestionLeavesItDeleted) {
  ok("rows.put", put_text("suggestion", "s-1", R"({"decision":{"status":"open","by":"ana"}})"), "ana");
  ok("rows.delete", R"(["suggestion","s-1"])", "ana");
  // The deleted row can still be read through rows.get, yet a decision on it answers "not_found".
  // The checks below show that the attempt neither brought the row back nor added an event.
  EXPECT_EQ(code("suggestions.decide", R"({"id":"s-1","decision":"accepted"})", "ana"), "not_found");
  EXPECT_EQ(get("suggestion", "s-1")["deleted"], true);
  EXPECT_EQ(ok("suggestions.list", "{}"), json::array());
  EXPECT_EQ(ok("events.list", R"(["lifecycle_event","suggestion:s-1"])"), json::array());
}

}  // namespace
}  // namespace tallyhand::tools
