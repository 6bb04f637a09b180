/*
 * Maps each error kind to its fixed text, which append_to adds to a caller's string.
 */
#include "crypto/error.hpp"

namespace tallyhand::crypto {

std::string_view CryptoError::message() const noexcept {
  switch (kind_) {
    case Kind::random_failed: return "the system could not provide random bytes";
    case Kind::open_failed: return "the data could not be opened";
    case Kind::malformed_data: return "the data is too short or malformed";
    case Kind::bad_signature: return "the signature is not valid";
    case Kind::bad_key: return "the key is not valid";
    case Kind::bad_phrase: return "the recovery phrase is not valid";
  }
  // Reached only by a value outside the named kinds, so that message() still returns a text.
  return "the data could not be opened";
}

void CryptoError::append_to(std::string& out) const { out.append(message()); }

}  // namespace tallyhand::crypto
