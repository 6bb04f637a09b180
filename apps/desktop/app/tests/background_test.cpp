#include "desktop/app/background.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app/events.hpp"
#include "desktop/services/self_updater.hpp"
#include "desktop/services/updater.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"

namespace tallyhand {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Records every event as the page would receive it.
class RecordingSink final : public EventSink {
 public:
  std::expected<void, std::string> deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), std::string(payload));
    return {};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// A fake clock's waiter: records each wait and ends the loop after `cycles` waits.
struct FakeWaits {
  int cycles = 3;
  std::vector<milliseconds> waits;
  Waiter waiter() {
    return [this](milliseconds wait) {
      waits.push_back(wait);
      return static_cast<int>(waits.size()) <= cycles;
    };
  }
  AsyncWaiter async_waiter() {
    return [this](milliseconds wait) -> boost::asio::awaitable<bool> {
      waits.push_back(wait);
      co_return static_cast<int>(waits.size()) <= cycles;
    };
  }
};

class BackgroundTest : public testing::ShellTest {
 protected:
  void link() {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "linked") << "";
  }
  RecordingSink sink_;
  BackgroundHooks hooks_;
  FakeWaits fake_;
};

TEST_F(BackgroundTest, SyncThreadWaitsTwoMinutesAndStaysSilentWhenNotLinked) {
  int passes = 0;
  hooks_.sync_pass = [&](Shell&) -> std::expected<SyncRoundReport, std::string> {
    ++passes;
    return SyncRoundReport{};
  };
  sync_thread_main(*shell_, hooks_, sink_, fake_.waiter());
  EXPECT_EQ(fake_.waits, (std::vector<milliseconds>(4, seconds(120))));
  EXPECT_EQ(passes, 0);
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_FALSE(shell_->core().workspace_lock_broken());
}

TEST_F(BackgroundTest, SyncThreadReportsEachPass) {
  link();
  int call = 0;
  hooks_.sync_pass = [&](Shell&) -> std::expected<SyncRoundReport, std::string> {
    switch (call++) {
      case 0: {
        SyncRoundReport report;
        report.ops_received = 7;
        report.conflicts = 2;
        return report;
      }
      case 1:
        return std::unexpected("relay_unreachable");
      default:
        throw std::runtime_error("gave up");
    }
  };
  sync_thread_main(*shell_, hooks_, sink_, fake_.waiter());
  ASSERT_EQ(sink_.events.size(), 3u);
  for (const auto& [name, payload] : sink_.events) EXPECT_EQ(name, "sync:state");
  EXPECT_EQ(sink_.events[0].second, R"({"ok":true,"code":null,"received":7,"conflicts":2})");
  EXPECT_EQ(sink_.events[1].second, R"({"ok":false,"code":"relay_unreachable","received":0,"conflicts":0})");
  EXPECT_EQ(sink_.events[2].second, R"({"ok":false,"code":"internal","received":0,"conflicts":0})");
}

// The model key is made sure of on passes 1, 6 and 11, before each such pass and whether or not
// the computer is linked; a check that breaks down takes neither the pass nor the thread with it.
TEST_F(BackgroundTest, SyncThreadChecksTheModelKeyEveryFifthPassTheFirstIncluded) {
  std::vector<int> checked_on;
  int passes = 0;
  hooks_.sync_pass = [&](Shell&) -> std::expected<SyncRoundReport, std::string> {
    ++passes;
    return SyncRoundReport{};
  };
  hooks_.ai_key_check = [&](Shell&) {
    checked_on.push_back(passes + 1);
    if (checked_on.size() == 2) throw std::runtime_error("the relay went away");
  };
  fake_.cycles = 11;
  sync_thread_main(*shell_, hooks_, sink_, fake_.waiter());
  EXPECT_EQ(checked_on, (std::vector<int>{1, 1, 1}));  // not linked: no pass ran in between
  checked_on.clear();
  link();
  fake_.waits.clear();
  sync_thread_main(*shell_, hooks_, sink_, fake_.waiter());
  EXPECT_EQ(checked_on, (std::vector<int>{1, 6, 11}));
  EXPECT_EQ(passes, 11);
  EXPECT_EQ(sink_.events.size(), 11u);
}

