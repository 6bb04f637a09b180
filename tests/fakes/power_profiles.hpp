// The desktop's power-profile service of our own (power-profiles-daemon's interface,
// net.hadess.PowerProfiles on the system bus): one object whose property ActiveProfile is
// "balanced", "performance" or "power-saver", as the test sets it. Tests run it on a private bus.
#pragma once

#include <memory>
#include <string>

#include "tests/fakes/bus_service.hpp"

namespace tallyhand::fakes {

class FakePowerProfiles {
 public:
  FakePowerProfiles(const std::string& bus_address, std::string profile);
  ~FakePowerProfiles();
  FakePowerProfiles(const FakePowerProfiles&) = delete;
  FakePowerProfiles& operator=(const FakePowerProfiles&) = delete;

  void set_profile(std::string profile);
  // How often ActiveProfile was read.
  int reads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
