// Whether the computer runs on full power: on mains, not drawing from a battery, and not in the
// desktop's power-saving mode. Background work that is heavy (reading documents, asking the
// language model) waits while it does not.
//
// The facts come from the kernel's power-supply class, a folder of one entry per supply
// ("/sys/class/power_supply" on the system; tests give a tree of their own): an entry whose "type"
// is "Mains" (or "USB") with "online" 1 feeds the computer from mains; one whose "type" is
// "Battery" with "status" "Discharging" feeds it from its battery. The computer is on battery when
// a battery discharges and no mains supply is online. Anything that cannot be read counts as not
// on battery: a machine without supplies (a desktop, a container) runs on full power.
//
// The power-saving mode is the desktop's power profile "power-saver" (power-profiles-daemon, the
// service net.hadess.PowerProfiles on the system bus): the counterpart of a low-power mode. A
// machine without the service is not in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace tallyhand::platform {

inline constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";

// Reads the supplies now: true when on battery as above.
bool on_battery(const std::filesystem::path& supplies);

// Whether the active power profile is "power-saver", asked of the service on the system bus (or on
// the bus at `bus_address`, a test's); false when there is no bus, no service, or no answer within
// two seconds.
bool power_saver_active(const std::string& bus_address = {});

// The answer kept for a minute, so that runners may ask before every claim.
class PowerSource {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // `power_saver` tells whether the power-saving mode is on; null: power_saver_active on the
  // system bus.
  explicit PowerSource(std::filesystem::path supplies = kPowerSupplyFolder, Clock clock = {},
                       std::function<bool()> power_saver = {});

  // True on mains with the power-saving mode off (not limited). Reads both facts when the last reading is 60 seconds old or
  // more (whole seconds of the clock; a clock set back keeps the cached answer until it has
  // passed the last reading by 60 seconds); the first call always reads.
  bool on_full_power();

 private:
  std::filesystem::path supplies_;
  Clock clock_;
  std::function<bool()> power_saver_;
  std::mutex mutex_;
  std::uint64_t checked_at_ = 0;
  bool checked_ = false;
  bool limited_ = false;
};

// The process's power source over the system's supplies: the predicate job runners are handed.
bool on_full_power();

}  // namespace tallyhand::platform
