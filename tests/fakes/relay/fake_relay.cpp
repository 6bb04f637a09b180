#include "tests/fakes/relay/fake_relay.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "sync/link.hpp"
#include "tests/fakes/tls_peer.hpp"

namespace tallyhand::fakes {
namespace {

using nlohmann::json;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kRequestLimit = 64u << 20;
constexpr std::size_t kJoinMessageLimit = 64 * 1024;

std::string hex_of(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}
std::string hex_of(const RelayBytes& bytes) { return hex_of(bytes.data(), bytes.size()); }

// Hex of any case; nothing for an odd length or a non-hex character.
std::optional<RelayBytes> bytes_of_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  RelayBytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[2 * i + static_cast<std::size_t>(k)];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    out[i] = static_cast<std::uint8_t>(value);
  }
  return out;
}

bool lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool any_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool decimal(std::string_view text) {
  return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ed25519 over the context framing: be32(length) || context || message.
bool verify_framed(const RelayBytes& key, std::string_view context, const std::uint8_t* message, std::size_t size,
                   const RelayBytes& signature) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::vector<std::uint8_t> framed(4 + context.size() + size);
  const auto length = static_cast<std::uint32_t>(context.size());
  framed[0] = static_cast<std::uint8_t>(length >> 24);
  framed[1] = static_cast<std::uint8_t>(length >> 16);
  framed[2] = static_cast<std::uint8_t>(length >> 8);
  framed[3] = static_cast<std::uint8_t>(length);
  std::memcpy(framed.data() + 4, context.data(), context.size());
  if (size > 0) std::memcpy(framed.data() + 4 + context.size(), message, size);
  return crypto_sign_verify_detached(signature.data(), framed.data(), framed.size(), key.data()) == 0;
}

std::string sha256_hex(std::string_view body) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  return hex_of(digest, sizeof digest);
}

struct Answer {
  int status = 200;
  std::string body;
  bool drop = false;
};

Answer refuse(int status, std::string_view code) { return {status, json{{"code", code}}.dump(), false}; }
Answer ok(const json& body) { return {200, body.dump(), false}; }

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

bool path_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '/') return path.substr(0, pattern.size()) == pattern;
  return path == pattern;
}

struct Device {
  RelayBytes sign;
  bool revoked = false;
};

struct Workspace {
  std::vector<RelayBytes> links;
  std::map<std::string, Device> devices;
  std::map<std::string, std::vector<RelayBatch>> streams{{"authored", {}}, {"derived", {}}};
  std::map<std::string, RelayBytes> blobs;
  std::uint64_t blob_bytes = 0;
  std::optional<std::string> ai_key;
};

struct Question {
  std::uint64_t id = 0;
  std::string portal;
  RelayBytes sealed;
};

struct Portal {
  std::string owner;
  RelayBytes document;
};

// The request as the signature check found it.
struct Caller {
  std::string workspace;
  std::string device;
};

}  // namespace

struct FakeRelay::State {
  SSL_CTX* tls = nullptr;
  std::unique_ptr<LoopbackListener> listener;
  mutable std::mutex mutex;
  RelayLimits limits;
  std::map<std::string, std::deque<RelayReply>> scripts;
  std::deque<PullFault> pull_faults;
  std::function<std::int64_t()> clock;
  bool freshness = true;
  bool revocation = true;
  std::string revoked = "unknown_device";
  bool batch_checks = true;
  bool link_checks = true;
  std::map<std::string, Workspace> workspaces;
  std::map<std::string, std::set<std::string>> nonces;  // device hex -> nonces seen
  std::map<std::pair<std::string, std::string>, RelayBytes> join_box;
  std::map<std::string, Portal> portals;
  std::vector<Question> questions;
  std::uint64_t next_question = 1;
  std::vector<RecordedRelayRequest> log;
  std::map<std::string, RelayTraffic> traffic;
  bool stalled = false;
  bool refusing = false;
  bool stopping = false;
  std::condition_variable unstalled;

