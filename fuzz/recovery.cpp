// The words and the wrap that recover a workspace: the recovery phrase, BIP-39 phrases of any
// length, invite codes, and the recovery wrap beside a backup. The first byte picks the reader;
// the rest is its input.
//
// Properties: whatever reads as a phrase or a code gives words that read back to the same
// bytes, whatever the spacing and letter case of the input; a wrap never opens a backup that
// is not there.
#include <algorithm>
#include <fstream>

#include "base/secret.hpp"
#include "crypto/invite.hpp"
#include "crypto/phrase.hpp"
#include "crypto/recovery.hpp"
#include "fuzz_support.hpp"
#include "workspace/error.hpp"
#include "workspace/open.hpp"
#include "workspace/recovery_wrap.hpp"

using namespace tallyhand;
namespace fs = std::filesystem;

namespace {

void recovery_phrase(std::string_view text) {
  const auto phrase = crypto::parse_recovery_phrase(text);
  if (!phrase) return;
  const std::vector<std::string_view> words = crypto::mnemonic_words(*phrase);
  FUZZ_CHECK(words.size() == crypto::kRecoveryWordCount);
  const auto reread = crypto::parse_recovery_phrase(crypto::join_phrase_words(words));
  FUZZ_CHECK(reread && reread->entropy() == phrase->entropy());
}

void bip39_phrase(std::string_view text) {
  const auto entropy = crypto::read_bip39_phrase(text);
  if (!entropy) return;
  const std::vector<std::string_view> words = crypto::bip39_phrase_words(entropy->bytes());
  FUZZ_CHECK(words.size() == crypto::split_phrase_words(text).size());
  const auto reread = crypto::read_bip39_phrase(crypto::join_phrase_words(words));
  FUZZ_CHECK(reread && *reread == *entropy);
}

void invite_code(std::string_view text) {
  const auto secret = crypto::parse_invite_code(text);
  if (!secret) return;
  const std::vector<std::string_view> words = crypto::short_code_words(secret->bytes());
  FUZZ_CHECK(words.size() == crypto::kInviteWordCount);
  const auto reread = crypto::parse_invite_code(crypto::join_phrase_words(words));
  FUZZ_CHECK(reread && std::ranges::equal(reread->bytes(), secret->bytes()));
  FUZZ_CHECK(crypto::invite_id(reread->bytes()) == crypto::invite_id(secret->bytes()));
}

// The wrap bytes beside a backup file that does not exist, opened with a valid phrase: either
// the input's bytes as they stand, or (`masked`) a real wrap of the phrase with the input's
// bytes XORed over it.
void recovery_wrap(fuzz::Bytes bytes, bool masked) {
  static const fs::path folder = fuzz::scratch_folder("wrap");
  static const std::array<std::uint8_t, 32> entropy = [] {
    std::array<std::uint8_t, 32> e{};
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<std::uint8_t>(i * 11);
    return e;
  }();
  const crypto::RecoveryPhrase phrase = crypto::RecoveryPhrase::from_entropy(entropy);
  std::vector<std::uint8_t> wrap(bytes.begin(), bytes.end());
  if (masked) {
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    workspace::Id16 id{};
    id.fill(0x5A);
    auto real = workspace::make_recovery_wrap(phrase, crypto::SymmetricKey::copy_of(key), id);
    FUZZ_CHECK(real.has_value());
    for (std::size_t i = 0; i < wrap.size() && i < real->size(); ++i) (*real)[i] ^= wrap[i];
    wrap = std::move(*real);
  }
  {
    std::ofstream out(folder / "recovery.wrap", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(wrap.data()), static_cast<std::streamsize>(wrap.size()));
  }
  const std::vector<std::string_view> words = crypto::mnemonic_words(phrase);
  const auto opened = workspace::open_recovery_wrap(folder / "missing.vmk", crypto::join_phrase_words(words));
  FUZZ_CHECK(!opened.has_value());
  FUZZ_CHECK(opened.error().kind() == workspace::WorkspaceError::Kind::wrong_words ||
             opened.error().kind() == workspace::WorkspaceError::Kind::file_failed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const fuzz::Bytes rest(data + 1, size - 1);
  const std::string_view text = fuzz::as_text(rest);
  switch (data[0] % 5) {
    case 0: recovery_phrase(text); break;
    case 1: bip39_phrase(text); break;
    case 2: invite_code(text); break;
    case 3: recovery_wrap(rest, false); break;
    default: recovery_wrap(rest, true); break;
  }
  return 0;
}
