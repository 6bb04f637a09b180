/*
 * Sends POST requests to the relay over HTTPS with libcurl and turns the answers into values or
 * errors. A JSON call is serialised by post_relay_json and passes through sign_relay_request to
 * stream_relay_request, which builds the headers, signs when asked and runs the transfer. The
 * client owns one curl handle that is reset and reused for each exchange, so a client must not run
 * two at once. A transfer that breaks off is reported as unreachable whatever the cause, while a
 * completed one returns its status for the caller to judge.
 */
#include "relay/client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/json_text.hpp"
#include "crypto/random.hpp"

namespace tallyhand::relay {
namespace {

std::uint64_t system_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time: -1
  // would become 2^64 - 1.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// A failed random source is passed on as an error, so no request goes out with the zeroed array as
// its nonce.
std::expected<std::array<std::uint8_t, 16>, crypto::CryptoError> system_nonce() {
  std::array<std::uint8_t, 16> nonce{};
  if (auto filled = crypto::fill_random(nonce); !filled) return std::unexpected(filled.error());
  return nonce;
}

// Has to run before the first curl_easy_init; call_once keeps it to a single run when several
// threads create clients.
void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return base::hex_encode(digest);
}

// Where an answer's body goes: a 2xx body to the caller's sink when there is one, anything else
// into memory up to the limit. The status is known from the first piece on (the headers come
// before the body).
struct Collector {
  CURL* curl = nullptr;
  const AnswerSink* sink = nullptr;
  std::string body;
  std::size_t limit = 0;
  // Both flags mark a transfer that collect cut off itself.
  bool over = false;
  bool sink_refused = false;
};

// The write callback of curl, called once per piece of the body. Returning a number other than the
// bytes given makes curl fail the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  const std::size_t bytes = size * count;
  if (collector->sink != nullptr) {
    long status = 0;
    curl_easy_getinfo(collector->curl, CURLINFO_RESPONSE_CODE, &status);
    // An error answer goes to memory even when there is a sink, so its code can still be read and
    // no error text lands in the caller's file.
    if (status >= 200 && status <= 299) {
      if (!(*collector->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
        collector->sink_refused = true;
        return 0;  // aborts the transfer
      }
      return bytes;
    }
  }
  // With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 aborts. Bodies that go
  // to a sink skip this limit, so the sink must bound them itself.
  if (collector->body.size() + bytes > collector->limit) {
    collector->over = true;
    return 0;  // aborts the transfer
  }
  collector->body.append(data, bytes);
  return bytes;
}

// The silence limit of one exchange: it fails once nothing moved for longer than the limit, a
// step of the connection (connected, secured) or a byte either way being the moves.
struct Silence {
  CURL* curl = nullptr;
  std::chrono::milliseconds limit{0};
  // Starts at construction, so the object is made just before the transfer; made earlier, the time
  // in between would count as silence.
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  curl_off_t received = 0;
  curl_off_t sent = 0;
  int step = 0;
};

// The progress callback of curl, which also calls it while no data flows. The unnamed arguments
// are the expected totals; the named ones are the bytes moved so far.
int watch_silence(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* silence = static_cast<Silence*>(user);
  const auto now = std::chrono::steady_clock::now();
  int step = 0;
  curl_off_t at = 0;
  if (curl_easy_getinfo(silence->curl, CURLINFO_CONNECT_TIME_T, &at) == CURLE_OK && at > 0) step = 1;
  if (curl_easy_getinfo(silence->curl, CURLINFO_APPCONNECT_TIME_T, &at) == CURLE_OK && at > 0) step = 2;
  if (received != silence->received || sent != silence->sent || step != silence->step) {
    silence->received = received;
    silence->sent = sent;
    silence->step = step;
    silence->last_move = now;
    return 0;
  }
  // A nonzero result aborts the transfer. With a limit of 30 s and the last move at 10 s, a call
  // at exactly 40 s goes on and a later one aborts.
  return now - silence->last_move > silence->limit ? 1 : 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  bool failed = false;
  void add(const std::string& line) {
    // When curl_slist_append fails it returns null and leaves the old list intact, so the old
    // pointer is kept for the destructor to free. The flag is looked at once, before sending, so
    // no request leaves with a header missing.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      failed = true;
      return;
    }
    list = next;
  }
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

struct RelayClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    // The handle object exists before curl_easy_init has succeeded, so the pointer may still be
    // null here.
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

RelayClient::RelayClient(RelayOptions options, const Id16& workspace, const Id16& device, crypto::SigningKey key,
                         std::unique_ptr<Handle> handle)
    : options_(std::move(options)),
      workspace_(workspace),
      device_(device),
      key_(std::move(key)),
      sources_{system_millis, system_nonce},
      handle_(std::move(handle)) {}

// Defaulted here, where Handle is a complete type, because unique_ptr needs that to delete it.
RelayClient::RelayClient(RelayClient&&) noexcept = default;
RelayClient& RelayClient::operator=(RelayClient&&) noexcept = default;
RelayClient::~RelayClient() = default;

std::expected<RelayClient, SyncError> new_relay_client(const RelayOptions& options, const Id16& workspace,
                                                       const Id16& device, const crypto::SigningKey& key) {
  global_curl_init();
  auto handle = std::make_unique<RelayClient::Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return std::unexpected(SyncError(SyncError::Kind::unreachable));
  // The client gets a key object of its own, rebuilt from the seed, and the caller keeps the one
  // passed in.
  return RelayClient(options, workspace, device, crypto::signing_key_from_seed(key.seed().bytes()), std::move(handle));
}

std::string hex_id(const Id16& id) { return base::hex_encode(id); }

// Seven lines joined by newlines, with none after the last: method, path, body hash (64 hex
// digits), time, nonce (32 hex digits), workspace and device. The signature covers these exact
// bytes, so a change of order or spacing here breaks each signed request unless the relay changes
// with it.
std::string canonical_request_text(std::string_view path, std::span<const std::uint8_t> body, std::uint64_t time_millis,
                                   const std::array<std::uint8_t, 16>& nonce, const Id16& workspace,
                                   const Id16& device) {
  std::string text = "POST\n";
  text.append(path);
  text += '\n';
  text += sha256_hex(body);
  text += '\n';
  text += std::to_string(time_millis);
  text += '\n';
  text += base::hex_encode(nonce);
  text += '\n';
  text += hex_id(workspace);
  text += '\n';
  text += hex_id(device);
  return text;
}

std::expected<HttpAnswer, SyncError> sign_relay_request(RelayClient& client, std::string_view path,
                                                        std::span<const std::uint8_t> body,
                                                        std::string_view content_type, bool sign) {
  // An empty sink tests false, so the whole body is gathered in memory under answer_limit.
  return stream_relay_request(client, path, body, content_type, sign, AnswerSink());
}

std::expected<HttpAnswer, SyncError> stream_relay_request(RelayClient& client, std::string_view path,
                                                          std::span<const std::uint8_t> body,
                                                          std::string_view content_type, bool sign,
                                                          const AnswerSink& sink) {
  HeaderList headers;
  headers.add("content-type: " + std::string(content_type));
  if (sign) {
    // Time and nonce are taken once and used both in the signed text and in the headers. Reading
    // either again for the headers would make them disagree with the signature.
    const std::uint64_t time = client.sources_.now_millis();
    auto nonce = client.sources_.nonce();
    if (!nonce) return std::unexpected(SyncError::crypto(nonce.error()));
    const std::string text = canonical_request_text(path, body, time, *nonce, client.workspace_, client.device_);
    const auto signature = crypto::sign_with_context(
        client.key_, kRequestContext,
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    headers.add("x-veldmark-workspace: " + hex_id(client.workspace_));
    headers.add("x-veldmark-device: " + hex_id(client.device_));
    headers.add("x-veldmark-time: " + std::to_string(time));
    headers.add("x-veldmark-nonce: " + base::hex_encode(*nonce));
    headers.add("x-veldmark-signature: " + base::hex_encode(signature));
  }
  // A large body must not wait for a "100 Continue" the server may never send.
  headers.add("Expect:");
  if (headers.failed) return std::unexpected(SyncError(SyncError::Kind::unreachable));

  CURL* curl = client.handle_->curl;
  // Drops the options of the last exchange, among them pointers to its locals, but keeps open
  // connections for reuse. Each option must therefore be set again below.
  curl_easy_reset(curl);
  const std::string url = client.options_.base_address + std::string(path);
  Collector collector;
  collector.curl = curl;
  collector.sink = sink ? &sink : nullptr;
  collector.limit = client.options_.answer_limit;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed: its 3xx status comes back like any other status outside 2xx.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!client.options_.trust_anchor_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, client.options_.trust_anchor_file.c_str());
  }
  // An empty string turns proxies off, including those named in environment variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Bounds the whole exchange however steadily it moves, whereas the silence limit ends one that
  // stalls.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.options_.time_limit.count()));
  Silence silence;
  silence.curl = curl;
  silence.limit = client.options_.silence_limit;
  if (silence.limit.count() > 0) {
    // curl calls the progress function only when NOPROGRESS is 0; a silence limit of zero leaves
    // the watch off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &silence);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl does not copy the body, so it must live until the transfer ends. An empty body passes ""
  // because a null pointer would make curl ask a read callback for the data.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  const CURLcode result = curl_easy_perform(curl);
  // A sink that stopped the transfer looks like a lost connection here, so its owner must note the
  // reason itself, as the blob fetch does with its flags.
  if (result != CURLE_OK || collector.over || collector.sink_refused) {
    return std::unexpected(SyncError(SyncError::Kind::unreachable));
  }
  HttpAnswer answer;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(collector.body);
  // A 404 or 429 completes the exchange as well but does not call this hook.
  if (answer.status >= 200 && answer.status <= 299 && client.options_.answered) client.options_.answered();
  return answer;
}

SyncError relay_refusal_error(const HttpAnswer& answer) {
  // Decided before the body is read, so a 429 means busy even when its body is not JSON.
  if (answer.status == 429) return SyncError(SyncError::Kind::busy);
  const auto value = base::parse_json_text(std::string_view(answer.body));
  if (value.is_discarded() || !value.is_object()) return SyncError::undecodable();
  const auto code = value.find("code");
  if (code == value.end() || !code->is_string()) return SyncError::undecodable();
  const auto& text = code->get_ref<const std::string&>();
  // head_moved gets a kind of its own because callers branch on it. Other codes keep their text as
  // the detail, which is how "unknown_device" is recognised.
  if (text == "head_moved") return SyncError(SyncError::Kind::head_moved);
  return SyncError::refused(text);
}

std::string relay_json_text(const nlohmann::json& value) {
  // Compact output with UTF-8 left unescaped; strict makes invalid UTF-8 throw, which
  // post_relay_json turns into undecodable before anything is sent.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::expected<nlohmann::json, SyncError> post_relay_json(RelayClient& client, std::string_view path,
                                                         const nlohmann::json& body, bool sign) {
  std::string text;
  try {
    text = relay_json_text(body);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(SyncError::undecodable());
  }
  auto answer = sign_relay_request(
      client, path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "application/json",
      sign);
  if (!answer) return std::unexpected(answer.error());
  // The status is judged before the body is parsed as a result, so an error's JSON is never
  // returned as a value.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(relay_refusal_error(*answer));
  auto value = base::parse_json_text(std::string_view(answer->body));
  if (value.is_discarded()) return std::unexpected(SyncError::undecodable());
  return value;
}

}  // namespace tallyhand::relay
