// The join message and the welcome: their written form, and how leniently and how strictly the
// readers take what another computer left at the relay.
#include "sync/join_records.hpp"

#include <gtest/gtest.h>

#include "sync/cbor.hpp"

namespace tallyhand::sync {
namespace {

// Fills on both sides of CBOR's first size step, where integers up to 23 take one byte and 24 to
// 255 take two: invite runs from 0 to 31, sign from 200 to 231, mac from 24 to 55, and wrap is 7
// throughout.
JoinMessage sample_message() {
  JoinMessage message;
  for (std::uint8_t i = 0; i < 32; ++i) {
    message.invite[i] = i;
    message.sign[i] = static_cast<std::uint8_t>(200 + i % 50);
    message.wrap[i] = 7;
    message.mac[i] = static_cast<std::uint8_t>(24 + i);
  }
  for (std::uint8_t i = 0; i < 16; ++i) message.device[i] = static_cast<std::uint8_t>(i * 16);
  return message;
}

// A join message written by hand: the fields given, each as an array or a byte string.
std::vector<std::uint8_t> written(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& fields,
                                  bool as_byte_strings) {
  std::vector<std::uint8_t> bytes;
  CborOut out(bytes);
  // The head counts the entries given, repeated keys included, so a duplicate still makes a
  // well-formed map.
  out.map(fields.size());
  for (const auto& [key, value] : fields) {
    out.text(key);
    if (as_byte_strings) {
      // Major type 2 is CBOR's byte string. The writer appends to bytes, so the raw content has to
      // follow its head at once.
      out.head(2, value.size());
      bytes.insert(bytes.end(), value.begin(), value.end());
    } else {
      out.byte_array(value);
    }
  }
  return bytes;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fields_of(const JoinMessage& m) {
  return {{"invite", {m.invite.begin(), m.invite.end()}}, {"device", {m.device.begin(), m.device.end()}},
          {"sign", {m.sign.begin(), m.sign.end()}},       {"wrap", {m.wrap.begin(), m.wrap.end()}},
          {"mac", {m.mac.begin(), m.mac.end()}}};
}

TEST(JoinRecords, JoinMessageWrittenFormAndRoundTrip) {
  const JoinMessage message = sample_message();
  const auto bytes = encode_join_message(message);
  // A map of 5, the text "invite" of 6 bytes, then 98 20: an array of 32 whose length stands in a
  // byte of its own.
  const std::vector<std::uint8_t> start = {0xa5, 0x66, 'i', 'n', 'v', 'i', 't', 'e', 0x98, 0x20};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), bytes.begin()));
  EXPECT_EQ(decode_join_message(bytes), message);
  EXPECT_EQ(decode_join_message(written(fields_of(message), true)), message);
}

TEST(JoinRecords, ReaderCases) {
  const JoinMessage message = sample_message();
  auto extra = fields_of(message);
  extra.push_back({"note", {1, 2, 3}});
  EXPECT_EQ(decode_join_message(written(extra, false)), message);

  auto twice = fields_of(message);
  // The second mac equals the first and is refused all the same: it is the repeated key that
  // counts.
  twice.push_back({"mac", {twice.back().second}});
  auto short_mac = fields_of(message);
  short_mac.back().second.pop_back();
  auto long_mac = fields_of(message);
  long_mac.back().second.push_back(0);
  auto missing = fields_of(message);
  missing.pop_back();
  auto other_case = fields_of(message);
  // Keys are matched by exact case, so this message has an unknown key and lacks its invite.
  other_case[0].first = "Invite";
  for (const auto* refused : {&twice, &short_mac, &long_mac, &missing, &other_case}) {
    EXPECT_EQ(decode_join_message(written(*refused, false)).error(), SyncError::undecodable());
  }
  // 0x80 is an empty array: well-formed CBOR, but no map.
  EXPECT_FALSE(decode_join_message(std::vector<std::uint8_t>{0x80}).has_value());
}

TEST(JoinRecords, WelcomeWithoutRecoveryReadsZeros) {
  Welcome welcome;
  welcome.workspace[0] = 1;
  welcome.genesis[5] = 9;
  welcome.wrapped_key = {1, 2, 3, 250};
  welcome.mac[31] = 4;
  // Set to a value other than zero, so the round trip shows that recovery is really written and
  // read.
  welcome.recovery[0] = 8;
  const auto bytes = encode_welcome(welcome);
  EXPECT_EQ(decode_welcome(bytes), welcome);

  std::vector<std::uint8_t> without;
  CborOut out(without);
  // Four entries, with recovery left out. The wrapped key is empty here, which the reader also
  // takes, so a caller cannot count on its having content.
  out.map(4);
  out.text("workspace");
  out.byte_array(welcome.workspace);
  out.text("genesis");
  out.byte_array(welcome.genesis);
  out.text("wrapped_key");
  out.byte_array({});
  out.text("mac");
  out.byte_array(welcome.mac);
  auto read = decode_welcome(without);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->recovery, Bytes32{});
  EXPECT_TRUE(read->wrapped_key.empty());
}

}  // namespace
}  // namespace tallyhand::sync
