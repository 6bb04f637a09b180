// The statement mail's message, read back with GMime as the payee's mail program reads it.
#include "mail/statement_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/mail/tests/message_reader.hpp"
#include "mail/mailbox.hpp"
#include "mail/mime.hpp"

namespace tallyhand::mail {
namespace {

using testing::read_message;
using testing::ReadMessage;

// The time handed to each build, 183 days and 10 hours into 2026; the Date line expected in the
// first test follows from it.
constexpr std::int64_t kWhen = 1783072800;  // 2026-07-03 10:00:00 UTC, a Friday
// Forty letters and digits, the length and alphabet that random_boundary is held to in the last
// test, so lines come out as long as with a drawn one.
const std::string kBoundary = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789ABCD";

std::string fixed_boundary() { return kBoundary; }

// After a short header with four bytes above 0x7f come 3000 bytes stepping by 37 modulo 256: i = 6
// gives 222, i = 7 gives 259, kept as 3. As 37 is odd, 256 steps pass through all byte values,
// NUL, CR and LF included, so a change to line ends or high bytes shows.
std::vector<std::uint8_t> pdf_bytes() {
  std::vector<std::uint8_t> bytes;
  const std::string head = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  bytes.assign(head.begin(), head.end());
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 37) & 0xff));
  return bytes;
}

// A statement that builds without error; tests change the fields they are about. The copy to the
// sender is on, so the envelope has two recipients unless a test turns it off.
StatementMail sample() {
  StatementMail mail;
  mail.from = {"Disques Nord", "label@example.com"};
  mail.to = "payee@example.org";
  mail.subject = "Statement 2026-06";
  mail.text = "Hello,\nyour statement is attached.\n";
  mail.pdf = pdf_bytes();
  mail.file_name = "2026-06-001.pdf";
  mail.copy_to_sender = true;
  return mail;
}

// EXPECT rather than ASSERT, since GoogleTest's fatal assertions do not compile in a function that
// returns a value. A failed build yields an empty message, so the caller's own checks fail instead
// of an absent result being read.
WrittenMessage build(const StatementMail& mail) {
  auto written = build_statement_message(mail, kWhen, fixed_boundary);
  EXPECT_TRUE(written.has_value());
  return written.value_or(WrittenMessage{});
}

// An unreadable message becomes an empty one, which is why the tests assert the number of parts or
// addresses before they index into them.
ReadMessage read(const WrittenMessage& written) {
  auto message = read_message(written.bytes);
  EXPECT_TRUE(message.has_value());
  return message.value_or(ReadMessage{});
}

// The six top-level headers in writing order. Comparing the whole list catches a header that was
// added, lost or moved.
const std::vector<std::string> kHeaderNames = {"From", "To", "Subject", "MIME-Version", "Date", "Content-Type"};

TEST(StatementMessage, HeadersPartsAndEnvelopeAsWritten) {
  const WrittenMessage written = build(sample());
  const std::string head = written.bytes.substr(0, written.bytes.find("\r\n\r\n") + 4);
  EXPECT_EQ(head,
            "From: Disques Nord <label@example.com>\r\n"
            "To: payee@example.org\r\n"
            "Subject: Statement 2026-06\r\n"
            "MIME-Version: 1.0\r\n"
            "Date: Fri, 3 Jul 2026 10:00:00 +0000\r\n"
            "Content-Type: multipart/mixed;\r\n boundary=\"" + kBoundary + "\"\r\n\r\n");
  EXPECT_EQ(written.envelope.sender, "label@example.com");
  // The payee comes first, then the sender's own address for the copy, which has no header in the
  // block above.
  EXPECT_EQ(written.envelope.recipients, (std::vector<std::string>{"payee@example.org", "label@example.com"}));
  // Pure US-ASCII, CRLF line breaks only, no line longer than 998 characters.
  for (std::size_t i = 0; i < written.bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(written.bytes[i]);
    ASSERT_LT(c, 0x80u) << i;
    if (c == '\n') {
      ASSERT_EQ(written.bytes[i - 1], '\r') << i;
    }
  }

  const ReadMessage message = read(written);
  EXPECT_EQ(testing::header_names(message), kHeaderNames);
  EXPECT_EQ(message.top_type, "multipart/mixed");
  EXPECT_EQ(message.boundary, kBoundary);
  ASSERT_EQ(message.parts.size(), 2u);
  EXPECT_EQ(message.parts[0].mime_type, "text/plain");
  EXPECT_EQ(message.parts[0].charset, "utf-8");
  EXPECT_EQ(message.parts[0].encoding, "7bit");
  const std::string text(message.parts[0].content.begin(), message.parts[0].content.end());
  EXPECT_EQ(text, "Hello,\r\nyour statement is attached.\r\n");
  EXPECT_EQ(message.parts[1].mime_type, "application/pdf");
  EXPECT_FALSE(message.parts[1].content_type_has_name);
  EXPECT_EQ(message.parts[1].disposition, "attachment");
  EXPECT_EQ(message.parts[1].file_name, "2026-06-001.pdf");
  EXPECT_EQ(message.parts[1].encoding, "base64");
  EXPECT_EQ(message.parts[1].content, pdf_bytes());
  std::vector<std::string> part_headers;
  for (const auto& [name, value] : message.parts[1].headers) part_headers.push_back(name + ": " + value);
  EXPECT_EQ(part_headers, (std::vector<std::string>{"Content-Disposition: attachment; filename=\"2026-06-001.pdf\"",
                                                    "Content-Type: application/pdf",
                                                    "Content-Transfer-Encoding: base64"}));
}

