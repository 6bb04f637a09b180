// The sending job of the send_statement command: renews a Microsoft mailbox's access token,
// sends the statement mail and gives the command's error code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "mail/error.hpp"
#include "mail/microsoft.hpp"
#include "mail/smtp.hpp"
#include "mail/statement_message.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::mail {

// What a renewal gives: the access token, and a new refresh token when the platform rotated it.
struct RenewedTokens {
  base::Secret access_token;
  std::optional<base::Secret> refresh_token;
};

// Trades a stored refresh token for an access token (`microsoft_renewal` of mail/token_client.hpp);
// without one a Microsoft mailbox answers "microsoft_unavailable".
using MicrosoftRenewal = std::function<std::expected<RenewedTokens, MicrosoftSignInError>(const base::Secret& refresh_token)>;

struct SendStatementJob {
  SmtpSettings settings;
  StatementMail mail;
  std::string mailbox_id;  // a renewed refresh token is kept as the secret "mailbox/" + this id
  std::filesystem::path workspace_folder;
};

// What the job reaches beyond its own values.
struct SendingContext {
  const workspace::RootKeyStore* keychain = nullptr;  // the workspace's root key, for the vault
  MicrosoftRenewal renew_microsoft;                   // empty: no Microsoft client
  SmtpOptions smtp;
  std::int64_t unix_seconds = 0;  // the Date of the message
};

// Nothing when the mail was sent, else the code: "mail_server_unreachable" (Unreachable,
// TimedOut), "mail_server_not_secure", "sign_in_refused", "bad_address", "message_rejected";
// for a Microsoft mailbox first the renewal's codes ("microsoft_unavailable",
// "microsoft_cancelled", "microsoft_timeout", "mail_server_unreachable", "sign_in_refused",
// "microsoft_needs_admin"), no connection being made then. The secret is wiped when the job
// ends, whatever the outcome.
std::optional<std::string_view> send_statement_job(SendStatementJob job, const SendingContext& context);

// The command's code of a sending failure.
std::string_view sending_error_code(const MailError& error) noexcept;

}  // namespace tallyhand::mail
