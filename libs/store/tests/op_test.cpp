// The op format: skeleton bytes, op id, payload commitments and the op signature.
#include "store/op.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_cbor.hpp"
#include "base/canonical_json.hpp"
#include "base/encoding.hpp"

namespace tallyhand::store {
namespace {

// Repeats one byte, so a field shows up in hex as a single repeated digit pair: filled<32>(0xAA)
// is 64 times the letter a.
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t value) {
  std::array<std::uint8_t, N> out{};
  out.fill(value);
  return out;
}

// Gives neighbouring bytes different values, so a reversed, shifted or truncated field changes the
// encoding. counting<16>(0x10) yields 10, 11 and so on up to 1f; the cast wraps past 0xff back to
// 0.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

std::vector<std::uint8_t> unhex(std::string_view text) { return base::hex_decode(text).value(); }

// Must stay in step with sample_hex, which spells out the same values as bytes. The head is not
// set here and is expected to encode as 32 zero bytes. The two changes cover both forms of the
// optional parts: the put has no seen value but one commitment, the delete has a seen value and no
// commitments.
Skeleton sample_skeleton() {
  Skeleton s;
  s.workspace = counting<16>(0x00);
  s.stream = Stream::authored;
  s.device = counting<16>(0x10);
  s.incarnation = counting<16>(0x20);
  s.n = 1;
  s.author_kind = "user";
  s.author_name = "Ann";
  s.action = "member.name";
  s.time_ms = 1700000000000;
  s.changes.push_back({"member", "m1", ChangeKind::put, std::nullopt, {{"identity", filled<32>(0xAA)}}});
  s.changes.push_back({"member", "m1", ChangeKind::delete_, filled<32>(0xBB), {}});
  return s;
}

// The sample's bytes, written out by hand from the format.
std::string sample_hex() {
  const std::string zeros32(64, '0');
  // In CBOR the top three bits of a head byte give the type and the low five the length. So 8d is
  // an array of 13, 68 a text of 8 bytes and 50 a byte string of 16. Lengths above 23 do not fit
  // in those five bits, hence 58 20 for 32 bytes. The time needs the eight-byte integer form,
  // marked 1b.
  return "8d"                                              // array of 13
         "01"                                              // version 1
         "0a"                                              // 10
         "50000102030405060708090a0b0c0d0e0f"              // workspace, 16 bytes
         "68617574686f726564"                              // "authored"
         "50101112131415161718191a1b1c1d1e1f"              // device
         "50202122232425262728292a2b2c2d2e2f"              // incarnation
         "01"                                              // n = 1
         "5820" + zeros32 +                                // head of a first op
         "82" "6475736572" "63416e6e"                      // ["user", "Ann"]
         "6b6d656d6265722e6e616d65"                        // "member.name"
         "5820" + zeros32 +                                // reserved
         "1b0000018bcfe56800"                              // 1700000000000
         "82"                                              // two changes
         "85" "666d656d626572" "626d31" "63707574" "f6"    // member, m1, put, seen null
         "81" "82" "686964656e74697479" "5820" + std::string(64, 'a') +
         "85" "666d656d626572" "626d31" "6664656c657465"   // member, m1, delete
         "5820" + std::string(64, 'b') + "80";             // seen, no commitments
}

TEST(Skeleton, EncodesToTheCanonicalBytes) {
  EXPECT_EQ(base::hex_encode(encode_skeleton(sample_skeleton())), sample_hex());
}

TEST(Skeleton, DecodesAndReencodesByteForByte) {
  const auto bytes = unhex(sample_hex());
  auto decoded = decode_skeleton(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, sample_skeleton());
  EXPECT_EQ(encode_skeleton(*decoded), bytes);
  // The op id is the BLAKE3 hash of the encoded skeleton, so one byte that differs after
  // re-encoding would give the same op another id.
  EXPECT_EQ(op_id_of(encode_skeleton(*decoded)), base::blake3_hash(bytes));

  // Every element width and the derived stream, freeze and event kinds survive the round trip.
  Skeleton other = sample_skeleton();
  other.stream = Stream::derived;
  // 70000 is above 65535 and so takes a four-byte CBOR integer, a width the sample does not use.
  other.n = 70000;
  other.head = counting<32>(0x40);
  other.author_kind = "pipeline";
  other.author_name = "1";
  // The row id holds a two-byte UTF-8 character, so its CBOR length is 3 bytes, not 2 characters.
  other.changes = {{"report", "r\xC3\xA9", ChangeKind::freeze, counting<32>(0x80), {{"frozen", filled<32>(1)}}},
                   {"lifecycle_event", "e", ChangeKind::event, std::nullopt, {{"replaced", filled<32>(2)}}},
                   {"member", "m", ChangeKind::undelete, filled<32>(3), {}}};
  const auto other_bytes = encode_skeleton(other);
  auto other_decoded = decode_skeleton(other_bytes);
  ASSERT_TRUE(other_decoded.has_value());
  EXPECT_EQ(*other_decoded, other);
  EXPECT_EQ(encode_skeleton(*other_decoded), other_bytes);
}

TEST(Skeleton, StrictDecodingRefusesOtherShapes) {
  using base::CborValue;
  // Each refused input starts from the valid sample and differs in one place, so a refusal can be
  // put down to that place alone.
  auto generic = base::decode_cbor(unhex(sample_hex())).value();
  // Works on a copy of the items, so generic stays valid for the next case. The result is encoded
  // again and is therefore still well-formed CBOR; only the skeleton's own shape rules can refuse
  // it.
  auto with = [&](std::size_t index, CborValue value) {
    auto items = generic.as_array();
    items[index] = std::move(value);
    return base::encode_cbor(CborValue::array(std::move(items)));
  };
  // Replaces one element inside the first change, the put, then passes the rebuilt list of changes
  // through with().
  auto change_with = [&](std::size_t index, CborValue value) {
    auto changes = generic.as_array()[SkeletonAt::changes].as_array();
    auto entry = changes[0].as_array();
    entry[index] = std::move(value);
    changes[0] = CborValue::array(std::move(entry));
    return with(SkeletonAt::changes, CborValue::array(std::move(changes)));
  };
  auto twelve = generic.as_array();
  twelve.pop_back();
  // A complete, valid skeleton with one byte after it. The decoder has to check that it used up
  // the whole input, not just that it found a skeleton.
  auto trailing = unhex(sample_hex());
  trailing.push_back(0x00);

  const std::vector<std::vector<std::uint8_t>> refused = {
      base::encode_cbor(CborValue::array(twelve)),
      trailing,
      with(SkeletonAt::workspace, CborValue::bytes(std::vector<std::uint8_t>(15, 0))),  // a 15-byte workspace id
      with(SkeletonAt::stream, CborValue::text("other")),                               // no such stream
      with(SkeletonAt::n, CborValue::integer(-1)),                                      // n below 0
      with(SkeletonAt::author, CborValue::array({CborValue::text("user")})),             // author without a name
      with(SkeletonAt::head, CborValue::bytes(std::vector<std::uint8_t>(31, 0))),       // short head
      change_with(ChangeAt::kind, CborValue::text("replace")),                          // no such kind
      change_with(ChangeAt::seen, CborValue::bytes(std::vector<std::uint8_t>(16, 0))),
      change_with(ChangeAt::commitments, CborValue::array({CborValue::array({CborValue::text("g")})})),
  };
  // The index printed on failure is the position in the list above, counted from 0: 2 is the short
  // workspace id, 7 the unknown change kind.
  for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_FALSE(decode_skeleton(refused[i]).has_value()) << i;
}

TEST(Payload, CommitmentIsTheKeyedHashOfTheValueUnderTheSalt) {
  // BLAKE3's published keyed-hash vector for the empty input.
  Salt salt{};
  const std::string_view key = "whats the Elvish word for friend";
  // The salt serves as the BLAKE3 key. The text is exactly 32 characters long, so it fills a
  // 32-byte key with no padding.
  std::copy(key.begin(), key.end(), salt.begin());
  EXPECT_EQ(base::hex_encode(commitment_of(salt, "")),
            "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26");

  // A freeze commits to the 64 lower-case hex digits of the hash, without quotes.
  const Payload frozen{std::string(kFrozenGroup), salt, frozen_payload_value(filled<32>(0xAB))};
  // Each byte 0xAB becomes the two characters "ab", so 32 bytes give 64 characters.
  std::string expected_value;
  for (int i = 0; i < 32; ++i) expected_value += "ab";
  EXPECT_EQ(frozen.value, expected_value);
  // The commitment keeps the group name and replaces salt and value by one hash. It depends on
  // both, so the expected digest holds only for this salt with this hex text.
  const GroupCommitment c = commit_payload(frozen);
  EXPECT_EQ(c.group, "frozen");
  EXPECT_EQ(base::hex_encode(c.commitment), "497580fbb245168328f6c0b609987e2a84acfb84d30c31e49287a500e9a1f615");
}

TEST(Payload, PutValuesAreCanonicalJson) {
  // What a put commits to for {"b": "a/b\tc", "a": {"z": 1, "é": true}}.
  const auto group = nlohmann::json::parse("{\"b\": \"a/b\\tc\", \"a\": {\"\xC3\xA9\": true, \"z\": 1}}");
  // Keys are sorted at both levels: "a" moves before "b", and "z" before the accented key, whose
  // first byte is higher. Spaces go, the slash stays unescaped, the tab is written as \t and the
  // accented letter stays as raw UTF-8. Any other spelling would change the hash that a put
  // commits to.
  EXPECT_EQ(base::canonical_json(group), "{\"a\":{\"z\":1,\"\xC3\xA9\":true},\"b\":\"a/b\\tc\"}");
}

TEST(Payload, SaltsAreFreshAndFull) {
  auto a = random_salt();
  auto b = random_salt();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // Two random salts agree by chance with negligible probability, so equality here would mean a
  // constant or unfilled salt.
  EXPECT_NE(*a, *b);
}

TEST(OpSignature, SignsTheOpIdUnderTheOpContextOnly) {
  const auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // The fixed seed gives the same key on every run. The span has a fixed extent of 32, so the
  // decoded seed must be exactly that long.
  const auto key = crypto::signing_key_from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  const OpId op_id = op_id_of(unhex(sample_hex()));
  const auto signature = sign_op(key, op_id);

  EXPECT_TRUE(verify_op_signature(key.public_key(), op_id, signature).has_value());
  // Comparing whole signatures works only because signing is deterministic: the same key, context
  // and id give the same bytes.
  EXPECT_EQ(signature, crypto::sign_with_context(key, "op", op_id));
  // The key, id and signature are all right and only the context differs, so an op signature
  // cannot pass as one made for a batch.
  EXPECT_FALSE(crypto::verify_with_context(key.public_key(), "batch", op_id, signature).has_value());
  OpId other = op_id;
  // Flips the lowest bit of the last byte, the smallest change an id can have.
  other[31] ^= 1;
  EXPECT_FALSE(verify_op_signature(key.public_key(), other, signature).has_value());
}

TEST(OpWords, StreamsAndKindsHaveTheirWords) {
  EXPECT_EQ(stream_name(Stream::authored), "authored");
  EXPECT_EQ(stream_name(Stream::derived), "derived");
  EXPECT_EQ(stream_from_name("derived"), Stream::derived);
  // Words match by exact case, so a capital letter makes the name unknown.
  EXPECT_FALSE(stream_from_name("Authored").has_value());
  // The first entry names std::pair so that the list's element type can be deduced; the other
  // entries convert to it. Each kind is checked in both directions, from kind to word and back.
  for (auto [kind, word] : {std::pair{ChangeKind::put, "put"}, {ChangeKind::delete_, "delete"},
                            {ChangeKind::undelete, "undelete"}, {ChangeKind::freeze, "freeze"},
                            {ChangeKind::event, "event"}}) {
    EXPECT_EQ(change_kind_word(kind), word);
    EXPECT_EQ(change_kind_from_word(word), kind);
  }
}

}  // namespace
}  // namespace tallyhand::store
