// The commands that mail a statement, on a headless shell with an in-memory keychain: the
// sending settings kept (the password in the vault only), every refusal of send_statement with
// its code, and a sending to the scripted SMTP server of tests/fakes that records the event.
#include "desktop/commands/mail_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/year_month.hpp"
#include "libs/mail/tests/message_reader.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/notes.hpp"
#include "store/read.hpp"
#include "tests/fakes/smtp_server.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/open.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

// Each half may carry one plus sign and leading zeros, so "+2024-+05" and "2024-0003" are read,
// while a minus sign, a space, a second plus or a third part is refused. The year runs from 0 to
// 2147483647, the largest signed 32-bit value, and the month from 1 to 12.
TEST(ParseYearMonth, Table) {
  struct Case {
    std::string text;
    std::optional<YearMonth> expected;
  };
  const std::vector<Case> cases = {
      {"2024-03", YearMonth{2024, 3}},  {"2024-3", YearMonth{2024, 3}},   {"+2024-+05", YearMonth{2024, 5}},
      {"0-12", YearMonth{0, 12}},       {"2147483647-1", YearMonth{2147483647, 1}},
      {"2024-0", std::nullopt},         {"2024-13", std::nullopt},        {"-2024-05", std::nullopt},
      {"2024-03-01", std::nullopt},     {"2024", std::nullopt},           {"2024-", std::nullopt},
      {"-05", std::nullopt},            {"2147483648-1", std::nullopt},   {"2024-256", std::nullopt},
      {"2024-0003", YearMonth{2024, 3}}, {" 2024-03", std::nullopt},      {"2024-03 ", std::nullopt},
      {"++2024-03", std::nullopt},      {"2024-+", std::nullopt},         {"20x4-03", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = parse_year_month(c.text);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.text;
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

struct Certificates {
  // Declared before server, whose initializer calls issue on it: members are initialized in the
  // order of their declaration.
  fakes::TestAuthority authority;
  fakes::KeyPairPem server = authority.issue({"localhost"}, {"127.0.0.1"});
};
const Certificates& certificates() {
  // Made once, on the first call, and shared by the tests after it. The server's certificate and
  // the authority the shell is told to trust must come from this same object, or the TLS handshake
  // would fail.
  static const Certificates made;
  return made;
}

fakes::SmtpScript smtp_script() {
  fakes::SmtpScript script;
  script.certificate_pem = certificates().server.certificate;
  script.key_pem = certificates().server.key;
  return script;
}

std::vector<std::uint8_t> pdf_bytes() {
  std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n'};
  // 97 is odd, so the low byte goes through all 256 values before it repeats (3, 100, 197, 38 and
  // so on). The attachment thus holds NUL, CR, LF and bytes above 127, and a transfer that altered
  // one of them would fail the comparison with the received file.
  for (int i = 0; i < 4000; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 97 + 3) & 0xff));
  return bytes;
}

class MailCommandsTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    create();
    // The server is made before the options are filled, since they need its port. With
    // connect_port set, a mailbox row that names port 465 still reaches this server.
    server_.emplace(smtp_script());
    mail::SmtpOptions options;
    options.trust.pem = certificates().authority.certificate_pem();
    options.connect_port = server_->port();
    shell_->set_mail_sending(options);
  }

  json act(const std::string& name, const json& arguments) {
    return answer("act", {{"name", name}, {"arguments", arguments}, {"user", "ana"}});
  }
  json put_row(const std::string& table, const std::string& row, const json& groups) {
    return act("rows.put", {{"act", "test.put"}, {"changes", {{{"table", table}, {"row", row}, {"groups", groups}}}}});
  }
  void put_mailbox(const std::string& id, const json& smtp) {
    json groups = {{"identity", {{"address", "label@example.com"}}}};
    // A null smtp leaves the whole connection group out, giving a mailbox that has an address but
    // no sending settings.
    if (!smtp.is_null()) groups["connection"] = {{"smtp", smtp}};
    ASSERT_TRUE(put_row("mailbox", id, groups).contains("op"));
  }
  // Statement rows as issuing leaves them (put and frozen), with the PDF blob stored.
  std::string put_statement(const std::string& id, json statement, bool frozen = true) {
    auto guard = lock_core(shell_->core());
    const std::vector<std::uint8_t> pdf = pdf_bytes();
    auto blob = store::put_blob(guard->blobs, pdf);
    EXPECT_TRUE(blob.has_value());
    EXPECT_TRUE(store::register_blob(guard->database, *blob, pdf.size(), true).has_value());
    // A caller's own pdf_blob stays as given, which lets a test issue a statement with a malformed
    // blob name; the name returned is still that of the stored PDF.
    if (!statement.contains("pdf_blob")) statement["pdf_blob"] = *blob;
    store::Groups groups{{"statement", statement}};
    std::vector<store::RowChange> puts{store::RowChange::put("statement", id, groups)};
    // The freeze carries the hash of the same groups that the put writes, so the statement must
    // not change after groups is built.
    std::vector<store::RowChange> freezes{store::RowChange::freeze("statement", id, store::content_hash(groups))};
    std::vector<store::Action> actions{{"statements.issue", puts}};
    // Without the freeze the row exists but is no more than a draft: send_statement answers
    // statement_not_issued for it.
    if (frozen) actions.push_back({"statements.freeze", freezes});
    const store::OpAuthor author{store::OpAuthor::Kind::user, "ana"};
    auto committed = store::commit_actions(guard->database, workspace::device_identity(*guard), store::Stream::authored,
                                           author, 1'780'000'000'000, actions);
    EXPECT_TRUE(committed.has_value());
    return *blob;
  }
  json send(const std::string& mailbox, const std::string& statement, const std::string& to = "payee@example.org") {
    return answer("send_statement", {{"mailbox", mailbox}, {"statement", statement}, {"to", to},
                                     {"subject", "Relevé 2026-06"}, {"text", "Bonjour"}, {"user", "ana"}});
  }
  json set_sending(const std::string& mailbox, const std::string& password, std::uint16_t port = 465) {
    return answer("set_sending", {{"mailbox", mailbox}, {"host", "localhost"}, {"port", port},
                                  {"username", "label@example.com"}, {"password", password}, {"user", "ana"}});
  }
  std::optional<std::string> vault_secret(const std::string& name) {
    // A failed read and an absent secret both give nullopt, while an empty secret gives "", so a
    // test can tell a kept empty password from none at all. The size is passed along because the
    // bytes need not end in NUL.
    auto secret = workspace::vault_get_secret(folder(), shell_->keychain_entry(), name);
    if (!secret || !*secret) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*secret)->bytes().data()), (*secret)->size());
  }

  std::optional<fakes::FakeSmtpServer> server_;
};

