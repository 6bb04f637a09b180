/*
 * Mails an issued statement's PDF and stores the settings a mailbox needs for sending. For a mail,
 * prepare_sending gathers the rows, the secret and the PDF into one job under the workspace lock;
 * deliver_statement then runs that job on the pool for blocking work with the lock released, and
 * records the "sent" event once the sending has succeeded. save_sending_settings does its work on
 * the same pool, the vault secret first and the mailbox row second. The two meet in the
 * "smtp/<mailbox>" secret and the row's "smtp" member, which the second writes and the first
 * reads.
 */
#include "desktop/commands/mail_commands.hpp"

#include <sodium.h>

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "corrections/periods_view.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/gate.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "mail/statement_sending.hpp"
#include "store/blob.hpp"
#include "store/read.hpp"
#include "tools/error.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

// Overwrites a text's whole buffer (a password argument) before it is released.
void wipe(std::string& text) noexcept {
  // The capacity, not the size, is cleared, since characters of a longer earlier value can remain
  // past the end. Unlike a plain memset, sodium_memzero is not dropped by the optimiser when the
  // buffer is about to be released.
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

// A JSON whole number that is not negative.
std::optional<std::uint64_t> whole_number(const json& value) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and one
  // above the signed 64-bit maximum would not survive the signed read below. A fraction such as
  // 5.0 is a float in this library and gives nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

const json* member(const json& object, std::string_view key) {
  // The pointer returned looks into the object passed, so it lasts no longer than that object;
  // absent keys and non-objects both give null, which lets callers chain lookups.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json* group(const store::RowView& row, const std::string& name) {
  const auto found = row.groups.find(name);
  return found == row.groups.end() ? nullptr : &found->second;
}

// The attachment's name: the number (or "releve"), "-v<version>" above 1, ".pdf".
std::string attachment_name(const json* statement) {
  // Number "A-12" with version 3 gives "A-12-v3.pdf"; with version 1, or none, it gives
  // "A-12.pdf". A null statement gives "releve.pdf".
  std::string name = "releve";
  if (const json* number = statement != nullptr ? member(*statement, "number") : nullptr; number && number->is_string()) {
    name = number->get<std::string>();
  }
  if (const json* version = statement != nullptr ? member(*statement, "version") : nullptr) {
    if (const auto n = whole_number(*version); n && *n > 1) name += "-v" + std::to_string(*n);
  }
  return name + ".pdf";
}

// The field order matches the argument order, because deliver_statement fills this by position.
// prepare_sending moves the recipient, subject and text out; the mailbox, statement and user stay
// usable afterwards.
struct SendRequest {
  std::string mailbox;
  std::string statement;
  std::string to;
  std::string subject;
  std::string text;
  std::string user;
};

// Steps up to the sending: the checks, the settings, the secret and the PDF, under the
// workspace lock; the job to run once the lock is released.
std::expected<mail::SendStatementJob, ErrorCode> prepare_sending(Shell& shell, SendRequest& request) {
  if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) return std::unexpected(allowed.error());
  // The guard lives until the return, so the rows, the secret and the PDF are all read under one
  // hold of the lock.
  auto guard = lock_core(shell.core());
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  store::WorkspaceDb& db = guard->database;

  auto mailbox = store::read_row(db, "mailbox", request.mailbox);
  if (!mailbox) return std::unexpected(ErrorCode("storage"));
  // Two layers are told apart throughout: a failed read is "storage", while a read that worked but
  // found no row, or a deleted one, is "not_found".
  if (!*mailbox || (*mailbox)->deleted) return std::unexpected(ErrorCode("not_found"));
  const json* connection = group(**mailbox, "connection");
  const json* smtp = connection != nullptr ? member(*connection, "smtp") : nullptr;
  const json* host = smtp != nullptr ? member(*smtp, "host") : nullptr;
  const json* port = smtp != nullptr ? member(*smtp, "port") : nullptr;
  const json* username = smtp != nullptr ? member(*smtp, "username") : nullptr;
  const std::optional<std::uint64_t> port_number = port != nullptr ? whole_number(*port) : std::nullopt;
  if (host == nullptr || !host->is_string() || !port_number || username == nullptr || !username->is_string()) {
    return std::unexpected(ErrorCode("no_sending_settings"));
  }
  const std::uint64_t stored_port = port_number.value_or(0);
  const json* auth = member(*smtp, "auth");
  const bool microsoft = auth != nullptr && auth->is_string() && auth->get<std::string>() == "microsoft";
  // A Microsoft mailbox sends with the secret kept when it was connected, under "mailbox/<id>";
  // other mailboxes use the separate password under "smtp/<id>" that save_sending_settings stores.
  const std::string secret_name = (microsoft ? "mailbox/" : "smtp/") + request.mailbox;
  auto secret = workspace::vault_get_secret(shell.core().workspace_folder(), shell.keychain_entry(), secret_name);
  if (!secret) return std::unexpected(ErrorCode("storage"));
  if (!*secret) return std::unexpected(ErrorCode("no_sending_settings"));

  auto statement = store::read_row(db, "statement", request.statement);
  if (!statement) return std::unexpected(ErrorCode("storage"));
  if (!*statement || (*statement)->deleted) return std::unexpected(ErrorCode("not_found"));
  if (!(*statement)->frozen) return std::unexpected(ErrorCode("statement_not_issued"));
  auto replaced = corrections::statement_for_mail(db, request.statement);
  if (!replaced) return std::unexpected(ErrorCode("storage"));
  // A value inside a successful answer is what stops the sending here; an empty one lets it go on.
  if (*replaced) return std::unexpected(ErrorCode("statement_replaced"));
  const json* statement_group = group(**statement, "statement");
  const json* pdf_blob = statement_group != nullptr ? member(*statement_group, "pdf_blob") : nullptr;
  const std::optional<std::string> blob_id =
      pdf_blob != nullptr && pdf_blob->is_string() ? store::parse_blob_id(pdf_blob->get<std::string>()) : std::nullopt;
  // An absent group, a member that is not text and an id that does not parse all end here.
  if (!blob_id) return std::unexpected(ErrorCode("not_found"));
  auto pdf = store::read_blob(guard->blobs, *blob_id);
  // Issued on another computer, its PDF not here yet: said as such, never as a failed store.
  if (!pdf && pdf.error().kind() == store::StoreError::Kind::blob_missing) {
    return std::unexpected(ErrorCode(tools::kMissingFileCode));
  }
  if (!pdf) return std::unexpected(ErrorCode("storage"));

  // The label's name; any failure means it has none.
  std::string label_name;
  if (auto setting = store::read_row(db, "setting", "label.name"); setting && *setting && !(*setting)->deleted) {
    if (const json* value = group(**setting, "value")) {
      if (const json* v = member(*value, "v"); v != nullptr && v->is_string()) label_name = v->get<std::string>();
    }
  }
  const json* identity = group(**mailbox, "identity");
  const json* address = identity != nullptr ? member(*identity, "address") : nullptr;
  if (address == nullptr || !address->is_string()) return std::unexpected(ErrorCode("not_found"));

  // This view points into the secret's own bytes, so the check has to come before the secret is
  // moved into the job.
  const std::string_view secret_text(reinterpret_cast<const char*>((*secret)->bytes().data()), (*secret)->size());
  if (!base::valid_utf8(secret_text)) return std::unexpected(ErrorCode("no_sending_settings"));

  mail::SendStatementJob job;
  job.settings.host = host->get<std::string>();
  job.settings.username = username->get<std::string>();
  job.settings.secret = std::move(**secret);
  // A port past 65535 is handed on as 0, which the sending refuses as not secure.
  job.settings.port = stored_port <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(stored_port) : 0;
  job.settings.microsoft = microsoft;
  // The sender is built from its parts: the label's whole name as display name (quoted or
  // encoded when written), never a formatted line read again.
  job.mail.from = mail::Mailbox{std::move(label_name), address->get<std::string>()};
  job.mail.to = std::move(request.to);
  job.mail.subject = std::move(request.subject);
  job.mail.text = std::move(request.text);
  job.mail.pdf = std::move(*pdf);
  job.mail.file_name = attachment_name(statement_group);
  job.mail.copy_to_sender = true;
  job.mailbox_id = request.mailbox;
  job.workspace_folder = shell.core().workspace_folder();
  return job;
}

}  // namespace

