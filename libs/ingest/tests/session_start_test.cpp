// Signing a mailbox in from the vault: which secret goes where, and what a Microsoft renewal's
// outcomes become (the connection itself is refused: a closed loopback port).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <unistd.h>

#include <filesystem>

#include "mail/session_start.hpp"
#include "platform/memory_keychain.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::mail {
namespace {

namespace asio = boost::asio;
using Kind = MailError::Kind;

// Each attempt signs in with the secret in the vault against a port where nothing listens. The
// error kind therefore tells how far it got: sign_in_refused before a connection, unreachable once
// one is tried or when a token renewal fails to complete.
class SessionStart : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("th-ss-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes when SetUp returns, so later
    // connections to that port are refused.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void store(std::string_view value) {
    ASSERT_TRUE(workspace::vault_put_secret(folder_, entry_, "mailbox/m1",
                                            std::vector<std::uint8_t>(value.begin(), value.end())));
  }
  // A failed read and a missing entry both come back as "none", which differs from the tokens the
  // tests store.
  std::string stored() {
    auto value = workspace::vault_get_secret(folder_, entry_, "mailbox/m1");
    if (!value || !*value) return "none";
    return std::string(reinterpret_cast<const char*>((*value)->bytes().data()), (*value)->size());
  }
  Kind attempt(std::string_view provider) {
    // Built anew for each attempt, so a test can change renew_ between two calls.
    SessionStartContext context{&entry_, renew_, {}};
    asio::io_context io(1);
    std::optional<Kind> kind;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto connected = co_await start_mailbox_session(folder_, "mailbox/m1", "127.0.0.1", "ana", provider, port_, context);
          // A connection that unexpectedly succeeds becomes Kind::failed, which no attempt here
          // expects, so it shows up as a failure.
          kind = connected ? Kind::failed : connected.error().kind();
        },
        asio::detached);
    io.run();
    return kind.value_or(Kind::failed);
  }

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  platform::MemoryKeychain keychain_;
  // Its initializer uses keychain_, which must therefore stay declared above it.
  workspace::KeychainEntry entry_ = workspace::keychain_entry(workspace::kBundleIdentifier, keychain_);
  MicrosoftRenewal renew_;
  std::vector<std::string> renewed_with_;
};

// The port is the same throughout, so the change from sign_in_refused to unreachable comes from
// the stored secret alone.
TEST_F(SessionStart, TheSecretDecidesBeforeAnyTraffic) {
  EXPECT_EQ(attempt("imap"), Kind::sign_in_refused);  // nothing stored
  // The byte 0xFF occurs nowhere in valid UTF-8.
  store("\xff");
  EXPECT_EQ(attempt("imap"), Kind::sign_in_refused);  // not UTF-8
  store("");
  EXPECT_EQ(attempt("imap"), Kind::unreachable);      // an empty password is sent
  store("pw");
  // The provider name is matched by exact case: with a capital M it does not lead to a token
  // renewal.
  EXPECT_EQ(attempt("Microsoft"), Kind::unreachable);  // any other provider: a password with LOGIN
  EXPECT_TRUE(renewed_with_.empty());
}

TEST_F(SessionStart, AMicrosoftMailboxTradesItsRefreshToken) {
  store("refresh-1");
  std::expected<RenewedTokens, MicrosoftSignInError> next = std::unexpected(MicrosoftSignInError::unreachable);
  renew_ = [&](const base::Secret& token) -> std::expected<RenewedTokens, MicrosoftSignInError> {
    renewed_with_.emplace_back(reinterpret_cast<const char*>(token.bytes().data()), token.size());
    if (!next) return std::unexpected(next.error());
    // Fresh tokens are built for each call, which leaves next intact.
    RenewedTokens tokens{base::Secret::copy_of(std::string_view("access")), std::nullopt};
    if (next->refresh_token) tokens.refresh_token = base::Secret::copy_of(next->refresh_token->bytes());
    return tokens;
  };
  EXPECT_EQ(attempt("microsoft"), Kind::unreachable);  // the platform could not be reached
  next = std::unexpected(MicrosoftSignInError::needs_admin);
  // Missing admin consent and a plain refusal end in the same kind, since in both cases trying
  // again unchanged will not help.
  EXPECT_EQ(attempt("microsoft"), Kind::sign_in_refused);
  next = std::unexpected(MicrosoftSignInError::refused);
  EXPECT_EQ(attempt("microsoft"), Kind::sign_in_refused);
  // No new refresh token: the stored one stays; a rotated one is kept before the (failing) IMAP sign-in.
  next = RenewedTokens{base::Secret::copy_of(std::string_view("access")), std::nullopt};
  // The same kind as the first attempt for another reason: the renewal worked, and now the IMAP
  // port refuses the connection.
  EXPECT_EQ(attempt("microsoft"), Kind::unreachable);
  EXPECT_EQ(stored(), "refresh-1");
  next = RenewedTokens{base::Secret::copy_of(std::string_view("access")), base::Secret::copy_of(std::string_view("refresh-2"))};
  EXPECT_EQ(attempt("microsoft"), Kind::unreachable);
  // The new token is stored although the session failed. Were it lost, the next attempt would
  // present a token that the rotation may have made invalid.
  EXPECT_EQ(stored(), "refresh-2");
  // The fifth attempt still presented refresh-1, because the rotated token is stored only after
  // the renewal has returned it.
  EXPECT_EQ(renewed_with_, (std::vector<std::string>{"refresh-1", "refresh-1", "refresh-1", "refresh-1", "refresh-1"}));
  renew_ = [](const base::Secret&) -> std::expected<RenewedTokens, MicrosoftSignInError> {
    throw std::runtime_error("gave up");
  };
  // An exception from the renewal becomes an ordinary error and does not escape the coroutine.
  EXPECT_EQ(attempt("microsoft"), Kind::unreachable);  // the renewal did not complete
}

// Several kinds share a code: a timeout reads as an unreachable server, and a missing folder falls
// under the general server error.
TEST(MailboxLoginCode, TheCommandsTable) {
  EXPECT_EQ(mailbox_login_code(MailError(Kind::unreachable)), "mail_server_unreachable");
  EXPECT_EQ(mailbox_login_code(MailError(Kind::timed_out)), "mail_server_unreachable");
  EXPECT_EQ(mailbox_login_code(MailError(Kind::not_secure)), "mail_server_not_secure");
  EXPECT_EQ(mailbox_login_code(MailError(Kind::sign_in_refused)), "sign_in_refused");
  EXPECT_EQ(mailbox_login_code(MailError(Kind::failed)), "mail_server_error");
  EXPECT_EQ(mailbox_login_code(MailError(Kind::no_such_folder)), "mail_server_error");
}

}  // namespace
}  // namespace tallyhand::mail
