/*
 * Checks the written form of membership links and changes against fixed bytes, and how far the
 * reader bends for forms our writer does not produce. Links are made by sign_link, written by
 * encode_link and read by decode_links or, as a list, by decode_link_list; a change alone goes
 * through encode_change and decode_change. Odd inputs are put together item by item, mostly in
 * tables whose rows hold the bytes and either the expected value or nothing for a refusal. Reading
 * checks form only: links with a short signature or a prev that fits no other link still decode
 * here.
 */
#include "sync/link.hpp"

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "sync/cbor.hpp"
#include "cbor_items.hpp"
#include "test_keys.hpp"

namespace tallyhand::sync {
namespace {

using testing::id_of;
using testing::signing_key;
using testing::array_head;
using testing::array_item;
using testing::as_map;
using testing::bstr_item;
using testing::Bytes;
using testing::cat;
using testing::Entry;
using testing::map_head;
using testing::text_item;
using testing::uint_item;

Bytes hex(std::string_view text) { return base::hex_decode(text).value(); }

Bytes32 filled32(std::uint8_t b) {
  Bytes32 out;
  out.fill(b);
  return out;
}

// Device id and signing key share one tag, so a link signed with signing_key(device) verifies
// against this genesis. The wrap and recovery keys are plain fill, enough for tests of the written
// form.
Genesis genesis_of(std::uint8_t device) {
  return Genesis{id_of(0x01), id_of(device), signing_key(device).public_key(), filled32(0x77), filled32(0x88)};
}

TEST(ChangeReader, DeviceRevokedGolden) {
  const Change revoked = DeviceRevoked{id_of(0x07), 25, 40};
  // a1 opens a map of one, 6d the 13-letter name, a3 the map of three fields. 90 is an array of
  // 16, the id written as integers; 18 19 is 25 and 18 28 is 40.
  const Bytes golden = hex(
      "a16d4465766963655265766f6b6564a3666465766963659007070707070707070707070707070707"
      "6363757418196b646572697665645f6375741828");
  ASSERT_EQ(golden.size(), 60u);
  EXPECT_EQ(encode_change(revoked), golden);
  const auto back = decode_change(golden);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, revoked);
  // Without derived_cut the field map is a map of 2 and its last entry is left out.
  Bytes shorter(golden.begin(), golden.end() - 14);
  // The field map's head stands at 15, after the map head, the text head and 13 letters. The 14
  // bytes dropped above are derived_cut's text head, its 11 letters and the two bytes of 40.
  shorter[15] = 0xa2;
  EXPECT_EQ(encode_change(DeviceRevoked{id_of(0x07), 25, std::nullopt}), shorter);
}

TEST(MembershipLink, WrittenForms) {
  // A RoleSet making device 00..0f staff from batch 10: exactly 50 bytes.
  Id16 d{};
  for (std::size_t i = 0; i < 16; ++i) d[i] = static_cast<std::uint8_t>(i);
  // Id bytes below 24 are written as themselves, so the id can be read directly in the hex. The
  // total is 1 + 8 + 1 + 7 + 17 + 5 + 6 + 4 + 1 = 50.
  EXPECT_EQ(base::hex_encode(encode_change(RoleSet{d, Role::staff, 10, std::nullopt})),
            "a167526f6c65536574a366646576696365" "90000102030405060708090a0b0c0d0e0f" "64726f6c65" "657374616666"
            "63637574" "0a");
  // A role "read_only" is 69 "read_only"; DeviceAdded without a role is a map of 3 ending "wrap".
  const Bytes added = encode_change(DeviceAdded{id_of(0), filled32(0), filled32(0), Role::read_only});
  EXPECT_EQ(base::hex_encode(std::span(added).last(10)), "69726561645f6f6e6c79");
  const Bytes no_role = encode_change(DeviceAdded{id_of(0), filled32(0), filled32(0), std::nullopt});
  // Index 13 is the field map's head: one byte of map head, one of text head and the 11 letters of
  // the name come before it.
  EXPECT_EQ(no_role[13], 0xa3);
  // The last 39 bytes are the text "wrap" in 5, the array head 98 20 in 2 and 32 zeros, so no null
  // is written in place of the missing role.
  EXPECT_EQ(base::hex_encode(std::span(no_role).last(39).first(5)), "6477726170");
  // An id of bytes >= 24 takes 33 bytes, one of zeros 17; no wraps is 80.
  EXPECT_EQ(byte_array_size(id_of(0x18)), 33u);
  EXPECT_EQ(byte_array_size(id_of(0x00)), 17u);
  const Bytes rotated = encode_change(EpochRotated{2, {}});
  // An empty wraps list is still written, as 80, and it is the last field.
  EXPECT_EQ(rotated.back(), 0x80);

  // The first link and its signing payload.
  const Link first = sign_link(1, Bytes32{}, genesis_of(0xd1), id_of(0xd1), signing_key(0xd1));
  const Bytes encoded = encode_link(first);
  // A map of five, "n" with 1, "prev", and the head of an array of 32; these take 11 bytes, so the
  // zeros of prev run from 11 to 43.
  EXPECT_EQ(base::hex_encode(std::span(encoded).first(11)), "a5616e0164707265769820");
  EXPECT_EQ(Bytes(encoded.begin() + 11, encoded.begin() + 43), Bytes(32, 0));
  EXPECT_EQ(base::hex_encode(std::span(encoded).subspan(43, 16)), "666368616e6765a16747656e65736973");
  // 98 40 is the head of an array of 64: the signature too is written as integers and not as a
  // byte string.
  const Bytes signature_key = cat({text_item("signature"), hex("9840")});
  EXPECT_NE(std::search(encoded.begin(), encoded.end(), signature_key.begin(), signature_key.end()), encoded.end());
  const Bytes payload = link_signing_payload(first.n, first.prev, first.change, first.by);
  // The signed payload is an array of four, n, prev, change and by, without names and without the
  // signature. It is not the link's own encoding, so a change to either form leaves the other as
  // it is.
  EXPECT_EQ(base::hex_encode(std::span(payload).first(4)), "84019820");
  EXPECT_EQ(payload.back(), array_item(id_of(0xd1)).back());
  // 0xd1 is above 23 and takes two bytes, so the id ends the payload with 1 + 16 * 2 = 33 bytes.
  EXPECT_EQ(Bytes(payload.end() - 33, payload.end()), array_item(id_of(0xd1)));
  // The context "membership" must be the one the link was signed under. The fixed-size span needs
  // a signature of 64 bytes, which sign_link gives.
  EXPECT_TRUE(crypto::verify_with_context(signing_key(0xd1).public_key(), "membership", payload,
                                          std::span<const std::uint8_t, 64>(first.signature.data(), 64)));
  // The hash is BLAKE3 over the whole written link, so any change in how links are written changes
  // every prev that follows.
  EXPECT_EQ(link_hash(first), base::blake3_hash(encoded));
}

// Swapping the signature changes the link's hash but not its payload. A later link's prev
// therefore fixes the signature of the link before it, as well as its content.
TEST(MembershipLink, HashCoversTheSignature) {
  const Link a = sign_link(1, Bytes32{}, genesis_of(0xd1), id_of(0xd1), signing_key(0xd1));
  Link b = a;
  b.signature = Bytes(64, 0x01);
  EXPECT_NE(link_hash(a), link_hash(b));
  EXPECT_EQ(link_signing_payload(a.n, a.prev, a.change, a.by), link_signing_payload(b.n, b.prev, b.change, b.by));
}

TEST(MembershipLink, WriteReadWrite) {
  // Optional fields both set and left out, a cut at the 64-bit maximum, and wraps that are filled,
  // empty or missing. The epochs and signers need not form a chain, since reading does not check
  // that.
  const std::vector<Change> changes = {
      genesis_of(0xd1),
      DeviceAdded{id_of(0xd2), filled32(0x20), filled32(0x21), std::nullopt},
      DeviceAdded{id_of(0xd3), filled32(0x30), filled32(0x31), Role::admin},
      DeviceRevoked{id_of(0xd2), 25, std::nullopt},
      DeviceRevoked{id_of(0xd2), 25, 40},
      RoleSet{id_of(0xd3), Role::read_only, ~0ULL, 7},
      EpochRotated{2, {{id_of(0xd1), Bytes(100, 0xfe)}, {id_of(0xd3), {}}}},
      EpochRotated{3, {}},
  };
  for (const Change& change : changes) {
    // The index is the change's place in the variant, so kinds that occur twice in the list share
    // a number.
    SCOPED_TRACE(change.index());
    const Link link = sign_link(5, filled32(0x55), change, id_of(0xd1), signing_key(0xd1));
    const Bytes bytes = encode_link(link);
    const auto back = decode_links(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, link);
    // Writing again must give the same bytes, because link_hash is taken over them: a link that
    // was read and stored has to keep its hash.
    EXPECT_EQ(encode_link(*back), bytes);
    EXPECT_EQ(decode_change(encode_change(change)).value(), change);
  }
}

// The entries of a link in written form, for building odd variants of it.
std::vector<Entry> link_entries(const Link& link) {
  return {{text_item("n"), uint_item(link.n)},
          {text_item("prev"), array_item(link.prev)},
          {text_item("change"), encode_change(link.change)},
          {text_item("by"), array_item(link.by)},
          {text_item("signature"), array_item(link.signature)}};
}
// Replaces the value under one key, comparing keys in written form. A key that matches nothing
// leaves the link as it was, without a failure.
std::vector<Entry> with(const Link& link, std::string_view key, Bytes value) {
  auto entries = link_entries(link);
  for (Entry& e : entries) {
    if (e.key == text_item(key)) e.value = value;
  }
  return entries;
}

TEST(LinkReader, EdgeTable) {
  const Link link = sign_link(2, filled32(0x42), DeviceRevoked{id_of(0x07), 25, std::nullopt}, id_of(0xd1),
                              signing_key(0xd1));
  Link short_signature = link;
  // The reader hands on a signature of any length, as the rows for 63 and 0 bytes show, so its
  // size has to be checked before it is verified.
  short_signature.signature.resize(63);
  Link empty_signature = link;
  empty_signature.signature.clear();

  auto reordered = link_entries(link);
  std::reverse(reordered.begin(), reordered.end());
  auto sixth = link_entries(link);
  // The unknown value is an array of two maps, {"a": 1} and {}, so skipping it means walking
  // through nested items and not just over one.
  sixth.insert(sixth.begin() + 2, {text_item("note"), hex("82a1616101a0")});
  auto byte_keys = link_entries(link);
  // Turns each text head into a byte-string head of the same length: "n" goes from 61 to 41,
  // "signature" from 69 to 49. This works because the names are shorter than 24 bytes, so their
  // length sits in the head's low five bits.
  for (Entry& e : byte_keys) e.key[0] = static_cast<std::uint8_t>(0x40 | (e.key[0] & 0x1f));
  auto without_by = link_entries(link);
  without_by.erase(without_by.begin() + 3);
  auto n_twice = link_entries(link);
  // The same value as the first n, 2, yet refused: a known key may stand only once. Unknown keys,
  // repeated just below, are skipped and not compared.
  n_twice.push_back({text_item("n"), uint_item(2)});
  auto unknown_twice = link_entries(link);
  unknown_twice.push_back({text_item("x"), uint_item(1)});
  unknown_twice.push_back({text_item("x"), uint_item(1)});

  struct Row {
    const char* name;
    Bytes input;
    std::optional<Link> expected;
  };
  // Entry order, an indefinite length, a leading tag and bytes after the map make no difference;
  // d9d9f7 is CBOR's tag for marking data as CBOR. A required key that is missing or repeated is
  // refused, and so is 20, which is -1, for n. The signing payload is an array of four and so
  // cannot pass for a link.
  const std::vector<Row> rows = {
      {"as written", encode_link(link), link},
      {"entries in another order", as_map(reordered), link},
      {"indefinite-length map", as_map(link_entries(link), true), link},
      {"a sixth entry holding an array of maps", as_map(sixth), link},
      {"keys as byte strings", as_map(byte_keys), link},
      {"an unknown key twice", as_map(unknown_twice), link},
      {"prev as a 32-byte byte string", as_map(with(link, "prev", bstr_item(link.prev))), link},
      {"signature as a byte string", as_map(with(link, "signature", bstr_item(link.signature))), link},
      {"a 63-byte signature", encode_link(short_signature), short_signature},
      {"an empty signature", encode_link(empty_signature), empty_signature},
      {"bytes after the map", cat({encode_link(link), hex("ff01")}), link},
      {"a tag before the map", cat({hex("d9d9f7"), encode_link(link)}), link},
      {"without by", as_map(without_by), std::nullopt},
      {"n twice", as_map(n_twice), std::nullopt},
      {"n negative", as_map(with(link, "n", hex("20"))), std::nullopt},
      {"the signing payload", link_signing_payload(link.n, link.prev, link.change, link.by), std::nullopt},
      {"nothing", Bytes{}, std::nullopt},
      {"cut short", [&] {
         // The last byte belongs to the signature's final element, so the map ends before its
         // content is complete.
         Bytes cut = encode_link(link);
         cut.resize(cut.size() - 1);
         return cut;
       }(),
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = decode_links(row.input);
    if (row.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "a message could not be decoded");
    }
  }
}

TEST(LinkReader, DamagedLinkFailsTheWholeList) {
  std::vector<Bytes> list;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    // All three have a zero prev, so they do not form a chain; the list still reads, since linking
    // is not checked here.
    list.push_back(encode_link(sign_link(n, Bytes32{}, EpochRotated{2, {}}, id_of(0xd1), signing_key(0xd1))));
  }
  ASSERT_TRUE(decode_link_list(list).has_value());
  EXPECT_EQ(decode_link_list(list)->size(), 3u);
  // Only the middle link is damaged, but the caller gets an error and not the two good ones, so a
  // gap cannot go unnoticed.
  list[1].resize(list[1].size() / 2);
  const auto got = decode_link_list(list);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), SyncError::Kind::undecodable);
}

