/*
 * Pins the byte layout of batch headers and op lists and checks which departures from it the
 * readers accept. The same header exists as a hex string, as golden_header() and as
 * golden_entries(), and the first test proves that the three agree. The edge tests then alter the
 * entry list or splice raw CBOR, join the pieces with as_map or cat, and compare the result of
 * decode_wire or decode_op_list with the row's expectation.
 */
#include "sync/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cbor_items.hpp"
#include "sync/cbor.hpp"

namespace tallyhand::sync {
namespace {

using testing::array_item;
using testing::as_map;
using testing::bstr_item;
using testing::Bytes;
using testing::cat;
using testing::Entry;
using testing::text_item;
using testing::uint_item;

// The header of the worked example: version 1, workspace 00..0f, stream "authored", epoch 1,
// device 10..1f, incarnation 20..2f, batch id 30..3f, count 2, membership head 32 x aa,
// seen_seq 0, seen_log_hash 32 x 00. 326 bytes.
constexpr std::string_view kGoldenHeaderHex =
    "ab6776657273696f6e0169776f726b737061636590000102030405060708090a0b0c0d0e0f6673747265616d6861"
    "7574686f7265646565706f6368016664657669636590101112131415161718181819181a181b181c181d181e181f"
    "6b696e6361726e6174696f6e901820182118221823182418251826182718281829182a182b182c182d182e182f68"
    "62617463685f6964901830183118321833183418351836183718381839183a183b183c183d183e183f65636f756e"
    "74026f6d656d626572736869705f68656164982018aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa"
    "18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa18aa687365656e5f7365"
    "71006d7365656e5f6c6f675f6861736898200000000000000000000000000000000000000000000000000000000000"
    "000000";

Bytes from_hex(std::string_view hex) { return base::hex_decode(hex).value(); }

// The sum wraps modulo 256. Arrays with the same first value share a prefix: counting<20>(0x40)
// runs 40..53 and its first 16 bytes equal counting<16>(0x40), which EdgeTable uses to check that
// surplus bytes are dropped.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

BatchHeader golden_header() {
  BatchHeader h;
  h.version = 1;
  h.workspace = counting<16>(0x00);
  h.stream = "authored";
  h.epoch = 1;
  h.device = counting<16>(0x10);
  h.incarnation = counting<16>(0x20);
  h.batch_id = counting<16>(0x30);
  h.count = 2;
  h.membership_head.fill(0xaa);
  h.seen_seq = 0;
  h.seen_log_hash.fill(0x00);
  return h;
}



// Key and value are kept as separately encoded items in the written order, so a test can change
// one entry without touching the bytes around it. EdgeTable relies on positions: index 3 is epoch
// and index 9 is seen_seq.
std::vector<Entry> golden_entries() {
  const BatchHeader h = golden_header();
  return {
      {text_item("version"), uint_item(1)},
      {text_item("workspace"), array_item(h.workspace)},
      {text_item("stream"), text_item("authored")},
      {text_item("epoch"), uint_item(1)},
      {text_item("device"), array_item(h.device)},
      {text_item("incarnation"), array_item(h.incarnation)},
      {text_item("batch_id"), array_item(h.batch_id)},
      {text_item("count"), uint_item(2)},
      {text_item("membership_head"), array_item(h.membership_head)},
      {text_item("seen_seq"), uint_item(0)},
      {text_item("seen_log_hash"), array_item(h.seen_log_hash)},
  };
}



// The golden entries with the value of `key` replaced.
std::vector<Entry> with_value(std::string_view key, Bytes value) {
  std::vector<Entry> entries = golden_entries();
  for (Entry& e : entries) {
    // Keys are compared in encoded form. A key that matches no entry leaves the list golden.
    if (e.key == text_item(key)) e.value = value;
  }
  return entries;
}

// 0x81 opens an array of one element, so each such byte adds a level around the final integer 0:
// depth 2 gives 81 81 00, and depth 0 just 00.
Bytes nested_arrays(std::size_t depth) {
  Bytes out(depth, 0x81);
  out.push_back(0x00);
  return out;
}

TEST(WireReader, GoldenHeaderBytes) {
  const Bytes golden = from_hex(kGoldenHeaderHex);
  // Elements up to 0x17 take one byte and larger ones two: workspace 00..0f is 1 + 16 bytes,
  // device 10..1f is 1 + 8 + 16, incarnation 20..2f is 1 + 32.
  ASSERT_EQ(golden.size(), 326u);
  EXPECT_EQ(encode_batch_header(golden_header()), golden);
  const auto h = decode_wire(golden);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, golden_header());
  EXPECT_EQ(as_map(golden_entries()), golden);
}

// Each row: the input and what it reads to (nothing: the decode error).
TEST(WireReader, EdgeTable) {
  const BatchHeader golden = golden_header();
  BatchHeader version2 = golden;
  version2.version = 2;
  BatchHeader first16 = golden;
  first16.workspace = counting<16>(0x40);
  const auto twenty = counting<20>(0x40);
  const auto seventeen = counting<17>(0x40);

  std::vector<Entry> reordered = golden_entries();
  std::reverse(reordered.begin(), reordered.end());
  std::vector<Entry> twelfth = golden_entries();
  // Goes between stream and epoch and stands for {"a": [{"b": 0}], "b": []}. The skip must consume
  // the whole nested value, or the reader would take a piece of it for the next key.
  twelfth.insert(twelfth.begin() + 3, {text_item("later"), from_hex("a2616181a1616200616280")});
  std::vector<Entry> unknown_twice = golden_entries();
  // The two values differ, yet this is accepted: duplicates are tracked only for known fields.
  unknown_twice.push_back({text_item("x"), uint_item(1)});
  unknown_twice.push_back({text_item("x"), uint_item(2)});
  std::vector<Entry> missing = golden_entries();
  missing.erase(missing.begin() + 9);
  std::vector<Entry> epoch_twice = golden_entries();
  // Repeats the value already present; the second key is refused even though both agree.
  epoch_twice.push_back({text_item("epoch"), uint_item(1)});
  std::vector<Entry> byte_keys = golden_entries();
  // Turns the CBOR major type from text (3) into byte string (2) and keeps the low five length
  // bits: the head of "version" goes from 67 to 47. This works because each header key is shorter
  // than 24 bytes, so its length sits in the first byte.
  for (Entry& e : byte_keys) e.key[0] = static_cast<std::uint8_t>(0x40 | (e.key[0] & 0x1f));
  std::vector<Entry> deep_unknown = golden_entries();
  deep_unknown.push_back({text_item("deep"), nested_arrays(300)});
  // The header map is the first level: 255 arrays under it make 256 levels, 256 make 257.
  std::vector<Entry> at_limit = golden_entries();
  at_limit.push_back({text_item("deep"), nested_arrays(255)});
  std::vector<Entry> past_limit = golden_entries();
  past_limit.push_back({text_item("deep"), nested_arrays(256)});
  std::vector<Entry> long_key = golden_entries();
  long_key.push_back({text_item(std::string(4097, 'k')), uint_item(0)});
  std::vector<Entry> longest_key = golden_entries();
  longest_key.push_back({text_item(std::string(4096, 'k')), uint_item(0)});
  std::vector<Entry> integer_key = golden_entries();
  integer_key.push_back({uint_item(7), uint_item(0)});

  const Bytes element256 = cat({from_hex("90"), from_hex("1901000102030405060708090a0b0c0d0e")});

  struct Row {
    const char* name;
    Bytes input;
    std::optional<BatchHeader> expected;
  };
  // Some values behind the rows: c2 43 00 00 01 is a bignum with leading zeros and reads as 1, c2
  // 45 01 00 00 00 00 is one more than epoch can hold, and c3 41 01 is -2. The float f9 40 00 is
  // 2.0, equal to the golden count, and is still refused for its type. In 62 c3 28 the byte c3
  // needs a continuation byte, which 28 is not. The chunked workspace joins 3 and 13 bytes to make
  // 16.
  const std::vector<Row> rows = {
      {"entries in another order", as_map(reordered), golden},
      {"indefinite-length map", as_map(golden_entries(), true), golden},
      {"a twelfth entry holding a nested map", as_map(twelfth), golden},
      {"an unknown key twice", as_map(unknown_twice), golden},
      {"keys as byte strings", as_map(byte_keys), golden},
      {"version 2", as_map(with_value("version", uint_item(2))), version2},
      {"bytes after the map", cat({from_hex(kGoldenHeaderHex), from_hex("ff00a1")}), golden},
      {"workspace as a 16-byte byte string", as_map(with_value("workspace", bstr_item(golden.workspace))), golden},
      {"workspace as a 20-byte byte string", as_map(with_value("workspace", bstr_item(twenty))), first16},
      {"workspace as a 17-element array", as_map(with_value("workspace", array_item(seventeen))), first16},
      {"workspace as a chunked byte string",
       as_map(with_value("workspace", cat({from_hex("5f"), bstr_item(std::span(twenty).first(3)),
                                                 bstr_item(std::span(twenty).subspan(3, 13)), from_hex("ff")}))),
       first16},
      {"a tag before a value (epoch 1)", as_map(with_value("epoch", from_hex("d83701"))), golden},
      {"epoch as a bignum", as_map(with_value("epoch", from_hex("c243000001"))), golden},
      {"stream in chunks", as_map(with_value("stream", from_hex("7f6461757468646f726564ff"))), golden},
      {"255 nested arrays under an unknown key", as_map(at_limit), golden},
      {"4096-byte unknown key", as_map(longest_key), golden},
      {"seen_seq missing", as_map(missing), std::nullopt},
      {"epoch twice", as_map(epoch_twice), std::nullopt},
      {"epoch 4294967296", as_map(with_value("epoch", uint_item(4294967296ULL))), std::nullopt},
      {"epoch as a bignum of 2^32", as_map(with_value("epoch", from_hex("c2450100000000"))), std::nullopt},
      {"epoch as a negative bignum", as_map(with_value("epoch", from_hex("c34101"))), std::nullopt},
      {"count negative", as_map(with_value("count", from_hex("20"))), std::nullopt},
      {"count as a float", as_map(with_value("count", from_hex("f94000"))), std::nullopt},
      {"count null", as_map(with_value("count", from_hex("f6"))), std::nullopt},
      {"version 256", as_map(with_value("version", uint_item(256))), std::nullopt},
      {"workspace as a 15-element array", as_map(with_value("workspace", array_item(std::span(twenty).first(15)))),
       std::nullopt},
      {"workspace as a 15-byte byte string", as_map(with_value("workspace", bstr_item(std::span(twenty).first(15)))),
       std::nullopt},
      {"workspace with an element 256", as_map(with_value("workspace", element256)), std::nullopt},
      {"stream as an integer", as_map(with_value("stream", uint_item(1))), std::nullopt},
      {"stream not UTF-8", as_map(with_value("stream", from_hex("62c328"))), std::nullopt},
      {"300 nested arrays under an unknown key", as_map(deep_unknown), std::nullopt},
      {"256 nested arrays under an unknown key", as_map(past_limit), std::nullopt},
      {"a 4097-byte key", as_map(long_key), std::nullopt},
      {"an integer key", as_map(integer_key), std::nullopt},
      // A declared length far beyond the input is refused before anything is reserved for it.
      {"workspace declaring 2^60 elements", as_map(with_value("workspace", from_hex("9b100000000000000000"))),
       std::nullopt},
      {"a map declaring 2^60 entries", from_hex("bb1000000000000000"), std::nullopt},
      {"an array instead of a map", from_hex("8101"), std::nullopt},
      {"nothing", Bytes{}, std::nullopt},
      {"the map cut short", [] {
         Bytes cut = from_hex(kGoldenHeaderHex);
         // Drops the final 00, so seen_log_hash declares 32 elements and has 31.
         cut.pop_back();
         return cut;
       }(),
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = decode_wire(row.input);
    if (row.expected) {
      // ASSERT ends the test at the first mismatch, which keeps the next line from dereferencing a
      // result that holds no value. The refusal branch guards error() in the same way.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), SyncError::Kind::undecodable);
      EXPECT_EQ(got.error().message(), "a message could not be decoded");
    }
  }
}

// The first skeleton sits on both sides of the integer size step: 0x17 is written as one byte,
// 0x18 as 18 18 and 0xff as 18 ff. The second has 300 bytes, so its array needs a two-byte length
// (99 01 2c), and its op has an empty signature and no payloads.
std::vector<Wire> sample_ops() {
  Wire a;
  a.skeleton = {0x00, 0x17, 0x18, 0xff};
  a.signature = Bytes(64, 0x5a);
  a.payloads = {{0, "identity", {1, 2, 3}, R"({"title":"A"})"}, {1, "money", {}, "{}"}};
  Wire b;
  b.skeleton = Bytes(300, 0x99);
  return {a, b};
}

TEST(WireReader, OpListRoundTrip) {
  const std::vector<Wire> ops = sample_ops();
  const Bytes bytes = encode_op_list(ops);
  const auto back = decode_op_list(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ops);
  EXPECT_EQ(encode_op_list(*back), bytes);
  // An empty list is the one byte 80.
  EXPECT_EQ(encode_op_list(std::span<const Wire>{}), Bytes{0x80});
}

TEST(WireReader, OpListEdgeTable) {
  // Encodes to 84 00 61 67 81 01 62 7b 7d. One row drops the leading 84, the array head, to put 85
  // in its place and add a fifth element.
  const Bytes payload = cat({from_hex("84"), uint_item(0), text_item("g"), array_item(Bytes{1}), text_item("{}")});
  // Holds only skeleton and signature, without an array head; the row supplies that and the
  // payload list. In 81 83 the list has one op and the op three elements.
  const Bytes op_head = cat({array_item(Bytes{7}), array_item(Bytes(64, 1))});
  struct Row {
    const char* name;
    Bytes input;
    bool reads;
  };
  // The rows state only whether the list reads, not its content. Records may be longer than
  // expected but not shorter: a Wire of 4 reads, a Wire of 2 does not. In the last row 19 01 00 is
  // an element of 256, too large for a byte.
  const std::vector<Row> rows = {
      {"a Wire of 3", cat({from_hex("8183"), op_head, from_hex("81"), payload}), true},
      {"a Wire of 4: the fourth skipped", cat({from_hex("8184"), op_head, from_hex("81"), payload, from_hex("a0")}), true},
      {"a WirePayload of 5: the fifth skipped",
       cat({from_hex("8183"), op_head, from_hex("8185"), Bytes(payload.begin() + 1, payload.end()), uint_item(9)}),
       true},
      {"indefinite op list", cat({from_hex("9f83"), op_head, from_hex("81"), payload, from_hex("ff")}), true},
      {"skeleton as a byte string", cat({from_hex("8183"), bstr_item(Bytes{7}), array_item(Bytes(64, 1)), from_hex("80")}),
       true},
      {"a Wire of 2", cat({from_hex("8182"), op_head}), false},
      {"a WirePayload whose group is an integer",
       cat({from_hex("8183"), op_head, from_hex("8184"), uint_item(0), uint_item(1), array_item(Bytes{1}), text_item("{}")}),
       false},
      {"a WirePayload of 3", cat({from_hex("8183"), op_head, from_hex("8183"), uint_item(0), text_item("g"), array_item(Bytes{1})}),
       false},
      {"change of 2^32",
       cat({from_hex("8183"), op_head, from_hex("8184"), uint_item(1ULL << 32), text_item("g"), array_item(Bytes{1}),
            text_item("{}")}),
       false},
      {"a map instead of the list", from_hex("a0"), false},
      {"a list declaring 2^60 ops", from_hex("9b1000000000000000"), false},
      {"a skeleton declaring 2^40 bytes", cat({from_hex("8183"), from_hex("5b0000010000000000"), array_item(Bytes{}), from_hex("80")}),
       false},
      {"a skeleton byte of 256", cat({from_hex("8183"), from_hex("81190100"), array_item(Bytes{}), from_hex("80")}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = decode_op_list(row.input);
    // EXPECT lets the later rows run after a mismatch, so the check of got below is needed before
    // error() may be called.
    EXPECT_EQ(got.has_value(), row.reads);
    if (!got) {
      EXPECT_EQ(got.error().message(), "a message could not be decoded");
    }
  }
}

}  // namespace
}  // namespace tallyhand::sync
