// Native notifications of due work, and the two commands of the notifications setting.
//
// Once an hour the notification thread looks at what needs the label's attention (key dates near
// or passed, artists waiting for an answer, distributor reports waiting for a decision, advances
// just recouped, statements due this month or next) and posts each item once per computer, in the
// computer's language, at most three a pass. What was posted is remembered in the device-local
// notes "notified/" + the item's identifier (the UTC date of the posting); the note
// "notifications" set to exactly "off" silences the thread.
//
// A pass collects the items and filters the notified ones under the workspace lock, posts them
// without it (the notification service may take up to 15 seconds an answer, and commands must
// not wait for it), then takes the lock again to write the notes of the posted items (only when
// the same workspace is still open). A posting that fails is not remembered: the item is offered
// again at the next pass.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "desktop/commands/commands.hpp"
#include "periods/error.hpp"
#include "workspace/open.hpp"

namespace tallyhand {

class Shell;

struct PendingNotification {
  std::string identifier;
  std::string title;
  std::string body;
  friend bool operator==(const PendingNotification&, const PendingNotification&) = default;
};

// The UTC calendar date of a clock reading, "YYYY-MM-DD"; 1970-01-01 before 1970.
std::string utc_day_text(std::uint64_t unix_seconds);

// Every due item of the open workspace on `today`, kind by kind (key dates, requests,
// distributor reports, recoupments, statements due), in French or English. Fails when one of the
// views or rows it reads fails: the pass then posts nothing.
std::expected<std::vector<PendingNotification>, periods::PeriodsError> due_notifications(
    workspace::OpenWorkspace& workspace, std::string_view currency, std::string_view today, bool french);

// One pass as above, at the shell's clock, through the shell's notifier and language.
void notification_pass(Shell& shell);

// {"on": bool}: writes the note "notifications" ("on"/"off") under the workspace lock, then
// (without it) posts the test notification when turned on. Answers {"on", "allowed"} with
// "allowed" "yes" when the test notification was posted, else the service's permission ("yes",
// "no", "unknown" for a failure); "no_workspace", "storage".
boost::asio::awaitable<CommandResult> set_notifications(Shell& shell, Arguments& arguments, const CommandRow& row);
// {"on", "allowed"}: the note read under the workspace lock ("on" unless exactly "off") and the
// permission; "no_workspace", "storage".
boost::asio::awaitable<CommandResult> notifications_state(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
