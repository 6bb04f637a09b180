// The stop signal of one mailbox worker: a flag with change notification, shared between the
// side that asks the worker to stop (the desktop's worker table holds it) and the worker.
//
// Raising sets the flag and counts a change; dropping the last sending side closes the signal,
// which also counts as a change. The worker reads the flag at fixed points and, while it waits,
// is woken by a change or the closing (`wait_or_wake`).
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace tallyhand::ingest {

class StopReceiver;

class StopSender {
 public:
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  // Closes the signal.
  ~StopSender();

  // Sets the flag while the worker still listens; a change either way.
  void raise();
  // Whether the worker's receiving side still exists.
  bool listened() const;

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  struct State;
  explicit StopSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class StopReceiver;
};

class StopReceiver {
 public:
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) noexcept = default;
  StopReceiver(const StopReceiver&) = delete;
  StopReceiver& operator=(const StopReceiver&) = delete;
  ~StopReceiver();

  // The flag, or the signal closed (no sender is left to ask anything else).
  bool stop_requested() const;
  // Counts every change (raise, close); the closed mark is its lowest bit.
  std::uint64_t version() const;

  // Calls `wake` once, from whichever thread changes the signal, when its version differs from
  // `since` (at once, on this thread, when it already does). The call is made under the
  // signal's lock: it must only post work. Answers a token for `forget`.
  std::uint64_t on_change(std::uint64_t since, std::function<void()> wake);
  // Drops a pending `on_change`; once it returns the wake is neither running nor to come.
  void forget(std::uint64_t token);

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  explicit StopReceiver(std::shared_ptr<StopSender::State> state) : state_(std::move(state)) {}
  std::shared_ptr<StopSender::State> state_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

// Waits until `duration` has passed or the signal changes or closes. A change or closing answers
// true at once; when the whole duration has passed, the flag as it is then.
boost::asio::awaitable<bool> wait_or_wake(std::chrono::nanoseconds duration, StopReceiver& stop);

// Waits until the signal changes or closes (for as long as it takes).
boost::asio::awaitable<void> wait_for_change(StopReceiver& stop, std::uint64_t since);

}  // namespace tallyhand::ingest
