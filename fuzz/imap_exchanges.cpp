// The IMAP client's exchanges outside a whole message, on any bytes a server may send after the
// command: CAPABILITY, LIST, EXAMINE, the continuations of AUTHENTICATE XOAUTH2 and the start of
// IDLE. The server's bytes are cut into responses by the session's reader (fed in pieces whose
// size the input picks), parsed, and each taken as the session takes it: the exchange's own
// reader for untagged responses, the continuation rule, and the completion of the command's tag.
//
// Properties: the same outcome in pieces of one byte; nothing is read past the completion; a
// refusal is the client's parse error, NO or BAD (with the completion's text), or the end of the
// stream; what an exchange read, written again as a server would, reads again the same:
// capabilities as one CAPABILITY response, each listed folder as a LIST response with its name as
// a literal, the folder's numbers as OK codes and EXISTS.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mail/imap.hpp"
#include "mail/imap_response.hpp"

using namespace tallyhand;

namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxLiteral = 8192;
constexpr std::string_view kTag = "a1";

enum class Exchange { capability, list, examine, authenticate, idle_start };

struct Outcome {
  // Empty while the exchange goes on; then success or the error that ended it.
  std::optional<std::expected<void, mail::ImapClientError>> end;
  bool closed = false;  // the bytes ended before the exchange did
  std::set<std::string> atoms;
  std::vector<mail::ListedFolder> folders;
  mail::ExaminedFolder folder;
  std::size_t answers = 0;    // continuations answered
  std::size_t responses = 0;  // responses taken
  std::size_t taken = 0;      // their bytes
};

bool same_error(const mail::ImapClientError& a, const mail::ImapClientError& b) {
  return a.kind == b.kind && a.text == b.text;
}

bool same_folder(const mail::ListedFolder& a, const mail::ListedFolder& b) {
  return a.attributes == b.attributes && a.delimiter == b.delimiter && a.raw_name == b.raw_name;
}

bool same_examined(const mail::ExaminedFolder& a, const mail::ExaminedFolder& b) {
  return a.uid_validity == b.uid_validity && a.uid_next == b.uid_next && a.exists == b.exists;
}

bool same_outcome(const Outcome& a, const Outcome& b) {
  if (a.end.has_value() != b.end.has_value() || a.closed != b.closed) return false;
  if (a.end && (a.end->has_value() != b.end->has_value() ||
                (!a.end->has_value() && !same_error(a.end->error(), b.end->error())))) {
    return false;
  }
  if (a.atoms != b.atoms || a.folders.size() != b.folders.size() || !same_examined(a.folder, b.folder)) return false;
  for (std::size_t i = 0; i < a.folders.size(); ++i) {
    if (!same_folder(a.folders[i], b.folders[i])) return false;
  }
  return a.answers == b.answers && a.responses == b.responses && a.taken == b.taken;
}

mail::ImapClientError parse_error(std::string text) {
  return mail::ImapClientError{mail::ImapClientError::Kind::parse, std::move(text)};
}

// One response taken as the session's exchange takes it; false once the exchange has ended.
bool take(Exchange exchange, const mail::ImapResponse& response, Outcome& out) {
  if (exchange == Exchange::idle_start) {
    out.end = mail::idle_start_of(response, kTag);
    return !out.end;
  }
  if (response.kind == mail::ImapResponse::Kind::continuation) {
    if (exchange != Exchange::authenticate) {
      out.end = std::unexpected(parse_error("an unexpected continuation"));
      return false;
    }
    if (auto checked = mail::check_xoauth2_challenge(response); !checked) {
      out.end = std::unexpected(checked.error());
      return false;
    }
    ++out.answers;
    return true;
  }
  if (response.kind == mail::ImapResponse::Kind::untagged) {
    switch (exchange) {
      case Exchange::capability: mail::read_capability_response(response, out.atoms); break;
      case Exchange::list: {
        auto folder = mail::read_list_response(response);
        if (!folder) {
          out.end = std::unexpected(folder.error());
          return false;
        }
        if (*folder) out.folders.push_back(std::move(**folder));
        break;
      }
      case Exchange::examine: mail::read_examine_response(response, out.folder); break;
      default: break;
    }
    return true;
  }
  out.end = mail::completion_of(response, kTag);
  return !out.end;
}

