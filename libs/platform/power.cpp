#include "platform/power.hpp"

#include <fstream>
#include <optional>
#include <string>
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
      if (attribute(entry.path() / "online") == "1") mains = true;
    } else if (*type == "Battery") {
      if (attribute(entry.path() / "status") == "Discharging") discharging = true;
    }
  }
  return discharging && !mains;
}

PowerSource::PowerSource(fs::path supplies, Clock clock)
    : supplies_(std::move(supplies)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

bool PowerSource::on_full_power() {
  const std::uint64_t now = whole_seconds(clock_());
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t age = now >= checked_at_ ? now - checked_at_ : 0;
    if (checked_ && age < 60) return !limited_;
  }
  const bool limited = on_battery(supplies_);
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
