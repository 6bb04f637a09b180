// `tallyhand-dev local-put`, the stand-in for the mailbox worker and the document reader: a row
// it puts is what `suggestions.source` reads, and what is not a row of one of its four tables is
// refused before anything is written. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

const std::string kFile(64, 'a');
const std::string kMessage(64, 'b');

class LocalPutDevTest : public testing::DevCommandTest {
 protected:
  LocalPutDevTest() : DevCommandTest("local-put-dev-test") {}

  int put(const std::string& table, const json& row, std::string* out = nullptr) const {
    int status = -1;
    const std::string printed = run_dev({"local-put", folder_, table, row.dump()}, &status);
    if (out != nullptr) *out = printed;
    return status;
  }

  static json message() {
    return {{"mailbox", "mb-1"},   {"folder", "INBOX"},    {"uid_validity", 1},       {"uid", 7},
            {"thread_key", "t"},   {"sender", "Azur <releves@azur.fr>"}, {"subject", "Relevé mars"},
            {"sent_at", 1775001600}, {"size", 10},         {"label", "music"},        {"reason", "a report"},
            {"stage", "fetched"},  {"raw_hash", kMessage}, {"message_id", nullptr}};
  }
};

TEST_F(LocalPutDevTest, AMessageAndItsAttachmentNameTheSourceOfTheFile) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  ASSERT_TRUE(tool_json("rows.put",
                        {{"act", "mailbox.add"},
                         {"changes", {{{"table", "mailbox"}, {"row", "mb-1"},
                                       {"groups", {{"identity", {{"address", "ana@label.fr"}}}}}}}}},
                        "ana")
                  .contains("op"));
  std::string out;
  ASSERT_EQ(put("local_message", message(), &out), 0);
  EXPECT_EQ(json::parse(out), (json{{"rows", 1}, {"table", "local_message"}}));
  ASSERT_EQ(put("local_attachment", {{"raw_hash", kMessage}, {"position", 0}, {"name", "azur-2026-03.csv"},
                                     {"mime", "text/csv"}, {"size", 1}, {"hash", kFile}}),
            0);
  const json source = tool_json("suggestions.source", {{"document", kFile}});
  EXPECT_EQ(source, (json{{"file", "azur-2026-03.csv"}, {"from", "Azur <releves@azur.fr>"},
                          {"mailbox", "ana@label.fr"}, {"sent_at", 1775001600}, {"subject", "Relevé mars"}}));
  // The same key again is the table's own refusal: exit 1, nothing changed.
  EXPECT_EQ(put("local_message", message()), 1);
}

TEST_F(LocalPutDevTest, WhatIsNoRowOfTheseTablesIsRefusedAndWritesNothing) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  struct Case {
    std::string table;
    json row;
    int status;
  };
  json other = message();
  other["uid"] = 8;
  json quoted = other;
  quoted["uid); DROP TABLE local_message; --"] = 1;
  json nested = other;
  nested["subject"] = json::array({"x"});
  json fractional = other;
  fractional["size"] = 1.5;
  json bad_label = other;
  bad_label["label"] = "spam";
  json missing = other;
  missing.erase("subject");
  const std::vector<Case> cases = {
      {"local_job", {{"target", "x"}}, 2},                    // not one of the four tables
      {"local_message; DROP TABLE local_message", other, 2},  // nor a table name with more in it
      {"local_message", quoted, 2},                           // a column the table does not have
      {"local_message", nested, 2},                           // a value that is no text, integer or null
      {"local_message", fractional, 2},
      {"local_message", json::array({other}), 2},             // not an object
      {"local_message", json::object(), 2},
      {"local_message", bad_label, 1},                        // the table's own checks
      {"local_message", missing, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(put(c.table, c.row), c.status) << c.table << " " << c.row.dump();
  }
  // Every refused row had the key of `other`: had one been written, this would meet the key.
  ASSERT_EQ(put("local_message", other), 0);
  const json source = tool_json("suggestions.source", {{"document", kMessage}});
  EXPECT_EQ(source.value("subject", ""), "Relevé mars") << source.dump();
}

}  // namespace
}  // namespace tallyhand::tools
