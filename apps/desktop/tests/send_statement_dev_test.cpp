// Sending a statement through the development command, as tools/dev/README.md shows it: a
// workspace founded with `invoke`, an issued statement and a mailbox seeded with `ws-blob-put`,
// `issued-put` and `tool`, then `invoke --smtp-trust-anchor --smtp-port` with set_sending and
// send_statement to a real SMTP server (aiosmtpd) on loopback. Runs only inside
// scripts/with-keyring, whose private keyring the workspace's root key goes into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/mail/tests/message_reader.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"
#include "tests/fakes/aiosmtpd_server.hpp"
#include "tests/fakes/test_certificates.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

// The base fixture runs the development command and gives the test its home folder. This class
// adds the path of the workspace and a short way to run one operation on it. The steps of the test
// share the state on disk: founding comes first, then the rows and the PDF, then the sending.
class SendStatementDevTest : public tools::testing::DevCommandTest {
 protected:
  SendStatementDevTest() : DevCommandTest("send-statement-dev-test") {}
  // `invoke` is given no folder, while `tool`, `issued-put` and the blob commands take this path
  // as an argument. It has to be the place where `create_workspace` founds the workspace, or the
  // seeded rows and the sending would not meet.
  std::string workspace() const { return (home_ / ".local/share/app.pemdry.veldmark/workspace").string(); }
  // An empty `user` leaves out `--user` altogether, as the two reading calls at the end do. The
  // parse does not throw: output that is not JSON becomes a discarded value, on which `contains`
  // is false, so a refused command shows up as a failed assertion.
  json tool(const std::string& name, const json& input, const std::string& user = "ana") {
    std::vector<std::string> words{"tool", workspace()};
    if (!user.empty()) words.insert(words.end(), {"--user", user});
    words.insert(words.end(), {name, input.dump()});
    return json::parse(run_line(words), nullptr, false);
  }
};

