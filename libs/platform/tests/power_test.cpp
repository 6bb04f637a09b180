/*
 * Checks how the program decides whether the computer runs on full power. The decision draws on
 * two sources: a folder of power supplies, imitated here with small text files, and the desktop's
 * power profile, served by a fake on a private bus. PowerSource joins the two and caches its
 * answer, so its test drives a clock by hand.
 */
#include "platform/power.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "tests/fakes/power_profiles.hpp"

namespace tallyhand::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tallyhand-supplies-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Opening the stream truncates the file, so a second call for the same file replaces its value.
  // The newline mimics the kernel's files, so the reader has to cope with it.
  void supply(const std::string& name, const std::string& file, const std::string& value) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / file) << value << "\n";
  }
  fs::path root_;
};

TEST_F(PowerTest, BatteryIsADischargingBatteryWithoutMains) {
  EXPECT_FALSE(on_battery(root_));  // no supply: a desktop
  EXPECT_FALSE(on_battery(root_ / "missing"));
  supply("BAT0", "type", "Battery");
  supply("BAT0", "status", "Discharging");
  EXPECT_TRUE(on_battery(root_));
  supply("AC", "type", "Mains");
  supply("AC", "online", "0");
  // A mains supply that is present but offline does not count; only online "1" overrules the
  // discharging battery.
  EXPECT_TRUE(on_battery(root_));
  supply("AC", "online", "1");
  EXPECT_FALSE(on_battery(root_));
  supply("AC", "online", "0");
  supply("BAT0", "status", "Not charging");
  EXPECT_FALSE(on_battery(root_));
  supply("BAT0", "status", "discharging");  // the kernel's words are exact
  EXPECT_FALSE(on_battery(root_));
}

TEST_F(PowerTest, TheAnswerIsKeptForAMinute) {
  std::chrono::system_clock::time_point now{seconds(1'000'000)};
  bool saver = false;
  // Both lambdas capture by reference, so changing `now` or `saver` later changes what the source
  // sees at its next look.
  PowerSource source(root_, [&] { return now; }, [&] { return saver; });
  EXPECT_TRUE(source.on_full_power());
  supply("BAT0", "type", "Battery");
  supply("BAT0", "status", "Discharging");
  now += seconds(59);
  EXPECT_TRUE(source.on_full_power());  // from the cache
  now += seconds(1);
  EXPECT_FALSE(source.on_full_power());  // 60 s after the reading: read again
  fs::remove_all(root_ / "BAT0");
  // The last reading was at 1,000,060 s and the clock now says 996,460 s. The battery is already
  // gone, so a fresh reading would give true; false proves the cached answer was used.
  now -= seconds(3600);  // a clock set back keeps the answer
  EXPECT_FALSE(source.on_full_power());
  // This gives 1,000,119 s, 59 s after the reading; one second more makes it 60 and the supplies
  // are read again.
  now += seconds(3600 + 59);
  EXPECT_FALSE(source.on_full_power());
  now += seconds(1);
  EXPECT_TRUE(source.on_full_power());
  // The power-saving mode limits the computer on mains too.
  saver = true;
  now += seconds(60);
  EXPECT_FALSE(source.on_full_power());
}

TEST_F(PowerTest, ThePowerSavingModeIsTheDesktopsPowerSaverProfile) {
  TALLYHAND_REQUIRE_TOOL(fakes::dbus_daemon_available(), "dbus-daemon is not installed (scripts/setup installs dbus)");
  fakes::PrivateSessionBus bus;
  EXPECT_FALSE(power_saver_active(bus.address()));  // no service
  fakes::FakePowerProfiles profiles(bus.address(), "balanced");
  EXPECT_FALSE(power_saver_active(bus.address()));
  profiles.set_profile("power-saver");
  EXPECT_TRUE(power_saver_active(bus.address()));
  profiles.set_profile("performance");
  EXPECT_FALSE(power_saver_active(bus.address()));
  // Only the three calls made while the fake was running count; the first came before it existed.
  EXPECT_EQ(profiles.reads(), 3);
  EXPECT_FALSE(power_saver_active("unix:path=/nonexistent/bus"));
}

}  // namespace
}  // namespace tallyhand::platform
