// The notification pass and the notification commands on a real workspace, with a notifier that
// records what it is given (the D-Bus layer under it has tests of its own against a service on
// a private bus).
#include "desktop/services/notify.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "periods/settings.hpp"
#include "store/commit.hpp"
#include "store/notes.hpp"
#include "tests/fakes/notification_server.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using std::chrono::system_clock;

// Records every post; answers as told. `offered` keeps every post offered, `posted` (taken by each
// pass) the accepted ones.
class RecordingNotifier final : public platform::Notifier {
 public:
  // An empty `permission_answer` comes back as an error, which stands for a system that cannot be
  // asked; the commands turn it into "unknown".
  std::expected<platform::NotificationPermission, std::string> permission() override {
    std::lock_guard lock(mutex);
    ++permission_calls;
    if (!permission_answer) return std::unexpected(std::string("no answer from the system"));
    return *permission_answer;
  }
  std::expected<void, std::string> post(std::string_view identifier, std::string_view title,
                                        std::string_view body) override {
    // The callback runs before the mutex is taken. A command it starts on another thread may ask
    // `permission()`, which takes the same mutex and would otherwise wait for this post to end.
    if (during_post) during_post();
    std::lock_guard lock(mutex);
    // Recorded before `accept` is looked at, so a refused post shows in `offered` but not in
    // `posted`. Tests compare the two to tell "refused" from "never tried".
    offered.push_back({std::string(identifier), std::string(title), std::string(body)});
    if (!accept) return std::unexpected(std::string("notifications not allowed"));
    posted.push_back(offered.back());
    return {};
  }
  std::vector<PendingNotification> take() {
    std::lock_guard lock(mutex);
    auto taken = std::move(posted);
    // A moved-from vector is valid but its contents are unspecified; clearing it guarantees that
    // the next pass starts from an empty list.
    posted.clear();
    return taken;
  }

  // Guards the lists and the counter against commands answered on another thread. The tests read
  // and set the fields directly, between calls.
  std::mutex mutex;
  bool accept = true;
  std::optional<platform::NotificationPermission> permission_answer = platform::NotificationPermission::allowed;
  // Lets a test prove that the permission was not asked for: switching on with an accepted post
  // leaves it at 0.
  int permission_calls = 0;
  std::function<void()> during_post;
  // Not emptied by `take()`, so it grows over the whole test, refusals included.
  std::vector<PendingNotification> offered;
  std::vector<PendingNotification> posted;
};

// `sys_days` is midnight UTC and the hour is added to it. The default of noon keeps small changes
// of the hour on the same date: hours 12, 13 and 14 of 2026-12-14 are three passes on one day.
system_clock::time_point day(int year, unsigned month, unsigned d, int hour = 12) {
  const auto days = std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(d));
  return system_clock::time_point(days) + std::chrono::hours(hour);
}

// Gives each test a shell with the recording notifier, a settable clock and a settable language.
// Tests write rows and notes straight into the workspace, run a pass with `pass_at`, then look at
// what was posted and which "notified/" notes were left.
class NotifyTest : public testing::ShellTest {
 protected:
  // `configure_` has to be set before `make_shell()`, which builds the shell from those options.
  // The language is a function reading `language_` at each call, so a test can change it between
  // two passes without building a new shell.
  void SetUp() override {
    configure_ = [this](ShellOptions& options) {
      options.notifier = &notifier_;
      options.language = [this] { return language_; };
    };
    make_shell();
  }

