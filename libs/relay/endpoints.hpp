// Every request the program makes to the relay, one function each. Bodies are compact JSON with
// sorted keys and byte strings as lower-case hex; answers are read strictly: a required member
// that is missing, of the wrong type, a negative or fractional integer, or bad hex (odd length,
// a non-hex character; either case is accepted) fails the whole call with Undecodable.
//
// Ids put into a path (blobs, portal documents) must be 1 to 128 characters of 0-9, a-f, A-F:
// any other id is Refused("bad_blob_name") and nothing is sent. "/join/take" and "/join/leave"
// are unsigned; every other request is signed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/client.hpp"

namespace tallyhand::relay {

using Bytes = std::vector<std::uint8_t>;

struct PulledBatch {
  std::uint64_t seq = 0;
  Bytes header;
  Bytes body;
  Bytes signature;

  friend bool operator==(const PulledBatch&, const PulledBatch&) = default;
};

struct SealedQuestion {
  std::uint64_t id = 0;
  std::string portal;  // "" when the relay gives none
  Bytes sealed;        // empty when the relay gives none
};

// The relay's code for a path id that may not be sent.
inline constexpr std::string_view kBadBlobName = "bad_blob_name";

// Whether the id may go into a path.
bool valid_path_id(std::string_view id) noexcept;

// The waiting message of the invitation for the direction ("join" or "welcome"), or nothing:
// also when the relay answers 429 or an answer without a text "message".
std::expected<std::optional<Bytes>, SyncError> join_take(RelayClient& client, const std::array<std::uint8_t, 32>& invite,
                                                         std::string_view direction);
std::expected<void, SyncError> join_leave(RelayClient& client, const std::array<std::uint8_t, 32>& invite,
                                          std::string_view direction, std::span<const std::uint8_t> message);

// The relay's latest sequence number of the stream's log.
std::expected<std::uint64_t, SyncError> fetch_head(RelayClient& client, std::string_view stream);
// The stream's batches after `after`, in the relay's order (as many as the relay gives).
std::expected<std::vector<PulledBatch>, SyncError> pull_batches(RelayClient& client, std::string_view stream,
                                                                std::uint64_t after);
// Pushes one batch; the relay's sequence number of it.
std::expected<std::uint64_t, SyncError> push_batches(RelayClient& client, std::string_view stream, const Id16& batch_id,
                                                     std::span<const std::uint8_t> header,
                                                     std::span<const std::uint8_t> body,
                                                     std::span<const std::uint8_t> signature);
// The chain's encoded links in the relay's order.
std::expected<std::vector<Bytes>, SyncError> fetch_links(RelayClient& client);
// Appends one encoded link where the relay holds `expected_length` links. The link is read first
// (its decode error, nothing sent) for the members its change adds: "new_device" and "new_key"
// for Genesis and DeviceAdded, "revoked" for DeviceRevoked.
std::expected<void, SyncError> push_links(RelayClient& client, std::uint64_t expected_length,
                                          std::span<const std::uint8_t> link);

std::expected<void, SyncError> upload_blob(RelayClient& client, std::string_view blob_name,
                                           std::span<const std::uint8_t> bytes);
// The file of a blob as the relay holds it: a signed POST of an empty body to "/blobs/get/" and
// the blob's name at the relay (the name it was uploaded under), its answer handed to `into` as
// it arrives. True when the relay had the file; false when it answered 404, the relay's way of
// saying the file is not there (yet), whatever its body says: a relay that does not know the
// path at all answers so too. Other refusals as relay_refusal_error; `into` answering false ends
// the transfer (Unreachable). The file is not checked here: that is the blob store's
// (store::receive_blob_file).
std::expected<bool, SyncError> download_blob(RelayClient& client, std::string_view blob_name, const AnswerSink& into);

std::expected<void, SyncError> upload_portal_document(RelayClient& client, std::string_view document_id,
                                                      std::span<const std::uint8_t> bytes);
// The relay's "gone": false when it is missing or not a truth value.
std::expected<bool, SyncError> portal_drop(RelayClient& client, std::string_view document_id);
// The waiting questions; an empty list when "questions" is missing or not an array.
std::expected<std::vector<SealedQuestion>, SyncError> fetch_portal_questions(RelayClient& client);
// Sends nothing for an empty list.
std::expected<void, SyncError> ack_portal_questions(RelayClient& client, std::span<const std::uint64_t> ids);

// The hosted model's key the relay gives this workspace ("/ai/key", body {}): nothing when the
// answer is not an object or has no text "key".
std::expected<std::optional<std::string>, SyncError> fetch_ai_key(RelayClient& client);

// Readers of answer members, shared with the fuzz target: bytes from hex (either case, even
// length), non-negative whole numbers.
std::expected<Bytes, SyncError> decode_hex(const nlohmann::json& value);
std::expected<std::uint64_t, SyncError> decode_count(const nlohmann::json& value);
std::expected<PulledBatch, SyncError> parse_pulled_batch(const nlohmann::json& value);
std::expected<std::vector<PulledBatch>, SyncError> read_pull_answer(const nlohmann::json& answer);
std::expected<std::vector<Bytes>, SyncError> read_links_answer(const nlohmann::json& answer);
std::expected<std::vector<SealedQuestion>, SyncError> read_questions_answer(const nlohmann::json& answer);
std::expected<std::uint64_t, SyncError> read_count_member(const nlohmann::json& answer, std::string_view name);

}  // namespace tallyhand::relay
