// tallyhand-ui-test-server: the page's end-to-end tests run the built page against it in a real
// browser. It serves the embedded files exactly as the window's scheme does and answers the
// page's calls through the same page-call handler and command table as the window, with the
// three events streamed to the page. Test-only; never part of the program.
//
// usage: tallyhand-ui-test-server --home DIR [--port N] [--smtp-trust-anchor FILE] [--smtp-port N]
//                                  [--imap-trust-anchor FILE] [--imap-connect HOST:PORT]
//                                  [--relay URL] [--relay-trust-anchor FILE]
//                                  [--model URL] [--model-trust-anchor FILE]
//
// --smtp-trust-anchor (a PEM file of certificate authorities, trusted in place of the system's
// store) and --smtp-port (the loopback port connected to in place of the mailbox settings' port,
// whose 465 or 587 rule still applies) send statement mail to a test SMTP server.
//
// --imap-trust-anchor and --imap-connect (the address and port connected to in place of the
// login's host and port; TLS still checks the host's name) send the test logins of new mailboxes
// to a test IMAP server. The Microsoft sign-in's browser is recorded among the opened links.
//
// The hosted services are read as the program reads them, from the configuration of the home
// (its "services.json" and the environment variables over it, desktop/services/hosted_services.hpp):
// --relay and --relay-trust-anchor replace the relay's address and authority, --model and
// --model-trust-anchor the model service's (tallyhand-fake-model). Feedback always goes to a
// loopback fake of the server's own.
//
// It listens on 127.0.0.1 only and prints one line {"port": N, "token": "..."} once it listens.
// Every /__ address needs the token (header x-tallyhand-token, or ?token= for the event stream):
//   GET  /__internals.js        the internals object for the page, calling back to this server
//   POST /__invoke/<command>    one call of the page: 200 with the answer, 400 with the failure
//   GET  /__events              server-sent events, one per delivery to a page handler
//   POST /__test/dialog         {"answers": [path | null | {"error": text}, ...]} for open dialogs
//   GET  /__test/opened         {"links": [...], "dialogs": [...], "moves": n, "zooms": n,
//                                "files": [...], "shown": [...]}: files the open_* commands would
//                                have opened or shown in their folder, as absolute paths
//   GET  /__test/notifications  [{"identifier", "title", "body"}, ...]: the notifications posted (the
//                                notifier reads as allowed and never reaches the desktop's service)
//   POST /__test/emit           {"name", "payload"}: emits an event as the program's threads do
//   POST /__test/mail-read      {"mailbox", "messages": [{"label", "files"}]}: what a mailbox's worker keeps
//                                of the messages it read (their envelope rows, fetched, and "files" kept
//                                attachments each), so that the page shows reading figures; {"messages": n}
//   POST /__test/drop           {"paths": [...]}: files dropped on the window, as the window hands them on
//   POST /__test/pipeline       {"action", "table", "row", "group", "value"}: commits one column group of
//                                one row on the derived stream, as the document pipeline commits what it
//                                finds (a suggestion's proposal, say); {"op": hex} or the store's refusal
//   POST /__test/mail           {"mailbox", "sender", "subject", "sent_at", "file": {"name", "mime", "text"}}: a
//                                fetched message with one attachment, kept on this computer as the mailbox
//                                worker keeps it, then the document pipeline's read step run on the attachment
//                                (a report a known format reads becomes an "import_report" suggestion);
//                                {"document": hash}
//   GET  /__test/feedback       {"requests": [{"body", "problems"}]}: what the loopback fake of the feedback
//                                service received (send_feedback posts there, trusting the fake's authority)
//   POST /__test/feedback       {"status": n}: the fake's answer from now on
//
// The keychain is a file in the test home ("test-keychain.json"), so that a server started again
// on the same home opens its workspace as the program does after a restart; removing the file
// stands for a keychain that was reset. The program's temporary folder is "runtime/Tallyhand" in the
// test home (XDG_RUNTIME_DIR is set to "runtime"), so that servers side by side never share it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "desktop/app/config.hpp"
#include "desktop/app/embedded.hpp"
#include "desktop/app/events.hpp"
#include "desktop/app/page_calls.hpp"
#include "desktop/app/page_internals.hpp"
#include "desktop/services/opener.hpp"
#include "base/encoding.hpp"
#include "base/folders.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/services/hosted_services.hpp"
#include "desktop/shell/shell.hpp"
#include "platform/keychain.hpp"
#include "base/blake3.hpp"
#include "documents/job_queue.hpp"
#include "documents/pipeline_read.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "tests/fakes/feedback_server.hpp"
#include "workspace/open.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace tallyhand;

namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[device() % 16];
  return token;
}

// The event stream's subscribers, each with its queue of deliveries.
class EventStreams {
 public:
  struct Client {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
  };

  std::shared_ptr<Client> join() {
    auto client = std::make_shared<Client>();
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    return client;
  }
  void leave(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(mutex_);
    clients_.remove(client);
  }
  void send(const std::string& data) {
    std::lock_guard lock(mutex_);
    for (const auto& client : clients_) {
      std::lock_guard inner(client->mutex);
      client->queue.push_back(data);
      client->ready.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Client>> clients_;
};

// A keychain kept in one file of the test home, for the test server only: the items as hex text
// under "service/account". Every call reads or rewrites the whole file.
class TestFileKeychain final : public platform::Keychain {
 public:
  explicit TestFileKeychain(std::filesystem::path file) : file_(std::move(file)) {}

 protected:
  std::expected<std::optional<base::Secret>, platform::KeychainError> do_read(std::string_view service,
                                                                              std::string_view account) override {
    std::lock_guard lock(mutex_);
    const auto items = load();
    const auto it = items.find(key(service, account));
    if (it == items.end()) return std::optional<base::Secret>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(it->second.substr(i, 2), nullptr, 16)));
    }
    return std::optional<base::Secret>(base::Secret::copy_of(std::string_view(bytes)));
  }
  std::expected<void, platform::KeychainError> do_store(std::string_view service, std::string_view account,
                                                        std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    auto items = load();
    std::string hex;
    for (const std::uint8_t byte : data) hex += fmt::format("{:02x}", byte);
    items[key(service, account)] = hex;
    return save(items);
  }
  std::expected<void, platform::KeychainError> do_remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto items = load();
    items.erase(key(service, account));
    return save(items);
  }

 private:
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "/" + std::string(account);
  }
  std::map<std::string, std::string> load() const {
    std::ifstream in(file_);
    if (!in) return {};
    const auto value = nlohmann::json::parse(in, nullptr, false);
    if (!value.is_object()) return {};
    std::map<std::string, std::string> items;
    for (const auto& [name, hex] : value.items()) {
      if (hex.is_string()) items[name] = hex.get<std::string>();
    }
    return items;
  }
  std::expected<void, platform::KeychainError> save(const std::map<std::string, std::string>& items) const {
    const auto partial = std::filesystem::path(file_.string() + ".partial");
    {
      std::ofstream out(partial, std::ios::trunc);
      out << nlohmann::json(items).dump();
      if (!out) return std::unexpected(platform::KeychainError("the test keychain file could not be written"));
    }
    std::error_code error;
    std::filesystem::rename(partial, file_, error);
    if (error) return std::unexpected(platform::KeychainError("the test keychain file could not be written"));
    return {};
  }

  std::filesystem::path file_;
  std::mutex mutex_;
};

