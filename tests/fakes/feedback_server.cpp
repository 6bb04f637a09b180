#include "tests/fakes/feedback_server.hpp"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/fakes/test_certificates.hpp"
#include "tests/fakes/tls_peer.hpp"

namespace tallyhand::fakes {
namespace {

const std::vector<std::string> kMembers = {"answer", "appVersion", "label", "locale", "period", "words"};

}  // namespace

std::vector<std::string> feedback_body_problems(const std::string& body) {
  std::vector<std::string> problems;
  // Read in the order written, so that the order can be checked.
  const auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return {"the body is not JSON"};
  if (!parsed.is_object()) return {"the body is not a JSON object"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) {
    keys.push_back(key);
    if (!value.is_string()) problems.push_back("\"" + key + "\" is not a text");
  }
  if (keys != kMembers) problems.push_back("the members are not the six, in ascending order");
  if (parsed.dump() != body) problems.push_back("the body is not written compactly");
  return problems;
}

struct FakeFeedbackServer::State {
  std::string authority_file;
  SSL_CTX* context = nullptr;
  mutable std::mutex mutex;
  FeedbackAnswer answer;
  std::vector<RecordedFeedback> requests;
  std::unique_ptr<LoopbackListener> listener;

  void serve(int fd) {
    TlsPeer peer(fd, context, 5);
    if (!peer.start_tls()) return;
    auto head = read_request_head(peer);
    if (!head) return;
    check_post(*head, "/api/feedback", "application/json");
    const auto body = read_request_body(peer, *head);
    RecordedFeedback request;
    request.method = std::move(head->method);
    request.target = std::move(head->target);
    request.headers = std::move(head->headers);
    request.problems = std::move(head->problems);
    if (body) {
      request.body = *body;
      for (std::string& problem : feedback_body_problems(request.body)) request.problems.push_back(std::move(problem));
    }
    FeedbackAnswer answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      answer = this->answer;
    }
    if (answer.silent) {
      (void)peer.line();
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    out += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    peer.send_raw(out);
  }
};

FakeFeedbackServer::FakeFeedbackServer() : state_(std::make_unique<State>()) {
  const TestAuthority authority("Tallyhand feedback service test authority");
  state_->authority_file = write_temporary_pem("tallyhand-feedback-authority", authority.certificate_pem());
  const KeyPairPem server = authority.issue({"localhost"}, {"127.0.0.1"});
  state_->context = server_tls_context(server.certificate, server.key);
  State* state = state_.get();
  state_->listener = std::make_unique<LoopbackListener>([state](int socket) { state->serve(socket); });
}

FakeFeedbackServer::~FakeFeedbackServer() {
  state_->listener->stop();
  SSL_CTX_free(state_->context);
  std::error_code ignored;
  std::filesystem::remove(state_->authority_file, ignored);
}

std::string FakeFeedbackServer::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(state_->listener->port()) + "/api/feedback";
}

const std::string& FakeFeedbackServer::authority_file() const { return state_->authority_file; }

void FakeFeedbackServer::answer(FeedbackAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = answer;
}

std::vector<RecordedFeedback> FakeFeedbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int FakeFeedbackServer::connections() const { return state_->listener->connections(); }

}  // namespace tallyhand::fakes