TEST_F(MailCommandsTest, SettingsKeepThePasswordInTheVaultOnly) {
  // The row starts with settings for reading mail, so the comparison below shows set_sending
  // adding smtp beside them and leaving them as they were.
  ASSERT_TRUE(put_row("mailbox", "mb-1",
                      {{"identity", {{"address", "label@example.com"}}},
                       {"connection", {{"host", "imap.example.com"}, {"port", 993}, {"username", "label"},
                                       {"provider", "other"}}}})
                  .contains("op"));
  EXPECT_EQ(set_sending("mb-1", "first password"), json(nullptr));
  EXPECT_EQ(set_sending("mb-1", "second password", 587), json(nullptr));
  EXPECT_EQ(vault_secret("smtp/mb-1"), "second password");
  const json row = act("rows.get", {{"table", "mailbox"}, {"row", "mb-1"}});
  EXPECT_EQ(row["groups"]["connection"],
            (json{{"host", "imap.example.com"}, {"port", 993}, {"username", "label"}, {"provider", "other"},
                  {"smtp", {{"host", "localhost"}, {"port", 587}, {"username", "label@example.com"}}}}));
  // Both passwords set above contain the word "password", so this one search over the whole row
  // covers a key of that name and either value.
  EXPECT_EQ(row.dump().find("password"), std::string::npos);
  {
    auto guard = lock_core(shell_->core());
    auto history = store::read_authored_ops(guard->database, store::RowRef{"mailbox", "mb-1"}, 10);
    ASSERT_TRUE(history.has_value());
    int sendings = 0;
    // One history entry is expected for each accepted set_sending call. The braces release the
    // core's lock before the next command is sent.
    for (const auto& entry : *history) sendings += entry.action == "mailbox.sending" ? 1 : 0;
    EXPECT_EQ(sendings, 2);
  }
  // An empty password is kept as an empty secret.
  EXPECT_EQ(set_sending("mb-1", ""), json(nullptr));
  EXPECT_EQ(vault_secret("smtp/mb-1"), "");
  // A read-only computer is refused before anything is kept.
  {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(store::set_note(guard->database, "role", "read_only").has_value());
  }
  EXPECT_EQ(set_sending("mb-1", "third"), json("read_only"));
  // Still the empty secret from before: "third" never reached the vault.
  EXPECT_EQ(vault_secret("smtp/mb-1"), "");
}