  std::int64_t now() const {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void serve(int fd) {
    {
      std::unique_lock lock(mutex);
      unstalled.wait(lock, [this] { return !stalled || stopping; });
      if (refusing) {
        // Closed with a reset, as a port where nothing listens answers.
        const ::linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        return;
      }
    }
    TlsPeer peer(fd, tls, 10);
    if (!peer.start_tls()) return;
    auto request_line = peer.line();
    if (!request_line) return;
    RecordedRelayRequest request;
    const auto first_space = request_line->find(' ');
    const auto second_space = request_line->find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    const std::string method = request_line->substr(0, first_space);
    request.path = request_line->substr(first_space + 1, second_space - first_space - 1);
    std::uint64_t length = 0;
    std::size_t header_bytes = 0;
    while (true) {
      auto line = peer.line();
      if (!line) return;
      if (line->empty()) break;
      header_bytes += line->size();
      if (header_bytes > kHeaderLimit) return;
      const auto colon = line->find(':');
      if (colon == std::string::npos) continue;
      std::string name = line->substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line->substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    if (length > kRequestLimit) {
      send(peer, refuse(413, "too_large"));
      return;
    }
    if (length > 0) {
      auto body = peer.bytes(static_cast<std::size_t>(length));
      if (!body) return;
      request.body = std::move(*body);
    }

    Answer answer;
    std::optional<RelayReply> scripted;
    {
      std::lock_guard lock(mutex);
      for (auto& [pattern, queue] : scripts) {
        if (!queue.empty() && path_matches(pattern, request.path)) {
          if (queue.front().pass > 0) {
            --queue.front().pass;
            break;
          }
          scripted = queue.front();
          queue.pop_front();
          break;
        }
      }
    }
    if (scripted) {
      if (scripted->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scripted->delay_ms));
      answer = {scripted->status, scripted->body, scripted->drop};
    } else if (method != "POST") {
      answer = refuse(404, "not_found");
    } else {
      std::lock_guard lock(mutex);
      try {
        answer = handle(request);
      } catch (const std::exception&) {
        // A member of the wrong type in a request body.
        answer = refuse(400, "bad_request");
      }
    }
    request.status = answer.drop ? 0 : answer.status;
    {
      std::lock_guard lock(mutex);
      RelayTraffic& counted = traffic[kind_of(request.path)];
      ++counted.requests;
      counted.bytes_in += request.body.size();
      if (!answer.drop) counted.bytes_out += answer.body.size();
      if (request.body.size() > limits.log_body_max) request.body.resize(limits.log_body_max);
      request.answer = answer.body.substr(0, std::min(answer.body.size(), limits.log_body_max));
      log.push_back(std::move(request));
    }
    if (!answer.drop) send(peer, answer);
  }

  // The kind of request a path is, for the traffic counts.
  static std::string kind_of(const std::string& path) {
    for (const char* prefix : {"/blobs/get/", "/blobs/put/", "/portal/put/", "/portal/drop/"}) {
      if (path.rfind(prefix, 0) == 0) return prefix;
    }
    return path;
  }

  static void send(TlsPeer& peer, const Answer& answer) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size()) +
            "\r\nConnection: close\r\n\r\n";
    peer.send_raw(head);
    peer.send_raw(answer.body);
  }

  static std::string header(const RecordedRelayRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
      if (key == name) return value;
    }
    return {};
  }

  static bool has_header(const RecordedRelayRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& h) { return h.first == name; });
  }

  // The signed-request checks; the caller, or the refusal.
  std::variant<Caller, Answer> check_signed(const RecordedRelayRequest& request, const json& body) {
    for (const char* name : {"x-veldmark-workspace", "x-veldmark-device", "x-veldmark-time", "x-veldmark-nonce",
                             "x-veldmark-signature"}) {
      if (!has_header(request, name)) return refuse(400, "bad_request");
    }
    const std::string ws = header(request, "x-veldmark-workspace");
    const std::string dev = header(request, "x-veldmark-device");
    const std::string time = header(request, "x-veldmark-time");
    const std::string nonce = header(request, "x-veldmark-nonce");
    const std::string signature_hex = header(request, "x-veldmark-signature");
    if (!lower_hex(ws, 32) || !lower_hex(dev, 32) || nonce.size() != 32 || !any_hex(nonce) ||
        signature_hex.size() != 128 || !any_hex(signature_hex) || !decimal(time)) {
      return refuse(400, "bad_request");
    }
    const std::string text = "POST\n" + request.path + "\n" + sha256_hex(request.body) + "\n" + time + "\n" + nonce +
                             "\n" + ws + "\n" + dev;
    const RelayBytes signature = *bytes_of_hex(signature_hex);

    RelayBytes key;
    auto found = workspaces.find(ws);
    const bool known = found != workspaces.end() && found->second.devices.count(dev) != 0;
    const bool founding = request.path == "/links/push" && !known && body.is_object() &&
                          body.value("new_device", "") == dev && body.contains("new_key") &&
                          body["new_key"].is_string() && body.contains("expected_length") &&
                          body["expected_length"] == 0;
    if (founding) {
      // A first device becomes known through its own Genesis: its request is signed with the key
      // it announces. When the chain already has links the founder came too late.
      key = bytes_of_hex(body["new_key"].get<std::string>()).value_or(RelayBytes{});
      if (!verify_framed(key, "relay-request", reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                         signature)) {
        return refuse(401, "bad_signature");
      }
      if (found != workspaces.end() && !found->second.links.empty()) return refuse(409, "head_moved");
    } else {
      if (found == workspaces.end()) return refuse(403, "unknown_device");
      const auto device = found->second.devices.find(dev);
      if (device == found->second.devices.end()) return refuse(403, "unknown_device");
      if (device->second.revoked && revocation) return refuse(403, revoked);
      key = device->second.sign;
    }
    if (!verify_framed(key, "relay-request", reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), signature)) {
      return refuse(401, "bad_signature");
    }
    if (freshness) {
      const std::int64_t at = std::strtoll(time.c_str(), nullptr, 10);
      if (std::llabs(now() - at) > limits.window_ms) return refuse(401, "stale");
      auto& seen = nonces[dev];
      if (!seen.insert(nonce).second) return refuse(401, "replay");
    }
    return Caller{ws, dev};
  }

  Answer handle(const RecordedRelayRequest& request) {
    const std::string& path = request.path;
    const bool bytes_body = path.rfind("/blobs/put/", 0) == 0 || path.rfind("/blobs/get/", 0) == 0 ||
                            path.rfind("/portal/put/", 0) == 0;
    json body;
    if (!bytes_body) {
      body = json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return refuse(400, "bad_request");
    }
    if (path == "/join/take" || path == "/join/leave") return join(path, body);

    auto checked = check_signed(request, body);
    if (auto* refusal = std::get_if<Answer>(&checked)) return *refusal;
    const Caller caller = std::get<Caller>(checked);
    Workspace& ws = workspaces[caller.workspace];

    if (path == "/head") {
      return ok(json{{"authored", ws.streams["authored"].size()}, {"derived", ws.streams["derived"].size()}});
    }
    if (path == "/pull") return pull(ws, body);
    if (path == "/push") return push(ws, caller, body);
    if (path == "/links") {
      json list = json::array();
      for (const auto& link : ws.links) list.push_back(hex_of(link));
      return ok(json{{"links", list}});
    }
    if (path == "/links/push") return push_link(ws, body);
    if (path.rfind("/blobs/put/", 0) == 0) return put_blob(ws, path.substr(11), request.body);
    if (path.rfind("/blobs/get/", 0) == 0) return get_blob(ws, path.substr(11), request.body);
    if (path.rfind("/portal/put/", 0) == 0) {
      const std::string id = path.substr(12);
      if (id.empty() || id.size() > 128 || !any_hex(id)) return refuse(400, "bad_request");
      auto& portal = portals[id];
      if (!portal.owner.empty() && portal.owner != caller.workspace) return refuse(403, "not_owner");
      portal.owner = caller.workspace;
      portal.document.assign(request.body.begin(), request.body.end());
      return {200, "", false};
    }
    if (path.rfind("/portal/drop/", 0) == 0) {
      const std::string id = path.substr(13);
      if (id.empty() || id.size() > 128 || !any_hex(id)) return refuse(400, "bad_request");
      const auto found = portals.find(id);
      const bool gone = found != portals.end() && found->second.owner == caller.workspace;
      if (gone) portals.erase(found);
      return ok(json{{"gone", gone}});
    }
    if (path == "/portal/questions") {
      json list = json::array();
      for (const Question& q : questions) {
        const auto portal = portals.find(q.portal);
        if (portal == portals.end() || portal->second.owner != caller.workspace) continue;
        list.push_back(json{{"id", q.id}, {"portal", q.portal}, {"sealed", hex_of(q.sealed)}});
      }
      return ok(json{{"questions", list}});
    }
    if (path == "/portal/questions/ack") {
      if (!body.contains("ids") || !body["ids"].is_array()) return refuse(400, "bad_request");
      std::set<std::uint64_t> ids;
      for (const auto& id : body["ids"]) {
        if (!id.is_number_unsigned()) return refuse(400, "bad_request");
        ids.insert(id.get<std::uint64_t>());
      }
      std::erase_if(questions, [&](const Question& q) {
        const auto portal = portals.find(q.portal);
        return ids.count(q.id) != 0 && portal != portals.end() && portal->second.owner == caller.workspace;
      });
      return ok(json::object());
    }
    if (path == "/ai/key") return ok(ws.ai_key ? json{{"key", *ws.ai_key}} : json::object());
    return refuse(404, "not_found");
  }

  Answer join(const std::string& path, const json& body) {
    const std::string invite = body.value("invite", "");
    const std::string direction = body.value("direction", "");
    if (!lower_hex(invite, 64) || (direction != "join" && direction != "welcome")) return refuse(400, "bad_request");
    if (path == "/join/take") {
      const auto found = join_box.find({invite, direction});
      if (found == join_box.end()) return ok(json::object());
      return ok(json{{"message", hex_of(found->second)}});
    }
    if (!body.contains("message") || !body["message"].is_string()) return refuse(400, "bad_request");
    auto message = bytes_of_hex(body["message"].get<std::string>());
    if (!message) return refuse(400, "bad_request");
    if (message->size() > kJoinMessageLimit) return refuse(413, "too_large");
    join_box[{invite, direction}] = std::move(*message);
    return ok(json::object());
  }

  Answer pull(Workspace& ws, const json& body) {
    const std::string stream = body.value("stream", "");
    if (!ws.streams.count(stream) || !body.contains("after") || !body["after"].is_number_unsigned()) {
      return refuse(400, "bad_request");
    }
    const std::uint64_t after = body["after"].get<std::uint64_t>();
    const auto& batches = ws.streams[stream];
    std::optional<PullFault> fault;
    if (!pull_faults.empty()) {
      fault = pull_faults.front();
      pull_faults.pop_front();
    }
    // Written as the JSON writer writes {"batches":[...]}: members in ascending order, no blanks;
    // built as text, for answers of hundreds of megabytes.
    std::string text = "{\"batches\":[";
    std::size_t listed = 0;
    std::uint64_t bytes = 0;
    for (std::uint64_t seq = after + 1; seq <= batches.size() && listed < limits.pull_page; ++seq) {
      const RelayBatch& stored = batches[seq - 1];
      const std::uint64_t size = 2 * (stored.header.size() + stored.body.size());
      if (listed > 0 && limits.pull_answer_bytes != 0 && bytes + size > limits.pull_answer_bytes) break;
      std::uint64_t number = stored.seq;
      const RelayBytes* body_bytes = &stored.body;
      RelayBytes signature = stored.signature;
      if (listed == 0 && fault) {
        if (*fault == PullFault::forged_seq) number += 1;
        if (*fault == PullFault::wrong_signature && !signature.empty()) signature[0] ^= 1;
        if (*fault == PullFault::swapped_body && seq < batches.size()) body_bytes = &batches[seq].body;
      }
      bytes += size;
      if (listed++ > 0) text += ',';
      text += "{\"body\":\"";
      text += hex_of(*body_bytes);
      text += "\",\"header\":\"";
      text += hex_of(stored.header);
      text += "\",\"seq\":";
      text += std::to_string(number);
      text += ",\"signature\":\"";
      text += hex_of(signature);
      text += "\"}";
    }
    text += "]}";
    return {200, std::move(text), false};
  }

  Answer push(Workspace& ws, const Caller& caller, const json& body) {
    const std::string stream = body.value("stream", "");
    const std::string batch_id = body.value("batch_id", "");
    if (!ws.streams.count(stream) || !lower_hex(batch_id, 32)) return refuse(400, "bad_request");
    for (const char* name : {"header", "body", "signature"}) {
      if (!body.contains(name) || !body[name].is_string()) return refuse(400, "bad_request");
    }
    if (body["body"].get_ref<const std::string&>().size() / 2 > limits.push_body_max) return refuse(413, "too_large");
    auto header = bytes_of_hex(body["header"].get<std::string>());
    auto sealed = bytes_of_hex(body["body"].get<std::string>());
    auto signature = bytes_of_hex(body["signature"].get<std::string>());
    if (!header || !sealed || !signature) return refuse(400, "bad_request");
    auto& batches = ws.streams[stream];
    for (const RelayBatch& batch : batches) {
      if (batch.batch_id == batch_id) return ok(json{{"seq", batch.seq}});
    }
    if (batch_checks) {
      std::array<std::uint8_t, 64> message{};
      const auto h = base::blake3_hash(*header);
      const auto b = base::blake3_hash(*sealed);
      std::copy(h.begin(), h.end(), message.begin());
      std::copy(b.begin(), b.end(), message.begin() + 32);
      if (!verify_framed(ws.devices[caller.device].sign, "batch", message.data(), message.size(), *signature)) {
        return refuse(403, "bad_signature");
      }
    }
    RelayBatch batch{batches.size() + 1, batch_id, std::move(*header), std::move(*sealed), std::move(*signature),
                     caller.device};
    batches.push_back(std::move(batch));
    return ok(json{{"seq", batches.size()}});
  }

  Answer push_link(Workspace& ws, const json& body) {
    if (!body.contains("expected_length") || !body["expected_length"].is_number_unsigned() || !body.contains("link") ||
        !body["link"].is_string()) {
      return refuse(400, "bad_request");
    }
    if (body["expected_length"].get<std::uint64_t>() != ws.links.size()) return refuse(409, "head_moved");
    auto link = bytes_of_hex(body["link"].get<std::string>());
    if (!link) return refuse(400, "bad_request");
    auto text_member = [&](const char* name) -> std::optional<RelayBytes> {
      if (!body.contains(name) || !body[name].is_string()) return std::nullopt;
      return bytes_of_hex(body[name].get<std::string>());
    };
    const auto new_device = text_member("new_device");
    const auto new_key = text_member("new_key");
    const auto revoked_device = text_member("revoked");
    if (link_checks) {
      auto decoded = sync::decode_links(*link);
      if (!decoded || decoded->n != ws.links.size() + 1) return refuse(400, "bad_link");
      sync::Bytes32 prev{};
      if (!ws.links.empty()) prev = base::blake3_hash(ws.links.back());
      if (decoded->prev != prev) return refuse(400, "bad_link");
      auto same = [](const std::optional<RelayBytes>& given, std::span<const std::uint8_t> field) {
        return given && std::equal(given->begin(), given->end(), field.begin(), field.end());
      };
      if (const auto* genesis = std::get_if<sync::Genesis>(&decoded->change)) {
        if (!same(new_device, genesis->device) || !same(new_key, genesis->sign)) return refuse(400, "bad_link");
      } else if (const auto* added = std::get_if<sync::DeviceAdded>(&decoded->change)) {
        if (!same(new_device, added->device) || !same(new_key, added->sign)) return refuse(400, "bad_link");
      } else if (const auto* revoked_change = std::get_if<sync::DeviceRevoked>(&decoded->change)) {
        if (!same(revoked_device, revoked_change->device)) return refuse(400, "bad_link");
      }
    }
    if (new_device && new_key) {
      const std::string id = hex_of(*new_device);
      const auto active = std::count_if(ws.devices.begin(), ws.devices.end(), [](const auto& d) { return !d.second.revoked; });
      if (!ws.devices.count(id) && static_cast<std::size_t>(active) >= limits.max_devices) {
        return refuse(403, "too_many_devices");
      }
      ws.devices[id] = Device{*new_key, false};
    }
    if (revoked_device) {
      const auto found = ws.devices.find(hex_of(*revoked_device));
      if (found != ws.devices.end()) found->second.revoked = true;
    }
    ws.links.push_back(std::move(*link));
    return ok(json::object());
  }

  Answer get_blob(Workspace& ws, const std::string& name, const std::string& body) {
    if (name.empty() || name.size() > 128 || !any_hex(name) || !body.empty()) return refuse(400, "bad_request");
    const auto found = ws.blobs.find(name);
    if (found == ws.blobs.end()) return refuse(404, "not_found");
    return {200, std::string(found->second.begin(), found->second.end()), false};
  }

  Answer put_blob(Workspace& ws, const std::string& name, const std::string& bytes) {
    if (name.empty() || name.size() > 128 || !any_hex(name)) return refuse(400, "bad_request");
    if (bytes.size() > limits.blob_max) return refuse(413, "too_large");
    const auto existing = ws.blobs.find(name);
    const std::uint64_t before = existing == ws.blobs.end() ? 0 : existing->second.size();
    if (ws.blob_bytes - before + bytes.size() > limits.quota) return refuse(507, "quota");
    ws.blob_bytes = ws.blob_bytes - before + bytes.size();
    ws.blobs[name].assign(bytes.begin(), bytes.end());
    return {200, "", false};
  }
};

