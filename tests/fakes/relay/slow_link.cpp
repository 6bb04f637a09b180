/*
 * Relays each accepted connection to a server port on the loopback address through two `Direction`
 * queues, one each way. The listener's thread runs `connect`, which dials the server and starts a
 * thread for the pair of sockets; that thread and a helper each run `pass`. Inside `pass`, a
 * reader stamps and queues bytes while the calling thread sleeps until they are due and sends them
 * at the set rate. The delay and the rate are atomics, so they can change while connections run;
 * the mutex in `State` guards its threads, sockets and stop flag.
 */
#include "tests/fakes/relay/slow_link.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/fakes/tls_peer.hpp"

namespace tallyhand::fakes {
namespace {

using Clock = std::chrono::steady_clock;

// The bytes read on one side, waiting to be written on the other once due; an empty piece is
// the end of the stream.
struct Piece {
  Clock::time_point due;
  std::vector<char> bytes;
};

struct Direction {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Piece> pieces;
  bool broken = false;
};

}  // namespace

struct SlowLink::State {
  std::uint16_t server_port = 0;
  std::atomic<std::int64_t> half_trip_ms{0};
  std::atomic<std::uint64_t> rate{0};
  std::mutex mutex;
  std::list<std::thread> threads;
  std::vector<int> sockets;  // open ones, shut down at the end
  bool stopping = false;
  std::unique_ptr<LoopbackListener> listener;

  void pass(int from, int to, Direction& direction) {
    std::thread reader([this, from, &direction] {
      std::vector<char> buffer(16 * 1024);
      while (true) {
        const ::ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
        // The due time is fixed at reading, so pieces overlap in flight: two read 1 ms apart under
        // a 50 ms delay also leave about 1 ms apart.
        Piece piece{Clock::now() + std::chrono::milliseconds(half_trip_ms.load()), {}};
        // At the end of the stream or on an error the bytes stay empty, and this end mark queues
        // behind the data still waiting.
        if (got > 0) piece.bytes.assign(buffer.begin(), buffer.begin() + got);
        {
          std::lock_guard lock(direction.mutex);
          direction.pieces.push_back(std::move(piece));
        }
        direction.ready.notify_all();
        if (got <= 0) return;
      }
    });
    while (true) {
      Piece piece;
      {
        std::unique_lock lock(direction.mutex);
        direction.ready.wait(lock, [&] { return !direction.pieces.empty() || direction.broken; });
        if (direction.pieces.empty()) break;
        piece = std::move(direction.pieces.front());
        direction.pieces.pop_front();
      }
      std::this_thread::sleep_until(piece.due);
      // Only the sending side of `to` is shut, so the opposite direction can still deliver a
      // reply.
      if (piece.bytes.empty()) {
        ::shutdown(to, SHUT_WR);
        break;
      }
      std::size_t sent = 0;
      bool failed = false;
      while (sent < piece.bytes.size() && !failed) {
        const std::uint64_t per_second = rate.load();
        std::size_t step = piece.bytes.size() - sent;
        // A step is a twentieth of a second's bytes, but at least 256. At 100000 bytes a second it
        // is 5000 with a 50 ms sleep; at 1000 it is 256 with a 256 ms sleep.
        if (per_second > 0) step = std::min<std::size_t>(step, std::max<std::uint64_t>(per_second / 20, 256));
        const ::ssize_t put = ::send(to, piece.bytes.data() + sent, step, MSG_NOSIGNAL);
        if (put <= 0) failed = true;
        else sent += static_cast<std::size_t>(put);
        if (per_second > 0 && put > 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(put) * 1'000'000 /
                                                                static_cast<std::int64_t>(per_second)));
        }
      }
      // Shutting both sockets wakes the reader blocked in `recv`; without that the join below
      // could wait on.
      if (failed) {
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        break;
      }
    }
    reader.join();
  }

  void connect(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_port);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    std::lock_guard lock(mutex);
    if (stopping) {
      ::close(server);
      ::close(client);
      return;
    }
    sockets.push_back(client);
    sockets.push_back(server);
    threads.emplace_back([this, client, server] {
      Direction up;
      Direction down;
      std::thread back([&] { pass(server, client, down); });
      pass(client, server, up);
      back.join();
      // The lock is held until both sockets are closed, so the destructor cannot shut down a
      // descriptor number that has already been reused.
      std::lock_guard lock(mutex);
      std::erase(sockets, client);
      std::erase(sockets, server);
      ::close(client);
      ::close(server);
    });
  }
};

SlowLink::SlowLink(std::uint16_t server_port) : state_(std::make_unique<State>()) {
  state_->server_port = server_port;
  state_->listener = std::make_unique<LoopbackListener>([state = state_.get()](int fd) { state->connect(fd); });
}

SlowLink::~SlowLink() {
  // Stopping joins the listener's thread, so no `connect` can add a connection after this.
  state_->listener->stop();
  std::list<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (int fd : state_->sockets) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because each takes the same mutex
    // before it ends.
    threads.swap(state_->threads);
  }
  for (std::thread& thread : threads) thread.join();
}

std::uint16_t SlowLink::port() const noexcept { return state_->listener->port(); }
std::string SlowLink::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
// The division drops a fraction: 25 ms gives 12 each way.
void SlowLink::set_round_trip(std::chrono::milliseconds round_trip) { state_->half_trip_ms = round_trip.count() / 2; }
void SlowLink::set_rate(std::uint64_t bytes_per_second) { state_->rate = bytes_per_second; }

}  // namespace tallyhand::fakes
