// A loopback link put between a client and a loopback server, for tests of a slow network: it
// accepts on 127.0.0.1 and passes the bytes of each connection on to the server's port and back,
// each direction holding them for half the round trip and, when a rate is set, passing at most
// that many bytes a second. Its address has the server's host, so the server's certificate for
// 127.0.0.1 holds through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tallyhand::fakes {

class SlowLink {
 public:
  explicit SlowLink(std::uint16_t server_port);
  ~SlowLink();
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  std::uint16_t port() const noexcept;
  // "https://127.0.0.1:PORT"
  std::string base_url() const;
  // The time a byte takes there and back (none at first), for the bytes read from then on.
  void set_round_trip(std::chrono::milliseconds round_trip);
  // Bytes a second in each direction (0, at first: as fast as the loopback goes).
  void set_rate(std::uint64_t bytes_per_second);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
