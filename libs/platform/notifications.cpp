/*
 * Talks to the desktop's notification service over D-Bus and works out the user's language from
 * the environment. Each request to the service gets a connection, makes one blocking call bounded
 * by the notifier's wait, gives the connection back and turns a GError into text. An empty address
 * selects the process's shared session bus, and any other address a private connection made for
 * that one call. The language functions stand apart from this and use no bus.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace tallyhand::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The session bus (or the bus at `address`), or the failure text.
std::expected<GDBusConnection*, std::string> session_bus(const std::string& address) {
  GError* error = nullptr;
  // Either way the caller owns one reference. The message bus flag makes the private connection
  // register with the bus daemon, which it must do before it can call a service by name.
  GDBusConnection* bus =
      address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::string("not a bundled app"));
  }
  return bus;
}

// The service's error text, or `timed_out` for a call that was not answered in time.
std::string failure_text(GError* error, std::string_view timed_out) {
  // Takes over the error and frees it, so the caller must not use it afterwards.
  std::string text;
  // A service that is not on the bus at all counts here as one that did not answer, so these
  // errors share the caller's text.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    text = std::string(timed_out);
  } else {
    gchar* remote = g_dbus_error_get_remote_error(error);
    // GDBus puts a prefix with the remote error's name before the message; stripping it leaves the
    // service's own words.
    g_dbus_error_strip_remote_error(error);
    text = error->message != nullptr && *error->message != '\0' ? error->message : std::string(timed_out);
    g_free(remote);
  }
  g_error_free(error);
  return text;
}

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(std::chrono::milliseconds wait, std::string address)
      : wait_millis_(static_cast<int>(wait.count())), address_(std::move(address)) {}

  std::expected<NotificationPermission, std::string> permission() override {
    auto bus = session_bus(address_);
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(*bus, kService, kPath, kService, "GetServerInformation", nullptr,
                                                   G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, wait_millis_,
                                                   nullptr, &error);
    release(*bus);
    if (answer == nullptr) return std::unexpected(failure_text(error, "no answer from the system"));
    // The server's details are not used: a reply of the expected type is enough to count as
    // allowed.
    g_variant_unref(answer);
    return NotificationPermission::allowed;
  }

  std::expected<void, std::string> post(std::string_view, std::string_view title, std::string_view body) override {
    auto bus = session_bus(address_);
    if (!bus) return std::unexpected(bus.error());
    // The "s" format reads NUL-terminated strings, which a string_view does not promise, hence the
    // copies.
    const std::string summary(title);
    const std::string text(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The 0 replaces no earlier notification, and the -1 leaves the display time to the service.
    // Building the tuple consumes both builders, and the call below takes the floating tuple, so
    // neither needs freeing here.
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", "Tallyhand", 0U, "", summary.c_str(), text.c_str(),
                                        &actions, &hints, -1);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(*bus, kService, kPath, kService, "Notify", arguments,
                                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, wait_millis_,
                                                   nullptr, &error);
    release(*bus);
    if (answer == nullptr) return std::unexpected(failure_text(error, "no receipt from the system"));
    g_variant_unref(answer);
    return {};
  }

 private:
  // The shared session bus stays open; a private connection is closed.
  void release(GDBusConnection* bus) const {
    if (!address_.empty()) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  int wait_millis_;
  std::string address_;
};

}  // namespace

Notifier& desktop_notifier() {
  // Built on the first call and shared from then on; the empty address selects the session bus.
  static DesktopNotifier notifier(kNotificationWait, {});
  return notifier;
}

std::unique_ptr<Notifier> session_notifier(std::chrono::milliseconds wait, std::string bus_address) {
  return std::make_unique<DesktopNotifier>(wait, std::move(bus_address));
}

std::string preferred_language() {
  std::string first;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    first = value;
    // With LANGUAGE set to "fr:en" this leaves "fr" and the search stops; with ":en" it leaves an
    // empty text and LC_ALL is tried next.
    if (std::string_view(name) == "LANGUAGE") first = first.substr(0, first.find(':'));
    if (!first.empty()) break;
  }
  for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The text is lower-cased by now, so "C.UTF-8" arrives as "c.utf-8" and gives "en".
  if (first.empty() || first == "c" || first.starts_with("c.") || first == "posix") return "en";
  return first;
}

bool writes_french(std::string_view language) noexcept {
  // The length is tested first so that a text of one letter or none is never indexed past its end.
  return language.size() >= 2 && std::tolower(static_cast<unsigned char>(language[0])) == 'f' &&
         std::tolower(static_cast<unsigned char>(language[1])) == 'r';
}

}  // namespace tallyhand::platform
