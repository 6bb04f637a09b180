/*
 * Hands the latest mailbox state to a waiting coroutine, using a timer that is never meant to
 * expire as the wake-up: write and close set a flag and cancel it, and next rechecks the flags.
 */
#include "ingest/state_channel.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyhand::ingest {

std::string_view mailbox_state_text(MailboxStateKind kind) noexcept {
  switch (kind) {
    case MailboxStateKind::connecting: return "connecting";
    case MailboxStateKind::reading: return "reading";
    case MailboxStateKind::up_to_date: return "up_to_date";
    case MailboxStateKind::offline: return "offline";
    case MailboxStateKind::sign_in_refused: return "sign_in_refused";
  }
  return "connecting";
}

StateChannel::StateChannel(const boost::asio::any_io_executor& executor) : timer_(executor) {}

void StateChannel::write(MailboxState state) {
  value_ = state;
  pending_ = true;
  timer_.cancel();
}

void StateChannel::close() {
  closed_ = true;
  timer_.cancel();
}

boost::asio::awaitable<std::optional<MailboxState>> StateChannel::next() {
  // The flags are tested before waiting, so a write made while nobody waited is not lost.
  while (!pending_ && !closed_) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  // Closing wins over a pending value, which then remains readable only through current.
  if (closed_) co_return std::nullopt;
  pending_ = false;
  co_return value_;
}

}  // namespace tallyhand::ingest
