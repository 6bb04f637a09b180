#include "crypto/error.hpp"

namespace tallyhand::crypto {

std::string_view CryptoError::message() const noexcept {
  switch (kind_) {
    case Kind::RandomFailed: return "the system could not provide random bytes";
    case Kind::OpenFailed: return "the data could not be opened";
    case Kind::MalformedData: return "the data is too short or malformed";
    case Kind::BadSignature: return "the signature is not valid";
    case Kind::BadKey: return "the key is not valid";
    case Kind::BadPhrase: return "the recovery phrase is not valid";
  }
  return "the data could not be opened";
}

void CryptoError::append_to(std::string& out) const { out.append(message()); }

}  // namespace tallyhand::crypto
