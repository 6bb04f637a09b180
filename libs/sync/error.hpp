// SyncError: the error of the sync records, the relay client and the membership commands. Each
// case has a fixed English message; the cases that carry a text put it into the message's
// placeholder. No message ever carries key material or record bytes.
#pragma once

#include <string>
#include <string_view>

#include "crypto/error.hpp"

namespace tallyhand::sync {

class SyncError {
 public:
  enum class Kind {
    store,             // the store error's own message (carried as text: this library has no store)
    crypto,            // the crypto error's own message
    chain_invalid,     // "the membership chain is not valid: {}"
    log_refused,       // "the relay's log was refused: {}"
    not_allowed,       // "this computer's role does not allow that: {}"
    not_in_chain,      // "this computer is not in the workspace's membership chain"
    head_moved,        // "the membership changed while this was being prepared: read it again and retry"
    invite_not_valid,  // "the invite is not valid for this message"
    unreachable,       // "the relay could not be reached"
    busy,              // "the relay asked to wait before trying again"
    refused,           // "the relay refused: {}"
    undecodable,       // "a message could not be decoded"
  };

  static SyncError store(std::string_view message) { return SyncError(Kind::store, message); }
  static SyncError crypto(crypto::CryptoError error) { return SyncError(Kind::crypto, {}, error); }
  static SyncError chain_invalid(std::string_view rule) { return SyncError(Kind::chain_invalid, rule); }
  static SyncError log_refused(std::string_view reason) { return SyncError(Kind::log_refused, reason); }
  static SyncError not_allowed(std::string_view rule) { return SyncError(Kind::not_allowed, rule); }
  static SyncError refused(std::string_view code) { return SyncError(Kind::refused, code); }
  static SyncError undecodable() { return SyncError(Kind::undecodable); }
  explicit SyncError(Kind kind) : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The carried text (a store message, a rule text, a reason, the relay's code); empty for the
  // other cases.
  const std::string& detail() const noexcept { return detail_; }
  // The carried crypto error; meaningful for Kind::crypto only.
  crypto::CryptoError crypto_error() const noexcept { return crypto_; }

  // The case's fixed message with the carried text in place.
  std::string message() const;

  friend bool operator==(const SyncError&, const SyncError&) = default;

 private:
  SyncError(Kind kind, std::string_view detail, crypto::CryptoError error = crypto::CryptoError(crypto::CryptoError::Kind::open_failed))
      : kind_(kind), detail_(detail), crypto_(error) {}

  Kind kind_;
  std::string detail_;
  crypto::CryptoError crypto_ = crypto::CryptoError(crypto::CryptoError::Kind::open_failed);
};

// The one text of every refusal of a record reader.
inline constexpr std::string_view kUndecodableMessage = "a message could not be decoded";

}  // namespace tallyhand::sync