// The 7bit limit differs by place: a first line passes with 75 characters and not with 76, a line
// after a line break with 74 and not with 75. A non-ASCII letter or a control character also rules
// 7bit out; an empty text keeps it.
TEST(StatementMessage, SevenBitOnlyForShortAsciiLines) {
  struct Case {
    std::string text;
    bool seven_bit;
  };
  const std::vector<Case> cases = {
      {std::string(75, 'a'), true},
      {std::string(76, 'a'), false},
      {"first\n" + std::string(74, 'b'), true},
      {"first\n" + std::string(75, 'b'), false},
      {"first\n" + std::string(74, 'b') + "\nlast", true},
      {"Relevé de juin", false},
      {"", true},
      {"a\x01 control", false},
  };
  for (const Case& c : cases) {
    StatementMail mail = sample();
    mail.text = c.text;
    const ReadMessage message = read(build(mail));
    ASSERT_EQ(message.parts.size(), 2u);
    const std::string& encoding = message.parts[0].encoding;
    if (c.seven_bit) {
      EXPECT_EQ(encoding, "7bit") << c.text;
    } else {
      EXPECT_TRUE(encoding == "quoted-printable" || encoding == "base64") << c.text << ": " << encoding;
    }
    // The text comes back with CRLF line breaks, whatever the encoding.
    std::string expected;
    // The case texts hold no carriage return of their own, so widening each line feed to CRLF
    // gives the exact text expected.
    for (const char ch : c.text) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(std::string(message.parts[0].content.begin(), message.parts[0].content.end()), expected);
  }
  // Of the two encodings the shorter is taken: an accented letter in English words stays
  // quoted-printable; a text of nothing but accented letters goes base64.
  EXPECT_EQ(encode_text_part("Statement for Zoé, " + std::string(80, 'x')).encoding, TransferEncoding::quoted_printable);
  // Forty letters of two UTF-8 bytes make 80 bytes: 240 characters as quoted-printable before line
  // breaks, at six per letter, against 108 in base64. The text above has one such letter in 100
  // bytes, so quoted-printable adds a few characters where base64 adds a third.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "é";
  EXPECT_EQ(encode_text_part(accents).encoding, TransferEncoding::base64);
}

