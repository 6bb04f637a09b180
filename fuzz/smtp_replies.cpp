// The SMTP server's replies as the statement mail's session reads them: the bytes cut into lines
// as the connection reads them (`take_line`, fed in pieces whose size the first byte picks), the
// lines read into replies (`SmtpReplyReader`) one after the other, and each reply read as an EHLO
// answer (`smtp_extensions`).
//
// Properties: the same replies in pieces of one byte; a reply has a code of 200 to 599, one to
// kSmtpReplyLines lines, each within the line limit; written again with the same code and
// separators it reads back equal; its extensions are the same once its lines are upper-cased,
// every mechanism it lists is offered in any case, and a reply listing exactly those mechanisms
// gives them back in order.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mail/connection.hpp"
#include "mail/smtp_reply.hpp"

using namespace tallyhand;

namespace {

constexpr std::size_t kLineLimit = mail::kSmtpReplyLineLimit;

struct Read {
  std::vector<mail::SmtpReply> replies;
  bool refused = false;  // a line too long or an unreadable reply ended the reading
};

Read read_replies(std::string_view input, std::size_t piece) {
  Read out;
  std::string buffer;
  std::size_t fed = 0;
  mail::SmtpReplyReader reader;
  while (true) {
    auto line = mail::take_line(buffer, kLineLimit);
    if (!line) {
      if (fed >= input.size()) return out;
      const std::size_t n = std::min(piece, input.size() - fed);
      buffer.append(input.substr(fed, n));
      fed += n;
      continue;
    }
    if (!*line) {
      FUZZ_CHECK(line->error() == mail::ConnectionFailure::line_too_long);
      out.refused = true;
      return out;
    }
    FUZZ_CHECK((*line)->size() <= kLineLimit + 1);
    switch (reader.take(**line)) {
      case mail::SmtpReplyReader::Step::more: break;
      case mail::SmtpReplyReader::Step::done:
        out.replies.push_back(reader.reply());
        reader = mail::SmtpReplyReader();
        break;
      case mail::SmtpReplyReader::Step::unreadable: out.refused = true; return out;
    }
  }
}

std::string written(const mail::SmtpReply& reply) {
  std::string out;
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    out += std::to_string(reply.code);
    out += i + 1 < reply.lines.size() ? '-' : ' ';
    out += reply.lines[i] + "\r\n";
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

bool same_extensions(const mail::SmtpExtensions& a, const mail::SmtpExtensions& b) {
  if (a.starttls != b.starttls || a.smtputf8 != b.smtputf8 || a.eight_bit != b.eight_bit) return false;
  if (a.auth.size() != b.auth.size()) return false;
  for (std::size_t i = 0; i < a.auth.size(); ++i) {
    if (upper(a.auth[i]) != upper(b.auth[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input = fuzz::as_text({data + 1, size - 1});

  const Read read = read_replies(input, piece);
  const Read again = read_replies(input, 1);
  FUZZ_CHECK(read.refused == again.refused && read.replies == again.replies);

  for (const mail::SmtpReply& reply : read.replies) {
    FUZZ_CHECK(reply.code >= 200 && reply.code <= 599);
    FUZZ_CHECK(!reply.lines.empty() && reply.lines.size() <= mail::kSmtpReplyLines);
    for (const std::string& line : reply.lines) FUZZ_CHECK(line.size() <= kLineLimit);

    const std::string text = written(reply);
    const Read back = read_replies(text, text.size());
    FUZZ_CHECK(!back.refused && back.replies.size() == 1 && back.replies[0] == reply);

    const mail::SmtpExtensions offered = mail::smtp_extensions(reply);
    mail::SmtpReply shouted = reply;
    for (std::string& line : shouted.lines) line = upper(line);
    FUZZ_CHECK(same_extensions(offered, mail::smtp_extensions(shouted)));
    mail::SmtpReply listing{250, {"greets"}};
    std::string mechanisms = "AUTH";
    for (const std::string& mechanism : offered.auth) {
      FUZZ_CHECK(!mechanism.empty() && mechanism.find(' ') == std::string::npos);
      FUZZ_CHECK(offered.offers(mechanism) && offered.offers(upper(mechanism)));
      mechanisms += " " + mechanism;
    }
    listing.lines.push_back(mechanisms);
    FUZZ_CHECK(mail::smtp_extensions(listing).auth == offered.auth);
  }
  return 0;
}
