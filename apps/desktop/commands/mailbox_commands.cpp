#include "desktop/commands/mailbox_commands.hpp"

#include <sodium.h>

#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "desktop/commands/ai_commands.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/gate.hpp"
#include "desktop/services/opener.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/shell/shell.hpp"
#include "mail/microsoft.hpp"
#include "mail/oauth_listener.hpp"
#include "mail/session_start.hpp"
#include "mail/token_client.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

constexpr std::uint16_t kImapsPort = 993;
constexpr std::uint16_t kSubmissionPort = 587;

// Overwrites a text's whole buffer (a password argument) before it is released.
void wipe(std::string& text) noexcept {
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

struct TextWiper {
  std::string& text;
  ~TextWiper() { wipe(text); }
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(const base::Secret& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

std::string vault_name(std::string_view mailbox) { return "mailbox/" + std::string(mailbox); }

// Stores (or, without a value, removes) a vault secret of the open workspace under the workspace
// lock: "no_workspace" when none is open, "cannot_keep_secret" when the vault refuses.
std::expected<void, ErrorCode> keep_secret(Shell& shell, std::string_view name,
                                           std::optional<std::span<const std::uint8_t>> value) {
  auto guard = lock_core(shell.core());
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  if (!workspace::vault_set_secret(shell.core().workspace_folder(), shell.keychain_entry(), name, value)) {
    return std::unexpected(ErrorCode("cannot_keep_secret"));
  }
  return {};
}

// The "rows.put" of a mailbox row with its two groups, in the action "mailbox.connect".
json connect_input(std::string_view id, std::string_view address, json connection) {
  json change{{"table", "mailbox"},
              {"row", id},
              {"groups", {{"identity", {{"address", address}}}, {"connection", std::move(connection)}}}};
  return json{{"act", "mailbox.connect"}, {"changes", json::array({std::move(change)})}};
}

// Starts the worker of a mailbox just connected. A worker already running for it is stopped
// first, so that a new token or password is used at once; the start pass then starts every
// worker that is missing.
void start_worker(Shell& shell, std::string_view id) {
  restart_mailbox_worker(shell, id);
  open_workspace_folder(shell);
}

// A blocking part of a command run on the pool for blocking work; "internal" when it cannot be
// joined.
template <typename Work>
boost::asio::awaitable<CommandResult> on_blocking_pool(Shell& shell, Work work) {
  auto joined = co_await run_blocking(shell.runtime().blocking(), std::move(work));
  if (!joined) co_return std::unexpected(ErrorCode("internal"));
  co_return std::move(*joined);
}

// What the listener task is given: the listeners, the state, the page, the verifier and the
// generation, moved into it.
struct ListenerInput {
  mail::LoopbackListeners listeners;
  std::string state;
  std::string page;
  base::Secret verifier;
  std::uint64_t generation = 0;
};

// Starts the redirect listener on the pool for blocking work and awaits it without holding a
// worker: the tokens, the listener's failure, or nothing when the task ended abnormally.
boost::asio::awaitable<std::optional<std::expected<mail::Tokens, mail::MicrosoftSignInError>>>
spawn_oauth_loopback_server(Shell& shell, ListenerInput input) {
  auto task = [input = std::move(input), endpoint = shell.mail_reading().token,
               timings = shell.mail_reading().listener]() mutable {
    return mail::oauth_loopback_server(std::move(input.listeners), input.state, input.page,
                                       std::move(input.verifier), input.generation, endpoint, timings);
  };
  co_return co_await run_blocking(shell.runtime().blocking(), std::move(task));
}

using SignInResult = std::expected<std::pair<std::string, std::string>, ErrorCode>;

// The Microsoft sign-in, from the gate to the worker's start: (mailbox id, address) or a code.
boost::asio::awaitable<SignInResult> microsoft_sign_in(Shell& shell, std::string language, std::string user) {
  const MailReading& reading = shell.mail_reading();
  if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) co_return std::unexpected(allowed.error());
  // Without a registered application the platform would refuse the sign-in after the browser
  // had been opened and the listener had waited: it ends here instead, with nothing opened.
  if (reading.token.client_id.empty()) co_return std::unexpected(ErrorCode("microsoft_unavailable"));

  std::optional<mail::PkceValues> pkce = mail::new_pkce_values();
  if (!pkce) co_return std::unexpected(ErrorCode("microsoft_unavailable"));
  std::optional<mail::LoopbackListeners> listeners = mail::LoopbackListeners::open();
  if (!listeners) co_return std::unexpected(ErrorCode("microsoft_unavailable"));
  const std::uint16_t port = listeners->port();

  const std::string redirect_uri = "http://localhost:" + std::to_string(port);
  const std::string url = std::string(mail::kMicrosoftLoginOrigin) + std::string(mail::kMicrosoftAuthorizePath) + "?" +
                          mail::form_urlencode({{"client_id", reading.token.client_id},
                                                {"response_type", "code"},
                                                {"redirect_uri", redirect_uri},
                                                {"response_mode", "query"},
                                                {"scope", mail::microsoft_scope()},
                                                {"code_challenge", pkce->challenge},
                                                {"code_challenge_method", "S256"},
                                                {"state", pkce->state},
                                                {"prompt", "select_account"}});
  const bool opened = reading.open_url ? reading.open_url(url) : open_url_in_browser(url);
  if (!opened) co_return std::unexpected(ErrorCode("cannot_open"));  // the listeners close here

  // Taking a generation cancels every sign-in still waiting.
  const std::uint64_t generation = mail::sign_in_counter().fetch_add(1) + 1;
  ListenerInput input{std::move(*listeners), std::move(pkce->state), mail::sign_in_done_page(language),
                      std::move(pkce->verifier), generation};
  auto tokens = co_await spawn_oauth_loopback_server(shell, std::move(input));
  if (!tokens) co_return std::unexpected(ErrorCode("microsoft_unavailable"));
  if (!*tokens) co_return std::unexpected(ErrorCode(mail::microsoft_error_code(tokens->error())));

  if (!(*tokens)->id_token) co_return std::unexpected(ErrorCode("sign_in_refused"));
  const std::optional<std::string> address = mail::id_token_address(text_of(*(*tokens)->id_token));
  (*tokens)->id_token->clear();
  if (!address) co_return std::unexpected(ErrorCode("sign_in_refused"));
  if (!(*tokens)->refresh_token) co_return std::unexpected(ErrorCode("sign_in_refused"));

  mail::ImapSettings login;
  login.host = std::string(mail::kMicrosoftImapHost);
  login.port = kImapsPort;
  login.username = *address;
  login.secret = base::Secret::copy_of(text_of((*tokens)->access_token));
  login.xoauth2 = true;
  (*tokens)->access_token.clear();
  auto proved = co_await run_test_login(shell, std::move(login));
  if (!proved) co_return std::unexpected(mail::mailbox_login_code(proved.error()));

  if (mail::sign_in_counter().load() != generation) co_return std::unexpected(ErrorCode("microsoft_cancelled"));

  const std::string id = mail::new_mailbox_id(*address);
  auto store = [&shell, &id, &address, &user, refresh = std::move(*(*tokens)->refresh_token)]() mutable -> CommandResult {
    auto kept = keep_secret(shell, vault_name(id), refresh.bytes());
    refresh.clear();
    if (!kept) return std::unexpected(kept.error());
    auto put = run_workspace_operation(shell.operation_environment(),
                                       connect_input(id, *address, microsoft_connection_group(*address)), user);
    if (!put) return std::unexpected(put.error());
    start_worker(shell, id);
    return json(nullptr);
  };
  auto stored = co_await on_blocking_pool(shell, std::move(store));
  if (!stored) co_return std::unexpected(stored.error());
  co_return std::pair{id, *address};
}

}  // namespace

boost::asio::awaitable<std::expected<void, mail::MailError>> run_test_login(Shell& shell, mail::ImapSettings settings) {
  using Outcome = std::expected<void, mail::MailError>;
  auto work = [settings = std::move(settings), options = shell.mail_reading().imap]() mutable -> Outcome {
    std::optional<Outcome> outcome;
    {
      boost::asio::io_context io;
      boost::asio::co_spawn(io, mail::check_mailbox_login(settings, options), [&outcome](std::exception_ptr failure, Outcome given) {
        if (!failure) outcome.emplace(std::move(given));
      });
      io.run();
    }
    settings.secret.clear();
    if (!outcome) return std::unexpected(mail::MailError::failed_with("the test login ended abnormally"));
    return std::move(*outcome);
  };
  auto joined = co_await run_blocking(shell.runtime().blocking(), std::move(work));
  if (!joined) co_return std::unexpected(mail::MailError::failed_with("the test login ended abnormally"));
  co_return std::move(*joined);
}

json microsoft_connection_group(std::string_view address) {
  return json{{"provider", "microsoft"},
              {"host", mail::kMicrosoftImapHost},
              {"port", kImapsPort},
              {"username", address},
              {"smtp",
               {{"host", mail::kMicrosoftSmtpHost}, {"port", kSubmissionPort}, {"username", address}, {"auth", "microsoft"}}}};
}

boost::asio::awaitable<CommandResult> connect_mailbox(Shell& shell, Arguments& arguments, const CommandRow&) {
  std::string host = std::move(arguments.text(0));
  const std::uint16_t port = arguments.port(1);
  std::string username = std::move(arguments.text(2));
  std::string password = std::move(arguments.text(3));
  wipe(arguments.text(3));
  std::string user = std::move(arguments.text(4));
  const TextWiper wiper{password};

  if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) co_return std::unexpected(allowed.error());

  mail::ImapSettings login;
  login.host = host;
  login.port = port;
  login.username = username;
  login.secret = base::Secret::copy_of(std::string_view(password));
  login.xoauth2 = false;
  auto proved = co_await run_test_login(shell, std::move(login));
  if (!proved) co_return std::unexpected(mail::mailbox_login_code(proved.error()));

  const std::string id = mail::new_mailbox_id(username);
  auto store = [&]() -> CommandResult {
    auto kept = keep_secret(shell, vault_name(id), bytes_of(password));
    wipe(password);
    if (!kept) return std::unexpected(kept.error());
    json connection{{"provider", "imap"}, {"host", host}, {"port", port}, {"username", username}};
    auto put = run_workspace_operation(shell.operation_environment(), connect_input(id, username, std::move(connection)),
                                       user);
    if (!put) return std::unexpected(put.error());
    // A worker already running for the address keeps running.
    open_workspace_folder(shell);
    return json(id);
  };
  co_return co_await on_blocking_pool(shell, std::move(store));
}

