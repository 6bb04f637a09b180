// Where a suggestion's document came from and the passage it quotes, through the dispatcher as
// `tallyhand-dev tool` runs them. The mail and document tables are this computer's own, so the
// test fills them as the mailbox worker and the document reader do. Each view's full answer is
// compared with the committed expected file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/blob.hpp"
#include "tool_test_support.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

json expected_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(tallyhand::test::source_dir()) / "libs/tools/tests/fixtures" / name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

const std::string kFile(64, 'a');
const std::string kMessage(64, 'b');
const std::string kDocument(64, 'c');

class SuggestionViewsTest : public testing::ToolTest {
 protected:
  void sql(const std::string& text) {
    auto done = db().execute(text);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  json ok(std::string_view name, const json& input) {
    auto answer = call(name, input.dump());
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  // One mailbox, and the file `kFile` attached to two of its messages: the earlier one counts.
  void mail() {
    const store::RowChange box =
        store::RowChange::put("mailbox", "mb-1", {{"identity", {{"address", "ana@label.fr"}}}});
    commit_direct(std::span(&box, 1));
    for (const auto& [raw, sent, subject] : {std::tuple{kMessage, 1775001600, "Relevé mars"},
                                             std::tuple{std::string(64, 'd'), 1775090000, "Fwd: Relevé mars"}}) {
      sql(fmt::format("INSERT INTO local_message (mailbox, folder, uid_validity, uid, message_id, thread_key, sender, "
                      "subject, sent_at, size, label, reason, stage, raw_hash, raw_blob) VALUES ('mb-1', 'INBOX', 1, "
                      "{}, NULL, 't', 'Azur <releves@azur.fr>', '{}', {}, 10, 'music', 'r', 'fetched', '{}', NULL)",
                      sent % 1000, subject, sent, raw));
      sql(fmt::format("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES ('{}', "
                      "0, 'azur-2026-03.csv', 'text/csv', 1, '{}', NULL)",
                      raw, kFile));
    }
  }
  void document_text(const json& record) {
    const std::string bytes = record.dump();
    auto blob = store::put_blob(ws().blobs, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(blob.has_value());
    auto statement = db().prepare(
        "INSERT INTO local_document (hash, kind, pages, needs_ocr, text_blob, version) VALUES (?1, 'pdf', 1, 0, ?2, 1)");
    ASSERT_TRUE(statement.has_value());
    statement->bind_text(1, kDocument).bind_text(2, *blob);
    ASSERT_TRUE(statement->run().has_value());
  }
};

TEST_F(SuggestionViewsTest, TheSourceOfAFileIsTheEarliestMessageThatCarriedIt) {
  mail();
  EXPECT_EQ(ok("suggestions.source", {{"document", kFile}}), expected_file("suggestions_source.json"));
  // The message's own hash names the message, without a file.
  const json message = ok("suggestions.source", {{"document", kMessage}});
  EXPECT_EQ(message["file"], nullptr);
  EXPECT_EQ(message["subject"], "Relevé mars");
  EXPECT_EQ(ok("suggestions.source", {{"document", "portal:nobody"}}), nullptr);
  EXPECT_EQ(code("suggestions.source", "{}"), "bad_input");
}

TEST_F(SuggestionViewsTest, ThePassageShowsTheQuoteInItsSentenceAndPage) {
  const std::string text = "Le contrat est signé. Le taux est de 15 % des recettes nettes. Fin.";
  document_text({{"text", text}, {"pages", {{1, 0, 30}, {2, 30, text.size()}}}});
  const std::size_t start = text.find("15 %");
  const json input{{"document", kDocument}, {"start", start}, {"end", start + 4}};
  EXPECT_EQ(ok("suggestions.passage", input), expected_file("suggestions_passage.json"));
  EXPECT_EQ(ok("suggestions.passage", {{"document", kDocument}, {"start", 5}, {"end", 5}}), nullptr);
  EXPECT_EQ(ok("suggestions.passage", {{"document", std::string(64, 'e')}, {"start", 0}, {"end", 1}}), nullptr);
  EXPECT_EQ(code("suggestions.passage", json{{"document", kDocument}, {"start", -1}, {"end", 2}}.dump()), "bad_input");
}

}  // namespace
}  // namespace tallyhand::tools
