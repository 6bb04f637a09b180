/*
 * Runs one sending job and reduces its outcome to an error code, or to nothing on success. For a
 * Microsoft mailbox the secret arrives as a refresh token and is replaced by an access token
 * before the SMTP session uses it; other mailboxes go straight to sending. Renewal errors and mail
 * errors have separate mappings that share some codes.
 */
#include "mail/statement_sending.hpp"

#include <utility>

#include "workspace/vault_entries.hpp"

namespace tallyhand::mail {

// There is no default label, so a compiler that checks enum switches can point out a kind added
// later.
std::string_view sending_error_code(const MailError& error) noexcept {
  switch (error.kind()) {
    case MailError::Kind::unreachable:
    case MailError::Kind::timed_out: return "mail_server_unreachable";
    case MailError::Kind::not_secure: return "mail_server_not_secure";
    case MailError::Kind::sign_in_refused: return "sign_in_refused";
    case MailError::Kind::bad_address: return "bad_address";
    case MailError::Kind::rejected:
    case MailError::Kind::no_such_folder:
    case MailError::Kind::no_such_message:
    case MailError::Kind::failed: break;
  }
  return "message_rejected";
}

std::string_view microsoft_error_code(MicrosoftSignInError error) noexcept {
  switch (error) {
    case MicrosoftSignInError::unavailable: return "microsoft_unavailable";
    case MicrosoftSignInError::cancelled: return "microsoft_cancelled";
    case MicrosoftSignInError::timed_out: return "microsoft_timeout";
    case MicrosoftSignInError::unreachable: return "mail_server_unreachable";
    case MicrosoftSignInError::refused: return "sign_in_refused";
    case MicrosoftSignInError::needs_admin: return "microsoft_needs_admin";
  }
  return "sign_in_refused";
}

// The job is taken by value, so replacing and clearing the secret touches only this function's own
// object.
std::optional<std::string_view> send_statement_job(SendStatementJob job, const SendingContext& context) {
  if (job.settings.microsoft) {
    if (!context.renew_microsoft) return microsoft_error_code(MicrosoftSignInError::unavailable);
    auto renewed = context.renew_microsoft(job.settings.secret);
    if (!renewed) return microsoft_error_code(renewed.error());
    job.settings.secret = std::move(renewed->access_token);
    // Stored before the mail is sent, so a failed sending does not lose a rotated token.
    if (renewed->refresh_token && context.keychain != nullptr) {
      // A failure to keep the new token is ignored: later renewals use the older one.
      (void)workspace::vault_put_secret(job.workspace_folder, *context.keychain, "mailbox/" + job.mailbox_id,
                                        renewed->refresh_token->bytes());
    }
  }
  const auto sent = send_statement_mail(job.settings, job.mail, context.unix_seconds, context.smtp);
  // Cleared before the outcome is looked at, so success and failure both pass here.
  job.settings.secret.clear();
  if (!sent) return sending_error_code(sent.error());
  return std::nullopt;
}

}  // namespace tallyhand::mail
