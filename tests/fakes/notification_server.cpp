#include "tests/fakes/notification_server.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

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

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;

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

  static gboolean quit(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }
};

bool dbus_daemon_available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

PrivateSessionBus::PrivateSessionBus() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("private bus: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string daemon = "/usr/bin/dbus-daemon";
  std::string session = "--session";
  std::string nofork = "--nofork";
  std::string print = "--print-address=1";
  char* argv[] = {daemon.data(), session.data(), nofork.data(), print.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, daemon.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("private bus: dbus-daemon cannot be started");
  }
  pid_ = child;
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("private bus: dbus-daemon gave no address");
  }
  address_ = line;
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

FakeNotificationServer::FakeNotificationServer(const std::string& bus_address) : state_(std::make_unique<State>()) {
  std::promise<std::string> started;
  auto ready = started.get_future();
  State* state = state_.get();
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->thread = std::thread([state, &started, bus_address] {
    g_main_context_push_thread_default(state->context);
    GError* error = nullptr;
    state->connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    std::string failure;
    if (state->connection == nullptr) {
      failure = error != nullptr ? error->message : "no connection";
    } else {
      state->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {State::on_call, nullptr, nullptr, {}};
      state->registration = g_dbus_connection_register_object(state->connection, "/org/freedesktop/Notifications",
                                                              state->node->interfaces[0], &vtable, state, nullptr,
                                                              &error);
      GVariant* answer = g_dbus_connection_call_sync(
          state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, &error);
      guint32 reply = 0;
      if (answer != nullptr) {
        g_variant_get(answer, "(u)", &reply);
        g_variant_unref(answer);
      }
      if (reply != 1) failure = "the name org.freedesktop.Notifications is taken";
    }
    if (error != nullptr) g_error_free(error);
    started.set_value(failure);
    if (failure.empty()) g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  const std::string failure = ready.get();
  if (!failure.empty()) {
    state->thread.join();
    if (state->connection != nullptr) g_object_unref(state->connection);
    if (state->node != nullptr) g_dbus_node_info_unref(state->node);
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
    throw std::runtime_error("fake notification server: " + failure);
  }
}

FakeNotificationServer::~FakeNotificationServer() {
  State* state = state_.get();
  {
    std::lock_guard lock(state->mutex);
    for (GDBusMethodInvocation* invocation : state->stalled) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Gone",
                                                 "the server stopped");
    }
    state->stalled.clear();
  }
  g_main_context_invoke(state->context, State::quit, state->loop);
  state->thread.join();
  g_dbus_connection_unregister_object(state->connection, state->registration);
  g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
  g_object_unref(state->connection);
  g_dbus_node_info_unref(state->node);
  g_main_loop_unref(state->loop);
  g_main_context_unref(state->context);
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
