/*
 * Starts a private dbus-daemon for a test and serves one object on a bus from a thread of its own.
 * The bus constructor reads the daemon's address from a pipe, and that address can then be given
 * to a service. The service constructor blocks until its thread has connected, registered the
 * object and asked for the name, so it either returns with the name owned or throws. Later work
 * reaches the thread through its GMainContext, and the connection is torn down after the thread
 * has been joined.
 */
#include "tests/fakes/bus_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tallyhand::fakes {

bool dbus_daemon_available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

PrivateSessionBus::PrivateSessionBus() {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the daemon. The dup2 action below makes descriptor 1
  // a copy without that flag, so the daemon still has its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("private bus: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its warnings (an fd limit it may not raise, say) are not the test's output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The argument array wants mutable char pointers, so the words live in strings that outlast the
  // spawn.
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
  // The address is the first line the daemon prints. Our copy of the write end is closed by now,
  // so if the daemon exits early the read meets end of file and does not block forever.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // The destructor does not run when a constructor throws, so the child has to be stopped and
  // reaped here.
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

// What the service thread and its owner share. The thread fills in the connection, node and
// registration; the owner reads them after joining it, so no lock is needed.
struct BusService::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;

  static gboolean quit(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }

  // Call it after the thread has been joined. It copes with a start that failed halfway: no
  // connection, no node or no registration.
  void release() {
    if (connection != nullptr) {
      if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

BusService::BusService(const std::string& address, const std::string& name, const std::string& path,
                       const char* introspection, const GDBusInterfaceVTable& vtable, gpointer data)
    : state_(std::make_unique<State>()) {
  std::promise<std::string> started;
  auto ready = started.get_future();
  State* state = state_.get();
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  // The thread borrows this pointer, the introspection text and the promise from the constructor's
  // frame. They stay valid during the setup because the constructor waits on the future below.
  const GDBusInterfaceVTable* table = &vtable;
  state->thread = std::thread([state, &started, address, name, path, introspection, table, data] {
    // GDBus delivers method calls to the context that is the thread default at registration. This
    // push must therefore come first for the vtable to be called on this thread.
    g_main_context_push_thread_default(state->context);
    GError* error = nullptr;
    state->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    std::string failure;
    if (state->connection == nullptr) {
      failure = error != nullptr ? error->message : "no connection";
    } else {
      state->node = g_dbus_node_info_new_for_xml(introspection, nullptr);
      state->registration = g_dbus_connection_register_object(state->connection, path.c_str(),
                                                              state->node->interfaces[0], table, data, nullptr, &error);
      GVariant* answer = g_dbus_connection_call_sync(
          state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          &error);
      // Stays 0 when the call itself fails, so a failed request and a name owned by someone else
      // are reported with the same text.
      guint32 reply = 0;
      if (answer != nullptr) {
        g_variant_get(answer, "(u)", &reply);
        g_variant_unref(answer);
      }
      if (reply != 1) failure = "the name " + name + " is taken";
    }
    if (error != nullptr) g_error_free(error);
    // Releases the constructor. Calls that arrive before the loop runs wait in the context and are
    // answered once it does.
    started.set_value(failure);
    if (failure.empty()) g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  const std::string failure = ready.get();
  // On failure the thread skips the main loop, so the join returns promptly. State has no
  // destructor that frees the GLib objects, hence the explicit release before throwing.
  if (!failure.empty()) {
    state->thread.join();
    state->release();
    throw std::runtime_error("bus service " + name + ": " + failure);
  }
}

void BusService::run_on_thread(GSourceFunc work, gpointer data) {
  // Lives on the caller's stack and is handed over by address; the wait at the end keeps it alive
  // until the callback has finished with it.
  struct Call {
    GSourceFunc work;
    gpointer data;
    std::promise<void> done;
  } call{work, data, {}};
  auto done = call.done.get_future();
  g_main_context_invoke(
      state_->context,
      [](gpointer raw) -> gboolean {
        auto* c = static_cast<Call*>(raw);
        // Runs once, whatever work returns, since the wrapper itself removes the source.
        c->work(c->data);
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

BusService::~BusService() {
  // Quitting goes through the context and not straight to the loop. If the thread has not entered
  // g_main_loop_run yet, a direct quit would be lost, while a queued one is dispatched once the
  // loop runs.
  g_main_context_invoke(state_->context, State::quit, state_->loop);
  state_->thread.join();
  state_->release();
}

}  // namespace tallyhand::fakes
