/*
 * Reads minisign keys and signature files from text and checks a file against them. The two
 * readers work out which form they were given, undo an outer base-64 layer where there is one, and
 * pass plain lines to helpers that check line counts, prefixes, decoded lengths and algorithm
 * bytes before copying fixed-size fields. verify_minisign parses the signature first, then runs
 * its checks in an order that uses the trusted comment's content only after the global signature
 * has vouched for it. Calls share no state, and refusals come back as a MinisignFault.
 */
#include "crypto/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace tallyhand::crypto {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so what follows is exactly the text the global
// signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";
// In bytes. The readers test this before decoding, which bounds the buffers they allocate.
constexpr std::size_t kLongestText = 1 << 16;

// Decodes strictly: padding is required, no characters are skipped, and the text must be used up
// to its end.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Three bytes per full group of four characters, plus three for a partial group: 56 characters
  // get 45 bytes, enough for the 42 of a key line.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, the decoder reports success even when it stops early at a foreign
  // character, so leftovers are refused here.
  if (end != text.data() + text.size()) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::string_view trim_line_end(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, but
// those in between stay and count towards the line totals the callers demand.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The key line of 42 bytes: "Ed", key id, public key.
std::optional<MinisignKey> key_of_line(std::string_view line) {
  const auto bytes = from_base64(line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::optional<MinisignKey> key_of_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return key_of_line(lines[1]);
}

std::expected<MinisignSignature, MinisignFault> signature_of_file(std::string_view text) {
  const auto lines = lines_of(text);
  const auto fault = std::unexpected(MinisignFault::bad_signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return fault;
  const auto signature = from_base64(lines[1]);
  if (!signature || signature->size() != 74 || (*signature)[0] != 'E') return fault;
  MinisignSignature read;
  if ((*signature)[1] == 'D') {
    read.prehashed = true;
  } else if ((*signature)[1] != 'd') {
    return fault;
  }
  std::copy_n(signature->begin() + 2, 8, read.key_id.begin());
  std::copy_n(signature->begin() + 10, 64, read.signature.begin());
  // Copied, because the lines may point into a decoded buffer that is gone once
  // read_minisign_signature returns.
  read.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return fault;
  std::copy_n(global->begin(), 64, read.global_signature.begin());
  return read;
}

std::string_view without_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string_view minisign_fault_text(MinisignFault fault) noexcept {
  switch (fault) {
    case MinisignFault::bad_key: return "the public key does not read";
    case MinisignFault::bad_signature_file: return "the signature file does not read";
    case MinisignFault::wrong_key: return "the file was signed with another key";
    case MinisignFault::bad_signature: return "the signature does not verify";
    case MinisignFault::bad_global: return "the trusted comment was changed";
    case MinisignFault::wrong_version: return "the trusted comment does not name the offered version";
  }
  return "the signature does not verify";
}

std::expected<MinisignKey, MinisignFault> read_minisign_key(std::string_view text) {
  if (text.size() > kLongestText) return std::unexpected(MinisignFault::bad_key);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.starts_with(kUntrusted)) {
    if (auto key = key_of_file(text)) return *key;
    return std::unexpected(MinisignFault::bad_key);
  }
  if (auto key = key_of_line(text)) return *key;
  // Not a bare key line, so it may be a whole key file in base-64. The decoded text must then pass
  // the same two-line check as a plain file.
  if (const auto file = from_base64(text)) {
    const std::string inner(file->begin(), file->end());
    if (auto key = key_of_file(inner)) return *key;
  }
  return std::unexpected(MinisignFault::bad_key);
}

std::expected<MinisignSignature, MinisignFault> read_minisign_signature(std::string_view text) {
  if (text.size() > kLongestText) return std::unexpected(MinisignFault::bad_signature_file);
  if (text.starts_with(kUntrusted)) return signature_of_file(text);
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
  const auto file = from_base64(trimmed);
  if (!file) return std::unexpected(MinisignFault::bad_signature_file);
  const std::string inner(file->begin(), file->end());
  if (!inner.starts_with(kUntrusted)) return std::unexpected(MinisignFault::bad_signature_file);
  return signature_of_file(inner);
}

// For version "1.2", the comment "timestamp:5", TAB, "version:v1.2" fails on its first field and
// matches on the second once the "v" is dropped. Whole fields are compared, so "version:1.2.1"
// does not match.
bool trusted_comment_names_version(std::string_view comment, std::string_view version) noexcept {
  const std::string_view wanted = without_v(version);
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:") && without_v(field.substr(8)) == wanted) return true;
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

std::expected<void, MinisignFault> verify_minisign(std::span<const std::uint8_t> file, std::string_view signature_text,
                                                   const MinisignKey& key,
                                                   std::optional<std::string_view> required_version) {
  if (sodium_init() < 0) return std::unexpected(MinisignFault::bad_signature);
  auto signature = read_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // Comparing ids first tells a different key apart from a changed file. The id itself proves
  // nothing; the signature checks below do.
  if (signature->key_id != key.key_id) return std::unexpected(MinisignFault::wrong_key);
  int verified = -1;
  if (signature->prehashed) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(), key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(signature->signature.data(), file.data(), file.size(), key.public_key.data());
  }
  if (verified != 0) return std::unexpected(MinisignFault::bad_signature);
  // The signed message is the 64 signature bytes with the comment directly after them, which ties
  // the comment to this one signature.
  std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0) {
    return std::unexpected(MinisignFault::bad_global);
  }
  // Must stay after the global check, since until then the comment's text is unauthenticated.
  if (required_version && !trusted_comment_names_version(signature->trusted_comment, *required_version)) {
    return std::unexpected(MinisignFault::wrong_version);
  }
  return {};
}

}  // namespace tallyhand::crypto
