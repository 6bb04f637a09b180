// A loopback fake of the maker's feedback service: HTTPS on 127.0.0.1 with a certificate of a
// test authority made at run time, answering every request with the scripted status and
// recording it. It reads the request with its own code and writes down every way it departs
// from what the service expects: POST "/api/feedback", Content-Type "application/json", a body
// of the length declared that is one compact JSON object of exactly the six text members
// "answer", "appVersion", "label", "locale", "period" and "words", in that order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallyhand::fakes {

struct FeedbackAnswer {
  int status = 204;
  bool silent = false;  // reads the request and answers nothing until the client leaves
};

struct RecordedFeedback {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::vector<std::string> problems;
};

class FakeFeedbackServer {
 public:
  FakeFeedbackServer();
  ~FakeFeedbackServer();
  FakeFeedbackServer(const FakeFeedbackServer&) = delete;
  FakeFeedbackServer& operator=(const FakeFeedbackServer&) = delete;

  // "https://127.0.0.1:PORT/api/feedback"
  std::string endpoint() const;
  // The test authority that signed the server's certificate, in a temporary file removed with
  // the server: the client's trust anchor.
  const std::string& authority_file() const;

  // The answer to every request from now on.
  void answer(FeedbackAnswer answer);
  std::vector<RecordedFeedback> requests() const;
  int connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every way `body` departs from the feedback document: not JSON, not an object, other members
// or other kinds of value, keys out of order, or not written compactly.
std::vector<std::string> feedback_body_problems(const std::string& body);

}  // namespace tallyhand::fakes
