/*
 * Turns each relay endpoint into one call: it builds the request body, sends it through the
 * client, and reads the answer into plain values or a SyncError. JSON calls go through
 * post_relay_json, which has already turned a refused status into an error. Raw uploads and the
 * blob download get the bare status back and judge it here. The readers work on parsed JSON alone
 * and need no client, so they can be run without a relay. Nothing is kept between calls, and a
 * failure at one step ends the call before any later step.
 */
#include "relay/endpoints.hpp"

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "sync/link.hpp"

namespace tallyhand::relay {
namespace {

using nlohmann::json;

// Drops the content of the answer but not the demand that it be JSON: post_relay_json fails on an
// empty 2xx body, so a bare 200 comes back as Undecodable, not as success.
std::expected<void, SyncError> post_ignoring(RelayClient& client, std::string_view path, const json& body,
                                             bool sign) {
  auto answer = post_relay_json(client, path, body, sign);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// The id is checked before it is joined to the prefix, so it cannot bring a slash, dot or question
// mark into the path that is signed and sent. The prefix must end with its own slash, as none is
// added.
std::expected<void, SyncError> post_bytes(RelayClient& client, std::string_view prefix, std::string_view id,
                                          std::span<const std::uint8_t> bytes) {
  if (!valid_path_id(id)) return std::unexpected(SyncError::refused(kBadBlobName));
  const std::string path = std::string(prefix) + std::string(id);
  auto answer = sign_relay_request(client, path, bytes, "application/octet-stream", /*sign=*/true);
  if (!answer) return std::unexpected(answer.error());
  // sign_relay_request succeeds for whatever status arrives, so without this test a 404 or 429
  // would pass for a stored upload.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(relay_refusal_error(*answer));
  return {};
}

std::string hex(std::span<const std::uint8_t> bytes) { return base::hex_encode(bytes); }

// Null stands for both "not an object" and "no such key". A key whose value is JSON null gives a
// non-null pointer, so callers still test the type. The pointer leads into the caller's object and
// must not outlive it.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

// Checks characters and length, not whole bytes: "abc" passes here although decode_hex would
// reject its odd length.
bool valid_path_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

// An empty text is valid and gives zero bytes, so a caller that needs content must test for it.
std::expected<Bytes, SyncError> decode_hex(const json& value) {
  if (!value.is_string()) return std::unexpected(SyncError::undecodable());
  const auto& text = value.get_ref<const std::string&>();
  // An even length is also what keeps text[i + 1] inside the text in the loop below.
  if (text.size() % 2 != 0) return std::unexpected(SyncError::undecodable());
  Bytes out;
  out.reserve(text.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    // The -1 of a bad digit must be caught before the digits are joined: a low half of -1 would
    // otherwise turn the byte into 0xff.
    if (high < 0 || low < 0) return std::unexpected(SyncError::undecodable());
    // The first digit is the high half: "4a" gives 4 << 4 | 10 = 74.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

// The JSON parser stores whole numbers from zero up as unsigned, so the signed branch serves
// values built in code from signed integers. A number written 3.0 is a float and is refused, as is
// one too large for 64 bits, which the parser also keeps as a float.
std::expected<std::uint64_t, SyncError> decode_count(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::unexpected(SyncError::undecodable());
}

std::expected<std::uint64_t, SyncError> read_count_member(const json& answer, std::string_view name) {
  const json* value = member(answer, name);
  if (value == nullptr) return std::unexpected(SyncError::undecodable());
  return decode_count(*value);
}

std::expected<PulledBatch, SyncError> parse_pulled_batch(const json& value) {
  if (!value.is_object()) return std::unexpected(SyncError::undecodable());
  const json* seq = member(value, "seq");
  const json* header = member(value, "header");
  const json* body = member(value, "body");
  const json* signature = member(value, "signature");
  // All four pointers are dereferenced below, so this test must stay ahead of the decoding.
  // Members beyond these four are ignored.
  if (seq == nullptr || header == nullptr || body == nullptr || signature == nullptr) {
    return std::unexpected(SyncError::undecodable());
  }
  PulledBatch batch;
  auto number = decode_count(*seq);
  if (!number) return std::unexpected(number.error());
  batch.seq = *number;
  auto h = decode_hex(*header);
  if (!h) return std::unexpected(h.error());
  auto b = decode_hex(*body);
  if (!b) return std::unexpected(b.error());
  auto s = decode_hex(*signature);
  if (!s) return std::unexpected(s.error());
  batch.header = std::move(*h);
  batch.body = std::move(*b);
  batch.signature = std::move(*s);
  return batch;
}

// One bad element fails the whole list, so a caller never gets a list with a batch silently left
// out. An empty array is a success with no batches.
std::expected<std::vector<PulledBatch>, SyncError> read_pull_answer(const json& answer) {
  const json* batches = member(answer, "batches");
  if (batches == nullptr || !batches->is_array()) return std::unexpected(SyncError::undecodable());
  std::vector<PulledBatch> out;
  out.reserve(batches->size());
  for (const json& element : *batches) {
    auto batch = parse_pulled_batch(element);
    if (!batch) return std::unexpected(batch.error());
    out.push_back(std::move(*batch));
  }
  return out;
}

std::expected<std::vector<Bytes>, SyncError> read_links_answer(const json& answer) {
  const json* links = member(answer, "links");
  if (links == nullptr || !links->is_array()) return std::unexpected(SyncError::undecodable());
  std::vector<Bytes> out;
  out.reserve(links->size());
  for (const json& element : *links) {
    auto link = decode_hex(element);
    if (!link) return std::unexpected(link.error());
    out.push_back(std::move(*link));
  }
  return out;
}

// Laxer than the other list readers about the list itself, but an element that is present must
// have a valid "id", and one bad element discards the questions already read.
std::expected<std::vector<SealedQuestion>, SyncError> read_questions_answer(const json& answer) {
  std::vector<SealedQuestion> out;
  const json* questions = member(answer, "questions");
  if (questions == nullptr || !questions->is_array()) return out;
  for (const json& element : *questions) {
    const json* id = member(element, "id");
    if (id == nullptr) return std::unexpected(SyncError::undecodable());
    auto number = decode_count(*id);
    if (!number) return std::unexpected(number.error());
    SealedQuestion question;
    question.id = *number;
    // Optional means absent, not null: {"id": 7} leaves the portal empty, while {"id": 7,
    // "portal": null} is Undecodable. The same holds for "sealed" below, where decode_hex does the
    // type test.
    if (const json* portal = member(element, "portal"); portal != nullptr) {
      if (!portal->is_string()) return std::unexpected(SyncError::undecodable());
      question.portal = portal->get<std::string>();
    }
    if (const json* sealed = member(element, "sealed"); sealed != nullptr) {
      auto bytes = decode_hex(*sealed);
      if (!bytes) return std::unexpected(bytes.error());
      question.sealed = std::move(*bytes);
    }
    out.push_back(std::move(question));
  }
  return out;
}

std::expected<std::optional<Bytes>, SyncError> join_take(RelayClient& client,
                                                         const std::array<std::uint8_t, 32>& invite,
                                                         std::string_view direction) {
  auto answer = post_relay_json(client, "/join/take", json{{"invite", hex(invite)}, {"direction", direction}},
                                /*sign=*/false);
  if (!answer) {
    // Being told to wait is treated like an empty mailbox, so a caller that asks repeatedly can
    // simply ask again. Every other error is passed on.
    if (answer.error().kind() == SyncError::Kind::busy) return std::optional<Bytes>();
    return std::unexpected(answer.error());
  }
  const json* message = member(*answer, "message");
  // No text here means no message yet, but a text with bad hex is an error. An empty text counts
  // as a message of zero bytes, which differs from nothing.
  if (message == nullptr || !message->is_string()) return std::optional<Bytes>();
  auto bytes = decode_hex(*message);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

// Unlike join_take, a 429 is returned as Busy here, so the caller learns that the message was not
// accepted.
std::expected<void, SyncError> join_leave(RelayClient& client, const std::array<std::uint8_t, 32>& invite,
                                          std::string_view direction, std::span<const std::uint8_t> message) {
  return post_ignoring(client, "/join/leave",
                       json{{"invite", hex(invite)}, {"direction", direction}, {"message", hex(message)}},
                       /*sign=*/false);
}

// The stream is not sent: the request is the same for every stream, and the name picks a member of
// the answer. A stream the answer does not list is therefore Undecodable, not zero.
std::expected<std::uint64_t, SyncError> fetch_head(RelayClient& client, std::string_view stream) {
  auto answer = post_relay_json(client, "/head", json::object(), true);
  if (!answer) return std::unexpected(answer.error());
  return read_count_member(*answer, stream);
}

// To read on, a caller passes the last sequence number it received: after 40 may bring 41 and 42,
// and the next call then uses 42.
std::expected<std::vector<PulledBatch>, SyncError> pull_batches(RelayClient& client, std::string_view stream,
                                                                std::uint64_t after) {
  auto answer = post_relay_json(client, "/pull", json{{"stream", stream}, {"after", after}}, true);
  if (!answer) return std::unexpected(answer.error());
  return read_pull_answer(*answer);
}

// An error does not prove that the batch was not stored: the answer may be lost, or lack a
// readable "seq", after the relay took the request. Hex doubles the size of each byte string in
// the body.
std::expected<std::uint64_t, SyncError> push_batches(RelayClient& client, std::string_view stream, const Id16& batch_id,
                                                     std::span<const std::uint8_t> header,
                                                     std::span<const std::uint8_t> body,
                                                     std::span<const std::uint8_t> signature) {
  auto answer = post_relay_json(
      client, "/push",
      json{{"stream", stream}, {"batch_id", hex(batch_id)}, {"header", hex(header)}, {"body", hex(body)},
           {"signature", hex(signature)}},
      true);
  if (!answer) return std::unexpected(answer.error());
  return read_count_member(*answer, "seq");
}

std::expected<std::vector<Bytes>, SyncError> fetch_links(RelayClient& client) {
  auto answer = post_relay_json(client, "/links", json::object(), true);
  if (!answer) return std::unexpected(answer.error());
  return read_links_answer(*answer);
}

std::expected<void, SyncError> push_links(RelayClient& client, std::uint64_t expected_length,
                                          std::span<const std::uint8_t> link) {
  auto decoded = sync::decode_links(link);
  if (!decoded) return std::unexpected(decoded.error());
  json body{{"expected_length", expected_length}, {"link", hex(link)}};
  // At most one of these branches matches. The ids and key are copied from the decoded link, so
  // they agree with the link sent beside them; another kind of change sends just the length and
  // the link.
  if (const auto* genesis = std::get_if<sync::Genesis>(&decoded->change)) {
    body["new_device"] = hex(genesis->device);
    body["new_key"] = hex(genesis->sign);
  } else if (const auto* added = std::get_if<sync::DeviceAdded>(&decoded->change)) {
    body["new_device"] = hex(added->device);
    body["new_key"] = hex(added->sign);
  } else if (const auto* revoked = std::get_if<sync::DeviceRevoked>(&decoded->change)) {
    body["revoked"] = hex(revoked->device);
  }
  return post_ignoring(client, "/links/push", body, true);
}

std::expected<void, SyncError> upload_blob(RelayClient& client, std::string_view blob_name,
                                           std::span<const std::uint8_t> bytes) {
  return post_bytes(client, "/blobs/put/", blob_name, bytes);
}

// The sink receives bytes of 2xx answers alone, so it stays uncalled when the result is false or a
// refusal. A transfer that breaks midway may already have handed over some bytes, which the caller
// must then discard.
std::expected<bool, SyncError> download_blob(RelayClient& client, std::string_view blob_name, const AnswerSink& into) {
  if (!valid_path_id(blob_name)) return std::unexpected(SyncError::refused(kBadBlobName));
  const std::string path = "/blobs/get/" + std::string(blob_name);
  auto answer = stream_relay_request(client, path, {}, "application/octet-stream", /*sign=*/true, into);
  if (!answer) return std::unexpected(answer.error());
  // Must come before the general status test, which would turn a missing file into an error.
  if (answer->status == 404) return false;
  if (answer->status < 200 || answer->status > 299) return std::unexpected(relay_refusal_error(*answer));
  return true;
}

std::expected<void, SyncError> upload_portal_document(RelayClient& client, std::string_view document_id,
                                                      std::span<const std::uint8_t> bytes) {
  return post_bytes(client, "/portal/put/", document_id, bytes);
}

std::expected<bool, SyncError> portal_drop(RelayClient& client, std::string_view document_id) {
  if (!valid_path_id(document_id)) return std::unexpected(SyncError::refused(kBadBlobName));
  auto answer = post_relay_json(client, "/portal/drop/" + std::string(document_id), json::object(), true);
  if (!answer) return std::unexpected(answer.error());
  const json* gone = member(*answer, "gone");
  // The order matters: get<bool> throws on a value of another type, so the null and type tests
  // have to run first.
  return gone != nullptr && gone->is_boolean() && gone->get<bool>();
}

std::expected<std::vector<SealedQuestion>, SyncError> fetch_portal_questions(RelayClient& client) {
  auto answer = post_relay_json(client, "/portal/questions", json::object(), true);
  if (!answer) return std::unexpected(answer.error());
  return read_questions_answer(*answer);
}

std::expected<void, SyncError> ack_portal_questions(RelayClient& client, std::span<const std::uint64_t> ids) {
  if (ids.empty()) return {};
  // Ids go out in the given order, duplicates included: 3 and 9 become {"ids":[3,9]}.
  json list = json::array();
  for (const std::uint64_t id : ids) list.push_back(id);
  return post_ignoring(client, "/portal/questions/ack", json{{"ids", std::move(list)}}, true);
}

// A missing key is an empty optional, while a failed request stays an error, so callers can tell
// "none given" from "could not ask". An empty text is returned as a key.
std::expected<std::optional<std::string>, SyncError> fetch_ai_key(RelayClient& client) {
  auto answer = post_relay_json(client, "/ai/key", json::object(), true);
  if (!answer) return std::unexpected(answer.error());
  const json* key = member(*answer, "key");
  if (key == nullptr || !key->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(key->get<std::string>());
}

}  // namespace tallyhand::relay
