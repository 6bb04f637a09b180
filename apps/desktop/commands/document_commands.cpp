/*
 * Opens files for the page with the system's opener: issued statements, draft statements,
 * temporary files and received documents. Where a file comes from the workspace, its name and
 * bytes are copied out under the workspace lock, which is released before the file is written and
 * opened, so a slow disk or program holds no other page. The work is not wrapped in guarded, so an
 * exception in it is answered with the row's blocking_failure_code.
 */
#include "desktop/commands/document_commands.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/exported_files.hpp"
#include "desktop/services/opener.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/year_month.hpp"
#include "imports/stored_files.hpp"
#include "statement_run/draft_statement.hpp"
#include "store/read.hpp"
#include "tools/error.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

// Gives lambdas and coroutines one return type for failures, so their return statements agree.
CommandResult failed(ErrorCode code) { return std::unexpected(code); }

// Writes the file and opens it: "storage" when it cannot be written, "cannot_open" when the
// opener fails.
CommandResult write_and_open(Shell& shell, const imports::NamedFile& file) {
  const auto written = write_export_file(file.name, file.bytes);
  if (!written) return failed("storage");
  // The opener gets the path write_export_file returned, not the name that was asked for.
  if (!shell.opener().open_file(*written)) return failed("cannot_open");
  return json(nullptr);
}

// The blob id the statement's row names for its PDF, as a list of one (none when it names none).
std::vector<std::string> statement_pdf_blob(store::WorkspaceDb& database, const std::string& id) {
  auto row = store::read_row(database, "statement", id);
  // Each way of finding no id gives an empty list, so the fetch simply has no file to put first.
  if (!row || !*row) return {};
  const auto group = (*row)->groups.find("statement");
  if (group == (*row)->groups.end() || !group->second.is_object()) return {};
  const auto blob = group->second.find("pdf_blob");
  if (blob == group->second.end() || !blob->is_string()) return {};
  return {blob->get<std::string>()};
}

// Checks the form only: "EUR" passes, "eur" and "EURO" do not, and three capitals that name no
// currency pass as well.
bool is_currency_code(std::string_view text) {
  return text.size() == 3 && std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// Reads the PDF in a loop: each pass takes the lock afresh, and only a missing blob leads to a
// fetch, made without the lock, and another pass.
boost::asio::awaitable<CommandResult> open_statement(Shell& shell, std::string id, const CommandRow& row) {
  auto work = [&shell, id = std::move(id)]() -> CommandResult {
    std::optional<imports::NamedFile> file;
    // A PDF issued on another computer that has not reached this one is fetched before the other
    // missing files, and read again as soon as a file arrives, within the fetch's wait in all.
    const auto until = std::chrono::steady_clock::now() + kOnDemandFetchWait;
    while (true) {
      bool missing = false;
      std::vector<std::string> pdf;
      {
        auto guard = lock_core(shell.core());
        if (!guard) return failed("no_workspace");
        auto found = imports::statement_pdf_file(guard->database, guard->blobs, id);
        // Separates the outcomes: a missing blob is worth fetching, any other error is "storage",
        // and a successful read with nothing in it means there is no such file, "not_found".
        missing = !found && found.error().kind() == store::StoreError::Kind::blob_missing;
        if (!found && !missing) return failed("storage");
        if (found && !*found) return failed("not_found");
        if (found) file = std::move(**found);
        if (missing) pdf = statement_pdf_blob(guard->database, id);
      }
      if (!missing) break;
      // The deadline is fixed before the loop, so passes share one wait: after a fetch that took 3
      // seconds, the next gets at least 3 seconds less. The steady clock keeps changes of the
      // system time out of it.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // The time is tested first, so no fetch starts with nothing left. A fetch that brings no
      // file ends the loop, since reading again would miss the same blob.
      if (left.count() <= 0 || fetch_missing_files(shell, left, pdf) == 0) return failed(tools::kMissingFileCode);
    }
    return write_and_open(shell, *file);
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

boost::asio::awaitable<CommandResult> open_draft_statement(Shell& shell, Arguments& arguments, const CommandRow& row) {
  const auto from = parse_year_month(arguments.text(1));
  const auto to = parse_year_month(arguments.text(2));
  // All three checks come before the texts are moved into the request, and before any blocking
  // work.
  if (!from || !to || !is_currency_code(arguments.text(3))) co_return failed("bad_input");
  statement_run::DraftRequest request;
  request.account = std::move(arguments.text(0));
  request.period = {{from->year, from->month}, {to->year, to->month}};
  request.currency = std::move(arguments.text(3));
  // Only the exact text "en" selects English; anything else gives French.
  request.language =
      arguments.text(4) == "en" ? statement::Language::english : statement::Language::french;
  const Date issued_on = arguments.date(5);
  request.issued_on = {issued_on.year, issued_on.month, issued_on.day};
  request.example = arguments.boolean(6);

  auto work = [&shell, request = std::move(request)]() -> CommandResult {
    imports::NamedFile file;
    {
      auto guard = lock_core(shell.core());
      if (!guard) return failed("no_workspace");
      // Rendered under the lock because it reads the database and the blobs; just the name and the
      // bytes leave this block.
      auto draft = statement_run::render_draft_statement(guard->database, guard->blobs, request);
      if (!draft) return failed(draft.error());
      file.name = std::move(draft->file_name);
      file.bytes = std::move(draft->pdf);
    }
    return write_and_open(shell, file);
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

boost::asio::awaitable<CommandResult> open_temp_file(Shell& shell, std::string path, const CommandRow& row) {
  auto work = [&shell, path = std::move(path)]() -> CommandResult {
    // What is opened is the path this check returns, not the page's text. A refused path is
    // answered "not_found". No workspace data is used, so no lock is taken.
    const auto openable = openable_temp_file(path);
    if (!openable) return failed("not_found");
    if (!shell.opener().open_file(*openable)) return failed("cannot_open");
    return json(nullptr);
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

// Writes a received attachment out with its origin marks, then either opens it or only shows it in
// its folder, depending on its extension.
boost::asio::awaitable<CommandResult> open_document(Shell& shell, std::string hash, const CommandRow& row) {
  auto work = [&shell, hash = std::move(hash)]() -> CommandResult {
    std::optional<imports::NamedFile> file;
    std::vector<platform::OriginMark> origin;
    {
      auto guard = lock_core(shell.core());
      if (!guard) return failed("no_workspace");
      auto found = imports::attachment_blob(guard->database, guard->blobs, hash);
      if (!found) return failed("storage");
      if (!*found) return failed("not_found");
      file = std::move(**found);
      // The file came from outside: it is marked with the message it came with. A message that
      // cannot be read only leaves the file unmarked.
      if (auto message = imports::attachment_origin(guard->database, hash); message && *message) {
        origin = platform::mail_origin((*message)->from, (*message)->subject, (*message)->message_id);
      }
    }
    const auto written = write_export_file(file->name, file->bytes, origin);
    if (!written) return failed("storage");
    // The extension is judged on the name after safe_export_name, not on the name the attachment
    // came with.
    if (is_openable_extension(safe_export_name(file->name))) {
      if (!shell.opener().open_file(*written)) return failed("cannot_open");
      return json(nullptr);
    }
    if (!shell.opener().show_in_folder(*written)) return failed("cannot_open");
    // Showing the folder worked, yet it is answered as a failure code so that the page can tell
    // this outcome from an opened file, whose answer is null.
    return failed("shown_in_folder");
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
