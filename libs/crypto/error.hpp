// CryptoError: the one error type of the crypto layer. Six kinds, each with a fixed English
// message that callers copy into their own error texts. No message ever carries key material
// or input bytes.
#pragma once

#include <string>
#include <string_view>

namespace tallyhand::crypto {

class CryptoError {
 public:
  enum class Kind {
    random_failed,   // "the system could not provide random bytes"
    open_failed,     // "the data could not be opened"
    malformed_data,  // "the data is too short or malformed"
    bad_signature,   // "the signature is not valid"
    bad_key,         // "the key is not valid"
    bad_phrase,      // "the recovery phrase is not valid"
  };

  constexpr explicit CryptoError(Kind kind) noexcept : kind_(kind) {}

  constexpr Kind kind() const noexcept { return kind_; }

  // The kind's fixed message.
  std::string_view message() const noexcept;

  // Appends the message to `out`; for callers that build their own error texts around it.
  void append_to(std::string& out) const;

  friend constexpr bool operator==(CryptoError, CryptoError) noexcept = default;

 private:
  Kind kind_;
};

}  // namespace tallyhand::crypto
