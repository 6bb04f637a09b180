// The MIME writer's pieces for the statement mail: transfer encodings and their choice, and the
// attachment's file name as RFC 2231 parameters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallyhand::mail {

enum class TransferEncoding { seven_bit, quoted_printable, base64 };

// "7bit", "quoted-printable" or "base64".
std::string_view transfer_encoding_name(TransferEncoding encoding) noexcept;

// A part's content written out: its encoding and the encoded lines, CRLF between lines and no
// line break after the last.
struct EncodedContent {
  TransferEncoding encoding = TransferEncoding::seven_bit;
  std::string text;
};

// A text part: every line break (CRLF, LF or a lone CR) becomes CRLF. "7bit" when the text is
// printable US-ASCII (tabs allowed) whose first line has at most 75 characters and every later
// one at most 74 (line breaks not counted); otherwise the shorter of quoted-printable (line
// breaks kept as hard breaks) and base64 (quoted-printable on a tie).
EncodedContent encode_text_part(std::string_view text);

// Bytes kept exactly (an attachment): "7bit" only when they are printable US-ASCII whose line
// breaks are all CRLF and whose lines keep the limits above, so that the receiver reads the same
// bytes; otherwise the shorter of quoted-printable (every CR and LF encoded) and base64.
EncodedContent encode_binary_part(std::span<const std::uint8_t> bytes);

// Quoted-printable (RFC 2045), lines of at most 76 characters. `text_mode`: the content's CRLF
// pairs are hard line breaks; otherwise every byte is encoded as it is.
std::string quoted_printable(std::string_view bytes, bool text_mode);

// Base64 in lines of 76 characters.
std::string base64_lines(std::span<const std::uint8_t> bytes);

// The attachment's "Content-Disposition" header line(s), from the name of the header on and
// without the final CRLF: "attachment" and the name as one quoted "filename" when it is
// printable ASCII and fits in 76 characters, as numbered quoted sections (filename*0, ...) when
// it is longer printable ASCII, and otherwise as numbered extended sections of its UTF-8 bytes
// (filename*0*=utf-8''..., letters, digits, "-", "." and "_" kept, every other byte %XX).
// Sections stand on lines of their own of at most 76 characters, after ";" CRLF and a space.
std::string content_disposition(std::string_view file_name);

}  // namespace tallyhand::mail
