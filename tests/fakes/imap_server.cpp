#include "tests/fakes/imap_server.hpp"

#include <mutex>

#include "tests/fakes/tls_peer.hpp"

namespace tallyhand::fakes {

struct FakeImapServer::State {
  ImapScript script;
  SSL_CTX* context = nullptr;
  std::unique_ptr<LoopbackListener> listener;
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  bool matched = true;

  void record(const std::string& line, bool ok) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    if (!ok) matched = false;
  }

  void serve(int fd) {
    TlsPeer peer(fd, context);
    if (script.tls && !peer.start_tls()) return;
    for (const std::string& step : script.steps) {
      if (step.starts_with("S ")) {
        peer.send(step.substr(2));
      } else if (step.starts_with("R ")) {
        peer.send_raw(step.substr(2));
      } else if (step.starts_with("C ")) {
        const auto line = peer.line();
        if (!line) return;
        const std::string expected = step.substr(2);
        const bool ok = expected.ends_with("*") ? line->starts_with(expected.substr(0, expected.size() - 1))
                                                : *line == expected;
        record(*line, ok);
        if (!ok) return;
      } else if (step == "CLOSE") {
        return;
      } else if (step == "STALL") {
        break;
      }
    }
    while (auto line = peer.line()) record(*line, true);
  }
};

FakeImapServer::FakeImapServer(ImapScript script) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  state_->context = server_tls_context(state_->script.certificate_pem, state_->script.key_pem);
  state_->listener = std::make_unique<LoopbackListener>([state = state_.get()](int fd) { state->serve(fd); });
}

FakeImapServer::~FakeImapServer() {
  stop();
  SSL_CTX_free(state_->context);
}

void FakeImapServer::stop() { state_->listener->stop(); }

std::uint16_t FakeImapServer::port() const noexcept { return state_->listener->port(); }

int FakeImapServer::connections() const { return state_->listener->connections(); }

std::vector<std::string> FakeImapServer::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool FakeImapServer::matched() const {
  std::lock_guard lock(state_->mutex);
  return state_->matched;
}

}  // namespace tallyhand::fakes