// Each row: a change's bytes (as the value of "change") and what it reads to.
TEST(ChangeReader, EdgeTable) {
  const Id16 d = id_of(0x07);
  const Bytes32 s = filled32(0x21);
  const Bytes32 w = filled32(0x22);
  const Genesis g = genesis_of(0xd1);
  // A change is a map with one entry: the kind's name as key and its fields as value.
  auto kind = [](std::string_view name, Bytes fields) { return cat({map_head(1), text_item(name), fields}); };
  // Nothing leaves the role key out and lowers the map's count to 3, while f6 keeps the key with a
  // null value. Both forms have to read as no role.
  auto added_fields = [&](std::optional<Bytes> role) {
    Bytes out = cat({map_head(role ? 4 : 3), text_item("device"), array_item(d), text_item("sign"), array_item(s),
                     text_item("wrap"), array_item(w)});
    if (role) out = cat({out, text_item("role"), *role});
    return out;
  };
  auto role_set = [&](Bytes role) {
    return kind("RoleSet", cat({map_head(3), text_item("device"), array_item(d), text_item("role"), role,
                                text_item("cut"), uint_item(10)}));
  };
  auto epoch_change = [&](Bytes epoch, Bytes wraps) {
    return kind("EpochRotated", cat({map_head(2), text_item("epoch"), epoch, text_item("wraps"), wraps}));
  };
  // The count in the head follows derived the same way, so the map stays well formed with and
  // without it.
  auto revoked_fields = [&](Bytes cut, std::optional<Bytes> derived) {
    Bytes out = cat({map_head(derived ? 3 : 2), text_item("device"), array_item(d), text_item("cut"), cut});
    if (derived) out = cat({out, text_item("derived_cut"), *derived});
    return out;
  };
  // The fields in their fixed order with no names, the second form in which the reader takes them.
  const Bytes genesis_array = cat({array_head(5), array_item(g.workspace), array_item(g.device), array_item(g.sign),
                                   array_item(g.wrap), array_item(g.recovery)});
  const Bytes wrap_pair = cat({array_head(2), array_item(d), bstr_item(Bytes(100, 0x5c))});
  // A pair with one element more than the reader knows; the extra one is to be skipped.
  const Bytes wrap_pair3 = cat({array_head(3), array_item(d), array_item(Bytes{1, 2}), text_item("later")});

  struct Row {
    const char* name;
    Bytes input;
    std::optional<Change> expected;
  };
  // In array form fields count by place: DeviceAdded needs three, the fourth is the role, a fifth
  // is skipped. Null or undefined (f6, f7) passes for an optional field but not for cut. c2 42
  // 0100 is a bignum, 1 * 256 + 0 = 256. A role may be a text or the first key of a map, but not a
  // bare byte string. The change map must have a definite length and one entry. A tag may come
  // before it, but not before the field map.
  const std::vector<Row> rows = {
      {"DeviceAdded without role", kind("DeviceAdded", added_fields(std::nullopt)), DeviceAdded{d, s, w, std::nullopt}},
      {"DeviceAdded with role null", kind("DeviceAdded", added_fields(hex("f6"))), DeviceAdded{d, s, w, std::nullopt}},
      {"DeviceAdded with role undefined", kind("DeviceAdded", added_fields(hex("f7"))),
       DeviceAdded{d, s, w, std::nullopt}},
      {"DeviceAdded with role read_only", kind("DeviceAdded", added_fields(text_item("read_only"))),
       DeviceAdded{d, s, w, Role::read_only}},
      {"DeviceAdded as an array of 3", kind("DeviceAdded", cat({array_head(3), array_item(d), array_item(s), array_item(w)})),
       DeviceAdded{d, s, w, std::nullopt}},
      {"DeviceAdded as an array of 5: the fifth skipped",
       kind("DeviceAdded", cat({array_head(5), array_item(d), array_item(s), array_item(w), text_item("admin"), hex("a0")})),
       DeviceAdded{d, s, w, Role::admin}},
      {"DeviceAdded as an array of 2", kind("DeviceAdded", cat({array_head(2), array_item(d), array_item(s)})),
       std::nullopt},
      {"DeviceAdded fields with an unknown key and in another order",
       kind("DeviceAdded", cat({map_head(4), text_item("wrap"), array_item(w), text_item("extra"), hex("a1616180"),
                                text_item("sign"), array_item(s), text_item("device"), array_item(d)})),
       DeviceAdded{d, s, w, std::nullopt}},
      {"DeviceAdded with device twice",
       kind("DeviceAdded", cat({map_head(4), text_item("device"), array_item(d), text_item("sign"), array_item(s),
                                text_item("wrap"), array_item(w), text_item("device"), array_item(d)})),
       std::nullopt},
      {"RoleSet without role",
       kind("RoleSet", cat({map_head(2), text_item("device"), array_item(d), text_item("cut"), uint_item(10)})),
       std::nullopt},
      {"RoleSet staff", role_set(text_item("staff")), RoleSet{d, Role::staff, 10, std::nullopt}},
      {"Role in capitals", role_set(text_item("Staff")), std::nullopt},
      {"Role not one of the four", role_set(text_item("guest")), std::nullopt},
      {"Role as a bare byte string", role_set(bstr_item(Bytes{'s', 't', 'a', 'f', 'f'})), std::nullopt},
      {"Role as the key of a one-entry map", role_set(cat({map_head(1), text_item("admin"), hex("f6")})),
       RoleSet{d, Role::admin, 10, std::nullopt}},
      {"Role as the byte-string key of a one-entry map", role_set(cat({map_head(1), bstr_item(Bytes{'o', 'w', 'n', 'e', 'r'}), hex("80")})),
       RoleSet{d, Role::owner, 10, std::nullopt}},
      {"Role map of 2 entries: the first names it", role_set(cat({map_head(2), text_item("admin"), hex("f6"), text_item("x"), hex("01")})),
       RoleSet{d, Role::admin, 10, std::nullopt}},
      {"Role as an empty map", role_set(map_head(0)), std::nullopt},
      {"Role as a chunked text", role_set(hex("7f657374616666ff")), std::nullopt},
      {"DeviceRevoked with derived_cut null", kind("DeviceRevoked", revoked_fields(uint_item(25), hex("f6"))),
       DeviceRevoked{d, 25, std::nullopt}},
      {"DeviceRevoked without derived_cut", kind("DeviceRevoked", revoked_fields(uint_item(25), std::nullopt)),
       DeviceRevoked{d, 25, std::nullopt}},
      {"cut the 64-bit maximum", kind("DeviceRevoked", revoked_fields(uint_item(~0ULL), std::nullopt)),
       DeviceRevoked{d, ~0ULL, std::nullopt}},
      {"cut as a bignum", kind("DeviceRevoked", revoked_fields(hex("c2420100"), std::nullopt)),
       DeviceRevoked{d, 256, std::nullopt}},
      {"cut null (required)", kind("DeviceRevoked", revoked_fields(hex("f6"), std::nullopt)), std::nullopt},
      {"epoch 2^32", epoch_change(uint_item(1ULL << 32), hex("80")), std::nullopt},
      {"epoch negative", epoch_change(hex("20"), hex("80")), std::nullopt},
      {"wraps an empty array", epoch_change(uint_item(2), hex("80")), EpochRotated{2, {}}},
      {"wraps an empty byte string", epoch_change(uint_item(2), hex("40")), EpochRotated{2, {}}},
      {"wraps a non-empty byte string", epoch_change(uint_item(2), hex("4101")), std::nullopt},
      {"wraps a pair with a 100-byte byte string", epoch_change(uint_item(2), cat({array_head(1), wrap_pair})),
       EpochRotated{2, {{d, Bytes(100, 0x5c)}}}},
      {"wraps a pair of 3: the third skipped", epoch_change(uint_item(2), cat({array_head(1), wrap_pair3})),
       EpochRotated{2, {{d, Bytes{1, 2}}}}},
      {"wraps a pair of 1", epoch_change(uint_item(2), cat({array_head(1), array_head(1), array_item(d)})), std::nullopt},
      {"Genesis as an array of 5", kind("Genesis", genesis_array), g},
      {"Genesis as an array of 4", kind("Genesis", Bytes(genesis_array.begin(), genesis_array.end() - 33)),
       std::nullopt},
      {"Genesis as an indefinite array of 5",
       kind("Genesis", cat({hex("9f"), Bytes(genesis_array.begin() + 1, genesis_array.end()), hex("ff")})), g},
      {"a variant name in lower case", kind("devicerevoked", revoked_fields(uint_item(25), std::nullopt)), std::nullopt},
      {"a variant name with a trailing space", kind("DeviceRevoked ", revoked_fields(uint_item(25), std::nullopt)),
       std::nullopt},
      {"a variant name as a byte string",
       [&] {
         // The first 9 bytes are the map head, the text head and the 7 letters of RoleSet.
         // Dropping them leaves the fields, which go under the same name written as a byte string.
         const Bytes staff = role_set(text_item("staff"));
         return cat({map_head(1), bstr_item(Bytes{'R', 'o', 'l', 'e', 'S', 'e', 't'}), Bytes(staff.begin() + 9, staff.end())});
       }(),
       RoleSet{d, Role::staff, 10, std::nullopt}},
      {"a change map of 2 entries", cat({map_head(2), text_item("DeviceRevoked"), revoked_fields(uint_item(25), std::nullopt),
                                         text_item("x"), uint_item(1)}),
       std::nullopt},
      {"an indefinite change map of 1 entry",
       cat({hex("bf"), text_item("DeviceRevoked"), revoked_fields(uint_item(25), std::nullopt), hex("ff")}), std::nullopt},
      {"a tag before the change map", cat({hex("d82a"), kind("DeviceRevoked", revoked_fields(uint_item(25), std::nullopt))}),
       DeviceRevoked{d, 25, std::nullopt}},
      {"a tag before the field map", kind("DeviceRevoked", cat({hex("d82a"), revoked_fields(uint_item(25), std::nullopt)})),
       std::nullopt},
      {"the name as a text head, the fields as the next item",
       cat({text_item("DeviceRevoked"), revoked_fields(uint_item(25), std::nullopt)}), DeviceRevoked{d, 25, std::nullopt}},
      {"fields that are neither map nor array", kind("DeviceRevoked", uint_item(1)), std::nullopt},
      {"an integer head", uint_item(3), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is read twice, alone and as the change of a link, so that the two ways into the
    // reader cannot drift apart.
    const auto got = decode_change(row.input);
    if (row.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "a message could not be decoded");
    }
    // Inside a link the same bytes read the same way.
    const Bytes link = cat({map_head(5), text_item("n"), uint_item(1), text_item("prev"), array_item(Bytes32{}),
                            text_item("change"), row.input, text_item("by"), array_item(id_of(0)),
                            text_item("signature"), hex("80")});
    // The empty signature does not get in the way, because the reader does not check its length;
    // the change alone decides whether this link is read.
    const auto in_link = decode_links(link);
    EXPECT_EQ(in_link.has_value(), row.expected.has_value());
    // Both must hold a value before they are compared; a mismatch has already been reported by the
    // line above.
    if (in_link && row.expected) {
      EXPECT_EQ(in_link->change, *row.expected);
    }
  }
}

