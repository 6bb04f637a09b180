/*
 * Plays the server side of an SMTP session from a script and records what the client sends. The
 * listener's thread runs `serve` for one connection at a time: it greets, then reads a line,
 * records it and answers by its verb until the client quits or a read fails. `reply` picks the
 * scripted text over the default, and `answer` sends it or reports that nothing was sent. The
 * mutex guards the recorded commands and messages, which tests read from their own threads; the
 * script and the TLS context are set before the listener starts and are only read afterwards.
 */
#include "tests/fakes/smtp_server.hpp"

#include "tests/fakes/tls_peer.hpp"

#include <openssl/ssl.h>

#include <mutex>
#include <optional>

namespace tallyhand::fakes {
namespace {

SSL_CTX* server_context(const SmtpScript& script) {
  return server_tls_context(script.certificate_pem, script.key_pem);
}

using Peer = TlsPeer;

// Without a space `find` gives npos and the whole line is the verb; "mail FROM:<a>" gives "MAIL".
std::string upper_verb(const std::string& line) {
  std::string verb = line.substr(0, line.find(' '));
  for (char& c : verb) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return verb;
}

}  // namespace

struct FakeSmtpServer::State {
  SmtpScript script;
  SSL_CTX* context = nullptr;
  std::unique_ptr<LoopbackListener> listener;
  mutable std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> messages;

  std::string reply(const std::string& key, const std::string& fallback) const {
    const auto found = script.replies.find(key);
    return found == script.replies.end() ? fallback : found->second;
  }
  void record(const std::string& line) {
    std::lock_guard lock(mutex);
    commands.push_back(line);
  }
  // Sends the reply unless it is "none"; false then.
  bool answer(Peer& peer, const std::string& key, const std::string& fallback) const {
    const std::string text = reply(key, fallback);
    if (text == "none") return false;
    peer.send(text);
    return true;
  }

  void serve(int fd) {
    Peer peer(fd, context);
    if (script.implicit_tls && !peer.start_tls()) return;
    bool secure = script.implicit_tls;
    // With the greeting withheld, lines are read and dropped, unrecorded, until the client leaves
    // or the peer's receive limit passes.
    if (!answer(peer, "GREETING", "220 fake.test ESMTP")) {
      while (peer.line()) {
      }
      return;
    }
    while (auto line = peer.line()) {
      record(*line);
      const std::string verb = upper_verb(*line);
      if (verb == "EHLO") {
        std::vector<std::string> lines = {"fake.test"};
        if (!secure && script.offer_starttls) lines.push_back("STARTTLS");
        for (const std::string& extension : script.extensions) lines.push_back(extension);
        // A scripted answer replaces the whole extension list, not one line of it.
        const std::string custom = reply("EHLO", "");
        if (!custom.empty()) {
          peer.send(custom);
          continue;
        }
        // SMTP marks every line but the last with a hyphen after the code: "250-fake.test" first
        // and, with the default extensions, "250 SMTPUTF8" last.
        for (std::size_t i = 0; i < lines.size(); ++i) peer.send("250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i]);
      } else if (verb == "STARTTLS") {
        // The go-ahead must leave in plain text, before the handshake switches the peer to TLS.
        if (!answer(peer, "STARTTLS", "220 2.0.0 ready")) return;
        if (!peer.start_tls()) return;
        secure = true;
      } else if (verb == "AUTH") {
        const std::string rest = line->size() > 5 ? line->substr(5) : "";
        // LOGIN takes two more lines from the client, each recorded as sent. Another mechanism
        // gets its outcome straight after the command line.
        if (upper_verb(rest) == "LOGIN") {
          peer.send("334 VXNlcm5hbWU6");
          auto user = peer.line();
          if (!user) return;
          record(*user);
          peer.send("334 UGFzc3dvcmQ6");
          auto password = peer.line();
          if (!password) return;
          record(*password);
        }
        if (!answer(peer, "AUTH", "235 2.7.0 signed in")) return;
      } else if (verb == "MAIL") {
        if (!answer(peer, "MAIL", "250 2.1.0 ok")) return;
      } else if (verb == "RCPT") {
        if (!answer(peer, "RCPT", "250 2.1.5 ok")) return;
      } else if (verb == "DATA") {
        const std::string go = reply("DATA", "354 go ahead");
        peer.send(go);
        // Only a 3xx reply opens the data phase. After a scripted refusal such as "554 no" the
        // next line is read as a command again.
        if (go[0] != '3') continue;
        std::string message;
        while (auto data = peer.line()) {
          if (*data == ".") break;
          // The client doubles a leading dot, so one is removed: "..x" is stored as ".x". A lone
          // dot has already ended the loop.
          message += (!data->empty() && (*data)[0] == '.') ? data->substr(1) : *data;
          message += "\r\n";
        }
        {
          // The message is stored before the final reply goes out, so a client that has seen the
          // reply finds it in `messages`, even when the script refuses it.
          std::lock_guard lock(mutex);
          messages.push_back(std::move(message));
        }
        if (!answer(peer, "END", "250 2.0.0 queued")) return;
      } else if (verb == "QUIT") {
        peer.send("221 2.0.0 bye");
        return;
      } else {
        peer.send("502 5.5.2 unknown command");
      }
    }
  }
};

FakeSmtpServer::FakeSmtpServer(SmtpScript script) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  state_->context = server_context(state_->script);
  // Created last, because its thread may call `serve` at once and needs the script and the
  // context.
  state_->listener = std::make_unique<LoopbackListener>([state = state_.get()](int fd) { state->serve(fd); });
}

FakeSmtpServer::~FakeSmtpServer() {
  // Stopping joins the serving thread, so no session still uses the context when it is freed.
  stop();
  SSL_CTX_free(state_->context);
}

void FakeSmtpServer::stop() { state_->listener->stop(); }

std::uint16_t FakeSmtpServer::port() const noexcept { return state_->listener->port(); }

int FakeSmtpServer::connections() const { return state_->listener->connections(); }

std::vector<std::string> FakeSmtpServer::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

std::vector<std::string> FakeSmtpServer::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

}  // namespace tallyhand::fakes
