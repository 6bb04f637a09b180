// Verification of minisign signatures (the format of the minisign tool), as the updater checks
// a downloaded archive against the program's update key.
//
// Public key: the base-64 of 42 bytes, "Ed", the 8-byte key id and the Ed25519 public key. It is
// given either as that one line or as the whole key file (an "untrusted comment:" line and the
// key line), or as the base-64 of that whole file (the form the updater setting holds).
//
// Signature file, four lines: "untrusted comment: ...", the base-64 of 74 bytes (the algorithm
// "Ed" over the file itself or "ED" over its BLAKE2b-512 hash, the key id, the signature),
// "trusted comment: <text>", and the base-64 of the global signature: Ed25519 over the 64
// signature bytes followed by the trusted comment's text. Verification checks, in order, the key
// id, the signature, the global signature and, when a version is asked for, that one of the trusted
// comment's TAB-separated fields is "version:" and that version (leading "v"s ignored on both
// sides). Any input may be hostile: each refusal is a value, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyhand::crypto {

enum class MinisignFault {
  bad_key,             // the public key does not read
  bad_signature_file,  // the signature file does not read
  wrong_key,           // signed with another key (the key ids differ)
  bad_signature,       // the signature does not verify over the file
  bad_global,          // the trusted comment was changed (the global signature fails)
  wrong_version,       // the trusted comment does not name the version asked for
};

// The fault's English text, for tests and the development command.
std::string_view minisign_fault_text(MinisignFault fault) noexcept;

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key in any of the three forms above.
std::expected<MinisignKey, MinisignFault> read_minisign_key(std::string_view text);

// Reads a signature file (line ends LF or CRLF), or the base-64 of one (as update manifests carry it).
std::expected<MinisignSignature, MinisignFault> read_minisign_signature(std::string_view text);

// Whether one of the comment's TAB-separated fields is "version:" followed by `version`, leading
// "v" characters ignored on both sides.
bool trusted_comment_names_version(std::string_view comment, std::string_view version) noexcept;

// The whole check of `file` against the signature text and the key, as above.
std::expected<void, MinisignFault> verify_minisign(std::span<const std::uint8_t> file, std::string_view signature_text,
                                                   const MinisignKey& key,
                                                   std::optional<std::string_view> required_version);

}  // namespace tallyhand::crypto
