// A scripted IMAP server on 127.0.0.1, for what a real server cannot be made to do: TLS from the
// first byte (or plain text, for a port that does not speak TLS), then a script of steps played
// in order for each connection:
//   "S text"  send the text and CRLF;
//   "R bytes" send the bytes as they are (literals);
//   "C line"  read one client line, which must be exactly `line` (or start with what precedes a
//             final "*"); a different line ends the connection;
//   "CLOSE"   close the connection;
//   "STALL"   answer nothing more: read until the client closes or 10 s pass.
// At the end of the script it stalls as well. It records every line the client sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallyhand::fakes {

struct ImapScript {
  std::string certificate_pem;
  std::string key_pem;
  bool tls = true;
  std::vector<std::string> steps;
};

class FakeImapServer {
 public:
  explicit FakeImapServer(ImapScript script);
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  std::uint16_t port() const noexcept;
  int connections() const;
  std::vector<std::string> lines() const;
  // Whether every "C" step so far got the line it expected.
  bool matched() const;
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