TEST_F(SendStatementDevTest, SendsAnIssuedStatementToARealServer) {
  TALLYHAND_REQUIRE_TOOL(fakes::aiosmtpd_installed(), "python3-aiosmtpd is not installed (scripts/setup installs it)");
  ASSERT_EQ(run_dev({"invoke", "create_workspace", "{}"}).empty(), false);

  // The issued statement, its PDF stored as issuing stores it.
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  // The multiplier 53 is odd, so any 256 steps in a row give every byte value once (11, 64, 117,
  // ...). The body thus holds zeros, bare line ends and bytes above 127, which a text-minded step
  // on the way would damage.
  for (int i = 0; i < 3000; ++i) pdf += static_cast<char>((i * 53 + 11) & 0xff);
  const std::filesystem::path pdf_file = home_ / "statement.pdf";
  // The stream is a temporary, closed and flushed at the end of this statement, so the command on
  // the next line reads the whole file.
  std::ofstream(pdf_file, std::ios::binary) << pdf;
  const json blob = json::parse(run_line({"ws-blob-put", workspace(), pdf_file.string()}), nullptr, false);
  ASSERT_TRUE(blob.contains("blob")) << blob.dump();
  // `pdf_blob` ties the row to the bytes stored just above, and `number` comes back below as the
  // attachment's name, "2026-06-001.pdf".
  const json rows = json::array({{{"table", "statement"},
                                  {"row", "st-1"},
                                  {"groups", {{"statement", {{"number", "2026-06-001"}, {"version", 1},
                                                             {"pdf_blob", blob["blob"]}}}}}}});
  ASSERT_EQ(json::parse(run_line({"issued-put", workspace(), rows.dump()}), nullptr, false)["ops"].size(), 2u);
  ASSERT_TRUE(tool("rows.put", {{"act", "mailbox.add"},
                                {"changes", {{{"table", "mailbox"}, {"row", "mb-1"},
                                              {"groups", {{"identity", {{"address", "label@example.com"}}}}}}}}})
                  .contains("op"));
  // The name holds quotes and a comma, which a mail header can carry only inside a quoted string
  // with the inner quotes escaped. The check of the From header below relies on it.
  ASSERT_TRUE(tool("rows.put", {{"act", "label.name"},
                                {"changes", {{{"table", "setting"}, {"row", "label.name"},
                                              {"groups", {{"value", {{"v", "Disques \"Nord\", SARL"}}}}}}}}})
                  .contains("op"));

  const fakes::TestAuthority authority;
  // The certificate has to cover "localhost", the host that `set_sending` stores, and its
  // authority is known only to a client given `ca.pem`.
  const fakes::KeyPairPem server_pair = authority.issue({"localhost"}, {"127.0.0.1"});
  const std::filesystem::path anchor = home_ / "ca.pem";
  std::ofstream(anchor) << authority.certificate_pem();
  fakes::AiosmtpdServer server("starttls", home_ / "smtp", server_pair.certificate, server_pair.key,
                               "label@example.com", "s3cret");
  ASSERT_NE(server.port(), 0);

  const json send{{"mailbox", "mb-1"}, {"statement", "st-1"}, {"to", "Zoé Martin <zoe@example.org>"},
                  {"subject", "Relevé de juin"}, {"text", "Bonjour Zoé,\nvoici votre relevé.\n"}, {"user", "ana"}};
  // Port 587 is what the row keeps; `--smtp-port` only turns the connection to the port the fake
  // server listens on. The row read at the end still says 587.
  const json sending{{"mailbox", "mb-1"}, {"host", "localhost"}, {"port", 587}, {"username", "label@example.com"},
                     {"password", "s3cret"}, {"user", "ana"}};
  int status = 0;
  // Without `set_sending` the command prints the bare code and ends with status 1, and no mail
  // goes out.
  const std::string before = run_dev({"invoke", "send_statement", send.dump()}, &status);
  EXPECT_EQ(before, "no_sending_settings\n");
  EXPECT_EQ(status, 1);
  // One `invoke` runs both commands in the order given, each name followed by its JSON, and prints
  // one line of answer for each.
  const std::string answers = run_dev({"invoke", "--smtp-trust-anchor", anchor.string(), "--smtp-port",
                                       std::to_string(server.port()), "set_sending", sending.dump(), "send_statement",
                                       send.dump()},
                                      &status);
  EXPECT_EQ(answers, "null\nnull\n");
  EXPECT_EQ(status, 0);
  // Without the test's trust anchor the same server's certificate is refused.
  EXPECT_EQ(run_dev({"invoke", "--smtp-port", std::to_string(server.port()), "send_statement", send.dump()}),
            "mail_server_unreachable\n");

  // Three sends were tried, and only the one with settings and the trust anchor reached the server
  // as a message.
  ASSERT_EQ(server.count(), 1);
  // The mailbox's own address is a recipient too, so the sender gets a copy. It appears only in
  // the envelope: the header names checked below hold no Cc or Bcc.
  EXPECT_EQ(json::parse(server.envelope(1), nullptr, false),
            (json{{"mail_from", "label@example.com"}, {"rcpt_tos", {"zoe@example.org", "label@example.com"}},
                  {"mail_options", json::array()}}));
  const auto message = mail::testing::read_message(server.message(1));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->raw_names, (std::vector<std::string>{"From", "To", "Subject", "MIME-Version", "Date", "Content-Type"}));
  ASSERT_EQ(message->headers.size(), 6u);
  EXPECT_EQ(message->headers[0].second, "\"Disques \\\"Nord\\\", SARL\" <label@example.com>");
  // Only the display name becomes an encoded word; the address stays plain ASCII.
  EXPECT_EQ(message->headers[1].second, "=?utf-8?b?Wm/DqSBNYXJ0aW4=?= <zoe@example.org>");
  EXPECT_EQ(message->headers[2].second, "=?utf-8?b?UmVsZXbDqSBkZSBqdWlu?=");
  EXPECT_EQ(message->headers[3].second, "1.0");
  EXPECT_TRUE(message->headers[4].second.ends_with(" +0000")) << message->headers[4].second;
  // The boundary is not known beforehand, so only the start is compared, including the folded line
  // break that the reader keeps.
  EXPECT_EQ(message->headers[5].second.rfind("multipart/mixed;\r\n boundary=\"", 0), 0u) << message->headers[5].second;
  ASSERT_EQ(message->parts.size(), 2u);
  EXPECT_EQ(message->parts[0].mime_type, "text/plain");
  EXPECT_EQ(message->parts[0].charset, "utf-8");
  EXPECT_EQ(message->parts[0].encoding, "quoted-printable");
  EXPECT_EQ(message->parts[1].file_name, "2026-06-001.pdf");
  EXPECT_EQ(message->parts[1].encoding, "base64");
  // The attachment is the stored PDF, byte for byte.
  const std::string stored = run_dev({"ws-blob-get", workspace(), blob["blob"].get<std::string>()});
  EXPECT_EQ(stored, pdf);
  // `stored` was just found equal to the generated bytes, so this also ties the attachment to the
  // original.
  EXPECT_EQ(std::string(message->parts[1].content.begin(), message->parts[1].content.end()), stored);

  // The event's row is named by table and row together. A single event means that the two refused
  // sends recorded nothing.
  const json events = tool("events.list", {{"table", "lifecycle_event"}, {"row", "statement:st-1"}}, "");
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["kind"], "sent");
  EXPECT_EQ(events[0]["value"], (json{{"to", "Zoé Martin <zoe@example.org>"}}));
  // The password is in the vault, never in the row.
  const json row = tool("rows.get", {{"table", "mailbox"}, {"row", "mb-1"}}, "");
  // The comparison is of the whole object, so an extra field beside these three would fail it.
  EXPECT_EQ(row["groups"]["connection"]["smtp"], (json{{"host", "localhost"}, {"port", 587}, {"username", "label@example.com"}}));
  EXPECT_EQ(row.dump().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace tallyhand
