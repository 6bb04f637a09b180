#include "tests/fakes/notification_server.hpp"

#include <gio/gio.h>

#include <mutex>

namespace tallyhand::fakes {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="capabilities" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

struct FakeNotificationServer::State {
  mutable std::mutex mutex;
  Mode mode = Mode::accept;
  std::vector<PostedNotification> posts;
  std::vector<GDBusMethodInvocation*> stalled;
  int notify_calls = 0;
  std::uint32_t next_id = 1;
  std::unique_ptr<BusService> service;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string name(method);
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "tallyhand-fake", "Tallyhand", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
      const gchar* app = nullptr;
      guint32 replaces = 0;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      gint32 expire = 0;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &expire);
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      std::lock_guard lock(state->mutex);
      ++state->notify_calls;
      switch (state->mode) {
        case Mode::accept:
          state->posts.push_back({app, summary, body, expire});
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
          break;
        case Mode::refuse:
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                     "notifications are refused here");
          break;
        case Mode::stall:
          state->stalled.push_back(invocation);
          break;
      }
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // On the service's thread: the stalled calls get their answer before the service stops.
  static gboolean answer_stalled(gpointer data) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    for (GDBusMethodInvocation* invocation : state->stalled) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Gone",
                                                 "the server stopped");
    }
    state->stalled.clear();
    return G_SOURCE_REMOVE;
  }
};

FakeNotificationServer::FakeNotificationServer(const std::string& bus_address) : state_(std::make_unique<State>()) {
  static const GDBusInterfaceVTable vtable = {State::on_call, nullptr, nullptr, {}};
  state_->service = std::make_unique<BusService>(bus_address, "org.freedesktop.Notifications",
                                                 "/org/freedesktop/Notifications", kIntrospection, vtable,
                                                 state_.get());
}

FakeNotificationServer::~FakeNotificationServer() {
  state_->service->run_on_thread(State::answer_stalled, state_.get());
  state_->service.reset();
}

void FakeNotificationServer::set_mode(Mode mode) {
  std::lock_guard lock(state_->mutex);
  state_->mode = mode;
}

std::vector<PostedNotification> FakeNotificationServer::posts() const {
  std::lock_guard lock(state_->mutex);
  return state_->posts;
}

int FakeNotificationServer::notify_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->notify_calls;
}

}  // namespace tallyhand::fakes
