/*
 * Writes and reads the join message and the welcome, and lays out the bytes their MACs are
 * computed over. Both decoders share one map walker, which matches keys against a table and hands
 * the index of a known field to a lambda that fills the record. Failures gather in the reader, so
 * a decoder looks at the reader's state and at the set of seen fields once, after the walk. The
 * MACs are neither computed nor compared here; callers do that with the input builders.
 */
#include "sync/join_records.hpp"

#include <algorithm>
#include <bitset>
#include <string_view>

#include "sync/cbor.hpp"

namespace tallyhand::sync {
namespace {

// The position of a key in these tables is the field index that the decoders' switch statements
// and the seen bits use, so reordering a table means renumbering its cases.
constexpr std::array<std::string_view, 5> kJoinKeys = {"invite", "device", "sign", "wrap", "mac"};
constexpr std::array<std::string_view, 5> kWelcomeKeys = {"workspace", "genesis", "wrapped_key", "mac", "recovery"};

// A fixed-size field: exactly out.size() bytes, from an array of integers or a byte string.
void read_exact(CborIn& in, std::span<std::uint8_t> out) {
  // Reads into a temporary first, since the length is known only afterwards; on a wrong length
  // `out` keeps its earlier contents and the reader is failed.
  const std::vector<std::uint8_t> bytes = in.read_bytes();
  if (!in.ok() || bytes.size() != out.size()) {
    in.fail();
    return;
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

// Walks the map: for each known key (by index) calls read(field); unknown keys are skipped, a
// known key twice fails. The set of fields seen.
template <typename Read>
std::bitset<5> read_fields(CborIn& in, const std::array<std::string_view, 5>& keys, Read read) {
  std::bitset<5> seen;
  CborIn::Items entries = in.enter_map();
  while (in.more(entries)) {
    const std::string_view key = in.read_key();
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      in.skip();
      continue;
    }
    // For example, "mac" is at index 4 of kJoinKeys but at index 3 of kWelcomeKeys.
    const auto field = static_cast<std::size_t>(found - keys.begin());
    // A repeat only marks the reader as failed and the walk goes on; the caller's in.ok() test
    // turns it into the decode error.
    if (seen.test(field)) in.fail();
    // Set before the value is read, so a seen bit says that the key occurred, not that its value
    // was good. Callers need both in.ok() and the bits.
    seen.set(field);
    read(field);
  }
  in.leave();
  return seen;
}

}  // namespace

// The parts start at offsets 0, 16 and 48 and end at 80. All three have fixed sizes, so no
// separators or lengths are needed to tell them apart.
std::array<std::uint8_t, 80> join_mac_input(const JoinMessage& message) {
  std::array<std::uint8_t, 80> input{};
  auto at = std::copy(message.device.begin(), message.device.end(), input.begin());
  at = std::copy(message.sign.begin(), message.sign.end(), at);
  std::copy(message.wrap.begin(), message.wrap.end(), at);
  return input;
}

// The device comes in as a parameter because the welcome itself has no field for it.
std::vector<std::uint8_t> welcome_mac_input(const Welcome& welcome, const Id16& joining_device) {
  std::vector<std::uint8_t> input;
  // 16 + 32 + 16 bytes of fixed parts make 64; wrapped_key, the one part of varying length, comes
  // last, so where each part begins never depends on its length.
  input.reserve(64 + welcome.wrapped_key.size());
  input.insert(input.end(), welcome.workspace.begin(), welcome.workspace.end());
  input.insert(input.end(), welcome.genesis.begin(), welcome.genesis.end());
  input.insert(input.end(), joining_device.begin(), joining_device.end());
  input.insert(input.end(), welcome.wrapped_key.begin(), welcome.wrapped_key.end());
  return input;
}

std::vector<std::uint8_t> encode_join_message(const JoinMessage& message) {
  std::vector<std::uint8_t> bytes;
  CborOut out(bytes);
  // The entry count is written before the entries, so it must equal the number of key and value
  // pairs that follow.
  out.map(5);
  out.text("invite");
  out.byte_array(message.invite);
  out.text("device");
  out.byte_array(message.device);
  out.text("sign");
  out.byte_array(message.sign);
  out.text("wrap");
  out.byte_array(message.wrap);
  out.text("mac");
  out.byte_array(message.mac);
  return bytes;
}

std::vector<std::uint8_t> encode_welcome(const Welcome& welcome) {
  std::vector<std::uint8_t> bytes;
  CborOut out(bytes);
  out.map(5);
  out.text("workspace");
  out.byte_array(welcome.workspace);
  out.text("genesis");
  out.byte_array(welcome.genesis);
  out.text("wrapped_key");
  out.byte_array(welcome.wrapped_key);
  out.text("mac");
  out.byte_array(welcome.mac);
  out.text("recovery");
  out.byte_array(welcome.recovery);
  return bytes;
}

std::expected<JoinMessage, SyncError> decode_join_message(std::span<const std::uint8_t> bytes) {
  CborIn in(bytes);
  JoinMessage message;
  const auto seen = read_fields(in, kJoinKeys, [&](std::size_t field) {
    switch (field) {
      case 0: read_exact(in, message.invite); break;
      case 1: read_exact(in, message.device); break;
      case 2: read_exact(in, message.sign); break;
      case 3: read_exact(in, message.wrap); break;
      default: read_exact(in, message.mac); break;
    }
  });
  if (!in.ok() || !seen.all()) return std::unexpected(SyncError::undecodable());
  return message;
}

std::expected<Welcome, SyncError> decode_welcome(std::span<const std::uint8_t> bytes) {
  CborIn in(bytes);
  Welcome welcome;
  const auto seen = read_fields(in, kWelcomeKeys, [&](std::size_t field) {
    switch (field) {
      case 0: read_exact(in, welcome.workspace); break;
      case 1: read_exact(in, welcome.genesis); break;
      // The sealed keyring grows with the number of epochs, so it is taken at the length it has
      // instead of going through read_exact.
      case 2: welcome.wrapped_key = in.read_bytes(); break;
      case 3: read_exact(in, welcome.mac); break;
      default: read_exact(in, welcome.recovery); break;
    }
  });
  // Bit 4, "recovery", is left out of the test: when the key is missing the field keeps its
  // initial zeros. When it is present with a length other than 32, read_exact has failed the
  // reader and the welcome is refused.
  if (!in.ok() || !seen.test(0) || !seen.test(1) || !seen.test(2) || !seen.test(3)) {
    return std::unexpected(SyncError::undecodable());
  }
  return welcome;
}

}  // namespace tallyhand::sync