// The page's module commands answered from queued answers, and what the page asked for recorded.
class TestHost final : public PageHost {
 public:
  void open_dialog(const OpenDialogRequest& request,
                   std::function<void(std::expected<std::optional<std::string>, std::string>)> done) override {
    nlohmann::json answer;
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back({{"directory", request.directory}, {"filter", request.filter_name}, {"extensions", request.extensions}});
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
    }
    if (answer.is_string()) return done(std::optional<std::string>(answer.get<std::string>()));
    if (answer.is_object() && answer.contains("error")) return done(std::unexpected(answer["error"].dump()));
    done(std::optional<std::string>());
  }
  std::expected<void, std::string> open_link(std::string_view url) override {
    std::lock_guard lock(mutex_);
    links_.emplace_back(url);  // recorded, never launched
    return {};
  }
  void start_dragging() override {
    std::lock_guard lock(mutex_);
    ++moves_;
  }
  void toggle_maximize() override {
    std::lock_guard lock(mutex_);
    ++zooms_;
  }
  bool is_fullscreen() override { return false; }

  void queue_answers(const nlohmann::json& answers) {
    std::lock_guard lock(mutex_);
    for (const auto& answer : answers) answers_.push_back(answer);
  }
  nlohmann::json opened() const {
    std::lock_guard lock(mutex_);
    return {{"links", links_}, {"dialogs", dialogs_}, {"moves", moves_}, {"zooms", zooms_}};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<nlohmann::json> answers_;
  std::vector<std::string> links_;
  std::vector<nlohmann::json> dialogs_;
  int moves_ = 0;
  int zooms_ = 0;
};

// The shell's opener: records what the open_* commands hand over, never launches anything.
class RecordingOpener final : public Opener {
 public:
  bool open_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    files_.push_back(path.string());
    return true;
  }
  bool show_in_folder(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(path.string());
    return true;
  }
  void add_to(nlohmann::json& opened) const {
    std::lock_guard lock(mutex_);
    opened["files"] = files_;
    opened["shown"] = shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
  std::vector<std::string> shown_;
};

// The shell's notifier: records the notifications posted (the test notification of the settings
// page among them) and reads as allowed, never reaching the desktop's notification service.
class RecordingNotifier final : public platform::Notifier {
 public:
  std::expected<platform::NotificationPermission, std::string> permission() override {
    return platform::NotificationPermission::allowed;
  }
  std::expected<void, std::string> post(std::string_view identifier, std::string_view title,
                                        std::string_view body) override {
    std::lock_guard lock(mutex_);
    posted_.push_back({{"identifier", identifier}, {"title", title}, {"body", body}});
    return {};
  }
  nlohmann::json posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json posted_ = nlohmann::json::array();
};

struct Server {
  std::string token;
  std::string origin;
  std::string host_name;  // "127.0.0.1:PORT"
  const AppContext* context = nullptr;
  Shell* shell = nullptr;
  TestHost host;
  RecordingOpener* opener = nullptr;
  fakes::FakeFeedbackServer* feedback = nullptr;
  RecordingNotifier* notifier = nullptr;
  PageListeners listeners;
  EventStreams streams;
  std::unique_ptr<ListenerEventSink> sink;
};

using Request = http::request<http::string_body>;

// Boost 1.74's Beast speaks boost::string_view.
std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view bv(std::string_view text) { return {text.data(), text.size()}; }
using Response = http::response<http::string_body>;

