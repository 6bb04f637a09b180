/*
 * Writes the statement mail as one string and pairs it with its SMTP envelope. Addresses, texts
 * and header values are checked first, then both parts are encoded, and only then is a boundary
 * chosen, because it has to be compared with the encoded contents. A failure at any of these steps
 * gives bad_address before a byte of the message is put together.
 */
#include "mail/statement_message.hpp"

#include <sodium.h>

#include <ctime>

#include <fmt/core.h>

#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "mail/mime.hpp"

namespace tallyhand::mail {
namespace {

constexpr std::string_view kBoundaryAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kBoundaryLength = 40;

MailError bad_address() { return MailError(MailError::Kind::bad_address); }

// The boundary goes between quotes in the header without escaping, so this check on whatever the
// source returned is what keeps quotes and line breaks out of it.
bool valid_boundary(const std::string& boundary) {
  if (boundary.size() != kBoundaryLength) return false;
  return boundary.find_first_not_of(kBoundaryAlphabet) == std::string::npos;
}

}  // namespace

// The alphabet has 62 characters. randombytes_uniform draws each index from 0 to 61 with equal
// chance, which a plain remainder of a random number would not. Sodium has to be initialised
// before the first draw.
std::string random_boundary() {
  base::ensure_sodium();
  std::string out;
  for (std::size_t i = 0; i < kBoundaryLength; ++i) {
    out += kBoundaryAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kBoundaryAlphabet.size()))];
  }
  return out;
}

// The day and month names come from fixed tables, since the header needs English names whatever
// the locale. tm_wday counts from Sunday and tm_mon from January, both starting at 0, as the
// tables do. For 0 the result is "Thu, 1 Jan 1970 00:00:00 +0000"; the day of the month is not
// padded.
std::string rfc5322_date(std::int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&when, &utc);
  return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} +0000", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::expected<WrittenMessage, MailError> build_statement_message(const StatementMail& mail, std::int64_t unix_seconds,
                                                                 const BoundarySource& boundary_source) {
  const auto to = parse_mailbox(mail.to);
  if (!to) return std::unexpected(bad_address());
  if (!base::valid_utf8(mail.text) || !base::valid_utf8(mail.file_name)) return std::unexpected(bad_address());
  // 6, 4 and 9 are the lengths of "From: ", "To: " and "Subject: ", the text already on the line
  // when each value begins. Change them along with the header names.
  const auto from_value = write_mailbox(mail.from, 6);
  const auto to_value = write_mailbox(*to, 4);
  const auto subject_value = write_unstructured(mail.subject, 9);
  if (!from_value || !to_value || !subject_value) return std::unexpected(bad_address());

  const EncodedContent text = encode_text_part(mail.text);
  const EncodedContent pdf = encode_binary_part(mail.pdf);
  // A boundary that the encoded contents happen to hold is drawn again.
  std::string boundary;
  for (int attempt = 0; attempt < 8; ++attempt) {
    boundary = boundary_source();
    if (!valid_boundary(boundary)) return std::unexpected(bad_address());
    if (text.text.find(boundary) == std::string::npos && pdf.text.find(boundary) == std::string::npos) break;
    // Clearing marks the draw as unusable, so after eight collisions the empty string below tells
    // failure from success. A fixed source that collides therefore ends in an error and not in an
    // endless loop.
    boundary.clear();
  }
  if (boundary.empty()) return std::unexpected(bad_address());

  std::string out;
  out.reserve(pdf.text.size() + text.text.size() + 1024);
  out += "From: " + *from_value + "\r\n";
  out += "To: " + *to_value + "\r\n";
  out += "Subject: " + *subject_value + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + rfc5322_date(unix_seconds) + "\r\n";
  // The space after the line break makes the second line a continuation of this header.
  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n";
  out += "\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += fmt::format("Content-Transfer-Encoding: {}\r\n", transfer_encoding_name(text.encoding));
  out += "\r\n";
  out += text.text;
  // The line break before the dashes belongs to the delimiter, not to the part, so the text gains
  // no extra line.
  out += "\r\n--" + boundary + "\r\n";
  out += content_disposition(mail.file_name) + "\r\n";
  out += "Content-Type: application/pdf\r\n";
  out += fmt::format("Content-Transfer-Encoding: {}\r\n", transfer_encoding_name(pdf.encoding));
  out += "\r\n";
  out += pdf.text;
  out += "\r\n--" + boundary + "--\r\n";

  // The envelope, as the headers give it: "To", then the blind copy that is never written.
  Envelope envelope{mail.from.address, {to->address}};
  if (mail.copy_to_sender) envelope.recipients.push_back(mail.from.address);
  return WrittenMessage{std::move(out), std::move(envelope)};
}

}  // namespace tallyhand::mail