boost::asio::awaitable<CommandResult> deliver_statement(Shell& shell, Arguments& arguments, const CommandRow& row) {
  SendRequest request{std::move(arguments.text(0)), std::move(arguments.text(1)), std::move(arguments.text(2)),
                      std::move(arguments.text(3)), std::move(arguments.text(4)), std::move(arguments.text(5))};
  // Copied now, because prepare_sending moves request.to into the job and the event below still
  // needs the address.
  const std::string recipient = request.to;
  // The guard taken inside is gone when this returns, so the workspace lock is not held across the
  // co_await.
  auto job = prepare_sending(shell, request);
  if (!job) co_return std::unexpected(job.error());

  mail::SendingContext context;
  // A pointer to the shell's own entry, not a copy: the shell must outlive the work on the pool.
  context.keychain = &shell.keychain_entry();
  context.renew_microsoft = shell.microsoft_renewal();
  context.smtp = shell.smtp_options();
  context.unix_seconds = static_cast<std::int64_t>(unix_millis(shell.now()) / 1000);
  // A named work object (see blocking_step).
  auto work = [job = std::move(*job), context = std::move(context)]() mutable -> std::optional<std::string_view> {
    return mail::send_statement_job(std::move(job), context);
  };
  auto sent = co_await run_blocking(shell.runtime().blocking(), std::move(work));
  // Three outcomes are unpacked in turn: work that could not be joined, a code the sending gave,
  // and an empty optional, which means the mail was sent.
  if (!sent) co_return std::unexpected(row.blocking_failure_code);
  if (*sent) co_return std::unexpected(ErrorCode(**sent));

  // The mail is out: record it on the statement. These codes are added to the recent ones.
  json input{{"about", "statement:" + request.statement}, {"kind", "sent"}, {"value", {{"to", recipient}}}};
  // A code answered from here on comes after the mail has left, so it does not mean that nothing
  // was sent.
  auto recorded = run_approved_operation(shell.operation_environment(), "events.add", std::move(input),
                                         std::move(request.user));
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return json(nullptr);
}

