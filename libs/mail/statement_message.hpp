// The statement mail: one MIME message with the user's short text and the statement's PDF as
// an attachment, and the SMTP envelope that goes with it.
//
// Headers, in this order: From, To, Subject, MIME-Version, Date (UTC, "+0000"), then the body's
// Content-Type (multipart/mixed with a random boundary of 40 letters and digits). No Bcc, Message-ID,
// Reply-To, Sender or client header. The body has two parts: the text (text/plain; charset=utf-8)
// and the PDF (Content-Disposition attachment with its file name, application/pdf), each with
// the transfer encoding of mail/mime.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "mail/error.hpp"
#include "mail/mailbox.hpp"

namespace tallyhand::mail {

struct StatementMail {
  // The sender, built from its parts (the label's name and the mailbox's own address): never a
  // formatted text read again, so that any name sends.
  Mailbox from;
  std::string to;  // the recipient as typed: a bare address, or a display name and <address>
  std::string subject;
  std::string text;
  std::vector<std::uint8_t> pdf;
  std::string file_name;  // used as given
  bool copy_to_sender = true;
};

struct Envelope {
  std::string sender;                   // the address of `from`
  std::vector<std::string> recipients;  // the address of `to`, then `from`'s with copy_to_sender
};

struct WrittenMessage {
  std::string bytes;  // CRLF line breaks, ending in CRLF
  Envelope envelope;
};

// Where the boundary's characters come from: 40 letters and digits. Tests give a fixed one.
using BoundarySource = std::function<std::string()>;
std::string random_boundary();

// The message and its envelope, dated `unix_seconds` (UTC). BadAddress when `to` is not one
// mailbox, when `from` has no valid address, or when a text is not UTF-8; nothing else is done.
std::expected<WrittenMessage, MailError> build_statement_message(const StatementMail& mail, std::int64_t unix_seconds,
                                                                 const BoundarySource& boundary = random_boundary);

// "Thu, 3 Jul 2026 10:00:00 +0000".
std::string rfc5322_date(std::int64_t unix_seconds);

}  // namespace tallyhand::mail
