/*
 * Chooses how a mail part's content is written for transport and writes the attachment header with
 * its file name. Content stays 7bit when its lines are short printable ASCII; otherwise it is
 * written both as quoted-printable and as base64, and the shorter result is kept. Text parts have
 * their line breaks turned into CRLF first, whereas binary parts must come back byte for byte.
 * File names go on one line when they fit and are plain, else into numbered RFC 2231 sections.
 */
#include "mail/mime.hpp"

#include <vector>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "base/utf8.hpp"

namespace tallyhand::mail {
namespace {

constexpr std::size_t kLine = 76;
// The 7bit limits are tighter than kLine, and tighter still after the first line; one longer line
// is enough to have the whole part encoded.
constexpr std::size_t kFirstLine7bit = 75;
constexpr std::size_t kLaterLine7bit = 74;
constexpr std::string_view kDispositionStart = "Content-Disposition: attachment;";

constexpr char kHex[] = "0123456789ABCDEF";

// Taking an unsigned char keeps c >> 4 within 0 to 15; a negative char would index outside kHex.
std::string percent(unsigned char c) { return {'%', kHex[c >> 4], kHex[c & 15]}; }
std::string equals(unsigned char c) { return {'=', kHex[c >> 4], kHex[c & 15]}; }

// The lines of a text split at its line breaks (CRLF, LF, lone CR).
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Added even when empty, so a final line break survives join_crlf: "a\n" gives "a" and "",
  // joined again as "a\r\n". The views borrow the text.
  lines.push_back(text.substr(start));
  return lines;
}

bool short_printable_lines(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > (i == 0 ? kFirstLine7bit : kLaterLine7bit)) return false;
    for (const char c : lines[i]) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u > 0x7e) return false;
    }
  }
  return true;
}

std::string join_crlf(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

EncodedContent shorter(std::string qp, std::string b64) {
  // Equal sizes go to quoted-printable.
  if (b64.size() < qp.size()) return {TransferEncoding::base64, std::move(b64)};
  return {TransferEncoding::quoted_printable, std::move(qp)};
}

// One line's bytes as quoted-printable lines, soft breaks at 76 characters.
void qp_line(std::string_view line, std::string& out) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string piece;
    // A blank at the end of the line is encoded, because transport may strip trailing blanks: "a=b
    // " becomes "a=3Db=20". CR and LF bytes are encoded too.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      piece = std::string(1, static_cast<char>(c));
    } else {
      piece = equals(c);
    }
    // Room for a soft break "=" unless this is the line's last piece.
    const std::size_t limit = last ? kLine : kLine - 1;
    // Pieces are placed whole, so a soft break never cuts an "=XX". 76 plain characters stay on
    // one line; 77 become 75 with the "=" and then 2.
    if (column + piece.size() > limit) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
}

}  // namespace

std::string_view transfer_encoding_name(TransferEncoding encoding) noexcept {
  switch (encoding) {
    case TransferEncoding::seven_bit: return "7bit";
    case TransferEncoding::quoted_printable: return "quoted-printable";
    case TransferEncoding::base64: return "base64";
  }
  return "base64";
}

// In text mode CRLF pairs stay real line breaks and the column starts again after each. Otherwise
// they are content and become =0D=0A, so that decoding gives back the same bytes.
std::string quoted_printable(std::string_view bytes, bool text_mode) {
  std::string out;
  if (!text_mode) {
    qp_line(bytes, out);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t crlf = bytes.find("\r\n", start);
    const std::size_t end = crlf == std::string_view::npos ? bytes.size() : crlf;
    qp_line(bytes.substr(start, end - start), out);
    if (crlf == std::string_view::npos) break;
    out += "\r\n";
    start = crlf + 2;
  }
  return out;
}

std::string base64_lines(std::span<const std::uint8_t> bytes) {
  const std::string flat = base::base64_encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / kLine * 2);
  // 76 is a multiple of 4, so no base64 group is cut: 60 bytes make 80 characters, written as 76,
  // CRLF and 4. No line break follows the last line.
  for (std::size_t at = 0; at < flat.size(); at += kLine) {
    if (at > 0) out += "\r\n";
    out.append(flat, at, kLine);
  }
  return out;
}