TEST_F(BackgroundTest, NotificationThreadWaitsThenPassesHourlyWhenAWorkspaceIsOpen) {
  int passes = 0;
  hooks_.notification_pass = [&](Shell&) { ++passes; };
  fake_.cycles = 2;
  notification_thread_main(*shell_, hooks_, fake_.waiter());
  EXPECT_EQ(fake_.waits, (std::vector<milliseconds>{seconds(20), seconds(3600), seconds(3600)}));
  EXPECT_EQ(passes, 0);  // no workspace open: nothing to remind

  create();
  fake_ = FakeWaits{2, {}};
  notification_thread_main(*shell_, hooks_, fake_.waiter());
  EXPECT_EQ(passes, 2);
}

TEST(UpdateSchedule, DueRule) {
  EXPECT_TRUE(update_check_due(std::nullopt, 0));
  EXPECT_FALSE(update_check_due(1'000, 1'000 + 21'599'999));
  EXPECT_TRUE(update_check_due(1'000, 1'000 + 21'600'000));
  EXPECT_FALSE(update_check_due(50'000, 10'000));  // a clock set back: not due
}

TEST_F(BackgroundTest, UpdaterTaskWaitsAMinuteThenChecksWhenDueEveryTenMinutes) {
  std::uint64_t now_ms = 100'000'000;
  std::optional<std::uint64_t> last;
  bool automatic = true;
  std::vector<std::uint64_t> checks;
  hooks_.last_check_start = [&](Shell&) { return last; };
  hooks_.automatic_checks = [&](Shell&) -> boost::asio::awaitable<bool> { co_return automatic; };
  hooks_.update_check = [&](Shell&) -> boost::asio::awaitable<void> {
    checks.push_back(now_ms);
    last = now_ms;
    co_return;
  };
  fake_.cycles = 40;
  auto waiter = [&](milliseconds wait) -> boost::asio::awaitable<bool> {
    fake_.waits.push_back(wait);
    now_ms += static_cast<std::uint64_t>(wait.count());
    co_return static_cast<int>(fake_.waits.size()) <= fake_.cycles;
  };
  const Clock clock = [&] { return std::chrono::system_clock::time_point(milliseconds(now_ms)); };
  boost::asio::io_context io;
  boost::asio::co_spawn(io, update_loop_task(*shell_, hooks_, clock, waiter), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  ASSERT_GE(fake_.waits.size(), 2u);
  EXPECT_EQ(fake_.waits[0], seconds(60));
  for (std::size_t i = 1; i < fake_.waits.size(); ++i) EXPECT_EQ(fake_.waits[i], seconds(600));
  // First check after the first minute, the next once six hours (36 wakes of 10 minutes) later.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0], 100'000'000u + 60'000u);
  EXPECT_EQ(checks[1] - checks[0], 21'600'000u);

  automatic = false;
  last.reset();
  checks.clear();
  fake_ = FakeWaits{3, {}};
  boost::asio::co_spawn(io, update_loop_task(*shell_, hooks_, clock, waiter), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.restart();
  io.run();
  EXPECT_TRUE(checks.empty());
}

// The updater task with the services' own hooks: the real check (over a self-updater that counts
// the checks and finds no update), the updater state's gate and the workspace's setting, on the
// shell's clock moved by each wait.
class CountingUpdater final : public updater::SelfUpdater {
 public:
  explicit CountingUpdater(std::atomic<int>& checks) : checks_(checks) {}
  std::expected<std::optional<updater::UpdateOffer>, updater::CheckFailure> check() override {
    ++checks_;
    return std::optional<updater::UpdateOffer>();
  }
  std::expected<std::vector<std::uint8_t>, std::string> download(const updater::UpdateOffer&) override {
    return std::unexpected(std::string("none"));
  }
  bool can_install() const override { return false; }
  std::expected<void, std::string> install(const updater::UpdateOffer&, std::span<const std::uint8_t>) override {
    return std::unexpected(std::string("none"));
  }
  void restart() override {}

 private:
  std::atomic<int>& checks_;
};

TEST_F(BackgroundTest, TheUpdaterTaskOfTheServicesChecksOnlyWhenDueAndOn) {
  std::atomic<int> checks{0};
  configure_ = [&](ShellOptions& options) {
    options.make_updater = [&] { return std::unique_ptr<updater::SelfUpdater>(std::make_unique<CountingUpdater>(checks)); };
  };
  make_shell();
  BackgroundHooks hooks;
  add_service_hooks(hooks);
  std::vector<std::uint64_t> at;
  clock_now_ = std::chrono::system_clock::time_point(milliseconds(1'000'000'000'000));
  auto run = [&](int waits) {
    int waited = 0;
    auto waiter = [&](milliseconds wait) -> boost::asio::awaitable<bool> {
      *clock_now_ += wait;
      co_return ++waited <= waits;
    };
    const Clock clock = [&] { return *clock_now_; };
    boost::asio::co_spawn(shell_->runtime().workers(), update_loop_task(*shell_, hooks, clock, waiter),
                          boost::asio::use_future)
        .get();
  };
  run(40);  // 60 s, then 39 wakes of 600 s: checks at 60 s and six hours later
  EXPECT_EQ(checks.load(), 2);
  EXPECT_EQ(answer("update_state")["status"], "up_to_date");

  // Switched off in the open workspace: no check however long it waits.
  create();
  ASSERT_TRUE(call("set_update_checks", nlohmann::json{{"on", false}}).resolved);
  run(80);
  EXPECT_EQ(checks.load(), 2);
}

TEST(BackgroundThreads, DetachedThreadGetsTheRequestedStack) {
  auto stack = std::make_shared<std::promise<std::size_t>>();
  auto future = stack->get_future();
  start_detached_thread([stack] {
    pthread_attr_t attributes;
    std::size_t size = 0;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
    stack->set_value(size);
  });
  // glibc may hand the thread a cached stack of a finished thread that is somewhat larger.
  const auto size = future.get();
  EXPECT_GE(size, kThreadStackBytes);
  EXPECT_LE(size, 4 * kThreadStackBytes);
}

TEST(Events, MailStatePayloadKeepsOrderAndNulls) {
  EXPECT_EQ(mail_state_payload("mb1", "offline", 30), R"({"mailbox":"mb1","state":"offline","retry_in":30})");
  EXPECT_EQ(mail_state_payload("mb1", "reading", 30), R"({"mailbox":"mb1","state":"reading","retry_in":null})");
  EXPECT_EQ(mail_state_payload("mb1", "offline", std::nullopt),
            R"({"mailbox":"mb1","state":"offline","retry_in":null})");
  // A failed sync pass never carries counts, even when some were given.
  EXPECT_EQ(sync_state_payload({false, "storage", 3, 4}), R"({"ok":false,"code":"storage","received":0,"conflicts":0})");
}

TEST(Events, NamesAreCheckedBeforeDelivery) {
  RecordingSink sink;
  for (const char* name : {"mail:state", "sync:state", "update:state"}) EXPECT_TRUE(emit_event(sink, name, "{}"));
  for (const char* name : {"", "bad name", "x'); alert(1); ('", "évent"}) {
    EXPECT_FALSE(emit_event(sink, name, "{}")) << name;
  }
  EXPECT_EQ(sink.events.size(), 3u);
  ASSERT_TRUE(emit_mail_state(sink, "mb", "up_to_date", std::nullopt));
  EXPECT_EQ(sink.events.back().first, "mail:state");
}

}  // namespace
}  // namespace tallyhand

namespace tallyhand {
namespace {

// The real round against a relay that was started and stopped again: exactly the documented
// failure, and no round at all without the marker.
TEST_F(BackgroundTest, SyncThreadEmitsStateJsonWithTheRelayStopped) {
  fakes::TestAuthority authority;
  const auto issued = authority.issue({}, {"127.0.0.1"});
  fakes::FakeRelay relay({issued.certificate, issued.key});
  relay::RelayOptions options;
  options.base_address = relay.base_url();
  relay.stop();
  shell_->set_relay_options(options);
  create();
  hooks_.sync_pass = sync_round_report;
  fake_.cycles = 1;
  sync_thread_main(*shell_, hooks_, sink_, fake_.waiter());
  EXPECT_TRUE(sink_.events.empty());

  link();
  fake_.waits.clear();
  sync_thread_main(*shell_, hooks_, sink_, fake_.waiter());
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].first, "sync:state");
  EXPECT_EQ(sink_.events[0].second, R"({"ok":false,"code":"relay_unreachable","received":0,"conflicts":0})");
  EXPECT_EQ(fake_.waits.front(), seconds(120));
}

}  // namespace
}  // namespace tallyhand
