// A notification service of our own on the session bus: it owns the name
// org.freedesktop.Notifications and implements the interface of that name (Notify,
// GetServerInformation, GetCapabilities, CloseNotification) on its own thread and connection,
// recording every notification posted. It can refuse posts with a D-Bus error, or leave them
// unanswered (a stalled service). Tests run it on a private bus of their own (PrivateSessionBus).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/bus_service.hpp"

namespace tallyhand::fakes {

struct PostedNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  int expire_timeout = 0;
  friend bool operator==(const PostedNotification&, const PostedNotification&) = default;
};

class FakeNotificationServer {
 public:
  enum class Mode { accept, refuse, stall };

  // Connects to the bus at `address` and takes the name; throws when the bus cannot be reached
  // or the name is taken.
  explicit FakeNotificationServer(const std::string& bus_address);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  void set_mode(Mode mode);
  // Accepted posts, in order (refused and stalled ones are not recorded).
  std::vector<PostedNotification> posts() const;
  // Posts offered in every mode.
  int notify_calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
