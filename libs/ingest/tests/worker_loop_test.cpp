// The worker loop on a fake clock: its back-off, its refused sign-ins and what it announces.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "ingest/worker.hpp"
#include "mail/session_start.hpp"
#include "platform/memory_keychain.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::ingest {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// One call of the announce callback. retry_in is set only with "offline"; the defaulted comparison
// lets a test compare a whole series at once.
struct Announced {
  std::string state;
  std::optional<std::uint64_t> retry_in;
  friend bool operator==(const Announced&, const Announced&) = default;
};

// A free loopback port: bound, then closed, so that connecting to it is refused.
std::uint16_t closed_port() {
  // Port 0 lets the system choose a free port. It is read before the acceptor is destroyed on
  // return, which closes it.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

class WorkerLoop : public ::testing::Test {
 protected:
  // Runs the loop until `waits` waits were asked for (the last one answers "stopped").
  void run(std::size_t waits) {
    // Everything the loop refers to lives in this frame, and io.run() returns only once the loop
    // and its reporter have finished. The sender is not used but must stay in scope, because a
    // wait also ends when its sender is gone.
    asio::io_context io(1);
    StateChannel states(io.get_executor());
    auto [sender, receiver] = make_stop_signal();
    WorkerLoopInputs inputs;
    inputs.config = &config_;
    inputs.states = &states;
    inputs.stop = &receiver;
    // The hook is a copy of start_, so a test has to set start_ before it calls run().
    inputs.hooks.start_session = start_;
    // Needed to fill the hook; the tests that go through run() have no sign-in that succeeds, so
    // it is not reached.
    inputs.hooks.run_session = [](mail::ImapConnection&) -> awaitable<std::expected<SessionEnd, IngestError>> {
      co_return SessionEnd::stopped;
    };
    std::int64_t clock = 1'700'000'000'000;  // milliseconds mod 250 = 0
    // Each reading moves the clock on by 41 ms, so successive attempts get different jitter. The
    // loop reads it once per back-off, and the wait hook stores the variable without advancing it,
    // so Wait::now_ms is the reading the jitter was computed from.
    inputs.hooks.now_ms = [&] { return clock += 41; };
    // Records the requested duration instead of sleeping. Answering true means "stopped" to the
    // loop, which then returns.
    inputs.hooks.wait = [&](std::chrono::nanoseconds duration, StopReceiver&) -> awaitable<bool> {
      waits_.push_back({duration, clock});
      // Let the reporter run, as a real wait would.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_return waits_.size() >= waits;
    };
    const Announce announce = [this](std::string_view state, std::optional<std::uint64_t> retry_in) {
      announced_.push_back({std::string(state), retry_in});
    };
    asio::co_spawn(io, run_worker_loop(inputs, announce), asio::detached);
    io.run();
  }

  MailboxWorkerConfig config_;
  std::function<awaitable<std::expected<mail::ImapConnection, mail::MailError>>()> start_;
  struct Wait {
    std::chrono::nanoseconds duration;
    std::int64_t now_ms;
  };
  // Grows over successive runs within a test, and run() compares its total size with the number of
  // waits asked for.
  std::vector<Wait> waits_;
  std::vector<Announced> announced_;
};

TEST_F(WorkerLoop, AnUnreachableServerIsTriedAgainWithADoublingDelay) {
  const std::uint16_t port = closed_port();
  start_ = [port]() -> awaitable<std::expected<mail::ImapConnection, mail::MailError>> {
    mail::ImapSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.username = "alice";
    settings.secret = base::Secret::copy_of(std::string_view("pw"));
    co_return co_await mail::imap_connect(settings);
  };
  run(8);
  // The default settings start at 5 seconds and double up to 300: after 160 comes 320, which is
  // cut to 300 and stays there.
  const std::uint64_t delays[] = {5, 10, 20, 40, 80, 160, 300, 300};
  ASSERT_EQ(waits_.size(), 8u);
  std::vector<Announced> expected;
  for (std::size_t i = 0; i < 8; ++i) {
    expected.push_back({"connecting", std::nullopt});
    expected.push_back({"offline", delays[i]});
    const double seconds = std::chrono::duration<double>(waits_[i].duration).count();
    // The clock's remainder lies between 0 and 249 thousandths, so a wait is never shorter than
    // its delay and at most 24.9 % longer.
    EXPECT_GE(seconds, 1.000 * static_cast<double>(delays[i])) << i;
    EXPECT_LE(seconds, 1.249 * static_cast<double>(delays[i])) << i;
    // The jitter is the delay times the milliseconds of the clock modulo 250, in thousandths.
    const double jitter = static_cast<double>(delays[i]) * static_cast<double>(waits_[i].now_ms % 250) / 1000.0;
    // For the seventh wait the clock has advanced 7 × 41 = 287 ms, which leaves 37 modulo 250. The
    // jitter is 300 × 0.037 = 11.1 s and the wait 311.1 s.
    EXPECT_NEAR(seconds, static_cast<double>(delays[i]) + jitter, 1e-6) << i;
  }
  // The announced delay is the plain one, without the jitter that the real wait adds.
  EXPECT_EQ(announced_, expected);
}

// 40 s × 125 / 1000 gives 5 s, and the long timestamp gives the same because only its remainder of
// 125 counts. A clock before the epoch counts as 0.
TEST(BackoffJitter, TheDelayTimesTheClocksMillisecondsModulo250) {
  EXPECT_EQ(backoff_jitter(40s, 125), 5s);
  EXPECT_EQ(backoff_jitter(40s, 1'700'000'000'125), 5s);
  EXPECT_EQ(backoff_jitter(40s, 249), 9'960ms);
  EXPECT_EQ(backoff_jitter(300s, 0), 0s);
  EXPECT_EQ(backoff_jitter(5s, -1), 0s);
}

TEST_F(WorkerLoop, ARefusedSignInIsAnnouncedAloneOncePerLongestDelay) {
  // No secret stored for the mailbox: the vault is read without waiting, so "connecting" is
  // replaced by "sign_in_refused" before the reporter runs.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("th-wl-" + std::to_string(::getpid()));
  // The process id in the folder's name keeps test processes that run side by side out of each
  // other's vault.
  std::filesystem::create_directories(folder);
  platform::MemoryKeychain keychain;
  const workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier, keychain);
  mail::SessionStartContext context{&entry, {}, {}};
  // Nothing listens on this port, so an attempt that reached the network would show as "offline".
  // Seeing "sign_in_refused" instead shows that the missing secret was noticed before connecting.
  const std::uint16_t port = closed_port();
  start_ = [&]() { return mail::start_mailbox_session(folder, "mailbox/mbx-1", "127.0.0.1", "alice", "imap", port, context); };
  run(3);
  ASSERT_EQ(waits_.size(), 3u);
  // A refusal waits the longest delay straight away, with neither doubling nor jitter.
  for (const Wait& wait : waits_) EXPECT_EQ(wait.duration, 300s);
  EXPECT_EQ(announced_, (std::vector<Announced>(3, {"sign_in_refused", std::nullopt})));

  // A stored secret that is not UTF-8 is refused the same way; a stored one is tried.
  ASSERT_TRUE(workspace::vault_put_secret(folder, entry, "mailbox/mbx-1", std::vector<std::uint8_t>{0xff, 0xfe}));
  waits_.clear();
  announced_.clear();
  run(1);
  EXPECT_EQ(announced_, (std::vector<Announced>{{"sign_in_refused", std::nullopt}}));
  ASSERT_TRUE(workspace::vault_put_secret(folder, entry, "mailbox/mbx-1", std::vector<std::uint8_t>{'p', 'w'}));
  // waits_ keeps its one entry from the run before. The next wait makes it two, which still meets
  // the limit of one, so the loop stops at its first wait.
  announced_.clear();
  run(1);
  // With a usable secret the loop does go to the network. That attempt suspends, so the reporter
  // gets to announce "connecting" before the closed port turns it into "offline".
  EXPECT_EQ(announced_, (std::vector<Announced>{{"connecting", std::nullopt}, {"offline", 5}}));
  std::filesystem::remove_all(folder);
}

// Sets up the loop itself instead of calling run(), since it needs sessions that fail and waits
// that do not stop the loop.
TEST_F(WorkerLoop, ASessionThatRanStartsTheSeriesAgainAndAFailureItCannotRetryEndsTheWorker) {
  int attempts = 0;
  start_ = [&]() -> awaitable<std::expected<mail::ImapConnection, mail::MailError>> {
    ++attempts;
    // Suspending here lets the reporter announce "connecting" before the outcome overwrites it in
    // the channel.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // the network
    if (attempts <= 2) co_return std::unexpected(mail::MailError(mail::MailError::Kind::timed_out));
    co_return mail::ImapConnection{};
  };
  asio::io_context io(1);
  StateChannel states(io.get_executor());
  auto [sender, receiver] = make_stop_signal();
  WorkerLoopInputs inputs;
  inputs.config = &config_;
  inputs.states = &states;
  inputs.stop = &receiver;
  inputs.hooks.start_session = start_;
  int sessions = 0;
  inputs.hooks.run_session = [&](mail::ImapConnection&) -> awaitable<std::expected<SessionEnd, IngestError>> {
    ++sessions;
    // A timeout in a session is retried; the missing folder in the second session is not, and it
    // ends the loop.
    if (sessions == 1) co_return std::unexpected(mail::MailError(mail::MailError::Kind::timed_out));
    co_return std::unexpected(mail::MailError(mail::MailError::Kind::no_such_folder));
  };
  // A clock at 0 makes the jitter 0.
  inputs.hooks.now_ms = [] { return std::int64_t{0}; };
  inputs.hooks.wait = [&](std::chrono::nanoseconds duration, StopReceiver&) -> awaitable<bool> {
    waits_.push_back({duration, 0});
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // No wait reports a stop, so only the session's final error can end the loop and let io.run()
    // return.
    co_return false;
  };
  const Announce announce = [this](std::string_view state, std::optional<std::uint64_t> retry_in) {
    announced_.push_back({std::string(state), retry_in});
  };
  asio::co_spawn(io, run_worker_loop(inputs, announce), asio::detached);
  io.run();
  // Two failed attempts (5, 10), a session that timed out (5 again), then one that failed for good.
  EXPECT_EQ(announced_, (std::vector<Announced>{{"connecting", std::nullopt},
                                                {"offline", 5},
                                                {"connecting", std::nullopt},
                                                {"offline", 10},
                                                {"connecting", std::nullopt},
                                                {"offline", 5},
                                                {"connecting", std::nullopt},
                                                {"failed", std::nullopt}}));
}

// Run once with raise() and once with the sender destroyed; both must wake the wait and answer
// true.
TEST(StopSignal, AWaitEndsAtOnceWhenTheSignalIsRaisedOrClosed) {
  for (const bool close : {false, true}) {
    asio::io_context io(1);
    auto [sender, receiver] = make_stop_signal();
    std::optional<bool> answer;
    // The wait is an hour long so that a missed wake-up cannot pass for a normal end.
    asio::co_spawn(io, [&]() -> awaitable<void> { answer = co_await wait_or_wake(1h, receiver); }, asio::detached);
    const auto started = std::chrono::steady_clock::now();
    std::thread other([&, close] {
      std::this_thread::sleep_for(50ms);
      if (close) {
        // Moving the sender into a local destroys it at the end of this block, and that closes the
        // signal.
        StopSender dropped = std::move(sender);
      } else {
        sender.raise();
      }
    });
    io.run();
    // The thread refers to locals of this loop round, so it is joined before they go out of scope.
    other.join();
    EXPECT_EQ(answer, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // The whole time passed: the flag as it is.
  asio::io_context io(1);
  // This sender stays alive and is not raised, so the 10 ms run out and the answer is false.
  auto [sender, receiver] = make_stop_signal();
  std::optional<bool> answer;
  asio::co_spawn(io, [&]() -> awaitable<void> { answer = co_await wait_or_wake(10ms, receiver); }, asio::detached);
  io.run();
  EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace tallyhand::ingest

namespace tallyhand::ingest {
namespace {

TEST_F(WorkerLoop, NothingToWaitOnWaitsTheRenewalBeforeSigningInAgain) {
  start_ = []() -> awaitable<std::expected<mail::ImapConnection, mail::MailError>> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return mail::ImapConnection{};
  };
  asio::io_context io(1);
  StateChannel states(io.get_executor());
  auto [sender, receiver] = make_stop_signal();
  WorkerLoopInputs inputs;
  inputs.config = &config_;
  inputs.states = &states;
  inputs.stop = &receiver;
  inputs.hooks.start_session = start_;
  inputs.hooks.run_session = [&](mail::ImapConnection&) -> awaitable<std::expected<SessionEnd, IngestError>> {
    // Written by the session itself, as a real one shares the channel with the loop.
    states.write({MailboxStateKind::up_to_date, 0});
    co_return SessionEnd::nothing_to_wait_on;
  };
  inputs.hooks.now_ms = [] { return std::int64_t{0}; };
  inputs.hooks.wait = [&](std::chrono::nanoseconds duration, StopReceiver&) -> awaitable<bool> {
    waits_.push_back({duration, 0});
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // The second wait stops the loop, which gives two full rounds of signing in.
    co_return waits_.size() >= 2;
  };
  const Announce announce = [this](std::string_view state, std::optional<std::uint64_t> retry_in) {
    announced_.push_back({std::string(state), retry_in});
  };
  asio::co_spawn(io, run_worker_loop(inputs, announce), asio::detached);
  io.run();
  ASSERT_EQ(waits_.size(), 2u);
  // The smaller of the renewal time and the longest idle time, 25 minutes here, with no jitter
  // added.
  EXPECT_EQ(waits_[0].duration, 1500s);
  // No "offline" appears between the rounds: a session with nothing to wait on is not a failure
  // and skips the back-off.
  EXPECT_EQ(announced_, (std::vector<Announced>{{"connecting", std::nullopt},
                                                {"up_to_date", std::nullopt},
                                                {"connecting", std::nullopt},
                                                {"up_to_date", std::nullopt}}));
}

}  // namespace
}  // namespace tallyhand::ingest
