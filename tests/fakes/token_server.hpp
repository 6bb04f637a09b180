// A loopback fake of the identity platform's token endpoint: HTTPS on 127.0.0.1 with a
// certificate of a test authority made at run time, answering each request with the scripted
// answer and recording it. It reads the request with its own code and writes down every way it
// departs from what the platform expects (method and path, Content-Type, a form body whose
// length and escapes are right, the pairs the grant needs).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tallyhand::fakes {

struct TokenAnswer {
  int status = 200;
  std::string body;           // sent as it is
  std::string extra_headers;  // whole header lines, each ended by CRLF
  bool silent = false;        // reads the request and answers nothing until the client leaves
  std::chrono::milliseconds head_delay{0};  // waited before the head is sent
  std::chrono::milliseconds body_delay{0};  // waited between the head and the body
  bool stall_body = false;    // sends the head, then nothing more until the client leaves
};

struct RecordedTokenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::pair<std::string, std::string>> form;  // the body's pairs, in order
  std::vector<std::string> problems;
};

class FakeTokenServer {
 public:
  FakeTokenServer();
  ~FakeTokenServer();
  FakeTokenServer(const FakeTokenServer&) = delete;
  FakeTokenServer& operator=(const FakeTokenServer&) = delete;

  // "https://127.0.0.1:PORT"
  std::string origin() const;
  // The test authority that signed the server's certificate: the client's trust anchor.
  const std::string& authority_pem() const;
  // The same in a temporary file, removed with the server.
  const std::string& authority_file() const;

  // The answer to every request from now on.
  void answer(TokenAnswer answer);
  std::vector<RecordedTokenRequest> requests() const;
  int connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The form-urlencoded pairs of a body, read as a browser or the platform reads them ("+" is a
// space, %XX a byte); false when an escape is malformed.
bool decode_form(const std::string& body, std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tallyhand::fakes
