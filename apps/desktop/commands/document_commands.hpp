// The commands that hand a document to the system: an issued statement's PDF, a draft statement
// computed on the spot, a PDF an operation already wrote into the temporary folder, and a mail
// attachment. Each writes the file into the program's temporary folder (exported_files.hpp)
// and asks the shell's opener to open it; none adds to the recent error codes.
#pragma once

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/commands.hpp"

namespace tallyhand {

class Shell;

// The PDF of the issued statement `id`: "no_workspace", "not_found" (no frozen statement row of
// that id, or no PDF for it), "missing_file" (issued on another computer, its PDF not here and
// not on the relay yet: it is fetched first, fetch_missing_files), "storage" (a read or the write
// failed), "cannot_open"; null.
boost::asio::awaitable<CommandResult> open_statement(Shell& shell, std::string id, const CommandRow& row);

// The draft statement of an account (arguments in the table's order: account, from, to,
// currency, language, issuedOn, example). "bad_input" for a month that parse_year_month refuses
// or a currency that is not three capitals A to Z, before the workspace is touched; then
// "no_workspace" and the codes of render_draft_statement; "storage" when the file cannot be
// written; "cannot_open". English for exactly "en", French otherwise. The workspace lock is
// held while the figures are computed and typeset, and released before the file is written.
boost::asio::awaitable<CommandResult> open_draft_statement(Shell& shell, Arguments& arguments, const CommandRow& row);

// A PDF inside the temporary folder (openable_temp_file): "not_found" for any other path,
// "cannot_open" when the opener fails; null. Takes no lock.
boost::asio::awaitable<CommandResult> open_temp_file(Shell& shell, std::string path, const CommandRow& row);

// The attachment kept on this computer with the content hash: "no_workspace", "not_found",
// "storage", "cannot_open". The file written is marked with the sender, subject and Message-ID
// of the message it came with. An openable type is opened (null); any other is shown selected in
// its folder and answers "shown_in_folder", which the page reads as success of another kind.
boost::asio::awaitable<CommandResult> open_document(Shell& shell, std::string hash, const CommandRow& row);

}  // namespace tallyhand