std::string query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
      return std::string(pair.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string decode_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Response text_response(const Request& request, http::status status, std::string_view type, std::string body) {
  Response response{status, request.version(), std::string()};
  response.set(http::field::content_type, bv(type));
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_response(const Request& request, http::status status, const nlohmann::json& value) {
  return text_response(request, status, "application/json", value.dump());
}

bool authorised(const Server& server, const Request& request) {
  const std::string_view host = sv(request[http::field::host]);
  if (host != server.host_name && host != "localhost" + server.host_name.substr(server.host_name.find(':'))) return false;
  const std::string_view header = sv(request["x-tallyhand-token"]);
  return header == server.token || query_value(sv(request.target()), "token") == server.token;
}

Response serve_file(Server& server, const Request& request) {
  auto answer = serve_embedded(*server.context->files, sv(request.target()), server.context->policy, server.origin);
  Response response{static_cast<http::status>(answer.status), request.version(), std::string()};
  response.set(http::field::content_type, answer.content_type);
  for (const auto& [name, value] : answer.headers) response.set(bv(name), value);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(answer.body);
  response.prepare_payload();
  return response;
}

Response invoke(Server& server, const Request& request, std::string_view command) {
  auto parsed = request.body().empty() ? std::expected<nlohmann::json, Answer>(nlohmann::json::object())
                                        : parse_call_text(request.body());
  if (!parsed) return json_response(request, http::status::bad_request, parsed.error().value);
  nlohmann::json arguments = std::move(*parsed);
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  PageCallContext context{server.context->permissions, &server.shell->command_handler(), server.host, server.listeners};
  answer_page_call(context, true, kMainWindowLabel, command, std::move(arguments),
                   [promise](Answer answer) { promise->set_value(std::move(answer)); });
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    return json_response(request, http::status::gateway_timeout, "the command did not answer");
  }
  const Answer answer = future.get();
  return json_response(request, answer.resolved ? http::status::ok : http::status::bad_request, answer.value);
}

// What the document pipeline would have found, committed as it commits it (actor "pipeline" 1).
Response pipeline_put(Server& server, const Request& request) {
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  const auto text = [&](const char* key) { return body.is_object() && body.contains(key) && body[key].is_string(); };
  if (!text("action") || !text("table") || !text("row") || !text("group") || !body.contains("value")) {
    return json_response(request, http::status::bad_request, "action, table, row, group and value are needed");
  }
  Core::WorkspaceGuard guard = lock_core(server.shell->core());
  workspace::OpenWorkspace* open = guard.get();
  if (open == nullptr) return json_response(request, http::status::bad_request, "no workspace is open");
  store::Groups groups;
  groups.emplace(body["group"].get<std::string>(), body["value"]);
  const store::RowChange change = store::RowChange::put(body["table"].get<std::string>(), body["row"].get<std::string>(), std::move(groups));
  const store::OpAuthor pipeline{store::OpAuthor::Kind::pipeline, "1"};
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(server.shell->now().time_since_epoch()).count();
  auto committed = store::commit_changes(open->database, workspace::device_identity(*open), store::Stream::derived, pipeline,
                                         body["action"].get<std::string>(), static_cast<std::uint64_t>(now), std::span(&change, 1));
  if (!committed) return json_response(request, http::status::bad_request, store::message(committed.error()));
  return json_response(request, http::status::ok, nlohmann::json{{"op", base::hex_encode(*committed)}});
}

// The rows a mailbox worker writes for messages it has read and fetched: one message row each
// (under the folder "INBOX", UIDs after the mailbox's last one) and its kept attachments.
Response mail_read(Server& server, const Request& request) {
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object() || !body.contains("mailbox") || !body["mailbox"].is_string() || !body.contains("messages") ||
      !body["messages"].is_array()) {
    return json_response(request, http::status::bad_request, "mailbox and messages are needed");
  }
  const std::string mailbox = body["mailbox"].get<std::string>();
  Core::WorkspaceGuard guard = lock_core(server.shell->core());
  workspace::OpenWorkspace* open = guard.get();
  if (open == nullptr) return json_response(request, http::status::bad_request, "no workspace is open");
  store::WorkspaceDb& db = open->database;
  // The query ends before the first insert: a statement left open keeps its read snapshot, and a
  // write from it fails at once ("database is locked") when the mailbox's worker committed since.
  std::int64_t uid = 0;
  {
    auto last = db.prepare("SELECT COALESCE(MAX(uid), 0) FROM local_message WHERE mailbox = ?1");
    if (!last) return json_response(request, http::status::bad_request, store::message(last.error()));
    last->bind_text(1, mailbox);
    if (auto row = last->step(); !row || !*row) return json_response(request, http::status::bad_request, "no last uid");
    uid = last->column_int(0);
  }
  int stored = 0;
  for (const auto& message : body["messages"]) {
    ++uid;
    const std::string label = message.is_object() && message.contains("label") && message["label"].is_string()
                                  ? message["label"].get<std::string>()
                                  : "admin";
    const std::int64_t files = message.is_object() && message.contains("files") && message["files"].is_number_integer()
                                   ? message["files"].get<std::int64_t>()
                                   : 0;
    // A content hash of its own for each message: its place, in hexadecimal, on 64 digits.
    std::string raw = fmt::format("{:0>64}", base::hex_encode(mailbox + "/" + std::to_string(uid)));
    raw = raw.substr(raw.size() - 64);
    auto insert = db.prepare(
        "INSERT INTO local_message (mailbox, folder, uid_validity, uid, message_id, thread_key, sender, subject, sent_at, "
        "size, label, reason, stage, raw_hash, raw_blob) VALUES (?1, 'INBOX', 1, ?2, NULL, ?3, 'a@example.com', 'test', "
        "0, 100, ?4, 'test', 'fetched', ?5, ?5)");
    if (!insert) return json_response(request, http::status::bad_request, store::message(insert.error()));
    insert->bind_text(1, mailbox).bind_int(2, uid).bind_text(3, "t:" + std::to_string(uid)).bind_text(4, label).bind_text(5, raw);
    if (auto done = insert->run(); !done) return json_response(request, http::status::bad_request, store::message(done.error()));
    for (std::int64_t position = 0; position < files; ++position) {
      auto attachment = db.prepare(
          "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES (?1, ?2, 'a.pdf', "
          "'application/pdf', 10, ?3, ?3)");
      if (!attachment) return json_response(request, http::status::bad_request, store::message(attachment.error()));
      const std::string hash = raw.substr(4) + fmt::format("{:04x}", position);
      attachment->bind_text(1, raw).bind_int(2, position).bind_text(3, hash);
      if (auto done = attachment->run(); !done) return json_response(request, http::status::bad_request, store::message(done.error()));
    }
    ++stored;
  }
  return json_response(request, http::status::ok, nlohmann::json{{"messages", stored}});
}