FakeRelay::FakeRelay(RelayTls tls) : state_(std::make_unique<State>()) {
  state_->tls = server_tls_context(tls.certificate_pem, tls.key_pem);
  state_->listener = std::make_unique<LoopbackListener>([state = state_.get()](int fd) { state->serve(fd); });
}

FakeRelay::~FakeRelay() {
  stop();
  if (state_->tls != nullptr) SSL_CTX_free(state_->tls);
}

std::uint16_t FakeRelay::port() const noexcept { return state_->listener->port(); }
std::string FakeRelay::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
void FakeRelay::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->unstalled.notify_all();
  state_->listener->stop();
}

void FakeRelay::stall(bool on) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stalled = on;
  }
  state_->unstalled.notify_all();
}

void FakeRelay::script(std::string path, RelayReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[std::move(path)].push_back(std::move(reply));
}
void FakeRelay::set_limits(const RelayLimits& limits) {
  std::lock_guard lock(state_->mutex);
  state_->limits = limits;
}
RelayLimits FakeRelay::limits() const {
  std::lock_guard lock(state_->mutex);
  return state_->limits;
}
void FakeRelay::fault_next_pull(PullFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->pull_faults.push_back(fault);
}
void FakeRelay::set_clock(std::function<std::int64_t()> now_millis) {
  std::lock_guard lock(state_->mutex);
  state_->clock = std::move(now_millis);
}
void FakeRelay::check_freshness(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->freshness = on;
}
void FakeRelay::enforce_revocation(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->revocation = on;
}
void FakeRelay::revoked_code(std::string code) {
  std::lock_guard lock(state_->mutex);
  state_->revoked = std::move(code);
}
void FakeRelay::verify_batches(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->batch_checks = on;
}
void FakeRelay::structural_link_checks(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->link_checks = on;
}
void FakeRelay::replace_links(const std::string& workspace, std::vector<RelayBytes> links) {
  std::lock_guard lock(state_->mutex);
  state_->workspaces[workspace].links = std::move(links);
}
void FakeRelay::add_device(const std::string& workspace, const std::string& device, const RelayBytes& sign_key) {
  std::lock_guard lock(state_->mutex);
  state_->workspaces[workspace].devices[device] = Device{sign_key, false};
}
std::uint64_t FakeRelay::append_batch_raw(const std::string& workspace, const std::string& stream, RelayBytes header,
                                          RelayBytes body, RelayBytes signature) {
  std::lock_guard lock(state_->mutex);
  auto& batches = state_->workspaces[workspace].streams[stream];
  RelayBatch batch{batches.size() + 1, "", std::move(header), std::move(body), std::move(signature), ""};
  batches.push_back(std::move(batch));
  return batches.size();
}
std::uint64_t FakeRelay::add_question(const std::string& portal, RelayBytes sealed) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->next_question++;
  state_->questions.push_back(Question{id, portal, std::move(sealed)});
  return id;
}
void FakeRelay::set_ai_key(const std::string& workspace, std::string key) {
  std::lock_guard lock(state_->mutex);
  state_->workspaces[workspace].ai_key = std::move(key);
}
void FakeRelay::leave_join_message(const std::string& invite, const std::string& direction, RelayBytes message) {
  std::lock_guard lock(state_->mutex);
  state_->join_box[{invite, direction}] = std::move(message);
}

