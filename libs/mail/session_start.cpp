/*
 * Opens a mailbox's IMAP session with the secret kept in the vault. start_mailbox_session reads
 * the secret, trades it for an access token through renew_off_thread when the mailbox is a
 * Microsoft one, and hands the filled settings to imap_connect. The renewal blocks, so it runs on
 * a thread of its own and its result is posted back to the coroutine's executor.
 * check_mailbox_login works on settings the caller has filled in and does not touch the vault.
 */
#include "mail/session_start.hpp"

#include <exception>
#include <optional>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf8.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::mail {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

using Renewed = std::expected<RenewedTokens, MicrosoftSignInError>;

// Runs the renewal on a thread of its own and resumes the awaiting task on its executor, which
// meanwhile serves its other work. Nothing when the renewal ended by an exception.
awaitable<std::optional<Renewed>> renew_off_thread(const MicrosoftRenewal& renew, base::Secret refresh_token) {
  const auto executor = co_await asio::this_coro::executor;
  auto initiate = [&renew, executor](auto handler, base::Secret token) {
    // The detached thread holds its own copy of the renewal function and owns the handler and the
    // token, so it does not reach into the coroutine's frame.
    std::thread([renew, executor, handler = std::move(handler), token = std::move(token)]() mutable {
      std::optional<Renewed> out;
      try {
        out.emplace(renew(token));
      } catch (const std::exception&) {
        // An empty result stands for an exception, apart from a renewal that answered with an
        // error.
        out.reset();
      }
      token.clear();
      // Posted rather than called here, because calling the handler directly would resume the
      // coroutine on this thread.
      asio::post(executor, [handler = std::move(handler), out = std::move(out)]() mutable {
        std::move(handler)(std::move(out));
      });
    }).detach();
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Renewed>)>(
      std::move(initiate), asio::use_awaitable, std::move(refresh_token));
}

}  // namespace

std::string mailbox_secret_name(std::string_view mailbox_id) { return "mailbox/" + std::string(mailbox_id); }

// The reference and view parameters are used after the coroutine has suspended, so the caller must
// keep what they refer to alive until the awaitable finishes.
awaitable<std::expected<ImapConnection, MailError>> start_mailbox_session(
    const std::filesystem::path& workspace_folder, std::string_view vault_item, const std::string& host,
    const std::string& username, std::string_view provider, std::uint16_t port, const SessionStartContext& context) {
  using Kind = MailError::Kind;
  if (context.keychain == nullptr) co_return std::unexpected(MailError(Kind::sign_in_refused));
  // Read without yielding: a refusal here reaches the state channel before the reporter runs.
  auto stored = workspace::vault_get_secret(workspace_folder, *context.keychain, vault_item);
  // Two layers are checked: the vault read itself may fail, or it may succeed without finding the
  // secret.
  if (!stored || !*stored) co_return std::unexpected(MailError(Kind::sign_in_refused));
  base::Secret secret = std::move(**stored);
  const auto bytes = secret.bytes();
  if (!base::valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    co_return std::unexpected(MailError(Kind::sign_in_refused));
  }

  ImapSettings settings;
  settings.host = host;
  settings.port = port;
  settings.username = username;
  if (provider == "microsoft") {
    if (!context.renew_microsoft) co_return std::unexpected(MailError(Kind::unreachable));
    auto renewed = co_await renew_off_thread(context.renew_microsoft, std::move(secret));
    if (!renewed) co_return std::unexpected(MailError(Kind::unreachable));
    // The outer layer, checked above, tells whether the renewal completed; this inner one holds
    // its answer, tokens or an error.
    if (!*renewed) {
      if (renewed->error() == MicrosoftSignInError::unreachable) co_return std::unexpected(MailError(Kind::unreachable));
      co_return std::unexpected(MailError(Kind::sign_in_refused));
    }
    if ((*renewed)->refresh_token) {
      // Kept before the connection is tried, so that it survives a failing sign-in.
      (void)workspace::vault_put_secret(workspace_folder, *context.keychain, vault_item,
                                        (*renewed)->refresh_token->bytes());
    }
    settings.secret = std::move((*renewed)->access_token);
    settings.xoauth2 = true;
  } else {
    settings.secret = std::move(secret);
    settings.xoauth2 = false;
  }
  co_return co_await imap_connect(settings, context.imap);
}

awaitable<std::expected<void, MailError>> check_mailbox_login(const ImapSettings& settings, const ImapOptions& options) {
  auto connected = co_await imap_connect(settings, options);
  if (!connected) co_return std::unexpected(connected.error());
  // The session is given up here, and the result of the sign-out becomes the result of the whole
  // test.
  co_return co_await imap_logout(std::move(*connected));
}

// Kinds without a case of their own, such as rejected, get the default code.
std::string_view mailbox_login_code(const MailError& error) noexcept {
  switch (error.kind()) {
    case MailError::Kind::unreachable:
    case MailError::Kind::timed_out: return "mail_server_unreachable";
    case MailError::Kind::not_secure: return "mail_server_not_secure";
    case MailError::Kind::sign_in_refused: return "sign_in_refused";
    default: return "mail_server_error";
  }
}

}  // namespace tallyhand::mail