// A fetched message and its one attachment as the mailbox worker keeps them on this computer, then
// the pipeline's read step on the attachment, as the worker's runner would run its job.
Response mail_put(Server& server, const Request& request) {
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  const auto text = [](const nlohmann::json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string();
  };
  if (!text(body, "mailbox") || !text(body, "sender") || !text(body, "subject") || !body.contains("sent_at") ||
      !body["sent_at"].is_number_integer() || !body.contains("file") || !text(body["file"], "name") ||
      !text(body["file"], "mime") || !text(body["file"], "text")) {
    return json_response(request, http::status::bad_request, "mailbox, sender, subject, sent_at and file are needed");
  }
  Core::WorkspaceGuard guard = lock_core(server.shell->core());
  workspace::OpenWorkspace* open = guard.get();
  if (open == nullptr) return json_response(request, http::status::bad_request, "no workspace is open");
  const std::string& content = body["file"]["text"].get_ref<const std::string&>();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  const std::string hash = base::blake3_hex(bytes);
  const std::string raw = body.dump();
  const std::string raw_hash = base::blake3_hex(std::string_view(raw));
  auto blob = store::put_blob(open->blobs, bytes);
  if (!blob) return json_response(request, http::status::bad_request, blob.error().message());
  if (auto registered = store::register_blob(open->database, *blob, content.size(), true); !registered) {
    return json_response(request, http::status::bad_request, registered.error().message());
  }
  auto message = open->database.prepare(
      "INSERT INTO local_message (mailbox, folder, uid_validity, uid, message_id, thread_key, sender, subject, sent_at, "
      "size, label, reason, stage, raw_hash, raw_blob) VALUES (?1, 'INBOX', 1, (SELECT count(*) + 1 FROM "
      "local_message), NULL, ?2, ?3, ?4, ?5, ?6, 'music', 'a report', 'fetched', ?7, NULL)");
  if (!message) return json_response(request, http::status::bad_request, message.error().message());
  message->bind_text(1, body["mailbox"].get<std::string>());
  message->bind_text(2, raw_hash);
  message->bind_text(3, body["sender"].get<std::string>());
  message->bind_text(4, body["subject"].get<std::string>());
  message->bind_int(5, body["sent_at"].get<std::int64_t>());
  message->bind_int(6, static_cast<std::int64_t>(raw.size()));
  message->bind_text(7, raw_hash);
  if (auto done = message->run(); !done) return json_response(request, http::status::bad_request, done.error().message());
  auto attachment = open->database.prepare(
      "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6)");
  if (!attachment) return json_response(request, http::status::bad_request, attachment.error().message());
  attachment->bind_text(1, raw_hash);
  attachment->bind_text(2, body["file"]["name"].get<std::string>());
  attachment->bind_text(3, body["file"]["mime"].get<std::string>());
  attachment->bind_int(4, static_cast<std::int64_t>(content.size()));
  attachment->bind_text(5, hash);
  attachment->bind_text(6, *blob);
  if (auto done = attachment->run(); !done) return json_response(request, http::status::bad_request, done.error().message());

  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(server.shell->now().time_since_epoch()).count();
  if (auto queued = documents::enqueue_job(open->database, "doc.read", hash, 1); !queued) {
    return json_response(request, http::status::bad_request, queued.error().message());
  }
  const std::string_view kinds[] = {"doc.read"};
  auto job = documents::claim_next_job(open->database, now, body["mailbox"].get<std::string>(), kinds);
  if (!job || !*job) return json_response(request, http::status::bad_request, "the read job could not be claimed");
  const store::DeviceIdentity identity = workspace::device_identity(*open);
  const documents::PipelineContext context{open->blobs, identity, reports::builtin_templates(), nullptr,
                                           static_cast<std::uint64_t>(now)};
  if (auto read = documents::run_pipeline_read(open->database, context, **job); !read) {
    return json_response(request, http::status::bad_request, read.error().message());
  }
  return json_response(request, http::status::ok, nlohmann::json{{"document", hash}});
}

