/*
 * Decides whether heavy work may run, from the kernel's power-supply files and the desktop's power
 * profile. PowerSource joins the two facts and caches the result, and the free on_full_power
 * shares one such source across the process. Failure to open the folder, read an attribute or
 * reach the profile service does not count as a limit, so work goes on where nothing can be
 * learnt.
 */
#include "platform/power.hpp"

#include <gio/gio.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tallyhand::platform {
namespace {

namespace fs = std::filesystem;

// The first line of a small attribute file, without its line end; none when it cannot be read.
std::optional<std::string> attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A time before the epoch becomes 0, since a negative count would turn into a huge unsigned number
// and upset the age reckoning.
std::uint64_t whole_seconds(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

bool on_battery(const fs::path& supplies) {
  std::error_code ec;
  fs::directory_iterator entries(supplies, ec);
  if (ec) return false;
  bool mains = false;
  bool discharging = false;
  for (const fs::directory_entry& entry : entries) {
    const auto type = attribute(entry.path() / "type");
    if (!type) continue;
    if (*type == "Mains" || *type == "USB") {
      // An attribute that could not be read is an empty optional, which never equals a text, so
      // such a supply does not count as online.
      if (attribute(entry.path() / "online") == "1") mains = true;
    } else if (*type == "Battery") {
      if (attribute(entry.path() / "status") == "Discharging") discharging = true;
    }
  }
  // All entries are read before deciding, because their order is not fixed: a discharging battery
  // beside an online mains supply is not on battery.
  return discharging && !mains;
}

bool power_saver_active(const std::string& bus_address) {
  // A connection of its own, closed after the question: the shared system-bus connection would
  // end the program when that bus goes away.
  GError* error = nullptr;
  std::string address = bus_address;
  if (address.empty()) {
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (system == nullptr) {
      if (error != nullptr) g_error_free(error);
      return false;
    }
    address = system;
    g_free(system);
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  // The service is not started just to answer this; if it is not running the call fails and the
  // answer is false.
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "net.hadess.PowerProfiles", "ActiveProfile"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (answer == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  // The property comes wrapped in a variant that could hold any type, so it is checked to be a
  // string before it is read as one.
  const bool saver = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
                     std::string_view(g_variant_get_string(value, nullptr)) == "power-saver";
  g_variant_unref(value);
  g_variant_unref(answer);
  return saver;
}

// Empty functions are replaced by defaults here, so on_full_power can call both without testing
// them.
PowerSource::PowerSource(fs::path supplies, Clock clock, std::function<bool()> power_saver)
    : supplies_(std::move(supplies)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      power_saver_(power_saver ? std::move(power_saver) : std::function<bool()>([] { return power_saver_active(); })) {}

bool PowerSource::on_full_power() {
  const std::uint64_t now = whole_seconds(clock_());
  {
    std::lock_guard lock(mutex_);
    // After a reading at 1000, a call at 1059 has age 59 and uses the cache, while one at 1060
    // reads again. A clock set back to 900 gives age 0 instead of wrapping below zero.
    const std::uint64_t age = now >= checked_at_ ? now - checked_at_ : 0;
    if (checked_ && age < 60) return !limited_;
  }
  // The lock is not held while reading, as the bus may take seconds; threads that find the answer
  // stale together may each read, and the last one to finish sets the cache. On battery the
  // profile is not asked for.
  const bool limited = on_battery(supplies_) || power_saver_();
  std::lock_guard lock(mutex_);
  limited_ = limited;
  checked_at_ = now;
  checked_ = true;
  return !limited_;
}

bool on_full_power() {
  static PowerSource source;
  return source.on_full_power();
}

}  // namespace tallyhand::platform
