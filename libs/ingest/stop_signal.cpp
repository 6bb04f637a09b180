/*
 * Carries a stop request between threads through one shared state: a flag, a change counter and
 * the pending wakes, guarded by one mutex. Raising, or the end of the last sender, moves the
 * counter and calls the wakes under the lock. A wake only posts a timer cancel to the waiting
 * coroutine's executor. The waits compare the counter with an earlier value, before and after
 * sleeping, so a change in between is not lost.
 */
#include "ingest/stop_signal.hpp"

#include <map>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyhand::ingest {

namespace asio = boost::asio;

struct StopSender::State {
  mutable std::mutex mutex;
  bool flag = false;
  // One raise and then the closing give 0, 2, 3: adding 2 leaves the closed bit alone.
  std::uint64_t version = 0;  // +2 per change; bit 0: closed
  int senders = 1;
  int receivers = 1;
  std::uint64_t next_token = 1;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::function<void()>>> waiting;

  // Under the lock: wakes every waiter whose version is passed.
  void wake_all() {
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->second.first != version) {
        it->second.second();
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
};

std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<StopSender::State>();
  return {StopSender(state), StopReceiver(state)};
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    // The old state moves to a local whose destructor counts this sender out and closes that
    // signal if it was the last; overwriting the pointer would leave `senders` too high and the
    // receiver waiting.
    StopSender old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) {
    state_->version |= 1u;
    state_->wake_all();
  }
}

void StopSender::raise() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->receivers == 0) return;
  state_->flag = true;
  state_->version += 2;
  state_->wake_all();
}

bool StopSender::listened() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->receivers > 0;
}

StopReceiver::~StopReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->receivers;
  state_->waiting.clear();
}

bool StopReceiver::stop_requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->flag || (state_->version & 1u) != 0;
}

std::uint64_t StopReceiver::version() const {
  std::lock_guard lock(state_->mutex);
  return state_->version;
}

std::uint64_t StopReceiver::on_change(std::uint64_t since, std::function<void()> wake) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t token = state_->next_token++;
  // Compared under the lock that changes take, so one that came after the caller read `since`
  // wakes at once. The token then names no entry, and forgetting it erases nothing.
  if (state_->version != since) {
    wake();
    return token;
  }
  state_->waiting.emplace(token, std::make_pair(since, std::move(wake)));
  return token;
}

void StopReceiver::forget(std::uint64_t token) {
  std::lock_guard lock(state_->mutex);
  state_->waiting.erase(token);
}

namespace {

// Waits on a timer that a change of the signal cancels; answers whether the signal changed.
asio::awaitable<bool> timer_or_change(asio::steady_timer& timer, StopReceiver& stop, std::uint64_t since) {
  const auto executor = co_await asio::this_coro::executor;
  // Shared with the wake, which runs on this thread after a post: it touches the timer only
  // while the wait is still on.
  auto waiting = std::make_shared<bool>(true);
  const std::uint64_t token = stop.on_change(since, [executor, waiting, &timer] {
    // The post matters even when `on_change` wakes at once: a direct cancel would come before
    // async_wait and end nothing.
    asio::post(executor, [waiting, &timer] {
      if (*waiting) timer.cancel();
    });
  });
  boost::system::error_code ignored;
  // A cancelled wait completes with an error, which would be thrown if not redirected; the
  // version, not the error, tells a change from an expiry.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  *waiting = false;
  stop.forget(token);
  co_return stop.version() != since;
}

}  // namespace

asio::awaitable<bool> wait_or_wake(std::chrono::nanoseconds duration, StopReceiver& stop) {
  // Read before the flag: a raise between the two reads still differs from `since`.
  const std::uint64_t since = stop.version();
  // A stop asked for just before the wait would otherwise be seen only once it has passed.
  if (stop.stop_requested()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(duration));
  if (co_await timer_or_change(timer, stop, since)) co_return true;
  co_return stop.stop_requested();
}

// After the closing the version stays put, so a `since` that already has the closed bit waits
// without end.
asio::awaitable<void> wait_for_change(StopReceiver& stop, std::uint64_t since) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (stop.version() == since) {
    timer.expires_at(asio::steady_timer::time_point::max());
    (void)co_await timer_or_change(timer, stop, since);
  }
}

}  // namespace tallyhand::ingest