std::vector<RecordedRelayRequest> FakeRelay::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
std::size_t FakeRelay::count(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(),
                                                [&](const RecordedRelayRequest& r) { return path_matches(path, r.path); }));
}
void FakeRelay::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
  state_->traffic.clear();
}
std::map<std::string, RelayTraffic> FakeRelay::traffic() const {
  std::lock_guard lock(state_->mutex);
  return state_->traffic;
}
std::size_t FakeRelay::flip_blobs(const std::string& workspace) {
  std::lock_guard lock(state_->mutex);
  std::size_t flipped = 0;
  for (auto& [name, bytes] : state_->workspaces[workspace].blobs) {
    if (bytes.empty()) continue;
    bytes[bytes.size() / 2] ^= 1;
    ++flipped;
  }
  return flipped;
}
std::size_t FakeRelay::drop_blobs(const std::string& workspace) {
  std::lock_guard lock(state_->mutex);
  Workspace& held = state_->workspaces[workspace];
  const std::size_t dropped = held.blobs.size();
  held.blobs.clear();
  held.blob_bytes = 0;
  return dropped;
}
void FakeRelay::refuse_connections(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->refusing = on;
}
std::vector<RelayBytes> FakeRelay::links(const std::string& workspace) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->workspaces.find(workspace);
  return found == state_->workspaces.end() ? std::vector<RelayBytes>{} : found->second.links;
}
std::vector<RelayBatch> FakeRelay::batches(const std::string& workspace, const std::string& stream) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->workspaces.find(workspace);
  if (found == state_->workspaces.end()) return {};
  const auto s = found->second.streams.find(stream);
  return s == found->second.streams.end() ? std::vector<RelayBatch>{} : s->second;
}
std::map<std::string, RelayBytes> FakeRelay::blobs(const std::string& workspace) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->workspaces.find(workspace);
  return found == state_->workspaces.end() ? std::map<std::string, RelayBytes>{} : found->second.blobs;
}
std::optional<RelayBytes> FakeRelay::portal_doc(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->portals.find(id);
  if (found == state_->portals.end()) return std::nullopt;
  return found->second.document;
}
std::optional<RelayBytes> FakeRelay::join_message(const std::string& invite, const std::string& direction) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->join_box.find({invite, direction});
  if (found == state_->join_box.end()) return std::nullopt;
  return found->second;
}
std::map<std::string, bool> FakeRelay::devices(const std::string& workspace) const {
  std::lock_guard lock(state_->mutex);
  std::map<std::string, bool> out;
  const auto found = state_->workspaces.find(workspace);
  if (found == state_->workspaces.end()) return out;
  for (const auto& [id, device] : found->second.devices) out[id] = device.revoked;
  return out;
}

}  // namespace tallyhand::fakes
