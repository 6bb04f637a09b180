/*
 * Puts an SMTP reply together from its lines and turns a finished EHLO reply into the extensions
 * it offers. The reader keeps the code and texts between calls, so one reader serves one reply.
 * The AUTH words it leads to are later searched with the same case-blind comparison that finds the
 * extension names.
 */
#include "mail/smtp_reply.hpp"

namespace tallyhand::mail {
namespace {

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds ASCII letters by hand, so the locale plays no part and other bytes must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The words are views into `line`, which must outlive them; runs of spaces give no empty words.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SmtpReplyReader::Step SmtpReplyReader::take(std::string_view text) {
  if (over_) return Step::unreadable;
  const auto refuse = [this] {
    over_ = true;
    return Step::unreadable;
  };
  if (text.size() < 3 || text[0] < '2' || text[0] > '5' || !digit(text[1]) || !digit(text[2]) ||
      (text.size() > 3 && text[3] != ' ' && text[3] != '-')) {
    return refuse();
  }
  const int code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  if (!reply_.lines.empty() && code != reply_.code) return refuse();
  reply_.code = code;
  // "250-AUTH PLAIN" keeps "AUTH PLAIN". A bare "250" keeps an empty text, as substr(4) would
  // throw on three characters.
  reply_.lines.emplace_back(text.size() > 4 ? text.substr(4) : std::string_view());
  if (text.size() == 3 || text[3] == ' ') {
    over_ = true;
    return Step::done;
  }
  return reply_.lines.size() < kSmtpReplyLines ? Step::more : refuse();
}

bool SmtpExtensions::offers(std::string_view mechanism) const {
  for (const std::string& listed : auth) {
    if (same_word(listed, mechanism)) return true;
  }
  return false;
}

SmtpExtensions smtp_extensions(const SmtpReply& ehlo) {
  SmtpExtensions found;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    const auto words = words_of(ehlo.lines[i]);
    if (words.empty()) continue;
    if (same_word(words[0], "STARTTLS")) found.starttls = true;
    if (same_word(words[0], "SMTPUTF8")) found.smtputf8 = true;
    if (same_word(words[0], "8BITMIME")) found.eight_bit = true;
    if (same_word(words[0], "AUTH")) {
      for (std::size_t w = 1; w < words.size(); ++w) found.auth.emplace_back(words[w]);
    }
  }
  return found;
}

}  // namespace tallyhand::mail
