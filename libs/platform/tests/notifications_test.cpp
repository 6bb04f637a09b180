// The notification layer against a notification service of our own on a private message bus:
// what it posts arrives with its title and body, a refusal and a service that never answers are
// failures, and a bus without the service reads as no answer.
#include "platform/notifications.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "tests/fakes/notification_server.hpp"

namespace tallyhand::platform {
namespace {

using fakes::FakeNotificationServer;
using std::chrono::milliseconds;

// Each test gets a bus of its own, so no desktop service can answer in place of the fake. The
// servers and notifiers are locals of the test bodies and are therefore destroyed before the bus
// they connect to.
class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(fakes::dbus_daemon_available(), "dbus-daemon is not installed (scripts/setup installs dbus)");
    bus_ = std::make_unique<fakes::PrivateSessionBus>();
  }
  std::unique_ptr<fakes::PrivateSessionBus> bus_;
};

// The second post carries a typographic apostrophe and accented letters, so the comparison also
// shows that UTF-8 text crosses the bus unchanged. The expected list is in posting order.
TEST_F(NotificationsTest, PostsReachTheServiceAndItsAnswerIsThePermission) {
  FakeNotificationServer server(bus_->address());
  auto notifier = session_notifier(milliseconds(15'000), bus_->address());
  EXPECT_EQ(notifier->permission(), NotificationPermission::allowed);
  ASSERT_TRUE(notifier->post("statements/2027-01/1", "Statements due next month",
                             "Your next statements are due in January 2027.")
                  .has_value());
  ASSERT_TRUE(notifier->post("request/r1", "Quelqu\u2019un attend une réponse", "Artist A: a question").has_value());
  const std::vector<fakes::PostedNotification> expected = {
      {"Tallyhand", "Statements due next month", "Your next statements are due in January 2027.", -1},
      {"Tallyhand", "Quelqu\u2019un attend une réponse", "Artist A: a question", -1},
  };
  EXPECT_EQ(server.posts(), expected);
}

// One notifier meets both failures, so the refusal must not keep the next post from being sent.
// The limit is 400 ms instead of 15 s because the stalled post has to wait it out.
TEST_F(NotificationsTest, ARefusalAndAStallAreFailures) {
  FakeNotificationServer server(bus_->address());
  auto notifier = session_notifier(milliseconds(400), bus_->address());
  server.set_mode(FakeNotificationServer::Mode::refuse);
  const auto refused = notifier->post("report/s1", "A distributor report arrived", "Believe");
  ASSERT_FALSE(refused.has_value());
  // A refusal and a stall give different texts, so a caller can tell them apart.
  EXPECT_EQ(refused.error(), "notifications are refused here");
  server.set_mode(FakeNotificationServer::Mode::stall);
  const auto stalled = notifier->post("report/s2", "A distributor report arrived", "Believe");
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), "no receipt from the system");
  // Both posts reached the service, which counted them, yet neither was recorded as shown.
  EXPECT_EQ(server.notify_calls(), 2);
  EXPECT_TRUE(server.posts().empty());
}

// Here no fake server is started, so the bus is reachable but nobody owns the notification name.
// Asking and posting fail with different texts.
TEST_F(NotificationsTest, NoServiceOnTheBusIsNoAnswer) {
  auto notifier = session_notifier(milliseconds(2'000), bus_->address());
  const auto permission = notifier->permission();
  ASSERT_FALSE(permission.has_value());
  EXPECT_EQ(permission.error(), "no answer from the system");
  const auto posted = notifier->post("switch/1", "Tallyhand", "Notifications are on for this computer.");
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error(), "no receipt from the system");
}

TEST(NotificationLanguage, FrenchWhenTheFirstPreferredLanguageBeginsWithFr) {
  struct Case {
    const char* language;
    const char* lang;
    bool french;
  };
  // A non-empty LANGUAGE wins over LANG, and only its first entry counts: "de_DE:fr" is not French
  // even with LANG set to fr_FR. An empty LANGUAGE falls through to LANG, where "FR" shows that
  // case does not matter.
  const Case cases[] = {{"fr_CA:en", "en_US.UTF-8", true}, {"", "FR", true},       {"de_DE:fr", "fr_FR.UTF-8", false},
                        {"", "en_GB.UTF-8", false},        {"", "C", false},       {"", "", false}};
  // LC_ALL and LC_MESSAGES outrank LANG in the usual locale order, so they are cleared to keep the
  // machine's own settings from deciding a case.
  for (const Case& c : cases) {
    ::setenv("LANGUAGE", c.language, 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(writes_french(preferred_language()), c.french) << c.language << " / " << c.lang;
  }
}

}  // namespace
}  // namespace tallyhand::platform
