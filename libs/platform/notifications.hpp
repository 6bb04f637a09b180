// Native notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), and the language the program's own notifications are written in.
//
// Linux has no permission to ask for: notifications are allowed when the service answers. Each
// call to the service waits at most 15 seconds; a late answer is dropped. Failures are plain
// English texts that the callers only tell apart from success: "not a bundled app" when there is
// no session bus at all (no desktop session), "no answer from the system" when the service does
// not answer, "no receipt from the system" when posting is not acknowledged in time, and the
// service's own error text otherwise. Nothing is retried here: the callers try again later.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallyhand::platform {

enum class NotificationPermission { not_determined, denied, allowed };

class Notifier {
 public:
  virtual ~Notifier() = default;
  // The service's permission: allowed when it answers.
  virtual std::expected<NotificationPermission, std::string> permission() = 0;
  // Posts one notification shown at once. The identifier is the caller's (the service numbers its
  // own); title and body are UTF-8 texts. Blocks for at most one wait.
  virtual std::expected<void, std::string> post(std::string_view identifier, std::string_view title,
                                                std::string_view body) = 0;
};

inline constexpr std::chrono::seconds kNotificationWait{15};

// The service on the session bus of the process's environment (DBUS_SESSION_BUS_ADDRESS).
Notifier& desktop_notifier();
// The same with another wait for each answer and, when `bus_address` is given, on that bus (a
// private bus of a test) instead of the environment's session bus.
std::unique_ptr<Notifier> session_notifier(std::chrono::milliseconds wait, std::string bus_address = {});

// The first of the user's preferred languages, lower-cased: the first entry of LANGUAGE (a colon
// list), else LC_ALL, LC_MESSAGES, LANG, the first that is set and not empty; "en" for "C",
// "POSIX" or none. "fr_FR.UTF-8" gives "fr_fr.utf-8": callers look at its first letters only.
std::string preferred_language();

// Whether notifications are written in French: the language begins with "fr" in any case.
bool writes_french(std::string_view language) noexcept;

}  // namespace tallyhand::platform
