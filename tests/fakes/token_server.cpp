/*
 * Scripts one side of an OAuth token exchange over TLS and judges the other. The listener hands
 * each connection to State::serve, which reads the head and body, collects departures as problem
 * strings, records the request and then sends the scripted answer. A problem never changes the
 * answer, so a test has to look at requests() to notice one. The mutex guards the answer and the
 * recorded requests, which serve shares with the test's calls; the context and the authority
 * fields are set before the listener exists.
 */
#include "tests/fakes/token_server.hpp"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/fakes/test_certificates.hpp"
#include "tests/fakes/tls_peer.hpp"

namespace tallyhand::fakes {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes of one name or value: "a%2Bb+c" gives "a+b c". An escape cut short, as in
// "%4", or with a non-hex digit gives false and leaves a partial `out`.
bool decode_piece(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

// What each grant must send, in this order.
const std::vector<std::string> kCodeGrant = {"client_id", "grant_type", "code", "redirect_uri", "code_verifier",
                                             "scope"};
const std::vector<std::string> kRefreshGrant = {"client_id", "grant_type", "refresh_token", "scope"};

}  // namespace

// Splits before it decodes, so an escaped "&" or "=" stays inside its value. Only the first "="
// separates: "a=b=c" gives "a" and "b=c". Empty pieces are skipped, "a" alone gets an empty value,
// and on failure `pairs` keeps those decoded so far.
bool decode_form(const std::string& body, std::vector<std::pair<std::string, std::string>>& pairs) {
  pairs.clear();
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string piece = body.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      std::string name;
      std::string value;
      if (!decode_piece(piece.substr(0, equals), name)) return false;
      if (equals != std::string::npos && !decode_piece(piece.substr(equals + 1), value)) return false;
      pairs.emplace_back(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return true;
}

struct FakeTokenServer::State {
  std::string authority_pem;
  std::string authority_file;
  SSL_CTX* context = nullptr;
  mutable std::mutex mutex;
  TokenAnswer answer;
  std::vector<RecordedTokenRequest> requests;
  std::unique_ptr<LoopbackListener> listener;

  void serve(int fd) {
    TlsPeer peer(fd, context, 5);
    if (!peer.start_tls()) return;
    auto head = read_request_head(peer);
    if (!head) return;
    check_post(*head, "/common/oauth2/v2.0/token", "application/x-www-form-urlencoded");
    if (head->headers.contains("expect")) head->problems.push_back("an Expect header");
    // The body is read while the head is still whole; the moves below empty it.
    const auto body = read_request_body(peer, *head);
    RecordedTokenRequest request;
    request.method = std::move(head->method);
    request.target = std::move(head->target);
    request.headers = std::move(head->headers);
    request.problems = std::move(head->problems);
    if (body) {
      for (const char c : *body) {
        const auto b = static_cast<unsigned char>(c);
        // The unescaped characters of the form encoding plus its own syntax. A raw ":" or "/" in
        // redirect_uri is therefore a problem, "%3A" and "%2F" are not. One such byte is enough,
        // so the loop stops there.
        if (!(std::isalnum(b) || c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%' || c == '=' ||
              c == '&')) {
          request.problems.push_back("a byte the form encoding escapes");
          break;
        }
      }
      if (!decode_form(*body, request.form)) request.problems.push_back("a malformed escape");
      std::vector<std::string> names;
      for (const auto& pair : request.form) names.push_back(pair.first);
      std::string grant;
      for (const auto& [name, value] : request.form) {
        if (name == "grant_type") grant = value;
      }
      // The names must equal the grant's list exactly, so a missing, extra, repeated or swapped
      // pair counts. Any other grant, or none at all, takes the last branch and is always a
      // problem.
      if (grant == "authorization_code" ? names != kCodeGrant : grant == "refresh_token" ? names != kRefreshGrant : true) {
        request.problems.push_back("the pairs of grant \"" + grant + "\" are wrong or out of order");
      }
    }
    TokenAnswer answer;
    {
      // Recorded before anything is sent, so a client that has its answer finds the request in
      // requests(). The answer is copied out so that the delays and stalls below run without the
      // lock.
      std::lock_guard lock(mutex);
      requests.push_back(request);
      answer = this->answer;
    }
    if (answer.silent) {
      (void)peer.line();
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\n";
    out += answer.extra_headers;
    // The length announces the whole body even when stall_body withholds it, which keeps the
    // client waiting for the rest.
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    std::this_thread::sleep_for(answer.head_delay);
    peer.send_raw(out);
    if (answer.stall_body) {
      (void)peer.line();
      return;
    }
    std::this_thread::sleep_for(answer.body_delay);
    peer.send_raw(answer.body);
  }
};

FakeTokenServer::FakeTokenServer() : state_(std::make_unique<State>()) {
  const TestAuthority authority("Tallyhand token endpoint test authority");
  state_->authority_pem = authority.certificate_pem();
  state_->authority_file = write_temporary_pem("tallyhand-token-authority", state_->authority_pem);
  const KeyPairPem server = authority.issue({"localhost"}, {"127.0.0.1"});
  state_->context = server_tls_context(server.certificate, server.key);
  State* state = state_.get();
  // Created last, since a connection may call serve at once and needs the context.
  state_->listener = std::make_unique<LoopbackListener>([state](int fd) { state->serve(fd); });
}

FakeTokenServer::~FakeTokenServer() {
  // Stopped before the context is freed, because serve uses it for its connections.
  state_->listener->stop();
  SSL_CTX_free(state_->context);
  std::error_code ignored;
  std::filesystem::remove(state_->authority_file, ignored);
}

std::string FakeTokenServer::origin() const { return "https://127.0.0.1:" + std::to_string(state_->listener->port()); }

const std::string& FakeTokenServer::authority_pem() const { return state_->authority_pem; }

const std::string& FakeTokenServer::authority_file() const { return state_->authority_file; }

void FakeTokenServer::answer(TokenAnswer answer) {
  // A request that has already copied its answer keeps the old one.
  std::lock_guard lock(state_->mutex);
  state_->answer = std::move(answer);
}

std::vector<RecordedTokenRequest> FakeTokenServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int FakeTokenServer::connections() const { return state_->listener->connections(); }

}  // namespace tallyhand::fakes
