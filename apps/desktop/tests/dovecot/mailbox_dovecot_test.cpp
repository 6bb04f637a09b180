// connect_mailbox against a real dovecot on loopback, started by the test with a test authority
// made at test time (ctest label "dovecot"; skipped without dovecot, failed under CI=true): the
// test login, the password kept in the vault only, the mailbox row, the refusals that change
// nothing, and the removal of the mailbox.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "base/tests/required_tool.hpp"
#include "desktop/shell/core.hpp"
#include "mail/microsoft.hpp"
#include "store/notes.hpp"
#include "tests/fakes/dovecot_server.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kPassword = "pa\"ss\\wo rd";

struct Certificates {
  fakes::TestAuthority authority;
  fakes::KeyPairPem server = authority.issue({"imap.example.com", "localhost"}, {"127.0.0.1"});
};

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

class MailboxDovecotTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(fakes::dovecot_installed(), "dovecot is not installed (scripts/setup installs dovecot-imapd)");
    ShellTest::SetUp();
    dir_ = (std::filesystem::temp_directory_path() / ("th-dm-" + std::to_string(::getpid()))).string();
    server_ = std::make_unique<fakes::DovecotServer>(dir_, certificates().server.certificate, certificates().server.key,
                                                     std::vector<fakes::DovecotUser>{{"label@example.com", kPassword}});
    ASSERT_NE(server_->port(), 0) << server_->log();
    reach(server_->port());
  }
  void TearDown() override { server_.reset(); }

  // Every login goes to 127.0.0.1 and `port`, under the name it gives.
  void reach(std::uint16_t port) {
    MailReading reading;
    reading.imap.trust.pem = certificates().authority.certificate_pem();
    reading.imap.timings.step = 5000ms;
    reading.imap.connect_host = "127.0.0.1";
    reading.imap.connect_port = port;
    shell_->set_mail_reading(std::move(reading));
  }
  json connect(const std::string& username, const std::string& password, const std::string& host = "imap.example.com") {
    return answer("connect_mailbox",
                  {{"host", host}, {"port", 993}, {"username", username}, {"password", password}, {"user", "ana"}});
  }
  std::optional<std::string> vault_secret(const std::string& name) {
    auto secret = workspace::vault_get_secret(folder(), shell_->keychain_entry(), name);
    if (!secret || !*secret) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*secret)->bytes().data()), (*secret)->size());
  }
  json mailboxes() { return answer("read", {{"name", "rows.list"}, {"arguments", {{"table", "mailbox"}}}}); }

  std::string dir_;
  std::unique_ptr<fakes::DovecotServer> server_;
};

TEST_F(MailboxDovecotTest, ConnectsWithThePasswordKeptInTheVaultOnly) {
  create();
  const std::string id = mail::new_mailbox_id("label@example.com");
  // The server reads the name in any case; the id is that of the trimmed, lower-case address.
  EXPECT_EQ(connect("Label@Example.com", kPassword), json(id));
  EXPECT_EQ(vault_secret("mailbox/" + id), kPassword);
  const json row = answer("read", {{"name", "rows.get"}, {"arguments", {{"table", "mailbox"}, {"row", id}}}});
  EXPECT_EQ(row["groups"]["identity"], (json{{"address", "Label@Example.com"}}));
  EXPECT_EQ(row["groups"]["connection"], (json{{"provider", "imap"}, {"host", "imap.example.com"}, {"port", 993},
                                              {"username", "Label@Example.com"}}));
  EXPECT_EQ(row.dump().find("wo rd"), std::string::npos);
  // Only this mailbox's worker can have reported a state so far.
  const json states = answer("mail_states");
  ASSERT_TRUE(states.is_object()) << states.dump();
  for (const auto& [mailbox, state] : states.items()) EXPECT_EQ(mailbox, id) << state.dump();

  // Connecting again rewrites the secret under the same name.
  EXPECT_EQ(connect("label@example.com", kPassword), json(id));
  EXPECT_EQ(vault_secret("mailbox/" + id), kPassword);

  EXPECT_EQ(answer("remove_mailbox", {{"mailbox", id}, {"user", "ana"}}), json(nullptr));
  EXPECT_EQ(vault_secret("mailbox/" + id), std::nullopt);
  EXPECT_EQ(mailboxes().dump().find(id), std::string::npos);
}

TEST_F(MailboxDovecotTest, RefusalsChangeNothing) {
  clear_recent_error_codes();
  EXPECT_EQ(connect("label@example.com", kPassword), json("no_workspace"));
  create();
  const std::string id = mail::new_mailbox_id("label@example.com");
  const json before = mailboxes();

  EXPECT_EQ(connect("label@example.com", kPassword + "!"), json("sign_in_refused"));
  // The certificate names imap.example.com and localhost, not this host.
  EXPECT_EQ(connect("label@example.com", kPassword, "imap.other.example"), json("mail_server_not_secure"));
  reach(1);
  EXPECT_EQ(connect("label@example.com", kPassword), json("mail_server_unreachable"));
  reach(server_->port());
  {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(store::set_note(guard->database, "role", "read_only").has_value());
  }
  EXPECT_EQ(connect("label@example.com", kPassword), json("read_only"));
  EXPECT_EQ(answer("remove_mailbox", {{"mailbox", id}, {"user", "ana"}}), json("read_only"));

  EXPECT_EQ(vault_secret("mailbox/" + id), std::nullopt);
  EXPECT_EQ(mailboxes(), before);
  EXPECT_TRUE(recent_codes().empty());
}

}  // namespace
}  // namespace tallyhand
