// The commands that mail a statement: `send_statement` (its work `deliver_statement`) and
// `set_sending` (its work `save_sending_settings`).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/commands.hpp"
#include "desktop/shell/error_codes.hpp"

namespace tallyhand {

class Shell;

// send_statement {"mailbox", "statement", "to", "subject", "text", "user"}: mails the issued
// statement's PDF from the mailbox to `to` and records a "sent" event on the statement; null,
// or {"code"}: "read_only", "no_workspace", "update_required", "storage", "not_found",
// "missing_file" (issued on another computer, its PDF not here yet), "no_sending_settings", "statement_not_issued", "statement_replaced", the sending's codes
// ("mail_server_unreachable", "mail_server_not_secure", "sign_in_refused", "bad_address",
// "message_rejected", "microsoft_unavailable", ...), the event operation's code or "internal".
boost::asio::awaitable<CommandResult> deliver_statement(Shell& shell, Arguments& arguments, const CommandRow& row);

// set_sending {"mailbox", "host", "port", "username", "password", "user"}: keeps the password as
// the vault secret "smtp/<mailbox>" and writes {"host", "port", "username"} as the member "smtp"
// of the mailbox row's "connection" group (its other members kept) in the action
// "mailbox.sending"; null, or {"code"}: the gate's codes, "no_workspace", "cannot_keep_secret",
// the codes of "rows.get" and "rows.put", "internal". The password is never answered.
boost::asio::awaitable<CommandResult> save_sending_settings(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
