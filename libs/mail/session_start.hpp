// Signing a mailbox in: the mailbox's secret read from the workspace's vault (the password, or
// for a Microsoft mailbox the refresh token traded for an access token on a blocking thread,
// a rotated refresh token kept at once), then the IMAP connection. And the test sign-in the
// commands run before they record a mailbox.
//
// Every attempt reads the vault afresh, so a secret replaced between two attempts is the one
// the next attempt uses. The secret is wiped when the attempt ends, whatever its outcome.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mail/error.hpp"
#include "mail/imap.hpp"
#include "mail/statement_sending.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::mail {

// What an attempt reaches beyond the mailbox's settings.
struct SessionStartContext {
  const workspace::RootKeyStore* keychain = nullptr;  // the workspace's root key, for the vault
  MicrosoftRenewal renew_microsoft;                   // empty: a Microsoft mailbox is unreachable
  ImapOptions imap;
};

// The vault name of a mailbox's secret: "mailbox/" + the mailbox id.
std::string mailbox_secret_name(std::string_view mailbox_id);

// One sign-in attempt. SignInRefused without any traffic when the vault cannot be read, holds no
// such secret or the secret is not UTF-8; for the provider "microsoft" (exactly) the renewal runs
// on a thread of its own (not completing, or the platform unreachable: Unreachable; any other
// refusal: SignInRefused) and a rotated refresh token is stored before the connection is tried
// (a failure to store it is ignored); then imap_connect's answer. Until the renewal or the
// connection waits, nothing suspends: a refusal from the vault is given without yielding.
boost::asio::awaitable<std::expected<ImapConnection, MailError>> start_mailbox_session(
    const std::filesystem::path& workspace_folder, std::string_view vault_item, const std::string& host,
    const std::string& username, std::string_view provider, std::uint16_t port, const SessionStartContext& context);

// Signs in and out again: success, or the sign-in's failure, or the sign-out's (a server that
// takes LOGIN but does not answer LOGOUT in time fails the test).
boost::asio::awaitable<std::expected<void, MailError>> check_mailbox_login(const ImapSettings& settings,
                                                                           const ImapOptions& options = {});

// The page's code of a failed sign-in test: "mail_server_unreachable" (Unreachable, TimedOut),
// "mail_server_not_secure", "sign_in_refused", else "mail_server_error".
std::string_view mailbox_login_code(const MailError& error) noexcept;

}  // namespace tallyhand::mail