boost::asio::awaitable<CommandResult> save_sending_settings(Shell& shell, Arguments& arguments, const CommandRow& row) {
  std::string mailbox = std::move(arguments.text(0));
  std::string host = std::move(arguments.text(1));
  const std::uint16_t port = arguments.port(2);
  std::string username = std::move(arguments.text(3));
  std::string password = std::move(arguments.text(4));
  // Moving a short string can leave its characters in the source's internal buffer, so the
  // argument is wiped even after the move.
  wipe(arguments.text(4));
  std::string user = std::move(arguments.text(5));
  // The captures by reference point at locals of the coroutine frame, which stays alive while the
  // co_await below waits for this work.
  auto work = [&shell, &mailbox, &host, port, &username, &password, &user]() -> CommandResult {
    // Covers the early returns, such as a refusal by the gate or the vault, that leave before the
    // explicit wipe.
    struct Wiper {
      std::string& text;
      ~Wiper() { wipe(text); }
    } wiper{password};
    if (auto allowed = check_may_act(shell.core(), std::nullopt); !allowed) return std::unexpected(allowed.error());
    {
      auto guard = lock_core(shell.core());
      if (!guard) return std::unexpected(ErrorCode("no_workspace"));
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(password.data());
      // The vault comes before the row: if it refuses, the row is left unchanged and does not
      // announce settings whose password was not kept.
      if (!workspace::vault_put_secret(shell.core().workspace_folder(), shell.keychain_entry(), "smtp/" + mailbox,
                                       {bytes, password.size()})) {
        return std::unexpected(ErrorCode("cannot_keep_secret"));
      }
    }
    // The password has served once the vault holds it, so it does not stay in memory during the
    // row operations.
    wipe(password);
    auto row = read_operation(shell.operation_environment(), "rows.get", json{{"table", "mailbox"}, {"row", mailbox}});
    if (!row) return std::unexpected(row.error());
    json connection = json::object();
    if (const json* groups = member(*row, "groups")) {
      if (const json* found = member(*groups, "connection")) connection = *found;
    }
    if (!connection.is_object()) connection = json::object();
    // Replaces the whole "smtp" member and keeps its neighbours such as "provider". An earlier
    // "auth" inside it disappears, so prepare_sending then looks for the "smtp/" secret stored
    // above.
    connection["smtp"] = json{{"host", host}, {"port", port}, {"username", username}};
    json change{{"table", "mailbox"}, {"row", mailbox}, {"groups", {{"connection", std::move(connection)}}}};
    auto put = run_workspace_operation(shell.operation_environment(),
                                       json{{"act", "mailbox.sending"}, {"changes", json::array({std::move(change)})}},
                                       user);
    if (!put) return std::unexpected(put.error());
    return json(nullptr);
  };
  // The table gives this command no code of its own for work that could not be joined.
  (void)row;
  auto joined = co_await run_blocking(shell.runtime().blocking(), std::move(work));
  if (!joined) co_return std::unexpected(ErrorCode("internal"));
  co_return std::move(*joined);
}

}  // namespace tallyhand