boost::asio::awaitable<CommandResult> connect_microsoft(Shell& shell, Arguments& arguments, const CommandRow&) {
  SignInResult signed_in = co_await microsoft_sign_in(shell, std::move(arguments.text(0)), std::move(arguments.text(1)));
  if (!signed_in) co_return std::unexpected(signed_in.error());
  co_return json{{"id", signed_in->first}, {"address", signed_in->second}};
}

boost::asio::awaitable<CommandResult> cancel_microsoft(Shell&, Arguments&, const CommandRow&) {
  mail::sign_in_counter().fetch_add(1);
  co_return json(nullptr);
}

boost::asio::awaitable<CommandResult> microsoft_available(Shell& shell, Arguments&, const CommandRow&) {
  co_return json(!shell.mail_reading().token.client_id.empty());
}

boost::asio::awaitable<CommandResult> mail_states(Shell& shell, Arguments&, const CommandRow&) {
  json states = json::object();
  try {
    Core::MailboxStates copy;
    {
      auto table = lock_mail_states(shell.core());
      copy = *table;
    }
    for (const auto& [mailbox, state] : copy) states[mailbox] = state;
  } catch (...) {
    states = json::object();
  }
  co_return states;
}

boost::asio::awaitable<CommandResult> remove_mailbox(Shell& shell, Arguments& arguments, const CommandRow&) {
  std::string mailbox = std::move(arguments.text(0));
  std::string user = std::move(arguments.text(1));
  if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) co_return std::unexpected(allowed.error());
  auto remove = [&]() -> CommandResult {
    auto deleted = run_approved_operation(shell.operation_environment(), "rows.delete",
                                          json{{"table", "mailbox"}, {"row", mailbox}}, user);
    if (!deleted) return std::unexpected(deleted.error());
    // The row is gone: its worker stops, and its secrets go with it. A vault that cannot be
    // rewritten keeps them until the address is connected again, which overwrites them.
    restart_mailbox_worker(shell, mailbox);
    (void)keep_secret(shell, vault_name(mailbox), std::nullopt);
    (void)keep_secret(shell, "smtp/" + mailbox, std::nullopt);
    return json(nullptr);
  };
  co_return co_await on_blocking_pool(shell, std::move(remove));
}

}  // namespace tallyhand
