// The state of one mailbox worker and the cell it lives in: the latest value, with every write
// waking the reader (a write of the value already held counts too; a reader that falls behind
// sees only the latest value). Single-threaded: writer and reader run on the worker's runtime.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tallyhand::ingest {

enum class MailboxStateKind { connecting, reading, up_to_date, offline, sign_in_refused };

struct MailboxState {
  MailboxStateKind kind = MailboxStateKind::connecting;
  std::uint64_t retry_in = 0;  // whole seconds, for offline only

  friend bool operator==(const MailboxState&, const MailboxState&) = default;
};

// "connecting", "reading", "up_to_date", "offline", "sign_in_refused".
std::string_view mailbox_state_text(MailboxStateKind kind) noexcept;

class StateChannel {
 public:
  // Holds connecting, which is not announced by itself.
  explicit StateChannel(const boost::asio::any_io_executor& executor);

  void write(MailboxState state);
  void close();
  MailboxState current() const noexcept { return value_; }

  // The value after the next write (at once when one is pending); nothing once closed.
  boost::asio::awaitable<std::optional<MailboxState>> next();

 private:
  boost::asio::steady_timer timer_;
  MailboxState value_;
  bool pending_ = false;
  bool closed_ = false;
};

}  // namespace tallyhand::ingest
