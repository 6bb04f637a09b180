// Reading issued statements back: the live statements of a run and their snapshots.
#include "statement_run/stored_statements.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "statement_run_test_support.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;

// Checks which issued statements of a run are still live and in what order, and how the snapshot
// behind a statement is read. Each test commits its rows and blobs first and then calls issued(),
// whose result is a picture of that moment and does not see later rows. Selection works on that
// result alone, while reading a snapshot also goes to the blob store. A snapshot that is absent or
// has an unexpected shape gives null figures, but a missing blob or broken JSON is an error.
std::vector<std::string> ids(const std::vector<const periods::IssuedStatement*>& statements) {
  std::vector<std::string> out;
  for (const auto* statement : statements) out.push_back(statement->id);
  return out;
}

class StoredStatementsTest : public testing::StatementRunDbTest {};

TEST_F(StoredStatementsTest, TheLiveStatementsOfARunByAccountThenId) {
  put_statement("S9", json{{"run", "R1"}, {"account", "a1"}});
  put_statement("S2", json{{"run", "R1"}, {"account", "a2"}});
  put_statement("S1", json{{"run", "R1"}, {"account", "a1"}});
  put_statement("S4", json{{"run", "R1"}, {"account", "a0"}});
  // S4b takes the place of S4, so only S4b is listed for account a0.
  put_statement("S4b", json{{"run", "R1"}, {"account", "a0"}, {"replaces", "S4"}});
  put_statement("S5", json{{"run", "R2"}, {"account", "a0"}});
  // A run given as a number matches no run id, and the row does not make the load fail.
  put_statement("S6", json{{"run", 7}, {"account", "a0"}});
  put("statement", "S7", "statement", json{{"run", "R1"}, {"account", "a0"}});  // not frozen: not issued
  const periods::IssuedStatements all = issued();
  EXPECT_EQ(ids(live_statements_of_run(all, "R1")), (std::vector<std::string>{"S4b", "S1", "S9", "S2"}));
  EXPECT_EQ(ids(live_statements_of_run(all, "R2")), (std::vector<std::string>{"S5"}));
  // Run ids are compared with their case, so "r1" does not find R1.
  EXPECT_TRUE(live_statements_of_run(all, "r1").empty());

  // A run whose every statement is replaced has none left.
  put_statement("S5b", json{{"run", "R3"}, {"account", "a0"}, {"replaces", "S5"}});
  // The replacement sits in R3 but still retires S5 of R2. The statements are loaded again because
  // `all` was read before S5b was stored.
  EXPECT_TRUE(live_statements_of_run(issued(), "R2").empty());
}

TEST_F(StoredStatementsTest, ASnapshotIsReadWhenItsBlobIdIsValid) {
  const json figures = {{"earned", "1.00000000"}, {"deals", json::array()}};
  // The hash is handed back as stored and is not compared with the blob, so this text does not
  // stop the read.
  put_statement("S1", json{{"run", "R1"}, {"account", "a1"}, {"currency", "EUR"}, {"snapshot_hash", "not the hash"}},
                figures);
  const std::string valid = put_snapshot(figures);
  std::string upper = valid;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The null entry stands for a row with no "snapshot_blob" member. The others are a number, an id
  // one character short, one a character long, and one in capitals; none of them counts as a blob
  // id, so nothing is fetched.
  const std::vector<json> no_snapshot = {json(nullptr), json(12), json(valid.substr(1)), json(valid + "0"), json(upper)};
  for (std::size_t i = 0; i < no_snapshot.size(); ++i) {
    json group = {{"run", "R1"}, {"account", "a2"}, {"snapshot_hash", 4}};
    if (!no_snapshot[i].is_null()) group["snapshot_blob"] = no_snapshot[i];
    put_statement("N" + std::to_string(i), group);
  }
  // Both blobs hold valid JSON, but neither is an object with a "statement" member, so the figures
  // stay null and no error is raised.
  put_statement("Arr", json{{"run", "R1"}, {"account", "a3"}, {"snapshot_blob", put_bytes("[1, 2]\n")}});
  put_statement("NoMember", json{{"run", "R1"}, {"account", "a3"}, {"snapshot_blob", put_bytes("{\"period\": 1}")}});
  const periods::IssuedStatements all = issued();

  auto loaded = load_statement_snapshot(blobs(), all.statements.at("S1"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->statement, "S1");
  EXPECT_EQ(loaded->account, "a1");
  EXPECT_EQ(loaded->currency, "EUR");
  EXPECT_EQ(loaded->snapshot_hash, "not the hash");
  EXPECT_EQ(loaded->figures, figures);

  for (std::size_t i = 0; i < no_snapshot.size(); ++i) {
    auto none = load_statement_snapshot(blobs(), all.statements.at("N" + std::to_string(i)));
    ASSERT_TRUE(none.has_value()) << i;
    EXPECT_TRUE(none->figures.is_null()) << i;
    EXPECT_EQ(none->snapshot_hash, "");
  }
  for (const char* id : {"Arr", "NoMember"}) {
    auto odd = load_statement_snapshot(blobs(), all.statements.at(id));
    ASSERT_TRUE(odd.has_value()) << id;
    EXPECT_TRUE(odd->figures.is_null()) << id;
  }
}

TEST_F(StoredStatementsTest, AMissingBlobOrOneThatIsNotJsonFails) {
  // Sixty-four lowercase characters make a well-formed id, so the store is asked for it and its
  // blob_missing error comes through.
  put_statement("Gone", json{{"run", "R1"}, {"snapshot_blob", std::string(64, 'a')}});
  // The first object would parse alone; the second one after it makes the blob invalid JSON.
  put_statement("Text", json{{"run", "R1"}, {"snapshot_blob", put_bytes("{\"statement\": 1} {}")}});
  const periods::IssuedStatements all = issued();

  auto gone = load_statement_snapshot(blobs(), all.statements.at("Gone"));
  ASSERT_FALSE(gone.has_value());
  ASSERT_EQ(gone.error().kind(), periods::PeriodsError::Kind::store);
  EXPECT_EQ(gone.error().store_error()->kind(), store::StoreError::Kind::blob_missing);

  auto text = load_statement_snapshot(blobs(), all.statements.at("Text"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "row Text of statement cannot be read");
}

}  // namespace
}  // namespace tallyhand::statement_run
