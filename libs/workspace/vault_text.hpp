// The text sealed inside "vault.bin": one JSON object whose members are the vault's entries,
// each value the entry's bytes in lower-case hexadecimal.
//
// The writer has one output for a set of entries: members in ascending byte order of their
// names, no whitespace, names escaped minimally ("\"" and "\\", the short escapes \b \t \n \f
// \r, other control characters as \u00xx in lower case, every other byte as it is). The reader
// takes any JSON object of string members (RFC 8259 whitespace and escapes, a repeated name
// keeping its last value) whose values are hexadecimal in either case, and refuses anything
// else with `malformed`. Name bytes are taken as they stand, so every name the writer writes
// reads back.
//
// Both work in wiping buffers: the text, the hexadecimal of each value and each decoded value
// are overwritten with zeros when released.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "base/secret.hpp"
#include "workspace/vault_error.hpp"

namespace tallyhand::workspace {

// Entry name to value, in ascending byte order of the names (std::string compares bytes as
// unsigned char, so a name that is a prefix of another comes first).
using VaultEntries = std::map<std::string, base::Secret, std::less<>>;

// The vault text of the entries.
base::Secret write_vault_text(const VaultEntries& entries);

// The entries of a vault text, or `malformed`.
std::expected<VaultEntries, VaultError> read_vault_text(std::span<const std::uint8_t> text);

}  // namespace tallyhand::workspace
