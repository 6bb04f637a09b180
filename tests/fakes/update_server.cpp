/*
 * Serves a table of files over TLS and notes requests that do not fit it. State::serve takes a
 * connection from the listener, reads the request head, chooses a reply under the mutex and sends
 * it after the file's delay. The test fills the table through the public serve and reads the
 * targets and problems back as copies. Targets are recorded for refused requests too.
 */
#include "tests/fakes/update_server.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/fakes/test_certificates.hpp"
#include "tests/fakes/tls_peer.hpp"

namespace tallyhand::fakes {

struct FakeUpdateServer::State {
  std::string authority_file;
  SSL_CTX* context = nullptr;
  mutable std::mutex mutex;
  std::map<std::string, ServedFile> files;
  std::vector<std::string> requests;
  std::vector<std::string> problems;
  std::unique_ptr<LoopbackListener> listener;

  void serve(int fd) {
    TlsPeer peer(fd, context, 5);
    if (!peer.start_tls()) return;
    const auto head = read_request_head(peer);
    if (!head) return;
    const std::string& method = head->method;
    const std::string& target = head->target;
    // Judged by the headers alone, since the body is never read: even "Content-Length: 0" counts
    // as one.
    const bool has_body = head->headers.contains("content-length") || head->headers.contains("transfer-encoding");
    // Stays the reply when no branch below replaces it, which is the unknown path.
    ServedFile file{404, "not found", std::chrono::milliseconds(0)};
    {
      std::lock_guard lock(mutex);
      requests.push_back(target);
      if (method != "GET") {
        problems.push_back("method " + method + " for " + target);
        file = {400, "bad request", std::chrono::milliseconds(0)};
      } else if (has_body) {
        problems.push_back("a body on GET " + target);
        file = {400, "bad request", std::chrono::milliseconds(0)};
      } else if (const auto found = files.find(target); found != files.end()) {
        file = found->second;
      } else {
        problems.push_back("unknown path " + target);
      }
    }
    // Waits on a copy of the file with the lock released, so other calls can go on meanwhile.
    if (file.delay.count() > 0) std::this_thread::sleep_for(file.delay);
    std::string out = "HTTP/1.1 " + std::to_string(file.status) + " Served\r\n";
    out += "Content-Type: application/octet-stream\r\n";
    out += "Content-Length: " + std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += file.body;
    peer.send_raw(out);
  }
};

FakeUpdateServer::FakeUpdateServer() : state_(std::make_unique<State>()) {
  const TestAuthority authority("Tallyhand update site test authority");
  state_->authority_file = write_temporary_pem("tallyhand-update-authority", authority.certificate_pem());
  const KeyPairPem server = authority.issue({"localhost"}, {"127.0.0.1"});
  state_->context = server_tls_context(server.certificate, server.key);
  State* state = state_.get();
  // The callback holds a plain pointer to State, so the context must be set by now and State must
  // outlive the listener's work.
  state_->listener = std::make_unique<LoopbackListener>([state](int client) { state->serve(client); });
}

FakeUpdateServer::~FakeUpdateServer() {
  // Ends the listener's work before the context it uses is freed.
  state_->listener->stop();
  SSL_CTX_free(state_->context);
  // With an error code, a file that is already gone cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(state_->authority_file, ignored);
}

std::string FakeUpdateServer::origin() const { return "https://127.0.0.1:" + std::to_string(state_->listener->port()); }

const std::string& FakeUpdateServer::authority_file() const { return state_->authority_file; }

void FakeUpdateServer::serve(const std::string& path, ServedFile file) {
  std::lock_guard lock(state_->mutex);
  state_->files[path] = std::move(file);
}

std::vector<std::string> FakeUpdateServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> FakeUpdateServer::problems() const {
  std::lock_guard lock(state_->mutex);
  return state_->problems;
}

}  // namespace tallyhand::fakes
