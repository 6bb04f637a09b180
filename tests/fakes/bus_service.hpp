// D-Bus services of our own for tests: a private message bus of the test's own, and the plumbing
// that puts one object of a service on a bus (a thread with its own main loop and connection,
// the object registered, the service's well-known name owned).
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tallyhand::fakes {

// A private message bus (`dbus-daemon --session`), stopped with the value, so that tests running
// side by side each own a service's name on their own bus.
class PrivateSessionBus {
 public:
  // Throws when dbus-daemon cannot be started.
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  const std::string& address() const noexcept { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
};

// Whether dbus-daemon is installed.
bool dbus_daemon_available();

// One object of a service on the bus at `address`: `introspection` describes its one interface,
// `vtable` answers its calls (on the service's own thread) with `data`. Throws when the bus
// cannot be reached or the name is taken. Stopped with the value.
class BusService {
 public:
  BusService(const std::string& address, const std::string& name, const std::string& path, const char* introspection,
             const GDBusInterfaceVTable& vtable, gpointer data);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Runs `work` on the service's thread and waits for it (a stalled call answered at the end).
  void run_on_thread(GSourceFunc work, gpointer data);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
