// What the updater reads from the maker's site: the manifest, and the minisign public key and
// signature files (the key is a setting, the signature comes with the manifest).
//
// First byte: 0 a public key, 1 a signature file checked against a fixed archive and key, 2 a
// manifest read for "linux-x86_64" against the running version 0.1.9.
// Properties: reading twice gives the same result; a key that reads has the 8-byte id and 32-byte
// key of its line; a signature that verifies over the fixed archive names the version asked for
// in its trusted comment; an offer is of a version newer than 0.1.9, for an https address, with
// the manifest's own version text, and a manifest that offers nothing gives no offer again.
#include <string>

#include "crypto/minisign.hpp"
#include "desktop/services/self_updater.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

void key_text(std::string_view text) {
  const auto key = crypto::read_minisign_key(text);
  const auto again = crypto::read_minisign_key(text);
  FUZZ_CHECK(key.has_value() == again.has_value());
  if (key) {
    FUZZ_CHECK(key->key_id == again->key_id);
    FUZZ_CHECK(key->public_key == again->public_key);
  } else {
    FUZZ_CHECK(key.error() == crypto::MinisignFault::bad_key);
  }
}

void signature_text(std::string_view text) {
  static const crypto::MinisignKey key = [] {
    crypto::MinisignKey fixed;
    fixed.key_id.fill(7);
    fixed.public_key.fill(9);
    return fixed;
  }();
  static const std::uint8_t archive[] = {'t', 'a', 'r'};
  const auto read = crypto::read_minisign_signature(text);
  const auto again = crypto::read_minisign_signature(text);
  FUZZ_CHECK(read.has_value() == again.has_value());
  if (read) FUZZ_CHECK(read->trusted_comment == again->trusted_comment);
  const auto verified = crypto::verify_minisign(archive, text, key, "0.2.0");
  if (verified) FUZZ_CHECK(read && crypto::trusted_comment_names_version(read->trusted_comment, "0.2.0"));
  if (!read) FUZZ_CHECK(!verified && verified.error() == crypto::MinisignFault::bad_signature_file);
}

void manifest_text(std::string_view text) {
  const auto offer = updater::read_manifest(text, "linux-x86_64", "0.1.9");
  const auto again = updater::read_manifest(text, "linux-x86_64", "0.1.9");
  FUZZ_CHECK(offer.has_value() == again.has_value());
  if (!offer) {
    FUZZ_CHECK(offer.error() == again.error());
    return;
  }
  FUZZ_CHECK(offer->has_value() == again->has_value());
  if (!*offer) return;
  const updater::UpdateOffer& offered = **offer;
  FUZZ_CHECK(updater::newer_version(offered.version, "0.1.9") == true);
  FUZZ_CHECK(offered.url.starts_with("https://"));
  FUZZ_CHECK(offered.document.is_object());
  FUZZ_CHECK(offered.document["version"] == offered.version);
  // Running the offered version, the same manifest offers nothing.
  const auto newest = updater::read_manifest(text, "linux-x86_64", offered.version);
  FUZZ_CHECK(newest.has_value() && !newest->has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  const std::string_view text = fuzz::as_text({data + 1, size - 1});
  switch (data[0] % 3) {
    case 0: key_text(text); break;
    case 1: signature_text(text); break;
    default: manifest_text(text); break;
  }
  return 0;
}