// Nesting: the link map, the change and its fields, wraps, a pair and the keyring array are six
// levels; 250 further arrays inside an unknown field key reach the limit of 256, one more passes it.
TEST(LinkReader, NestingLimit) {
  auto link_with = [](std::size_t extra) {
    // Each 81 is an array of one element and so adds a level; the 00 at the end is the innermost
    // value and adds none.
    Bytes deep(extra, 0x81);
    deep.push_back(0x00);
    const Bytes fields = cat({map_head(3), text_item("epoch"), uint_item(2), text_item("wraps"), hex("80"),
                              text_item("deep"), deep});
    // The arrays sit under a key the reader does not know, so this also shows that levels are
    // counted inside a value that is only skipped.
    return cat({map_head(5), text_item("n"), uint_item(1), text_item("prev"), array_item(Bytes32{}), text_item("change"),
                map_head(1), text_item("EpochRotated"), fields, text_item("by"), array_item(id_of(0)),
                text_item("signature"), hex("80")});
  };
  // link (1), change (2), fields (3), then the arrays.
  EXPECT_TRUE(decode_links(link_with(253)).has_value());
  // 3 + 253 = 256 levels are still read; 254 arrays make 257, and the whole link is refused.
  EXPECT_FALSE(decode_links(link_with(254)).has_value());
  // The text-head form takes the change's level too: change (1), fields (2), then the arrays.
  auto text_head_with = [](std::size_t extra) {
    // With no map around the name there is one map less in the bytes, yet the change still counts
    // as a level. Only the link's own level falls away, which leaves room for one array more than
    // above.
    Bytes deep(extra, 0x81);
    deep.push_back(0x00);
    return cat({text_item("EpochRotated"), map_head(3), text_item("epoch"), uint_item(2), text_item("wraps"), hex("80"),
                text_item("deep"), deep});
  };
  EXPECT_TRUE(decode_change(text_head_with(254)).has_value());
  // 2 + 254 = 256 is accepted, 2 + 255 = 257 is not. If the name as a text head took no level, 255
  // would pass here.
  EXPECT_FALSE(decode_change(text_head_with(255)).has_value());
}

}  // namespace
}  // namespace tallyhand::sync
