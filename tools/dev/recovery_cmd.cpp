// Subcommands `recovery-keys` and `words`: the recovery phrase and keys, and the BIP-39 words,
// for given entropy.
//
//   tallyhand-dev recovery-keys HEX64   the 24 words and the recovery kit's two public keys
//   tallyhand-dev words HEX             the words of 16 or 32 bytes of entropy (12 or 24 words)
//
// The entropy is hex on the command line, so these are for tests and reviews only: a real
// phrase is never typed into a shell.
#include <span>
#include <string>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "base/secret.hpp"
#include "command.hpp"
#include "crypto/invite.hpp"
#include "crypto/phrase.hpp"
#include "crypto/recovery.hpp"

namespace tallyhand::dev {
namespace {

int bad_entropy(std::string_view command, std::string_view expected) {
  fmt::print(stderr, "tallyhand-dev {}: the entropy must be {} hexadecimal digits\n", command, expected);
  return 2;
}

int run_recovery_keys(std::span<const std::string> args) {
  if (args.size() != 1) return usage("recovery-keys HEX64");
  base::SecretKey32 entropy;
  if (args[0].size() != 64 || !base::hex_decode_to(args[0], entropy.mutable_bytes())) {
    return bad_entropy("recovery-keys", "64");
  }
  const crypto::RecoveryPhrase phrase = crypto::RecoveryPhrase::from_entropy(entropy.bytes());
  fmt::print("words: {}\n", crypto::join_phrase_words(crypto::mnemonic_words(phrase)));
  fmt::print("sign-public: {}\n", base::hex_encode(crypto::recovery_signing_key(phrase).public_key()));
  fmt::print("encryption-public: {}\n", base::hex_encode(crypto::recovery_encryption_key(phrase).public_key()));
  return 0;
}

int run_words(std::span<const std::string> args) {
  if (args.size() != 1) return usage("words HEX");
  const std::string& hex = args[0];
  if (hex.size() != 32 && hex.size() != 64) return bad_entropy("words", "32 or 64");
  base::Secret entropy(hex.size() / 2);
  if (!base::hex_decode_to(hex, entropy.mutable_bytes())) return bad_entropy("words", "32 or 64");
  const auto words = entropy.size() == 16 ? crypto::short_code_words(entropy.bytes().first<16>())
                                          : crypto::bip39_phrase_words(entropy.bytes());
  fmt::print("{}\n", crypto::join_phrase_words(words));
  return 0;
}

const Registration recovery_keys_registration{
    {"recovery-keys", "prints the recovery phrase and the recovery kit's public keys for 32 bytes of entropy",
     run_recovery_keys}};
const Registration words_registration{
    {"words", "prints the BIP-39 English words of 16 or 32 bytes of entropy", run_words}};

}  // namespace
}  // namespace tallyhand::dev