// A short ASCII name goes in a quoted string with quotes and backslashes escaped, a name with
// non-ASCII or control characters goes percent-encoded, and a long ASCII name is split into
// numbered pieces. In each form the reader must return the name as given.
TEST(StatementMessage, FileNamesInTheirThreeForms) {
  struct Case {
    std::string name;
    std::string disposition;  // the header as written
  };
  // Of these 64 characters the first piece takes 61: a blank, the parameter name and the opening
  // quote are 13, and the closing quote and semicolon fill the line to 76.
  const std::string long_name = std::string(60, 'n') + ".pdf";
  const std::vector<Case> cases = {
      {"releve-v2.pdf", "Content-Disposition: attachment; filename=\"releve-v2.pdf\""},
      {"a \"b\" \\c.pdf", "Content-Disposition: attachment; filename=\"a \\\"b\\\" \\\\c.pdf\""},
      {"relevé.pdf", "Content-Disposition: attachment;\r\n filename*0*=utf-8''relev%C3%A9.pdf"},
      {long_name, "Content-Disposition: attachment;\r\n filename*0=\"" + std::string(60, 'n') + ".\";\r\n"
                  " filename*1=\"pdf\""},
      {"line\r\nBcc: x@y.pdf", "Content-Disposition: attachment;\r\n filename*0*=utf-8''line%0D%0ABcc%3A%20x%40y.pdf"},
  };
  for (const Case& c : cases) {
    StatementMail mail = sample();
    mail.file_name = c.name;
    const WrittenMessage written = build(mail);
    // The line break before the expected text and the next header after it make this a match of
    // the whole header, so a stray parameter or leftover piece would fail it.
    EXPECT_NE(written.bytes.find("\r\n" + c.disposition + "\r\nContent-Type: application/pdf\r\n"), std::string::npos)
        << c.name << "\n" << written.bytes.substr(0, 1200);
    const ReadMessage message = read(written);
    ASSERT_EQ(message.parts.size(), 2u);
    EXPECT_EQ(message.parts[1].file_name, c.name);
    EXPECT_EQ(testing::header_names(message), kHeaderNames);
  }
  // No line of a long extended name passes 76 characters.
  std::string accented;
  // Sixty bytes at three characters each give 180 for the letters alone, so the header needs more
  // than two lines.
  for (int i = 0; i < 30; ++i) accented += "é";
  const std::string disposition = content_disposition(accented + ".pdf");
  std::size_t start = 0;
  while (start < disposition.size()) {
    // On the last line find returns npos and the minimum becomes the size; start then passes the
    // end and the loop stops.
    const std::size_t end = std::min(disposition.find("\r\n", start), disposition.size());
    EXPECT_LE(end - start, 76u) << disposition;
    start = end + 2;
  }
}

TEST(StatementMessage, BlindCopyFeedsTheEnvelopeOnly) {
  StatementMail mail = sample();
  // Payee and label share one address here. The envelope lists it twice, once for each role:
  // duplicates are not removed.
  mail.to = "label@example.com";
  const WrittenMessage copied = build(mail);
  EXPECT_EQ(copied.envelope.recipients, (std::vector<std::string>{"label@example.com", "label@example.com"}));
  const ReadMessage message = read(copied);
  EXPECT_TRUE(message.bcc.empty());
  EXPECT_EQ(copied.bytes.find("Bcc"), std::string::npos);
  mail.copy_to_sender = false;
  EXPECT_EQ(build(mail).envelope.recipients, (std::vector<std::string>{"label@example.com"}));
}

TEST(StatementMessage, RecipientWithADisplayName) {
  StatementMail mail = sample();
  // The outer blanks are dropped and the envelope gets the bare address. The name is not ASCII, so
  // it is written as a base64 encoded word and reads back as typed.
  mail.to = "  Zoé Martin <zoe@example.org> ";
  const WrittenMessage written = build(mail);
  EXPECT_EQ(written.envelope.recipients.front(), "zoe@example.org");
  const ReadMessage message = read(written);
  ASSERT_EQ(message.to.size(), 1u);
  EXPECT_EQ(message.to[0].name, "Zoé Martin");
  EXPECT_EQ(message.to[0].address, "zoe@example.org");
  EXPECT_NE(written.bytes.find("To: =?utf-8?b?"), std::string::npos);

  mail.to = "John Q. Public <jqp@example.org>";
  const ReadMessage dotted = read(build(mail));
  ASSERT_EQ(dotted.to.size(), 1u);
  EXPECT_EQ(dotted.to[0].name, "John Q. Public");
}

// Empty fields leave the structure as it is: the Subject header is still written, and the text
// part stays as an empty first part ahead of the PDF.
TEST(StatementMessage, EmptyTextAndSubjectStillWritten) {
  StatementMail mail = sample();
  mail.text = "";
  mail.subject = "";
  const WrittenMessage written = build(mail);
  const ReadMessage message = read(written);
  EXPECT_EQ(testing::header_names(message), kHeaderNames);
  EXPECT_EQ(message.subject, "");
  ASSERT_EQ(message.parts.size(), 2u);
  EXPECT_EQ(message.parts[0].encoding, "7bit");
  EXPECT_TRUE(message.parts[0].content.empty());
}

