// The commands that mail a statement: `send_statement` (its work `deliver_statement`) and
// `set_sending` (its work `save_sending_settings`), and `parse_year_month`, the month reader of
// the draft statement command.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/commands.hpp"
#include "desktop/error_codes.hpp"

namespace tallyhand {

class Shell;

// send_statement {"mailbox", "statement", "to", "subject", "text", "user"}: mails the issued
// statement's PDF from the mailbox to `to` and records a "sent" event on the statement; null,
// or {"code"}: "read_only", "no_workspace", "update_required", "storage", "not_found",
// "no_sending_settings", "statement_not_issued", "statement_replaced", the sending's codes
// ("mail_server_unreachable", "mail_server_not_secure", "sign_in_refused", "bad_address",
// "message_rejected", "microsoft_unavailable", ...), the event operation's code or "internal".
boost::asio::awaitable<CommandResult> deliver_statement(Shell& shell, Arguments& arguments, const CommandRow& row);

// set_sending {"mailbox", "host", "port", "username", "password", "user"}: keeps the password as
// the vault secret "smtp/<mailbox>" and writes {"host", "port", "username"} as the member "smtp"
// of the mailbox row's "connection" group (its other members kept) in the action
// "mailbox.sending"; null, or {"code"}: the gate's codes, "no_workspace", "cannot_keep_secret",
// the codes of "rows.get" and "rows.put", "internal". The password is never answered.
boost::asio::awaitable<CommandResult> save_sending_settings(Shell& shell, Arguments& arguments, const CommandRow& row);

struct YearMonth {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  friend bool operator==(const YearMonth&, const YearMonth&) = default;
};

// "2024-03" and "2024-3" give (2024, 3): the text is split at its first "-"; the year is a signed
// 32-bit decimal (an optional "+", then digits), the month an unsigned 8-bit decimal (the same)
// from 1 to 12. Anything else: "bad_input".
std::expected<YearMonth, ErrorCode> parse_year_month(std::string_view text);

}  // namespace tallyhand
