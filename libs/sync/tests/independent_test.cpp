// The records this library writes, opened and read by a second reader written apart from it
// (independent_reader.py: cbor2, PyNaCl, its own HKDF and HPKE, b3sum), so that a fault shared
// by our writer and our reader cannot pass unseen.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/tests/required_tool.hpp"
#include "sync/batch.hpp"
#include "sync/chain.hpp"
#include "sync/keyring.hpp"
#include "sync/link.hpp"
#include "test_keys.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::sync {
namespace {

using testing::id_of;
using testing::key_of;
using testing::signing_key;
using testing::wrap_key;
using nlohmann::json;

// The header's fields as plain JSON, taken from the struct and not from its encoded bytes, so
// there are values to hold an independent decoding against. Ids and hashes go as hex because JSON
// has no byte string.
json header_fields(const BatchHeader& h) {
  return {{"version", h.version},
          {"workspace", base::hex_encode(h.workspace)},
          {"stream", h.stream},
          {"epoch", h.epoch},
          {"device", base::hex_encode(h.device)},
          {"incarnation", base::hex_encode(h.incarnation)},
          {"batch_id", base::hex_encode(h.batch_id)},
          {"count", h.count},
          {"membership_head", base::hex_encode(h.membership_head)},
          {"seen_seq", h.seen_seq},
          {"seen_log_hash", base::hex_encode(h.seen_log_hash)}};
}

// Skeleton, signature and salt are hex, but the payload value goes as text. dump() throws on a
// string that is not valid UTF-8, so any value put into ops_of has to be valid UTF-8.
json ops_json(const std::vector<Wire>& ops) {
  json out = json::array();
  for (const Wire& op : ops) {
    json payloads = json::array();
    for (const WirePayload& p : op.payloads) {
      payloads.push_back({{"change", p.change}, {"group", p.group}, {"salt", base::hex_encode(p.salt)}, {"value", p.value}});
    }
    out.push_back({{"skeleton", base::hex_encode(op.skeleton)},
                   {"signature", base::hex_encode(op.signature)},
                   {"payloads", payloads}});
  }
  return out;
}

// Ops with predictable filler, not real skeletons or signatures. Skeleton byte j of op i is i * 31
// + j cut to 8 bits, so op 2 holds 62 at j = 0 and 262 - 256 = 6 at j = 200.
std::vector<Wire> ops_of(std::size_t count, std::size_t skeleton_size) {
  std::vector<Wire> ops;
  for (std::size_t i = 0; i < count; ++i) {
    Wire op;
    op.skeleton.resize(skeleton_size);
    for (std::size_t j = 0; j < skeleton_size; ++j) op.skeleton[j] = static_cast<std::uint8_t>(i * 31 + j);
    op.signature.assign(64, static_cast<std::uint8_t>(0xc0 + i));
    op.payloads.push_back({static_cast<std::uint32_t>(i), "identity", {1, 200, 3}, R"({"title":"Été"})"});
    // 70000 does not fit in 16 bits, and the empty salt stands beside the filled one above.
    op.payloads.push_back({70000, "money", {}, "{}"});
    ops.push_back(std::move(op));
  }
  return ops;
}

json cases() {
  json out;
  out["headers"] = json::array();
  out["batches"] = json::array();
  out["keyrings"] = json::array();
  out["chains"] = json::array();

  struct BatchCase {
    std::string stream;
    std::uint32_t epoch;
    std::size_t ops;
    std::size_t skeleton;
  };
  // A batch of one op, one of five, one of 40 ops of 1000 bytes whose epoch does not fit in 16
  // bits, and one with no ops at all.
  for (const BatchCase& c : {BatchCase{"authored", 1, 1, 10}, BatchCase{"derived", 3, 5, 200},
                             BatchCase{"authored", 70000, 40, 1000}, BatchCase{"derived", 2, 0, 0}}) {
    BatchHeader h;
    h.workspace = id_of(0x0a);
    h.stream = c.stream;
    h.epoch = c.epoch;
    h.device = id_of(0xd1);
    h.incarnation = id_of(0x1c);
    h.batch_id = id_of(0x30);
    // Taken from the same c.ops that ops_of builds from, so header and list agree, also at 0.
    h.count = static_cast<std::uint32_t>(c.ops);
    h.membership_head.fill(0xaa);
    // 2^40 does not fit in 32 bits, so narrowing seen_seq on either side would show.
    h.seen_seq = 1ULL << 40;
    h.seen_log_hash.fill(0x17);
    out["headers"].push_back({{"bytes", base::hex_encode(encode_batch_header(h))}, {"fields", header_fields(h)}});

    const auto ops = ops_of(c.ops, c.skeleton);
    // The key's tag is the epoch's low byte: epoch 70000 gives 70000 - 273 * 256 = 112.
    const auto epoch_key = key_of(static_cast<std::uint8_t>(c.epoch));
    const SealedBatch batch = crypt_batch(h, ops, epoch_key, signing_key(0xd1)).value();
    // Each batch carries its public key, epoch key and unencrypted ops, so it can be verified,
    // opened and compared without our code. plaintext_size is the body less 40 bytes in unsigned
    // arithmetic, so a body must have at least 40, the empty batch's too.
    out["batches"].push_back({{"header", base::hex_encode(batch.header)},
                              {"body", base::hex_encode(batch.body)},
                              {"signature", base::hex_encode(batch.signature)},
                              {"device_sign", base::hex_encode(signing_key(0xd1).public_key())},
                              {"epoch_key", base::hex_encode(epoch_key.bytes())},
                              {"ops", ops_json(ops)},
                              {"plaintext_size", batch.body.size() - 40}});
  }

  // Each list must rise, since its last entry is exported as the epoch the box was sealed for. The
  // third skips epoch 2 and holds 300, which does not fit in one byte.
  for (const std::vector<std::uint32_t>& epochs : {std::vector<std::uint32_t>{1}, {1, 2, 3}, {1, 3, 300}}) {
    EpochKeys keys;
    json expected = json::object();
    for (const std::uint32_t e : epochs) {
      // Tags are e * 7 cut to 8 bits: 7, 14 and 21 for epochs 1 to 3, and 2100 - 8 * 256 = 52 for
      // 300, so the keys within a ring differ.
      keys.emplace(e, key_of(static_cast<std::uint8_t>(e * 7)));
      expected[std::to_string(e)] = base::hex_encode(keys.at(e).bytes());
    }
    const auto box = seal_keyring(keys, id_of(0x0a), id_of(0xd2), wrap_key(0xd2).public_key()).value();
    out["keyrings"].push_back({{"workspace", base::hex_encode(id_of(0x0a))},
                               {"device", base::hex_encode(id_of(0xd2))},
                               {"epoch", epochs.back()},
                               {"secret_key", base::hex_encode(wrap_key(0xd2).secret_key().bytes())},
                               {"box", base::hex_encode(box)},
                               {"keys", expected}});
  }

  // A chain of every kind of change, and both optional fields present and absent.
  const Id16 a = id_of(0xa1), b = id_of(0xb2), c = id_of(0xc3);
  Bytes32 recovery = signing_key(0x99).public_key();
  std::vector<Link> links;
  // Appends one signed link: n is the count so far plus one, prev the hash of the last link, or
  // zeros for the first. Calls must therefore stand in chain order, and key_tag must pick the key
  // that belongs to the signer.
  auto push = [&](Change change, const Id16& by, std::uint8_t key_tag) {
    const std::uint64_t n = links.size() + 1;
    const Bytes32 prev = links.empty() ? Bytes32{} : link_hash(links.back());
    links.push_back(sign_link(n, prev, std::move(change), by, signing_key(key_tag)));
  };
  push(Genesis{id_of(0x0a), a, signing_key(0xa1).public_key(), wrap_key(0xa1).public_key(), recovery}, a, 0xa1);
  push(DeviceAdded{b, signing_key(0xb2).public_key(), wrap_key(0xb2).public_key(), Role::admin}, a, 0xa1);
  push(DeviceAdded{c, signing_key(0xc3).public_key(), wrap_key(0xc3).public_key(), std::nullopt}, b, 0xb2);
  push(RoleSet{c, Role::read_only, 12, std::nullopt}, a, 0xa1);
  push(RoleSet{c, Role::staff, 13, 900}, a, 0xa1);
  // Signed with 0x99, the recovery key named in the genesis; by is the zero id because no device
  // signs this one. The rotation that follows wraps for a and c only, b being gone.
  push(DeviceRevoked{b, 25, 40}, Id16{}, 0x99);
  push(EpochRotated{2, {{a, std::vector<std::uint8_t>(80, 0x42)}, {c, std::vector<std::uint8_t>(80, 0xfe)}}}, a, 0xa1);
  push(DeviceRevoked{c, 30, std::nullopt}, a, 0xa1);
  const auto state = verify_chain_unanchored(links);
  EXPECT_TRUE(state.has_value());
  json encoded = json::array();
  json hashes = json::array();
  for (const Link& link : links) {
    encoded.push_back(base::hex_encode(encode_link(link)));
    hashes.push_back(base::hex_encode(link_hash(link)));
  }
  out["chains"].push_back({{"links", encoded}, {"hashes", hashes}, {"head", base::hex_encode(state->head)}});
  // The same change as the 60-byte golden in link_test.cpp.
  out["device_revoked"] = base::hex_encode(encode_change(DeviceRevoked{id_of(0x07), 25, 40}));
  return out;
}

TEST(IndependentReader, PythonReadsWhatWeWrite) {
  TALLYHAND_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import cbor2, nacl.bindings' >/dev/null 2>&1") == 0 &&
                             std::system("b3sum --version >/dev/null 2>&1") == 0,
                         "python3-cbor2, python3-nacl or b3sum is not installed (scripts/setup installs them)");
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tallyhand-sync-independent-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "cases.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader is started.
  std::ofstream(file) << cases().dump();

  // Error output is joined to the normal output, so a Python traceback appears in the failure
  // message.
  const std::string command = "/usr/bin/python3 " + tallyhand::test::source_dir() + "/libs/sync/tests/independent_reader.py '" +
                              file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // Waits for the reader to end. The status is 0 only if it exited normally with code 0.
  const int status = ::pclose(pipe);
  // Removed before the checks, so the folder does not stay behind when they fail.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(status, 0) << output;
  // The counts guard against a reader that exits with 0 having read too little. A case added to
  // cases() changes them.
  EXPECT_EQ(output,
            "headers: 4 read\nbatches: 4 read\nkeyrings: 3 read\nchains: 1 read\n"
            "device_revoked: the same 60 bytes\n");
}

}  // namespace
}  // namespace tallyhand::sync
