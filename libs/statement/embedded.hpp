// The templates and the font compiled into the program: the documents are typeset from memory,
// never from files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tallyhand::statement {

// The Typst source of the statement template. It reads the inputs "doc" (the statement
// document record as JSON text) and "snapshot" (the snapshot JSON text, attached to the PDF as
// "snapshot.json"); it imports no package and reads no file or clock.
std::string_view statement_template();

// The Typst source of the reconciliation report template. It reads the single input "doc" (the
// reconciliation document record as JSON text); it imports no package and reads no file or
// clock.
std::string_view reconciliation_template();

// Inter Regular 4.001 as TrueType bytes (SIL Open Font License 1.1): the only font of every
// document.
std::span<const std::uint8_t> inter_regular_font();

// The SHA-256 of those bytes as pinned by the build, 64 lower-case hex digits.
std::string_view inter_regular_sha256();

}  // namespace tallyhand::statement
