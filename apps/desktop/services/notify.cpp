/*
 * Turns the state of the open workspace into native notifications and keeps the switch that
 * silences them. A pass collects candidate items through one helper per kind, all appending to the
 * same list, drops those with a note under their identifier, posts a few of the rest and writes
 * notes for what was posted. The identifier therefore decides what counts as the same item, and
 * changing how one is built makes old items appear again. The two commands share the
 * "notifications" note with the pass, and they answer with the switch and the system's permission.
 */
#include "desktop/services/notify.hpp"

#include <ctime>
#include <optional>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/shell.hpp"
#include "periods/account_names.hpp"
#include "periods/settings.hpp"
#include "platform/notifications.hpp"
#include "pulse/key_date_reminders.hpp"
#include "pulse/notification_texts.hpp"
#include "pulse/recoupment.hpp"
#include "pulse/requests.hpp"
#include "store/notes.hpp"
#include "store/read.hpp"

namespace tallyhand {
namespace {

using json = nlohmann::json;
using Failure = std::unexpected<periods::PeriodsError>;

// Counts successful posts only; a failed one does not use up a place.
constexpr int kPostsPerPass = 3;

Failure store_failure(store::StoreError error) { return Failure(periods::PeriodsError::from_store(std::move(error))); }

// The text at `key` of an object, when it is one.
std::optional<std::string> text_at(const json& value, std::string_view key) {
  // Lets callers pass any JSON value: a wrong type, a missing key and a text that is not there all
  // come back as nothing, with no exception.
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::expected<void, periods::PeriodsError> add_key_dates(workspace::OpenWorkspace& workspace, std::string_view today,
                                                         bool french, std::vector<PendingNotification>& items) {
  auto reminders = pulse::key_date_reminders(workspace.database, today);
  if (!reminders) return Failure(std::move(reminders.error()));
  for (const pulse::Reminder& reminder : *reminders) {
    // The reminder carries only the row's id, so the row is read again to find the account. A
    // missing row or account merely shortens the body, while a failed read ends the whole
    // collection.
    auto row = store::read_row(workspace.database, "key_date", reminder.row);
    if (!row) return store_failure(std::move(row.error()));
    std::optional<std::string> account;
    if (*row) {
      const auto what = (*row)->groups.find("what");
      if (what != (*row)->groups.end()) {
        if (auto id = text_at(what->second, "account")) {
          auto name = periods::account_name(workspace.database, *id);
          if (!name) return store_failure(std::move(name.error()));
          account = std::move(*name);
        }
      }
    }
    const std::string label = reminder.label.value_or(reminder.kind);
    const std::string date = pulse::notification_date(reminder.date, !french);
    // Zero days left goes to the second branch, so a date that falls today is not yet "passed".
    // The sign test also makes the cast to unsigned below lossless.
    std::string title;
    if (reminder.days_left < 0) {
      title = french ? "Échéance dépassée" : "Key date passed";
    } else {
      const auto days = static_cast<std::uint64_t>(reminder.days_left);
      title = french ? pulse::key_date_text_fr(days) : pulse::key_date_text_en(days);
    }
    std::string body = account ? fmt::format("{}: {}, {}", *account, label, date) : fmt::format("{}, {}", label, date);
    // Built from the row and the stage together, so one key date can be notified again when it
    // reaches another stage.
    items.push_back({pulse::key_date_item(reminder.row, reminder.stage), std::move(title), std::move(body)});
  }
  return {};
}

std::expected<void, periods::PeriodsError> add_requests(workspace::OpenWorkspace& workspace, std::string_view today,
                                                        bool french, std::vector<PendingNotification>& items) {
  auto requests = pulse::requests_view(workspace.database, today);
  if (!requests) return Failure(std::move(requests.error()));
  if (!requests->is_array()) return {};
  for (const json& request : *requests) {
    std::string sender;
    // request.end() stands for "no about" both when the key is missing and when the request is not
    // an object, so one comparison covers the two cases.
    const auto about = request.is_object() ? request.find("about") : request.end();
    if (about != request.end() && about->is_object() && text_at(*about, "name")) {
      sender = *text_at(*about, "name");
    } else if (auto from = text_at(request, "from")) {
      sender = *from;
    }
    const std::string what = text_at(request, "what").value_or("");
    const std::string id = text_at(request, "id").value_or("");
    // With the sender "Ana" and the matter "Cover art" the body is "Ana: Cover art"; with no
    // sender it is "Cover art" alone.
    items.push_back({pulse::request_item(id), french ? "Quelqu\u2019un attend une réponse" : "Someone is waiting on you",
                     sender.empty() ? what : fmt::format("{}: {}", sender, what)});
  }
  return {};
}

// The report's name of a "distributor_report" proposal: payload.report.name, payload.distributor
// or payload.file, the first that is a text.
std::string report_name(const json& proposal) {
  // A payload with the distributor "North" and the file "q1.csv" but no named report gives
  // "North". An empty result still leads to a notification, with an empty body.
  const auto payload = proposal.find("payload");
  if (payload == proposal.end() || !payload->is_object()) return "";
  const auto report = payload->find("report");
  if (report != payload->end()) {
    if (auto name = text_at(*report, "name")) return *name;
  }
  if (auto distributor = text_at(*payload, "distributor")) return *distributor;
  if (auto file = text_at(*payload, "file")) return *file;
  return "";
}

std::expected<void, periods::PeriodsError> add_reports(workspace::OpenWorkspace& workspace, bool french,
                                                       std::vector<PendingNotification>& items) {
  auto ids = store::list_row_ids(workspace.database, "suggestion");
  if (!ids) return store_failure(std::move(ids.error()));
  for (const std::string& id : *ids) {
    auto row = store::read_row(workspace.database, "suggestion", id);
    if (!row) return store_failure(std::move(row.error()));
    if (!*row) continue;
    const auto& groups = (*row)->groups;
    const auto proposal = groups.find("proposal");
    // An absent kind compares unequal to the literal, so a proposal without one is skipped as
    // well.
    if (proposal == groups.end() || text_at(proposal->second, "kind") != "distributor_report") continue;
    const auto decision = groups.find("decision");
    // A suggestion is waiting unless a status text other than "open" is present. A missing
    // decision group and a decision without a status both count as waiting.
    if (decision != groups.end()) {
      const auto status = text_at(decision->second, "status");
      if (status && *status != "open") continue;
    }
    items.push_back({pulse::report_item(id),
                     french ? "Un rapport de distributeur est arrivé" : "A distributor report arrived",
                     report_name(proposal->second)});
  }
  return {};
}

std::expected<void, periods::PeriodsError> add_recoupments(workspace::OpenWorkspace& workspace,
                                                           std::string_view currency, std::string_view today,
                                                           bool french, std::vector<PendingNotification>& items) {
  auto accounts = pulse::account_recoupment_json(workspace.database, workspace.blobs, currency, today,
                                                 pulse::preview_draft(workspace.database, workspace.blobs));
  if (!accounts) return Failure(std::move(accounts.error()));
  if (!accounts->is_array()) return {};
  for (const json& account : *accounts) {
    if (!account.is_object()) continue;
    // The type is tested before the value because get<bool>() throws on anything but a boolean.
    const auto just = account.find("justRecouped");
    if (just == account.end() || !just->is_boolean() || !just->get<bool>()) continue;
    const std::string id = text_at(account, "account").value_or("");
    // An account without a name is shown by its id.
    const std::string name = text_at(account, "name").value_or(id);
    items.push_back({pulse::recouped_item(id), french ? "Avance récupérée" : "Advance recouped",
                     french ? pulse::recouped_text_fr(name) : pulse::recouped_text_en(name)});
  }
  return {};
}

std::expected<void, periods::PeriodsError> add_statements_due(workspace::OpenWorkspace& workspace,
                                                              std::string_view today, bool french,
                                                              std::vector<PendingNotification>& items) {
  // An unset value, one that is not text, or one that gives no month index yields no item and no
  // error.
  auto setting = periods::read_setting(workspace.database, "statements.next_due");
  if (!setting) return store_failure(std::move(setting.error()));
  if (!*setting || !(*setting)->is_string()) return {};
  const std::string next_due = (*setting)->get<std::string>();
  const auto due = pulse::month_index(next_due);
  const auto now = pulse::month_index(today);
  if (!due || !now) return {};
  // Distance in months: with statements due in March, a day in February gives 1 and "next month",
  // a day in March gives 0 and "this month". An overdue month is negative and yields nothing.
  const std::int64_t distance = *due - *now;
  if (distance != 0 && distance != 1) return {};
  const std::string month = pulse::statements_month_text(next_due, !french);
  std::string title = french ? (distance == 0 ? "Relevés dus ce mois-ci" : "Relevés dus le mois prochain")
                             : (distance == 0 ? "Statements due this month" : "Statements due next month");
  // The distance is part of the identifier, so the same due month can be announced twice, once the
  // month before and once in the month itself.
  items.push_back({pulse::statements_item(next_due, distance), std::move(title),
                   french ? pulse::statements_due_text_fr(month) : pulse::statements_due_text_en(month)});
  return {};
}

// The prefix keeps these notes apart from the "notifications" switch, which lives among the same
// notes.
std::string notified_key(std::string_view identifier) { return "notified/" + std::string(identifier); }

// "yes", "no" or "unknown" for the notifier's permission; a failure is "unknown".
std::string allowed_text(platform::Notifier& notifier) {
  const auto permission = notifier.permission();
  if (!permission) return "unknown";
  switch (*permission) {
    case platform::NotificationPermission::allowed: return "yes";
    case platform::NotificationPermission::denied: return "no";
    case platform::NotificationPermission::not_determined: return "unknown";
  }
  return "unknown";
}

json notification_state(bool on, std::string allowed) {
  json state = json::object();
  state["on"] = on;
  state["allowed"] = std::move(allowed);
  return state;
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the two additions: 86,400 seconds gives
// 1970-01-02. A value that gmtime_r cannot convert falls back to the first day.
std::string utc_day_text(std::uint64_t unix_seconds) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return "1970-01-01";
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// The order of the calls is a priority, since a pass posts from the front of the list and stops at
// its limit: key dates go ahead of statements due. The first failure discards what was already
// collected.
std::expected<std::vector<PendingNotification>, periods::PeriodsError> due_notifications(
    workspace::OpenWorkspace& workspace, std::string_view currency, std::string_view today, bool french) {
  std::vector<PendingNotification> items;
  if (auto added = add_key_dates(workspace, today, french, items); !added) return Failure(std::move(added.error()));
  if (auto added = add_requests(workspace, today, french, items); !added) return Failure(std::move(added.error()));
  if (auto added = add_reports(workspace, french, items); !added) return Failure(std::move(added.error()));
  if (auto added = add_recoupments(workspace, currency, today, french, items); !added) {
    return Failure(std::move(added.error()));
  }
  if (auto added = add_statements_due(workspace, today, french, items); !added) {
    return Failure(std::move(added.error()));
  }
  return items;
}

void notification_pass(Shell& shell) {
  std::vector<PendingNotification> offered;
  workspace::Id16 workspace_id{};
  {
    auto guard = lock_core(shell.core());
    if (!guard) return;
    auto& db = guard->database;
    // Only a note that was read and says "off" stops the pass; a missing note or a failed read
    // lets it go on.
    if (auto silenced = store::get_note(db, "notifications"); silenced && *silenced && **silenced == "off") return;
    auto currency = periods::label_currency(db);
    if (!currency) return;
    const std::string today = utc_day_text(unix_millis(shell.now()) / 1000);
    const bool french = platform::writes_french(shell.notification_language());
    auto items = due_notifications(*guard, *currency, today, french);
    if (!items) return;
    for (PendingNotification& item : *items) {
      const auto note = store::get_note(db, notified_key(item.identifier));
      // An item is dropped only when its note was read and exists, so a failed read leaves it on
      // offer.
      if (note && *note) continue;
      offered.push_back(std::move(item));
    }
    // Copied out because the lock is released here, and another workspace may be open by the time
    // the notes are written.
    workspace_id = guard->workspace_id;
  }

  // Posted without the lock; only what was posted is remembered.
  std::vector<std::pair<std::string, std::string>> posted;
  for (const PendingNotification& item : offered) {
    if (!shell.notifier().post(item.identifier, item.title, item.body)) continue;
    posted.emplace_back(notified_key(item.identifier), utc_day_text(unix_millis(shell.now()) / 1000));
    // The items left over get no note and come up again: of five offered that all post, three go
    // out now and two at the next pass.
    if (static_cast<int>(posted.size()) == kPostsPerPass) break;
  }
  if (posted.empty()) return;
  auto guard = lock_core(shell.core());
  // Compares the workspace's id, so notes are still written if the same workspace was closed and
  // reopened during the posting, but never into a different one.
  if (!guard || guard->workspace_id != workspace_id) return;
  // Each note is written on its own and its result ignored; an item whose note could not be stored
  // is offered again later.
  for (const auto& [key, day] : posted) (void)store::set_note(guard->database, key, day);
}

boost::asio::awaitable<CommandResult> set_notifications(Shell& shell, Arguments& arguments, const CommandRow& row) {
  // Read out before the work is built, so the lambda carries its own copy and does not depend on
  // `arguments`.
  const bool on = arguments.boolean(0);
  auto work = [&shell, on]() -> CommandResult {
    {
      // The inner block ends the lock before the notifier is used. The switch is stored first, so
      // a failed write returns an error without posting anything.
      auto guard = lock_core(shell.core());
      if (!guard) return std::unexpected(ErrorCode("no_workspace"));
      if (!store::set_note(guard->database, "notifications", on ? "on" : "off")) {
        return std::unexpected(ErrorCode("storage"));
      }
    }
    platform::Notifier& notifier = shell.notifier();
    if (!on) return notification_state(false, allowed_text(notifier));
    const bool french = platform::writes_french(shell.notification_language());
    // The time in seconds gives each switching-on its own identifier. This post leaves no
    // "notified/" note, so it can be repeated at will.
    const std::string identifier = fmt::format("switch/{}", unix_millis(shell.now()) / 1000);
    const char* body = french ? "Les notifications sont activées sur cet ordinateur."
                              : "Notifications are on for this computer.";
    // A post that went through is taken as proof of permission; the notifier is asked only when it
    // failed. The switch stays on either way.
    if (notifier.post(identifier, "Tallyhand", body)) return notification_state(true, "yes");
    return notification_state(true, allowed_text(notifier));
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

boost::asio::awaitable<CommandResult> notifications_state(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    auto note = store::get_note(guard->database, "notifications");
    // Unlike the pass, which carries on after a failed read, the command reports it, so the page
    // is not shown a guessed state.
    if (!note) return std::unexpected(ErrorCode("storage"));
    const bool on = !(*note && **note == "off");
    return notification_state(on, allowed_text(shell.notifier()));
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
