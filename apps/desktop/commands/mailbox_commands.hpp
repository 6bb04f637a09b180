// The commands that connect the label's mailboxes and tell how their workers are doing:
// `connect_mailbox` (an IMAP mailbox with a password), the Microsoft sign-in (`connect_microsoft`,
// `cancel_microsoft`, `microsoft_available`), `mail_states` and `remove_mailbox`; and the test
// login that proves a mailbox's credentials before anything is stored.
//
// A connected mailbox is a row of the table "mailbox" (its "identity" and "connection" groups)
// plus the vault secret "mailbox/<id>": the password, or a Microsoft mailbox's refresh token.
#pragma once

#include <expected>
#include <string>
#include <string_view>

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "desktop/commands/commands.hpp"
#include "desktop/shell/error_codes.hpp"
#include "mail/error.hpp"
#include "mail/imap.hpp"

namespace tallyhand {

class Shell;

// The test login run to its end on a runtime of its own, on the shell's pool for blocking work,
// awaited without holding a worker. A login that cannot be joined is Failed.
boost::asio::awaitable<std::expected<void, mail::MailError>> run_test_login(Shell& shell, mail::ImapSettings settings);

// The "connection" group of a Microsoft mailbox row for `address`.
nlohmann::json microsoft_connection_group(std::string_view address);

// connect_mailbox {"host", "port", "username", "password", "user"}: the mailbox id, or {"code"}.
boost::asio::awaitable<CommandResult> connect_mailbox(Shell& shell, Arguments& arguments, const CommandRow& row);

// connect_microsoft {"language", "user"}: {"id", "address"}, or {"code"}; "microsoft_unavailable"
// at once, with no browser opened, when no Microsoft application is set up.
boost::asio::awaitable<CommandResult> connect_microsoft(Shell& shell, Arguments& arguments, const CommandRow& row);

// cancel_microsoft: moves the sign-in counter on; null.
boost::asio::awaitable<CommandResult> cancel_microsoft(Shell& shell, Arguments& arguments, const CommandRow& row);

// microsoft_available: whether a Microsoft application is set up (its client id configured), so
// that the page offers the sign-in.
boost::asio::awaitable<CommandResult> microsoft_available(Shell& shell, Arguments& arguments, const CommandRow& row);

// mail_states: {mailbox id: state word}, ascending by id; {} when the table cannot be copied.
boost::asio::awaitable<CommandResult> mail_states(Shell& shell, Arguments& arguments, const CommandRow& row);

// remove_mailbox {"mailbox", "user"}: deletes the mailbox row (action "mailbox.delete"), removes
// its secrets "mailbox/<id>" and "smtp/<id>" from the vault and stops its worker; null, or
// {"code"}: the gate's codes, the codes of "rows.delete", "internal".
boost::asio::awaitable<CommandResult> remove_mailbox(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