EncodedContent encode_text_part(std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(text);
  std::string crlf = join_crlf(lines);
  if (short_printable_lines(lines)) return {TransferEncoding::seven_bit, std::move(crlf)};
  const auto* data = reinterpret_cast<const std::uint8_t*>(crlf.data());
  return shorter(quoted_printable(crlf, true), base64_lines({data, crlf.size()}));
}

EncodedContent encode_binary_part(std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only CRLF line breaks: a lone CR or LF would not reach the receiver as it is.
  bool crlf_only = true;
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (view[i] == '\r' && (i + 1 >= view.size() || view[i + 1] != '\n')) crlf_only = false;
    if (view[i] == '\n' && (i == 0 || view[i - 1] != '\r')) crlf_only = false;
  }
  // Both tests are needed: text_lines also splits at a lone CR or LF, so the line check alone
  // would let those through.
  if (crlf_only && short_printable_lines(text_lines(view))) return {TransferEncoding::seven_bit, std::string(view)};
  return shorter(quoted_printable(view, false), base64_lines(bytes));
}

// Printable names are quoted with backslash escapes; a name with any other byte is percent-encoded
// throughout, so a line break in it is written as %0D or %0A and cannot start a new header line.
std::string content_disposition(std::string_view file_name) {
  bool printable = true;
  for (const char c : file_name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) printable = false;
  }
  // The pieces a section may not cut: an escaped character, a %XX group of one character.
  std::vector<std::string> pieces;
  if (printable) {
    std::string quoted;
    for (const char c : file_name) {
      if (c == '"' || c == '\\') {
        pieces.push_back(std::string{'\\', c});
      } else {
        pieces.emplace_back(1, c);
      }
      quoted += pieces.back();
    }
    const std::string single = fmt::format("{} filename=\"{}\"", kDispositionStart, quoted);
    // The fixed text takes 44 characters, so a name fits here up to 32, an escaped character
    // counting as two.
    if (single.size() <= kLine) return single;
  } else {
    std::size_t at = 0;
    while (at < file_name.size()) {
      std::size_t length = base::utf8_sequence_length(file_name, at);
      // A length of 0 is taken as one byte, so the loop moves on whatever the name holds.
      if (length == 0) length = 1;
      std::string piece;
      for (std::size_t i = at; i < at + length; ++i) {
        const auto c = static_cast<unsigned char>(file_name[i]);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        piece += kept ? std::string(1, static_cast<char>(c)) : percent(c);
      }
      pieces.push_back(std::move(piece));
      at += length;
    }
  }
  std::string out(kDispositionStart);
  std::size_t next = 0;
  std::size_t section = 0;
  while (next < pieces.size() || section == 0) {
    // The trailing "*" marks a percent-encoded section, and only section 0 names the charset:
    // "é.pdf" gives filename*0*=utf-8''%C3%A9.pdf.
    const std::string head = printable ? fmt::format(" filename*{}=\"", section)
                                       : fmt::format(" filename*{}*={}", section, section == 0 ? "utf-8''" : "");
    const std::size_t tail = printable ? 2 : 1;  // the closing quote and ";", or ";"
    std::string line = head;
    std::size_t taken = 0;
    // The first piece is taken without measuring, so each section uses up at least one and the
    // outer loop ends.
    while (next < pieces.size() && (taken == 0 || line.size() + pieces[next].size() + tail <= kLine)) {
      line += pieces[next++];
      ++taken;
    }
    if (printable) line += '"';
    // Ends the line before, so the last section gets no ";" although room for one was kept.
    out += ";\r\n";
    out += line;
    ++section;
  }
  // The first section follows "attachment;" on a line of its own: drop the doubled ";".
  out.erase(kDispositionStart.size(), 1);
  return out;
}

}  // namespace tallyhand::mail
