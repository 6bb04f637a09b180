// The relay client: one device's signed HTTPS POST requests to the relay for one workspace, and
// how an answer becomes a JSON value or a SyncError.
//
// A signed request carries, after "content-type", the headers "x-veldmark-workspace",
// "x-veldmark-device", "x-veldmark-time", "x-veldmark-nonce" and "x-veldmark-signature". The
// signature is Ed25519 under the context "relay-request" over the canonical text: seven lines
// joined by LF with none after the last: "POST", the path as put into the URL, the SHA-256 of the
// body (64 lower-case hex digits), the time in milliseconds since 1970 (decimal), the nonce, the
// workspace id and the device id (32 lower-case hex digits each). An unsigned request carries
// only "content-type" of these: no clock reading, no random bytes.
//
// Every request has a total time limit (60 s by default: connecting, sending, reading the whole
// answer) and, when the options set one, a silence limit (see RelayOptions), is never retried or redirected, speaks HTTPS only and verifies the relay's
// certificate (the system's trust store, or the trust anchor file of the options). An answer
// larger than the options' limit is dropped and counts as a relay that cannot be reached.
//
// A client is used by one thread at a time; it keeps nothing between requests beyond its
// connection. Its signing key is wiped when it is dropped.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "crypto/sign.hpp"
#include "sync/error.hpp"
#include "sync/wire.hpp"

namespace tallyhand::relay {

using sync::Id16;
using sync::SyncError;

// The program's relay, a built-in setting.
inline constexpr std::string_view kDefaultRelayAddress = "https://relay.pemdry.app";
inline constexpr std::string_view kDefaultPortalOrigin = "https://portal.pemdry.app";
inline constexpr std::chrono::milliseconds kRelayTimeLimit{60'000};
inline constexpr std::size_t kRelayAnswerLimit = 64u << 20;
inline constexpr std::string_view kRequestContext = "relay-request";

struct RelayOptions {
  // The relay's HTTPS origin without a trailing slash; a request's URL is it followed by the path.
  std::string base_address{kDefaultRelayAddress};
  // A PEM file of the authorities to trust instead of the system's (tests: the test authority).
  std::string trust_anchor_file;
  std::chrono::milliseconds time_limit = kRelayTimeLimit;
  // When not zero, a request that moves nothing for longer (no step of the connection, no byte
  // sent or received) fails as a relay that cannot be reached, within its time limit all the
  // same: a slow relay is waited for, one that does not answer is not.
  std::chrono::milliseconds silence_limit{0};
  // Called after each 2xx answer, when set: the relay is reachable and not asking to wait.
  std::function<void()> answered;
  std::size_t answer_limit = kRelayAnswerLimit;
  // The artist portal's HTTPS origin, the start of the links given to artists.
  std::string portal_origin{kDefaultPortalOrigin};
};

// The clock (milliseconds since 1970) and the nonce source of signed requests; tests fix them.
struct RequestSources {
  std::function<std::uint64_t()> now_millis;
  std::function<std::expected<std::array<std::uint8_t, 16>, crypto::CryptoError>()> nonce;
};

// One answer of the relay, whatever its status.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

// Takes a 2xx answer's body piece by piece as it arrives; answering false ends the transfer.
using AnswerSink = std::function<bool(std::span<const std::uint8_t>)>;

class RelayClient {
 public:
  RelayClient(RelayClient&&) noexcept;
  RelayClient& operator=(RelayClient&&) noexcept;
  ~RelayClient();

  const Id16& workspace() const noexcept { return workspace_; }
  const Id16& device() const noexcept { return device_; }
  const RelayOptions& options() const noexcept { return options_; }
  // Replaces the clock and the nonce source (both must be set).
  void set_sources(RequestSources sources) { sources_ = std::move(sources); }

 private:
  friend std::expected<RelayClient, SyncError> new_relay_client(const RelayOptions&, const Id16&, const Id16&,
                                                                const crypto::SigningKey&);
  friend std::expected<HttpAnswer, SyncError> stream_relay_request(RelayClient&, std::string_view,
                                                                   std::span<const std::uint8_t>, std::string_view,
                                                                   bool, const AnswerSink&);
  struct Handle;
  RelayClient(RelayOptions options, const Id16& workspace, const Id16& device, crypto::SigningKey key,
              std::unique_ptr<Handle> handle);

  RelayOptions options_;
  Id16 workspace_{};
  Id16 device_{};
  crypto::SigningKey key_;
  RequestSources sources_;
  std::unique_ptr<Handle> handle_;
};

// The client of (workspace, device) with its own copy of the key; Unreachable when the HTTPS
// client cannot be set up. The workspace id is 16 zero bytes for a computer that is joining.
std::expected<RelayClient, SyncError> new_relay_client(const RelayOptions& options, const Id16& workspace,
                                                       const Id16& device, const crypto::SigningKey& key);

// The seven-line text a signed request signs.
std::string canonical_request_text(std::string_view path, std::span<const std::uint8_t> body, std::uint64_t time_millis,
                                   const std::array<std::uint8_t, 16>& nonce, const Id16& workspace,
                                   const Id16& device);

// One POST of the body to base address + path, signed or not; the answer whatever its status.
// Crypto (no random bytes: nothing sent) or Unreachable (any transport failure, the time limit,
// an answer over the size limit).
std::expected<HttpAnswer, SyncError> sign_relay_request(RelayClient& client, std::string_view path,
                                                        std::span<const std::uint8_t> body,
                                                        std::string_view content_type, bool sign);

// The same request with a 2xx answer's body handed to `sink` as it arrives instead of being kept,
// so that an answer of any size costs no memory here; the answer returned then has an empty body.
// The body of any other status is kept (up to the options' limit) for relay_refusal_error. A
// sink that answers false ends the transfer: Unreachable.
std::expected<HttpAnswer, SyncError> stream_relay_request(RelayClient& client, std::string_view path,
                                                          std::span<const std::uint8_t> body,
                                                          std::string_view content_type, bool sign,
                                                          const AnswerSink& sink);

// The SyncError of an answer whose status is not 2xx: 429 Busy (body unread); {"code":
// "head_moved"} HeadMoved; {"code": text} Refused(text); anything else Undecodable.
SyncError relay_refusal_error(const HttpAnswer& answer);

// Compact JSON, keys in ascending byte order, the standard escapes (lower-case \u00xx).
std::string relay_json_text(const nlohmann::json& value);

// The JSON form of every endpoint: the body as relay_json_text with "application/json", and the
// answer's JSON (a 2xx body that is not JSON, an empty one included, is Undecodable).
std::expected<nlohmann::json, SyncError> post_relay_json(RelayClient& client, std::string_view path,
                                                         const nlohmann::json& body, bool sign);

// 32 lower-case hexadecimal digits, two per byte.
std::string hex_id(const Id16& id);

}  // namespace tallyhand::relay