nlohmann::json feedback_received(const fakes::FakeFeedbackServer& fake) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& one : fake.requests()) list.push_back({{"body", one.body}, {"problems", one.problems}});
  return {{"requests", std::move(list)}};
}

// Keeps the connection as a stream of server-sent events until the browser goes away.
void stream_events(Server& server, tcp::socket& socket) {
  auto client = server.streams.join();
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      ": connected\n\n";
  beast::error_code error;
  asio::write(socket, asio::buffer(head), error);
  while (!error) {
    std::string data;
    {
      std::unique_lock lock(client->mutex);
      if (!client->ready.wait_for(lock, std::chrono::seconds(15), [&] { return !client->queue.empty(); })) {
        data = ": still here\n\n";
      } else {
        data = "data: " + client->queue.front() + "\n\n";
        client->queue.pop_front();
      }
    }
    asio::write(socket, asio::buffer(data), error);
  }
  server.streams.leave(client);
}

void serve_connection(Server& server, tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code error;
  for (;;) {
    Request request;
    http::read(socket, buffer, request, error);
    if (error) return;
    const std::string target(sv(request.target()));
    const std::string path = target.substr(0, target.find('?'));
    Response response;
    if (!path.starts_with("/__")) {
      response = serve_file(server, request);
    } else if (!authorised(server, request)) {
      response = json_response(request, http::status::forbidden, "not allowed");
    } else if (path == "/__events" && request.method() == http::verb::get) {
      return stream_events(server, socket);
    } else if (path == "/__internals.js" && request.method() == http::verb::get) {
      response = text_response(request, http::status::ok, "text/javascript", test_server_internals_script(server.token));
    } else if (path.starts_with("/__invoke/") && request.method() == http::verb::post) {
      response = invoke(server, request, decode_component(path.substr(std::string_view("/__invoke/").size())));
    } else if (path == "/__test/dialog" && request.method() == http::verb::post) {
      const auto body = nlohmann::json::parse(request.body(), nullptr, false);
      if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
        response = json_response(request, http::status::bad_request, "answers must be a list");
      } else {
        server.host.queue_answers(body["answers"]);
        response = json_response(request, http::status::ok, nullptr);
      }
    } else if (path == "/__test/opened" && request.method() == http::verb::get) {
      nlohmann::json opened = server.host.opened();
      server.opener->add_to(opened);
      response = json_response(request, http::status::ok, opened);
    } else if (path == "/__test/notifications" && request.method() == http::verb::get) {
      response = json_response(request, http::status::ok, server.notifier->posted());
    } else if (path == "/__test/emit" && request.method() == http::verb::post) {
      const auto body = nlohmann::json::parse(request.body(), nullptr, false);
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("payload")) {
        response = json_response(request, http::status::bad_request, "name and payload are needed");
      } else if (auto sent = emit_event(*server.sink, body["name"].get<std::string>(), body["payload"].dump()); !sent) {
        response = json_response(request, http::status::bad_request, sent.error());
      } else {
        response = json_response(request, http::status::ok, nullptr);
      }
    } else if (path == "/__test/mail-read" && request.method() == http::verb::post) {
      response = mail_read(server, request);
    } else if (path == "/__test/pipeline" && request.method() == http::verb::post) {
      response = pipeline_put(server, request);
    } else if (path == "/__test/mail" && request.method() == http::verb::post) {
      response = mail_put(server, request);
    } else if (path == "/__test/feedback" && request.method() == http::verb::get) {
      response = json_response(request, http::status::ok, feedback_received(*server.feedback));
    } else if (path == "/__test/feedback" && request.method() == http::verb::post) {
      const auto body = nlohmann::json::parse(request.body(), nullptr, false);
      if (!body.is_object() || !body.contains("status") || !body["status"].is_number_integer()) {
        response = json_response(request, http::status::bad_request, "status must be a number");
      } else {
        server.feedback->answer({body["status"].get<int>(), false});
        response = json_response(request, http::status::ok, nullptr);
      }
    } else if (path == "/__test/drop" && request.method() == http::verb::post) {
      const auto body = nlohmann::json::parse(request.body(), nullptr, false);
      std::vector<std::string> paths;
      if (body.is_object() && body.contains("paths") && body["paths"].is_array()) {
        for (const auto& entry : body["paths"]) {
          if (entry.is_string()) paths.push_back(entry.get<std::string>());
        }
      }
      if (paths.empty()) {
        response = json_response(request, http::status::bad_request, "paths must be a list of texts");
      } else if (auto sent = emit_file_drop(*server.sink, paths); !sent) {
        response = json_response(request, http::status::bad_request, sent.error());
      } else {
        response = json_response(request, http::status::ok, nullptr);
      }
    } else {
      response = json_response(request, http::status::not_found, "no such address");
    }
    http::write(socket, response, error);
    if (error || !response.keep_alive()) return;
  }
}