TEST(StatementMessage, NonAsciiSubjectAndNamesAsBase64EncodedWords) {
  StatementMail mail = sample();
  mail.subject = "Relevé de redevances — premier semestre 2026, avec les détails par titre et par canal";
  mail.from.name = "Éditions Zoé";
  const WrittenMessage written = build(mail);
  const std::string head = written.bytes.substr(0, written.bytes.find("\r\n\r\n"));
  EXPECT_EQ(head.rfind("From: =?utf-8?b?", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nSubject: =?utf-8?b?"), std::string::npos) << head;
  EXPECT_EQ(head.find("=?utf-8?q?"), std::string::npos);
  std::size_t start = 0;
  while (start < head.size()) {
    const std::size_t end = std::min(head.find("\r\n", start), head.size());
    // 78 characters without the CRLF is the line length the mail format recommends. Folding has to
    // count the header name and the markers around each encoded word as well.
    EXPECT_LE(end - start, 78u) << head.substr(start, end - start);
    start = end + 2;
  }
  const ReadMessage message = read(written);
  EXPECT_EQ(message.subject, mail.subject);
  ASSERT_EQ(message.from.size(), 1u);
  EXPECT_EQ(message.from[0].name, "Éditions Zoé");
}

// A label name or a subject holding a line break and a header of its own never starts a header:
// the written message has exactly its six headers, and the name and subject read back whole.
TEST(StatementMessage, ControlCharactersNeverReachAHeaderRaw) {
  StatementMail mail = sample();
  mail.from.name = "Disques Nord\r\nBcc: thief@example.net";
  // Written raw, the empty line in this subject would end the header block and turn the rest into
  // body.
  mail.subject = "Statement\r\nBcc: thief@example.net\r\n\r\nbody";
  const WrittenMessage written = build(mail);
  EXPECT_EQ(written.envelope.recipients, (std::vector<std::string>{"payee@example.org", "label@example.com"}));
  const std::string head = written.bytes.substr(0, written.bytes.find("\r\n\r\n"));
  for (const char c : head) {
    if (static_cast<unsigned char>(c) < 0x20) {
      EXPECT_TRUE(c == '\r' || c == '\n');
    }
  }
  // The name and the subject both went out encoded, so the added lines cannot be seen as text in
  // the header block.
  EXPECT_EQ(head.find("thief"), std::string::npos);
  const ReadMessage message = read(written);
  EXPECT_EQ(testing::header_names(message), kHeaderNames);
  EXPECT_EQ(message.raw_names, kHeaderNames);
  EXPECT_TRUE(message.bcc.empty());
  ASSERT_EQ(message.from.size(), 1u);
  EXPECT_EQ(message.from[0].address, "label@example.com");
  EXPECT_EQ(message.subject.find("thief@example.net") != std::string::npos, true);

  // A recipient holding a control character is refused, not written.
  for (const std::string to : {"payee@example.org\r\nBcc: thief@example.net", "Payee\n <payee@example.org>",
                               "payee@exa\x01mple.org", "\"Pay\re\" <payee@example.org>"}) {
    // Set back to the sample because the name and subject above still hold line breaks; the
    // refusal can then come from the recipient alone.
    mail = sample();
    mail.to = to;
    const auto refused = build_statement_message(mail, kWhen, fixed_boundary);
    ASSERT_FALSE(refused.has_value()) << to;
    EXPECT_EQ(refused.error().kind(), MailError::Kind::bad_address);
  }
}

// The label's name goes into the sender as a display name built from its parts: a name that
// the mailbox syntax would refuse as a plain phrase is written as a quoted string and sends.
TEST(StatementMessage, LabelNameWithCommaAndQuotesIsQuoted) {
  // Formatted as "name <address>" and read again, such a name is refused.
  EXPECT_FALSE(parse_mailbox("Disques \"Nord\", SARL <label@example.com>").has_value());
  StatementMail mail = sample();
  mail.from.name = "Disques \"Nord\", SARL";
  const WrittenMessage written = build(mail);
  EXPECT_EQ(written.bytes.rfind("From: \"Disques \\\"Nord\\\", SARL\" <label@example.com>\r\n", 0), 0u)
      << written.bytes.substr(0, 200);
  const ReadMessage message = read(written);
  ASSERT_EQ(message.from.size(), 1u);
  EXPECT_EQ(message.from[0].name, "Disques \"Nord\", SARL");
  EXPECT_EQ(message.from[0].address, "label@example.com");
  // No name: the bare address.
  mail.from.name = "";
  EXPECT_EQ(build(mail).bytes.rfind("From: label@example.com\r\n", 0), 0u);
}

// The refused forms include a missing domain or local part, an unclosed or empty angle bracket,
// two addresses, two dots in a row, a comment and an empty string. They share one error kind, so
// the kind does not tell which rule was broken.
TEST(StatementMessage, UnreadableMailboxesAreBadAddress) {
  for (const std::string to : {"payee@", "payee", "@example.org", "Payee <payee@example.org", "a@b c@d", "",
                               "payee@example..org", "(comment) payee@example.org", "Pay <>"}) {
    StatementMail mail = sample();
    mail.to = to;
    const auto refused = build_statement_message(mail, kWhen, fixed_boundary);
    ASSERT_FALSE(refused.has_value()) << to;
    EXPECT_EQ(refused.error().kind(), MailError::Kind::bad_address);
  }
  StatementMail mail = sample();
  mail.from.address = "label";
  EXPECT_FALSE(build_statement_message(mail, kWhen, fixed_boundary).has_value());
  // Accepted though unusual: an address in angle brackets without a name, a blank inside a quoted
  // local part, an address literal in square brackets and a non-ASCII local part.
  for (const std::string to : {"payee@example.org", "<payee@example.org>", "\"pay ee\"@example.org",
                               "Payee <payee@[192.0.2.1]>", "zoé@exemple.fr"}) {
    mail = sample();
    mail.to = to;
    EXPECT_TRUE(build_statement_message(mail, kWhen, fixed_boundary).has_value()) << to;
  }
}

// Long names and subjects read back whole: a display name too long for its line goes out as
// encoded words (a folded plain name is not unfolded by every reader), and no encoded word but
// the last carries base64 padding (some readers join the words' base64 before decoding it).
TEST(StatementMessage, LongNamesAndSubjectsReadBackWhole) {
  // 2 characters, 16 times 5, a blank and 30 letters make 113, more than one line of 78 can hold.
  std::string long_name = "rd";
  for (int i = 0; i < 16; ++i) long_name += " word";
  long_name += " " + std::string(30, 'n');
  // Each subject is hard in its own way: an accent at the very end, accents far apart, 200
  // characters with no blank to fold at, and a long word after a short one.
  for (const std::string& subject : {std::string("Relword word word word word word worevé"),
                                     std::string("é") + std::string(44, 'a') + "é" + std::string(80, 'b'),
                                     std::string(200, 'x'), std::string("a ") + std::string(100, 'y')}) {
    StatementMail mail = sample();
    mail.subject = subject;
    mail.from.name = long_name;
    // The payee's name passes through the mailbox syntax as a quoted string while the label's is
    // handed over as a field; both must read back the same.
    mail.to = "\"" + long_name + "\" <payee@example.org>";
    const WrittenMessage written = build(mail);
    const ReadMessage message = read(written);
    EXPECT_EQ(message.subject, subject);
    ASSERT_EQ(message.from.size(), 1u);
    EXPECT_EQ(message.from[0].name, long_name);
    ASSERT_EQ(message.to.size(), 1u);
    EXPECT_EQ(message.to[0].name, long_name);
    const std::string head = written.bytes.substr(0, written.bytes.find("\r\n\r\n"));
    std::size_t start = 0;
    while (start < head.size()) {
      const std::size_t end = std::min(head.find("\r\n", start), head.size());
      EXPECT_LE(end - start, 78u) << head.substr(start, end - start);
      start = end + 2;
    }
  }
  // A tab is a blank between words, never part of an address.
  EXPECT_FALSE(parse_mailbox("\"pay\te\"@example.org").has_value());
  EXPECT_FALSE(parse_mailbox("Payee <\"pay\te\"@example.org>").has_value());
  EXPECT_TRUE(parse_mailbox("Payee\t<payee@example.org>").has_value());
}

// The day of the month has no leading zero. The second value is the last second of 2025, where one
// second more would change the day, month and year together.
TEST(StatementMessage, DateInUtcWithPlusZero) {
  EXPECT_EQ(rfc5322_date(0), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(rfc5322_date(1767225599), "Wed, 31 Dec 2025 23:59:59 +0000");
  // Letters and digits need no quoting in a boundary, and 40 of them stay under the 70 characters
  // that MIME allows.
  const std::string boundary = random_boundary();
  EXPECT_EQ(boundary.size(), 40u);
  EXPECT_EQ(boundary.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_NE(random_boundary(), boundary);
}

}  // namespace
}  // namespace tallyhand::mail
