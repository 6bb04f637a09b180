// Minisign verification against signatures made here with libsodium, in the tool's own format
// (the updater's end-to-end test checks the same against Debian's minisign): each check of the
// order key id, signature, global signature, signed version refuses what it must.
#include "crypto/minisign.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::crypto {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

// A key pair in the tool's format.
struct Signer {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  explicit Signer(std::uint8_t id) {
    EXPECT_EQ(sodium_init() < 0, false);
    key_id.fill(id);
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }

  std::string key_line() const {
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key_id.begin(), key_id.end());
    bytes.insert(bytes.end(), public_key.begin(), public_key.end());
    return base64(bytes);
  }
  std::string key_file() const { return "untrusted comment: minisign public key\n" + key_line() + "\n"; }

  std::array<std::uint8_t, 64> sign(const std::vector<std::uint8_t>& message) const {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key.data());
    return signature;
  }

  // The .minisig text of `file` with the trusted comment; prehashed ("ED") or legacy ("Ed").
  std::string signature_file(const std::vector<std::uint8_t>& file, const std::string& comment,
                             bool prehashed = true) const {
    std::vector<std::uint8_t> message = file;
    if (prehashed) {
      message.assign(64, 0);
      crypto_generichash(message.data(), 64, file.data(), file.size(), nullptr, 0);
    }
    const auto signature = sign(message);
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    std::vector<std::uint8_t> global(signature.begin(), signature.end());
    global.insert(global.end(), comment.begin(), comment.end());
    const auto global_signature = sign(global);
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " + comment +
           "\n" + base64({global_signature.begin(), global_signature.end()}) + "\n";
  }
};

const std::vector<std::uint8_t> kArchive = {'t', 'a', 'r', 0, 1, 2, 3};
const std::string kComment = "timestamp:1700000000\tfile:tallyhand-0.2.0-linux-x86_64.tar.gz\tversion:0.2.0";

TEST(MinisignVerify, AcceptsEachFormOfKeyAndSignature) {
  const Signer signer(7);
  const std::string key_file = signer.key_file();
  for (const std::string& key_text : {signer.key_line(), key_file, base64({key_file.begin(), key_file.end()})}) {
    const auto key = read_minisign_key(key_text);
    ASSERT_TRUE(key.has_value()) << key_text;
    for (const bool prehashed : {true, false}) {
      const std::string file = signer.signature_file(kArchive, kComment, prehashed);
      EXPECT_TRUE(verify_minisign(kArchive, file, *key, "0.2.0").has_value());
      EXPECT_TRUE(verify_minisign(kArchive, base64({file.begin(), file.end()}), *key, "v0.2.0").has_value());
    }
  }
}

TEST(MinisignVerify, RefusesWhatWasNotSignedSoByTheKey) {
  const Signer signer(7);
  const Signer other(9);
  const auto key = read_minisign_key(signer.key_line()).value();
  const std::string good = signer.signature_file(kArchive, kComment);
  std::vector<std::uint8_t> changed = kArchive;
  changed.back() ^= 1;
  std::string changed_comment = good;
  changed_comment.replace(changed_comment.find("version:0.2.0"), 13, "version:0.2.1");
  Signer same_id(7);  // another key that claims the same key id

  struct Case {
    std::string label;
    std::vector<std::uint8_t> file;
    std::string signature;
    std::optional<std::string_view> version;
    MinisignFault fault;
  };
  const std::vector<Case> cases = {
      {"another key", kArchive, other.signature_file(kArchive, kComment), "0.2.0", MinisignFault::wrong_key},
      {"another key, same id", kArchive, same_id.signature_file(kArchive, kComment), "0.2.0",
       MinisignFault::bad_signature},
      {"a modified archive", changed, good, "0.2.0", MinisignFault::bad_signature},
      {"a modified trusted comment", kArchive, changed_comment, "0.2.0", MinisignFault::bad_global},
      {"signed for 0.2.1", kArchive, signer.signature_file(kArchive, "timestamp:1\tversion:0.2.1"), "0.2.0",
       MinisignFault::wrong_version},
      {"no version field", kArchive, signer.signature_file(kArchive, "timestamp:1\tfile:x"), "0.2.0",
       MinisignFault::wrong_version},
      {"a version only inside a field", kArchive, signer.signature_file(kArchive, "file:version:0.2.0"), "0.2.0",
       MinisignFault::wrong_version},
      {"not a signature file", kArchive, "hello", "0.2.0", MinisignFault::bad_signature_file},
      {"three lines", kArchive, good.substr(0, good.rfind('\n', good.size() - 2)), "0.2.0",
       MinisignFault::bad_signature_file},
  };
  for (const Case& c : cases) {
    const auto verified = verify_minisign(c.file, c.signature, key, c.version);
    ASSERT_FALSE(verified.has_value()) << c.label;
    EXPECT_EQ(verified.error(), c.fault) << c.label;
  }
  // Without a version asked for, the comment's version is not looked at.
  EXPECT_TRUE(verify_minisign(kArchive, signer.signature_file(kArchive, "timestamp:1"), key, std::nullopt));
}

TEST(MinisignVerify, KeysThatDoNotRead) {
  for (const std::string text : {"", "RWQ", "untrusted comment: x\n", "bm90IGEga2V5"}) {
    EXPECT_EQ(read_minisign_key(text).error(), MinisignFault::bad_key) << text;
  }
}

TEST(MinisignVerify, TheVersionFieldIgnoresLeadingVs) {
  EXPECT_TRUE(trusted_comment_names_version("timestamp:1\tversion:v0.2.0", "0.2.0"));
  EXPECT_TRUE(trusted_comment_names_version("version:0.2.0", "vv0.2.0"));
  EXPECT_FALSE(trusted_comment_names_version("version:0.2.0x", "0.2.0"));
  EXPECT_FALSE(trusted_comment_names_version("Version:0.2.0", "0.2.0"));
}

}  // namespace
}  // namespace tallyhand::crypto
