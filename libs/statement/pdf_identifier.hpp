// The file identifier of the PDF files the typesetting engine writes.
//
// The engine derives the two strings of the file identifier (the trailer's /ID, repeated as the
// XMP DocumentID and InstanceID) from its own hashes and gives no way to choose them. A document
// is identified by its content hash instead: the identifier's 32 bytes are written as the two
// strings, base64 of the first and of the last 16 bytes, in the same places and at the same
// length as the engine's, so no offset in the file moves.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::statement {

// The 32 bytes of a document identifier: the bytes of 64 hex digits (a BLAKE3 fingerprint),
// or the BLAKE3 hash of any other text.
std::array<std::uint8_t, 32> identifier_bytes(std::string_view identifier);

// Replaces the engine's identifier strings in `pdf` with those of `identifier`. Fails, leaving
// `pdf` as it was, when the file does not hold them in the engine's form (a trailer
// `/ID [(…) (…)]` of two 24-character strings and the XMP DocumentID and InstanceID).
std::expected<void, std::string> set_pdf_identifier(std::vector<std::uint8_t>& pdf, std::string_view identifier);

}  // namespace tallyhand::statement