TEST_F(MailCommandsTest, RefusalsAnswerTheirCodes) {
  EXPECT_EQ(send("nope", "st-1"), json("not_found"));
  put_mailbox("mb-none", nullptr);
  // st-1 does not exist at this point either, so this answer shows the sending settings being
  // checked before the statement.
  EXPECT_EQ(send("mb-none", "st-1"), json("no_sending_settings"));
  // A negative number, a fraction, a string and null each make the settings count as missing. The
  // same row is overwritten in each round.
  for (const json& port : {json(-1), json(1.5), json("465"), json(nullptr)}) {
    put_mailbox("mb-port", {{"host", "localhost"}, {"port", port}, {"username", "u"}});
    EXPECT_EQ(send("mb-port", "st-1"), json("no_sending_settings")) << port.dump();
  }
  // Settings without a stored secret: refused before the statement is looked at.
  put_mailbox("mb-1", {{"host", "localhost"}, {"port", 465}, {"username", "label@example.com"}});
  EXPECT_EQ(send("mb-1", "no-such-statement"), json("no_sending_settings"));
  ASSERT_EQ(set_sending("mb-1", "pw"), json(nullptr));
  EXPECT_EQ(send("mb-1", "no-such-statement"), json("not_found"));

  put_statement("st-draft", {{"number", "2026-06-001"}}, false);
  EXPECT_EQ(send("mb-1", "st-draft"), json("statement_not_issued"));
  put_statement("st-old", {{"number", "2026-06-002"}, {"version", 1}});
  // The link runs from new to old: st-old is refused because another statement names it in
  // replaces. st-new stays current and serves the mailbox refusals below.
  put_statement("st-new", {{"number", "2026-06-002"}, {"version", 2}, {"replaces", "st-old"}});
  EXPECT_EQ(send("mb-1", "st-old"), json("statement_replaced"));
  put_statement("st-bad-blob", {{"number", "x"}, {"pdf_blob", "NOT-A-BLOB"}});
  EXPECT_EQ(send("mb-1", "st-bad-blob"), json("not_found"));

  // A port above 65535 is handed on as 0: not secure, and no connection.
  put_mailbox("mb-big", {{"host", "localhost"}, {"port", 70000}, {"username", "u"}});
  ASSERT_EQ(set_sending("mb-big", "pw"), json(nullptr));
  // set_sending has just written port 465 into the row, so the row is put again to bring 70000
  // back; the secret stays in the vault.
  put_mailbox("mb-big", {{"host", "localhost"}, {"port", 70000}, {"username", "u"}});
  EXPECT_EQ(send("mb-big", "st-new"), json("mail_server_not_secure"));
  // No address of its own: not found.
  ASSERT_TRUE(put_row("mailbox", "mb-anon", {{"connection", {{"smtp", {{"host", "localhost"}, {"port", 465}, {"username", "u"}}}}}})
                  .contains("op"));
  ASSERT_EQ(set_sending("mb-anon", "pw"), json(nullptr));
  EXPECT_EQ(send("mb-anon", "st-new"), json("not_found"));
  // A Microsoft mailbox reads the sign-in secret "mailbox/<id>"; this shell was given no
  // Microsoft client, so once the secret is there it answers microsoft_unavailable.
  put_mailbox("mb-ms", {{"host", "localhost"}, {"port", 465}, {"username", "u"}, {"auth", "microsoft"}});
  ASSERT_EQ(set_sending("mb-ms", "pw"), json(nullptr));
  // Put again because set_sending rewrites the smtp settings, and this case depends on auth being
  // "microsoft".
  put_mailbox("mb-ms", {{"host", "localhost"}, {"port", 465}, {"username", "u"}, {"auth", "microsoft"}});
  EXPECT_EQ(send("mb-ms", "st-new"), json("no_sending_settings"));
  ASSERT_TRUE(workspace::vault_put_secret(folder(), shell_->keychain_entry(), "mailbox/mb-ms",
                                          std::span<const std::uint8_t>())
                  .has_value());
  EXPECT_EQ(send("mb-ms", "st-new"), json("microsoft_unavailable"));
  // A recipient that is no mailbox.
  EXPECT_EQ(send("mb-1", "st-new", "payee@example.org\r\nBcc: thief@example.net"), json("bad_address"));
  server_->stop();
  // None of the refusals above opened a connection, not even the one for the bad recipient, where
  // the mailbox had its settings and secret and the statement was current.
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(MailCommandsTest, SendsAndRecordsTheEvent) {
  // "Microsoft" with a capital M is a password mailbox.
  put_mailbox("mb-1", {{"host", "localhost"}, {"port", 465}, {"username", "label@example.com"}, {"auth", "Microsoft"}});
  ASSERT_EQ(set_sending("mb-1", "pw"), json(nullptr));
  put_mailbox("mb-1", {{"host", "localhost"}, {"port", 465}, {"username", "label@example.com"}, {"auth", "Microsoft"}});
  // The sender's name holds quotes, a comma and a line break followed by a header of its own. It
  // has to arrive as a display name, character for character.
  ASSERT_TRUE(put_row("setting", "label.name", {{"value", {{"v", "Disques \"Nord\", SARL\r\nBcc: thief@example.net"}}}})
                  .contains("op"));
  put_statement("st-1", {{"number", "2026-06-001"}, {"version", 1}});
  // No number is given, so the attachment's name falls back on the version: releve-v2.pdf.
  put_statement("st-2", {{"version", 2}});
  EXPECT_EQ(send("mb-1", "st-1", "Zoé <zoe@example.org>"), json(nullptr));
  EXPECT_EQ(send("mb-1", "st-2"), json(nullptr));
  server_->stop();
  const std::vector<std::string> messages = server_->messages();
  ASSERT_EQ(messages.size(), 2u);
  const auto first = mail::testing::read_message(messages[0]);
  ASSERT_TRUE(first.has_value());
  // The full list of header names in order, so a Bcc let through from the label's name would show
  // up as an extra entry.
  EXPECT_EQ(first->raw_names, (std::vector<std::string>{"From", "To", "Subject", "MIME-Version", "Date", "Content-Type"}));
  ASSERT_EQ(first->from.size(), 1u);
  EXPECT_EQ(first->from[0].name, "Disques \"Nord\", SARL\r\nBcc: thief@example.net");
  EXPECT_EQ(first->from[0].address, "label@example.com");
  ASSERT_EQ(first->parts.size(), 2u);
  EXPECT_EQ(first->parts[1].file_name, "2026-06-001.pdf");
  EXPECT_EQ(first->parts[1].content, pdf_bytes());
  const auto second = mail::testing::read_message(messages[1]);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->parts.size(), 2u);
  EXPECT_EQ(second->parts[1].file_name, "releve-v2.pdf");
  const std::vector<std::string> commands = server_->commands();
  int to_thief = 0;
  // Looks at the SMTP dialogue too, as a recipient is named there in RCPT TO whatever the headers
  // say.
  for (const std::string& line : commands) to_thief += line.find("thief") != std::string::npos ? 1 : 0;
  EXPECT_EQ(to_thief, 0);

  const json events = act("events.list", {{"table", "lifecycle_event"}, {"row", "statement:st-1"}});
  // One event for st-1, though two statements were sent; the row is addressed as "table:row". The
  // event keeps the recipient as it was typed, display name included.
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["kind"], "sent");
  EXPECT_EQ(events[0]["value"], (json{{"to", "Zoé <zoe@example.org>"}}));
}

}  // namespace
}  // namespace tallyhand
