#include "tests/fakes/power_profiles.hpp"

#include <mutex>
#include <string_view>

namespace tallyhand::fakes {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="net.hadess.PowerProfiles">
    <property name="ActiveProfile" type="s" access="readwrite"/>
  </interface>
</node>)";

}  // namespace

struct FakePowerProfiles::State {
  mutable std::mutex mutex;
  std::string profile;
  int reads = 0;
  std::unique_ptr<BusService> service;

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError** error, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (std::string_view(name) != "ActiveProfile") {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
      return nullptr;
    }
    std::lock_guard lock(state->mutex);
    ++state->reads;
    return g_variant_new_string(state->profile.c_str());
  }
};

FakePowerProfiles::FakePowerProfiles(const std::string& bus_address, std::string profile)
    : state_(std::make_unique<State>()) {
  state_->profile = std::move(profile);
  static const GDBusInterfaceVTable vtable = {nullptr, State::get_property, nullptr, {}};
  state_->service = std::make_unique<BusService>(bus_address, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                                 kIntrospection, vtable, state_.get());
}

FakePowerProfiles::~FakePowerProfiles() { state_->service.reset(); }

void FakePowerProfiles::set_profile(std::string profile) {
  std::lock_guard lock(state_->mutex);
  state_->profile = std::move(profile);
}

int FakePowerProfiles::reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads;
}

}  // namespace tallyhand::fakes