Outcome run(Exchange exchange, std::string_view input, std::size_t piece) {
  Outcome out;
  mail::ImapResponseReader reader(kMaxLine, kMaxLiteral);
  std::size_t fed = 0;
  while (true) {
    auto next = reader.take();
    if (!next) {
      out.end = std::unexpected(parse_error(next.error().what));
      return out;
    }
    if (!*next) {
      if (fed >= input.size()) {
        out.closed = true;
        return out;
      }
      const std::size_t n = std::min(piece, input.size() - fed);
      reader.feed(input.substr(fed, n));
      fed += n;
      continue;
    }
    ++out.responses;
    out.taken += (*next)->size();
    auto response = mail::parse_imap_response(**next);
    if (!response) {
      out.end = std::unexpected(parse_error(response.error().what));
      return out;
    }
    if (!take(exchange, *response, out)) return out;
  }
}

std::string literal(std::string_view text) { return "{" + std::to_string(text.size()) + "}\r\n" + std::string(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 16384) return 0;
  const auto exchange = static_cast<Exchange>(data[0] % 5);
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view input = fuzz::as_text({data + 2, size - 2});

  const Outcome outcome = run(exchange, input, piece);
  FUZZ_CHECK(same_outcome(outcome, run(exchange, input, 1)));
  FUZZ_CHECK(outcome.end.has_value() != outcome.closed);
  FUZZ_CHECK(outcome.taken <= input.size());
  if (outcome.end && !outcome.end->has_value()) {
    const auto kind = outcome.end->error().kind;
    FUZZ_CHECK(kind == mail::ImapClientError::Kind::parse || kind == mail::ImapClientError::Kind::no ||
               kind == mail::ImapClientError::Kind::bad);
  }
  if (exchange != Exchange::authenticate) FUZZ_CHECK(outcome.answers == 0);

  const std::string done = std::string(kTag) + " OK done\r\n";
  switch (exchange) {
    case Exchange::capability: {
      std::string again = "* CAPABILITY";
      for (const std::string& atom : outcome.atoms) again += " " + atom;
      again += "\r\n" + done;
      const Outcome read = run(exchange, again, again.size());
      FUZZ_CHECK(read.end && read.end->has_value());
      FUZZ_CHECK(read.atoms == outcome.atoms);
      break;
    }
    case Exchange::list: {
      std::string again;
      for (const mail::ListedFolder& folder : outcome.folders) {
        FUZZ_CHECK(std::ranges::none_of(folder.attributes, [](const std::string& a) { return a.empty(); }));
        again += "* LIST (";
        for (std::size_t i = 0; i < folder.attributes.size(); ++i) again += (i ? " " : "") + folder.attributes[i];
        again += ") ";
        again += folder.delimiter ? literal(std::string(1, *folder.delimiter)) : "NIL";
        again += " " + literal(folder.raw_name) + "\r\n";
      }
      again += done;
      const Outcome read = run(exchange, again, again.size());
      FUZZ_CHECK(read.end && read.end->has_value());
      FUZZ_CHECK(read.folders.size() == outcome.folders.size());
      for (std::size_t i = 0; i < read.folders.size(); ++i) FUZZ_CHECK(same_folder(read.folders[i], outcome.folders[i]));
      break;
    }
    case Exchange::examine: {
      std::string again;
      if (outcome.folder.uid_validity) again += "* OK [UIDVALIDITY " + std::to_string(*outcome.folder.uid_validity) + "] v\r\n";
      if (outcome.folder.uid_next) again += "* OK [UIDNEXT " + std::to_string(*outcome.folder.uid_next) + "] n\r\n";
      if (outcome.folder.exists) again += "* " + std::to_string(*outcome.folder.exists) + " EXISTS\r\n";
      again += done;
      const Outcome read = run(exchange, again, again.size());
      FUZZ_CHECK(read.end && read.end->has_value());
      FUZZ_CHECK(same_examined(read.folder, outcome.folder));
      break;
    }
    default: break;
  }
  return 0;
}
