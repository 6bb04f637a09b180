// A loopback fake of the maker's update site: HTTPS on 127.0.0.1 with a certificate of a test
// authority made at run time, serving GET requests for the files it was given ("/latest.json",
// "/files/<name>") and recording each request. It checks what it receives with its own code:
// anything but a GET of a known path, or a request with a body, is answered 404 or 400 and
// written down as a problem.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallyhand::fakes {

struct ServedFile {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer's head
};

class FakeUpdateServer {
 public:
  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // "https://127.0.0.1:PORT"
  std::string origin() const;
  // The test authority that signed the server's certificate, in a temporary file removed with
  // the server: the client's trust anchor.
  const std::string& authority_file() const;

  // Serves `file` at `path` from now on (replacing what was there).
  void serve(const std::string& path, ServedFile file);
  // The request targets received, in order.
  std::vector<std::string> requests() const;
  std::vector<std::string> problems() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
