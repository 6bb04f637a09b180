// The statement mail's message builder on any subject, display names, recipient, file name and
// text. The input is the fields separated by NUL bytes: subject, the sender's display name, the
// recipient as typed, the file name, the text; what follows the fifth NUL is the PDF.
//
// Properties, once the message is read back with GMime: it has exactly its six headers (From,
// To, Subject, MIME-Version, Date, Content-Type) and no other line starts one; no Bcc; the
// sender, recipient, subject and file name read back as given (a display name up to the blanks
// around it, which GMime trims); the text comes back with CRLF
// line breaks and the PDF byte for byte; every line ends in CRLF and is at most 998 characters,
// and the message is US-ASCII unless an address is not. A refused message is refused only
// because the recipient is no mailbox or a text is not UTF-8.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "mail/tests/message_reader.hpp"
#include "mail/mailbox.hpp"
#include "mail/statement_message.hpp"

using namespace tallyhand;

namespace {

const std::vector<std::string> kHeaders = {"From", "To", "Subject", "MIME-Version", "Date", "Content-Type"};

std::string crlf_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// GMime trims the white space (blanks, line breaks, form and line tabs) around a decoded
// display name.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view input = fuzz::as_text({data, size});
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() < 5) {
    const std::size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) {
      fields.emplace_back(input.substr(start));
      start = input.size();
      break;
    }
    fields.emplace_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  fields.resize(5);
  const std::string_view pdf = start < input.size() ? input.substr(start) : std::string_view();

  mail::StatementMail mail;
  mail.subject = fields[0];
  mail.from = {fields[1], "label@example.com"};
  mail.to = fields[2];
  mail.file_name = fields[3];
  mail.text = fields[4];
  mail.pdf.assign(pdf.begin(), pdf.end());
  mail.copy_to_sender = true;
  // The program's random boundary: a fixed one could be written into the text on purpose.
  const auto written = mail::build_statement_message(mail, 1783072800);
  const auto to = mail::parse_mailbox(mail.to);
  if (!written) {
    FUZZ_CHECK(!to || !base::valid_utf8(mail.subject) || !base::valid_utf8(mail.from.name) ||
               !base::valid_utf8(mail.file_name) || !base::valid_utf8(mail.text));
    return 0;
  }
  FUZZ_CHECK(to.has_value());
  FUZZ_CHECK(written->envelope.sender == "label@example.com");
  FUZZ_CHECK((written->envelope.recipients == std::vector<std::string>{to->address, "label@example.com"}));

  const std::string& bytes = written->bytes;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      FUZZ_CHECK(i > 0 && bytes[i - 1] == '\r');
      FUZZ_CHECK(i - line_start <= 999);
      line_start = i + 1;
    } else {
      FUZZ_CHECK(bytes[i] != '\r' || (i + 1 < bytes.size() && bytes[i + 1] == '\n'));
      FUZZ_CHECK(bytes[i] != '\0');
    }
  }
  FUZZ_CHECK(ascii(bytes) || !ascii(to->address));

  const auto message = mail::testing::read_message(bytes);
  FUZZ_CHECK(message.has_value());
  FUZZ_CHECK(message->raw_names == kHeaders);
  FUZZ_CHECK(mail::testing::header_names(*message) == kHeaders);
  FUZZ_CHECK(message->bcc.empty());
  FUZZ_CHECK(message->from.size() == 1);
  FUZZ_CHECK(message->from[0].address == "label@example.com");
  FUZZ_CHECK(trimmed(message->from[0].name) == trimmed(mail.from.name));
  FUZZ_CHECK(message->to.size() == 1);
  FUZZ_CHECK(trimmed(message->to[0].name) == trimmed(to->name));
  // GMime shows an ASCII-compatible domain label ("xn--") decoded.
  std::string lower = to->address;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_CHECK(message->to[0].address == to->address || !ascii(to->address) ||
             lower.find("xn--") != std::string::npos);
  FUZZ_CHECK(message->subject == mail.subject);
  FUZZ_CHECK(message->parts.size() == 2);
  FUZZ_CHECK(message->parts[0].mime_type == "text/plain");
  FUZZ_CHECK(std::string(message->parts[0].content.begin(), message->parts[0].content.end()) == crlf_text(mail.text));
  FUZZ_CHECK(message->parts[1].mime_type == "application/pdf");
  FUZZ_CHECK(message->parts[1].file_name == mail.file_name);
  FUZZ_CHECK(message->parts[1].content == mail.pdf);
  return 0;
}