  // The author follows the stream: derived rows are written as the pipeline, the others as a user.
  // The core lock is held until the function returns, so it is free again when the pass runs.
  void commit(store::Stream stream, std::vector<store::RowChange> changes) {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(guard);
    const store::DeviceIdentity identity = workspace::device_identity(*guard);
    const store::OpAuthor author{stream == store::Stream::derived ? store::OpAuthor::Kind::pipeline
                                                                  : store::OpAuthor::Kind::user,
                                 "owner"};
    auto committed = store::commit_changes(guard->database, identity, stream, author, "test", 1'000, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }
  void setting(std::string_view key, json value) {
    commit(store::Stream::authored,
           {store::RowChange::put("setting", std::string(key), periods::setting_groups(std::move(value)))});
  }
  // The proposal and the decision go to the same row in two commits, because a commit names a
  // single stream: the proposal is derived, the decision authored. Without a decision the group is
  // absent altogether, which differs from a decision whose status is "open".
  void report_suggestion(std::string_view id, json payload, std::optional<json> decision = std::nullopt) {
    commit(store::Stream::derived,
           {store::RowChange::put("suggestion", std::string(id),
                                  {{"proposal", json{{"kind", "distributor_report"}, {"payload", std::move(payload)}}}})});
    if (decision) {
      commit(store::Stream::authored, {store::RowChange::put("suggestion", std::string(id), {{"decision", *decision}})});
    }
  }
  void note(std::string_view key, std::string_view value) {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(store::set_note(guard->database, key, value).has_value());
  }
  // The outer `value()` throws if the database cannot be read; the optional that remains is empty
  // when there is no such note.
  std::optional<std::string> read_note(std::string_view key) {
    auto guard = lock_core(shell_->core());
    return store::get_note(guard->database, key).value();
  }
  // Returns the posts accepted during this pass alone, since `take()` empties the list each time.
  // The clock stays at `when` afterwards, also for commands the test runs later.
  std::vector<PendingNotification> pass_at(system_clock::time_point when) {
    clock_now_ = when;
    notification_pass(*shell_);
    return notifier_.take();
  }

  RecordingNotifier notifier_;
  std::string language_ = "en_us.utf-8";
};

// The last part of the identifier is the number of months left: from December 2026 to January 2027
// it is 1, in January it is 0. The note is "notified/" plus the identifier, so the two months are
// remembered apart, and the pass an hour later finds the first note and stays silent.
TEST_F(NotifyTest, StatementsDueNextMonthIsPostedOnceAndRemembered) {
  create();
  setting("statements.next_due", "2027-01");
  const std::vector<PendingNotification> expected = {
      {"statements/2027-01/1", "Statements due next month", "Your next statements are due in January 2027."}};
  EXPECT_EQ(pass_at(day(2026, 12, 14)), expected);
  EXPECT_EQ(read_note("notified/statements/2027-01/1"), "2026-12-14");
  EXPECT_TRUE(pass_at(day(2026, 12, 14, 13)).empty());
  // This month, under another identifier; the month after, nothing.
  EXPECT_EQ(pass_at(day(2027, 1, 3)),
            (std::vector<PendingNotification>{
                {"statements/2027-01/0", "Statements due this month", "Your next statements are due in January 2027."}}));
  EXPECT_TRUE(pass_at(day(2027, 2, 1)).empty());
}

// The identifiers are the same as in English and only the texts change, so what has been posted is
// remembered whatever the language.
TEST_F(NotifyTest, FrenchTextsWhenTheFirstLanguageIsFrench) {
  create();
  setting("statements.next_due", "2027-01");
  language_ = "fr_ca";
  EXPECT_EQ(pass_at(day(2026, 12, 14)),
            (std::vector<PendingNotification>{{"statements/2027-01/1", "Relevés dus le mois prochain",
                                               "Vos prochains relevés sont attendus en janvier 2027."}}));
  EXPECT_EQ(pass_at(day(2027, 1, 3)),
            (std::vector<PendingNotification>{{"statements/2027-01/0", "Relevés dus ce mois-ci",
                                               "Vos prochains relevés sont attendus en janvier 2027."}}));
}

// With "off" nothing is even offered to the notifier, and the item is not marked as notified: the
// second pass has the same time and still posts it. "Off" with a capital counts as on.
TEST_F(NotifyTest, OnlyTheExactNoteOffSilencesThePass) {
  create();
  setting("statements.next_due", "2027-01");
  note("notifications", "off");
  EXPECT_TRUE(pass_at(day(2026, 12, 14)).empty());
  EXPECT_TRUE(notifier_.offered.empty());
  note("notifications", "Off");
  EXPECT_EQ(pass_at(day(2026, 12, 14)).size(), 1u);
}

// The limit of three counts accepted posts. The first pass is refused throughout and therefore
// tries all four; the next posts s1 to s3, the one after posts the s4 left over, and the last
// finds every item noted.
TEST_F(NotifyTest, AtMostThreeAPassAndAFailedPostIsOfferedAgain) {
  create();
  for (const char* id : {"s1", "s2", "s3", "s4"}) report_suggestion(id, json{{"distributor", std::string("Dist ") + id}});
  notifier_.accept = false;
  EXPECT_TRUE(pass_at(day(2026, 12, 14)).empty());
  EXPECT_EQ(notifier_.offered.size(), 4u);  // failures do not count towards the three
  // The note is written only once a post is accepted, which is what makes the item come up again.
  EXPECT_FALSE(read_note("notified/report/s1").has_value());
  notifier_.accept = true;
  const auto first = pass_at(day(2026, 12, 14));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (PendingNotification{"report/s1", "A distributor report arrived", "Dist s1"}));
  EXPECT_EQ(first[2].identifier, "report/s3");
  EXPECT_EQ(pass_at(day(2026, 12, 14, 13)), (std::vector<PendingNotification>{
                                                 {"report/s4", "A distributor report arrived", "Dist s4"}}));
  EXPECT_TRUE(pass_at(day(2026, 12, 14, 14)).empty());
}

// Only a decision that closes the suggestion hides it: "open", a status that is not text and no
// decision at all are still posted. The body takes the report's name before the distributor, falls
// back to the file, and is empty when the name is a number and nothing else is given.
TEST_F(NotifyTest, DistributorReportsByDecisionAndTheirNames) {
  create();
  report_suggestion("a-closed", json{{"distributor", "Closed"}}, json{{"status", "accepted"}});
  report_suggestion("b-open", json{{"report", {{"name", "Believe March.csv"}}}, {"distributor", "Believe"}},
                    json{{"status", "open"}});
  report_suggestion("c-odd", json{{"file", "odd.xlsx"}}, json{{"status", 5}});
  report_suggestion("d-none", json{{"report", {{"name", 7}}}});
  const auto posted = pass_at(day(2026, 12, 14));
  ASSERT_EQ(posted.size(), 3u);
  // The count of three would not reveal a closed suggestion slipping through, because a pass stops
  // at three anyway; the first identifier does.
  EXPECT_EQ(posted[0].identifier, "report/b-open");
  EXPECT_EQ(posted[0].body, "Believe March.csv");
  EXPECT_EQ(posted[1].body, "odd.xlsx");
  EXPECT_EQ(posted[2].body, "");
}

// The identifier ends in the stage of the reminder, not in the days left: two days before the date
// it is still 7, and once the date has passed it is 0. The overdue reminder is therefore posted
// although the earlier one is already noted. The account's name and the label are taken as stored,
// whatever the language.
TEST_F(NotifyTest, KeyDatesWithTheirAccountInBothLanguages) {
  create();
  commit(store::Stream::authored, {store::RowChange::put("account", "acc-1", {{"identity", json{{"name", "Artist A"}}}})});
  commit(store::Stream::authored,
         {store::RowChange::put("key_date", "K1",
                                {{"what", json{{"date", "2027-03-01"}, {"label", "Option renewal"}, {"account", "acc-1"}}},
                                 {"status", json{{"status", "open"}}}})});
  // February 2027 has 28 days, so March 1 is two days after the 27th.
  EXPECT_EQ(pass_at(day(2027, 2, 27)), (std::vector<PendingNotification>{
                                            {"key_date/K1/7", "Key date in 2 days", "Artist A: Option renewal, March 1, 2027"}}));
  language_ = "fr";
  EXPECT_EQ(pass_at(day(2027, 3, 2)),
            (std::vector<PendingNotification>{
                {"key_date/K1/0", "Échéance dépassée", "Artist A: Option renewal, 1er mars 2027"}}));
}

// The document named here has no row, so no sender can be put before the text, and a null due date
// adds nothing after it.
TEST_F(NotifyTest, ARequestWithoutASenderIsItsWhatAlone) {
  create();
  commit(store::Stream::derived,
         {store::RowChange::put(
             "suggestion", "r1",
             {{"proposal", json{{"kind", "request"},
                                {"document", "nowhere"},
                                {"payload", {{"request", {{"is_request", true},
                                                          {"what", {{"value", "Send the statement"}}},
                                                          {"due", nullptr}}}}}}}})});
  EXPECT_EQ(pass_at(day(2026, 12, 14)), (std::vector<PendingNotification>{
                                             {"request/r1", "Someone is waiting on you", "Send the statement"}}));
  note("notified/request/r1", "");  // only the note's presence counts
  EXPECT_TRUE(pass_at(day(2026, 12, 15)).empty());
}

// `SetUp` makes the shell but opens no workspace; the pass must end quietly, without reaching the
// notifier.
TEST_F(NotifyTest, NothingWithoutAWorkspace) {
  EXPECT_TRUE(pass_at(day(2026, 12, 14)).empty());
  EXPECT_TRUE(notifier_.offered.empty());
}

// The pass posts without holding the workspace lock: a command that needs the workspace is
// answered while a post is under way.
TEST_F(NotifyTest, PostsWithoutTheWorkspaceLock) {
  create();
  setting("statements.next_due", "2027-01");
  // Stays empty if the notifier is never called, so the comparison with `ready` fails in that case
  // too.
  std::optional<std::future_status> command;
  notifier_.during_post = [&] {
    // The command needs a thread of its own, as this one is inside the pass. A future from
    // `std::async` waits for its task when destroyed, so the command is over before the post goes
    // on.
    auto answered = std::async(std::launch::async, [&] { return answer("notifications_state"); });
    command = answered.wait_for(std::chrono::seconds(10));
  };
  EXPECT_EQ(pass_at(day(2026, 12, 14)).size(), 1u);
  EXPECT_EQ(command, std::future_status::ready);
  EXPECT_EQ(read_note("notified/statements/2027-01/1"), "2026-12-14");
}

// The pass through the desktop's notification layer, to a notification service of our own on a
// private bus: what the service records is what the label sees; a service that refuses leaves the
// item to the next pass.
TEST_F(NotifyTest, ThroughTheNotificationServiceOnAPrivateBus) {
  TALLYHAND_REQUIRE_TOOL(fakes::dbus_daemon_available(), "dbus-daemon is not installed (scripts/setup installs dbus)");
  // The bus comes first because the service and the notifier both connect to its address.
  fakes::PrivateSessionBus bus;
  fakes::FakeNotificationServer service(bus.address());
  auto notifier = platform::session_notifier(std::chrono::seconds(5), bus.address());
  // `SetUp` has already made a shell with the recording notifier. The options are replaced and a
  // second shell is made, so that the pass goes through the real notification layer.
  configure_ = [&](ShellOptions& options) {
    options.notifier = notifier.get();
    options.language = [] { return "en"; };
  };
  make_shell();
  create();
  setting("statements.next_due", "2027-01");
  // The refusal must reach the service once and leave no note. The clock does not move before the
  // second pass, so only the missing note makes the item come up again.
  service.set_mode(fakes::FakeNotificationServer::Mode::refuse);
  clock_now_ = day(2026, 12, 14);
  notification_pass(*shell_);
  EXPECT_EQ(service.notify_calls(), 1);
  EXPECT_FALSE(read_note("notified/statements/2027-01/1").has_value());
  service.set_mode(fakes::FakeNotificationServer::Mode::accept);
  notification_pass(*shell_);
  EXPECT_EQ(service.posts(), (std::vector<fakes::PostedNotification>{
                                 {"Tallyhand", "Statements due next month",
                                  "Your next statements are due in January 2027.", -1}}));
  EXPECT_EQ(read_note("notified/statements/2027-01/1"), "2026-12-14");
  EXPECT_EQ(answer("notifications_state"), json::parse(R"({"on":true,"allowed":"yes"})"));
  shell_.reset();  // before the notifier it was given
}

TEST_F(NotifyTest, UtcDayText) {
  // Whole days of 86,400 seconds are counted from 1970: 1,797,206,400 is exactly 20,801 days, the
  // first second of 2026-12-14.
  EXPECT_EQ(utc_day_text(0), "1970-01-01");
  EXPECT_EQ(utc_day_text(1'797'206'399), "2026-12-13");  // one second before midnight UTC
  EXPECT_EQ(utc_day_text(1'797'206'400), "2026-12-14");
}

TEST_F(NotifyTest, CommandsNeedAWorkspace) {
  EXPECT_EQ(code("set_notifications", json{{"on", true}}), "no_workspace");
  EXPECT_EQ(code("notifications_state"), "no_workspace");
  EXPECT_TRUE(notifier_.offered.empty());
}

// Switching off stores "off", the exact text the pass looks for, and posts nothing; the permission
// in the answer comes from asking the notifier.
TEST_F(NotifyTest, SwitchingOffAsksThePermissionAndSilencesThePass) {
  create();
  setting("statements.next_due", "2027-01");
  EXPECT_EQ(answer("notifications_state"), json::parse(R"({"on":true,"allowed":"yes"})"));
  EXPECT_EQ(answer("set_notifications", json{{"on", false}}), json::parse(R"({"on":false,"allowed":"yes"})"));
  EXPECT_EQ(read_note("notifications"), "off");
  EXPECT_TRUE(notifier_.offered.empty());
  EXPECT_EQ(answer("notifications_state"), json::parse(R"({"on":false,"allowed":"yes"})"));
  EXPECT_TRUE(pass_at(day(2026, 12, 14)).empty());
  // The command reads the note by the same exact rule as the pass, so "OFF" is reported as on.
  note("notifications", "OFF");
  EXPECT_EQ(answer("notifications_state")["on"], true);
}

// The test notification doubles as the permission check: an accepted post answers "yes" without
// asking. Its identifier holds the clock in seconds, so switching on at another time gives another
// one. "FR-ca" shows that neither the case nor the hyphen matters.
TEST_F(NotifyTest, SwitchingOnPostsTheTestNotification) {
  create();
  clock_now_ = system_clock::time_point(std::chrono::seconds(1'797'206'400));
  language_ = "FR-ca";
  EXPECT_EQ(answer("set_notifications", json{{"on", true}}), json::parse(R"({"on":true,"allowed":"yes"})"));
  ASSERT_EQ(notifier_.posted.size(), 1u);
  EXPECT_EQ(notifier_.posted[0], (PendingNotification{"switch/1797206400", "Tallyhand",
                                                      "Les notifications sont activées sur cet ordinateur."}));
  EXPECT_EQ(notifier_.permission_calls, 0);
  EXPECT_EQ(read_note("notifications"), "on");
  // A refused post answers the permission instead: denied, or unknown when it cannot be read.
  notifier_.take();
  // A language that is neither French nor English gets the English text.
  language_ = "de_DE";
  notifier_.accept = false;
  notifier_.permission_answer = platform::NotificationPermission::denied;
  // "on" is what the user chose and stays true even when the system refuses; "allowed" tells the
  // two apart.
  EXPECT_EQ(answer("set_notifications", json{{"on", true}}), json::parse(R"({"on":true,"allowed":"no"})"));
  EXPECT_EQ(notifier_.offered.back().body, "Notifications are on for this computer.");
  notifier_.permission_answer.reset();
  EXPECT_EQ(answer("set_notifications", json{{"on", true}}), json::parse(R"({"on":true,"allowed":"unknown"})"));
  notifier_.permission_answer = platform::NotificationPermission::not_determined;
  EXPECT_EQ(answer("notifications_state"), json::parse(R"({"on":true,"allowed":"unknown"})"));
}

}  // namespace
}  // namespace tallyhand
