// A stateful loopback fake of the relay service, for the sync, device and portal tests: HTTPS on
// 127.0.0.1 with a test certificate, POST only, speaking the relay protocol and checking what it
// receives with its own code (request signatures with libsodium's Ed25519 over its own canonical
// text and OpenSSL's SHA-256, batch signatures, link structure through the project's link reader).
//
// State per workspace: the membership links, the devices with their signing keys (registered by
// the links pushed: Genesis and DeviceAdded add, DeviceRevoked revokes), the two streams with
// their batch numbering from 1 (a batch pushed twice under one id keeps its first number),
// blobs with the total stored, portal documents (owned by the workspace that put them first),
// portal questions and an optional hosted-model key. One join box for all workspaces, keyed by
// (invite, direction), last writer wins, nothing removed by taking.
//
// Refusals are non-2xx answers with {"code"}: "bad_request" (400), "unknown_device" (403; also a
// revoked device, or "revoked" after revoked_code), "bad_signature", "stale", "replay" (401),
// "head_moved" (409), "bad_link" (400), "too_many_devices" (403), "too_large" (413), "quota"
// (507), "not_owner" (403), "not_found" (404). Requests are served one connection at a time; each
// answer closes its connection.
//
// "/blobs/get/<name>" (signed, an empty body) answers the blob's bytes as they were put, or 404
// {"code":"not_found"} for a name it does not hold; a name that is not 1 to 128 hex digits, or a
// body that is not empty, is "bad_request".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhand::fakes {

using RelayBytes = std::vector<std::uint8_t>;

struct RelayTls {
  std::string certificate_pem;
  std::string key_pem;
};

// A one-shot answer in place of the relay's own.
struct RelayReply {
  int status = 200;
  std::string body;
  int delay_ms = 0;
  bool drop = false;  // close the connection without answering
  int pass = 0;       // matching requests served as usual before this answer is used
};

struct RelayLimits {
  std::size_t max_devices = 10;             // active devices of a workspace
  std::uint64_t blob_max = 26'214'400;      // bytes of one blob
  std::uint64_t quota = 1ull << 32;         // bytes of all blobs of a workspace
  std::size_t pull_page = 100;              // batches in one pull answer
  std::uint64_t pull_answer_bytes = 24u << 20;  // bytes of batches in one pull answer (0: no limit,
                                                // the answer is paged by count alone)
  std::size_t log_body_max = static_cast<std::size_t>(-1);  // bytes of each body kept in the log
  std::uint64_t push_body_max = 16u << 20;  // bytes of one pushed batch body
  std::int64_t window_ms = 300'000;         // freshness of a signed request's time
};

// What the next pull answer does to the first batch it serves.
enum class PullFault {
  forged_seq,       // its seq is one more than the relay's number
  wrong_signature,  // one bit of its signature is flipped
  swapped_body,     // its body is that of the batch after it (same stream)
};

struct RecordedRelayRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names in lower case
  std::string body;
  int status = 0;      // the answer's status (0: dropped)
  std::string answer;  // the answer's body
};

// What the relay received and sent for one kind of request: the path, or its prefix up to the
// last "/" for the paths that end in a name ("/blobs/get/", "/blobs/put/", "/portal/put/", ...).
struct RelayTraffic {
  std::uint64_t requests = 0;
  std::uint64_t bytes_in = 0;   // request bodies
  std::uint64_t bytes_out = 0;  // answer bodies
};

struct RelayBatch {
  std::uint64_t seq = 0;
  std::string batch_id;  // hex as pushed
  RelayBytes header;
  RelayBytes body;
  RelayBytes signature;
  std::string pusher;  // device id hex ("" for a batch appended by a test)
};

class FakeRelay {
 public:
  explicit FakeRelay(RelayTls tls);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const noexcept;
  // "https://127.0.0.1:PORT"
  std::string base_url() const;
  // Stops accepting and joins the server thread; later requests cannot connect.
  void stop();

  // --- Hooks ---
  // Queues a one-shot answer for requests whose path is `path`, or starts with it when it ends
  // in "/" ("/blobs/put/"). Used in order, before any check; the request is still recorded.
  void script(std::string path, RelayReply reply);
  // While on, the relay stalls: connections are accepted (the system queues them) and never
  // answered, not even the TLS handshake; off again, the held connections are served in turn,
  // as usual. Stopping the relay ends the stall.
  void stall(bool on);
  // While on, every connection is closed at once with a reset, unanswered, as a relay that is
  // down refuses them.
  void refuse_connections(bool on);
  void set_limits(const RelayLimits& limits);
  RelayLimits limits() const;
  void fault_next_pull(PullFault fault);
  // The clock of the freshness check (ms since 1970); the system clock by default.
  void set_clock(std::function<std::int64_t()> now_millis);
  // Time and nonce checks of signed requests (on by default).
  void check_freshness(bool on);
  // Whether a revoked device is refused (on by default), and with which code.
  void enforce_revocation(bool on);
  void revoked_code(std::string code);
  // Whether pushed batch signatures are checked (on by default).
  void verify_batches(bool on);
  // Whether pushed links are read and checked against the chain's end (on by default).
  void structural_link_checks(bool on);

  // --- State, bypassing every check ---
  // Replaces the links of the workspace (hex id); the devices are left as they are.
  void replace_links(const std::string& workspace, std::vector<RelayBytes> links);
  // Registers a device with its signing key (hex), as a link would.
  void add_device(const std::string& workspace, const std::string& device, const RelayBytes& sign_key);
  // Appends a batch to the stream under the next number; that number.
  std::uint64_t append_batch_raw(const std::string& workspace, const std::string& stream, RelayBytes header,
                                 RelayBytes body, RelayBytes signature);
  // A question for the portal document; its relay id.
  std::uint64_t add_question(const std::string& portal, RelayBytes sealed);
  void set_ai_key(const std::string& workspace, std::string key);
  void leave_join_message(const std::string& invite, const std::string& direction, RelayBytes message);
  // Flips one bit of the middle byte of every blob of the workspace, as a relay that damaged them
  // would; flipping again gives them back. How many blobs it changed.
  std::size_t flip_blobs(const std::string& workspace);
  // Forgets every blob of the workspace, as a relay restarted without its stored files (its
  // chain and batches kept) would. How many it held.
  std::size_t drop_blobs(const std::string& workspace);

  // --- Inspection ---
  std::vector<RecordedRelayRequest> requests() const;
  // Requests whose path is `path`, or starts with it when it ends in "/".
  std::size_t count(std::string_view path) const;
  void clear_requests();
  std::vector<RelayBytes> links(const std::string& workspace) const;
  std::vector<RelayBatch> batches(const std::string& workspace, const std::string& stream) const;
  std::map<std::string, RelayBytes> blobs(const std::string& workspace) const;
  // By kind of request (see RelayTraffic); cleared with the log.
  std::map<std::string, RelayTraffic> traffic() const;
  std::optional<RelayBytes> portal_doc(const std::string& id) const;
  std::optional<RelayBytes> join_message(const std::string& invite, const std::string& direction) const;
  // Device ids (hex) the workspace knows, with whether each is revoked.
  std::map<std::string, bool> devices(const std::string& workspace) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