int run(int argc, char** argv) {
  std::string home;
  unsigned short port = 0;
  mail::SmtpOptions smtp;
  mail::ImapOptions imap;
  // The flags that replace a configured service.
  std::optional<std::string> relay_address, relay_anchor, model_address, model_anchor;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (option == "--port" && i + 1 < argc) {
      port = static_cast<unsigned short>(std::stoi(argv[++i]));
    } else if (option == "--smtp-trust-anchor" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      smtp.trust.pem = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (option == "--smtp-port" && i + 1 < argc) {
      smtp.connect_port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (option == "--imap-trust-anchor" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      imap.trust.pem = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (option == "--imap-connect" && i + 1 < argc) {
      const std::string address = argv[++i];
      const auto colon = address.rfind(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "--imap-connect wants HOST:PORT\n");
        return 2;
      }
      imap.connect_host = address.substr(0, colon);
      imap.connect_port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
    } else if (option == "--relay" && i + 1 < argc) {
      relay_address = argv[++i];
    } else if (option == "--relay-trust-anchor" && i + 1 < argc) {
      relay_anchor = argv[++i];
    } else if (option == "--model" && i + 1 < argc) {
      model_address = argv[++i];
    } else if (option == "--model-trust-anchor" && i + 1 < argc) {
      model_anchor = argv[++i];
    } else {
      std::fprintf(stderr, "usage: tallyhand-ui-test-server --home DIR [--port N] [--smtp-trust-anchor FILE] [--smtp-port N] [--imap-trust-anchor FILE] [--imap-connect HOST:PORT] [--relay URL] [--relay-trust-anchor FILE] [--model URL] [--model-trust-anchor FILE]\n");
      return 2;
    }
  }
  if (home.empty()) {
    std::fprintf(stderr, "usage: tallyhand-ui-test-server --home DIR [--port N] [--smtp-trust-anchor FILE] [--smtp-port N] [--imap-trust-anchor FILE] [--imap-connect HOST:PORT] [--relay URL] [--relay-trust-anchor FILE] [--model URL] [--model-trust-anchor FILE]\n");
    return 2;
  }
  // Every folder of the program moves with HOME.
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) {
    ::unsetenv(variable);
  }
  const std::filesystem::path runtime = std::filesystem::path(home) / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto folder = base::workspace_folder();
  if (!folder) {
    std::fprintf(stderr, "tallyhand-ui-test-server: %s\n", folder.error().message().c_str());
    return 1;
  }
  auto services = load_hosted_services();
  if (!services) {
    std::fprintf(stderr, "tallyhand-ui-test-server: %s\n", services.error().c_str());
    return 1;
  }
  if (relay_address) services->relay_address = *relay_address;
  if (relay_anchor) services->relay_trust_anchor = *relay_anchor;
  if (model_address) services->model_address = *model_address;
  if (model_anchor) services->model_trust_anchor = *model_anchor;

  static TestFileKeychain keychain(std::filesystem::path(home) / "test-keychain.json");
  static const AppContext context = build_context(embedded_files());
  ShellOptions options;
  options.workspace_folder = *folder;
  options.services = std::move(*services);
  options.keychain = &keychain;
  static RecordingOpener opener;
  options.opener = &opener;
  static Server server;
  static RecordingNotifier notifier;
  options.notifier = &notifier;
  static Shell shell(std::move(options));
  shell.set_mail_sending(std::move(smtp), shell.microsoft_renewal());
  MailReading reading = shell.mail_reading();
  reading.imap = std::move(imap);
  reading.open_url = [](const std::string& url) { return server.host.open_link(url).has_value(); };
  shell.set_mail_reading(std::move(reading));

  // Feedback never leaves the machine in tests: it goes to the loopback fake.
  static fakes::FakeFeedbackServer feedback;
  shell.set_feedback_endpoint({feedback.endpoint(), feedback.authority_file()});
  shell.open_at_start();

  server.token = random_token();
  server.context = &context;
  server.shell = &shell;
  server.opener = &opener;
  server.feedback = &feedback;
  server.notifier = &notifier;
  server.sink = std::make_unique<ListenerEventSink>(server.listeners, [](PageDelivery delivery) {
    nlohmann::ordered_json data;
    data["handler"] = delivery.handler;
    data["message"] = nlohmann::ordered_json::parse(delivery.message);
    server.streams.send(data.dump());
  });
  // The shell's own events ("update:state") reach the page as the window's do.
  shell.set_event_emitter(
      [](std::string_view name, std::string_view payload) { (void)emit_event(*server.sink, name, payload); });

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const auto bound = acceptor.local_endpoint().port();
  server.host_name = fmt::format("127.0.0.1:{}", bound);
  server.origin = "http://" + server.host_name;
  std::cout << nlohmann::json{{"port", bound}, {"token", server.token}}.dump() << std::endl;
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread([socket = std::move(socket)]() mutable { serve_connection(server, std::move(socket)); }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tallyhand-ui-test-server: %s\n", error.what());
    return 1;
  }
}
