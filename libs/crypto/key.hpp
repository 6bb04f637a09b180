// SymmetricKey: 32 bytes of key material that wipe themselves when released.
#pragma once

#include "base/secret.hpp"

namespace tallyhand::crypto {

// Moving a key wipes the source; destroying one wipes it. Pass by reference.
using SymmetricKey = base::SecretKey32;

// Overwrites the key with zeros in place, through writes the compiler may not remove or merge,
// for holders that keep the object but must drop its value now.
void wipe_key(SymmetricKey& key) noexcept;

}  // namespace tallyhand::crypto
