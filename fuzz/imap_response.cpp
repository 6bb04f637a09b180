// The IMAP client's response reader on any bytes a server may send: the stream cut into whole
// responses (fed in pieces whose sizes the first byte picks), each parsed, written again in a
// form of our own (every string as a literal) and parsed again.
//
// Properties: the responses taken are exactly the bytes fed, in order, up to what stays
// buffered or a refusal; no response passes the reader's limits; a response that parses gives
// the same kind, tag, number, name, code, text and values once written again and read back.
// The same bytes through a reader that streams every literal to a sink: each literal hands over
// exactly the bytes it announced, begun and ended in turn, from a line that begins the response
// then taken; the reader buffers no literal; it takes as many responses as the first reader
// (which may refuse a literal past its limit first).
#include <string>

#include "fuzz_support.hpp"
#include "mail/imap_response.hpp"

using namespace tallyhand;

namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxLiteral = 8192;

void write_value(const mail::ImapValue& value, std::string& out) {
  switch (value.type) {
    case mail::ImapValue::Type::atom: out += value.text; return;
    case mail::ImapValue::Type::nil: out += "NIL"; return;
    case mail::ImapValue::Type::string:
      out += "{" + std::to_string(value.text.size()) + "}\r\n" + value.text;
      return;
    case mail::ImapValue::Type::list:
      out += '(';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ' ';
        write_value(value.items[i], out);
      }
      out += ')';
      return;
  }
}

std::string written(const mail::ImapResponse& response) {
  std::string out;
  if (response.kind == mail::ImapResponse::Kind::continuation) {
    out = "+";
    if (!response.text.empty()) out += " " + response.text;
    return out + "\r\n";
  }
  out = response.kind == mail::ImapResponse::Kind::tagged ? response.tag : "*";
  if (response.number) out += " " + std::to_string(*response.number);
  out += " " + response.name;
  if (response.is_status()) {
    // An empty code ("[]") is written too when the text starts with "[": left out, the text's
    // bracket would be read back as the start of a code.
    if (!response.code.empty() || response.text.starts_with("[")) out += " [" + response.code + "]";
    if (!response.text.empty()) out += " " + response.text;
  }
  for (const auto& value : response.values) {
    out += ' ';
    write_value(value, out);
  }
  return out + "\r\n";
}

bool same_value(const mail::ImapValue& a, const mail::ImapValue& b) {
  if (a.type != b.type || a.text != b.text || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_value(a.items[i], b.items[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input = fuzz::as_text({data + 1, size - 1});
  mail::ImapResponseReader reader(kMaxLine, kMaxLiteral);
  std::string taken;
  std::size_t fed = 0;
  bool refused = false;
  while (!refused && (fed < input.size() || reader.buffered() > 0)) {
    const std::size_t n = std::min(piece, input.size() - fed);
    reader.feed(input.substr(fed, n));
    fed += n;
    while (true) {
      auto next = reader.take();
      if (!next) {
        refused = true;
        break;
      }
      if (!*next) break;
      const std::string& raw = **next;
      taken += raw;
      // Each literal needs a line that announces it ("{n}", 3 bytes at least).
      FUZZ_CHECK(raw.size() <= kMaxLine + 2 + (kMaxLine / 3 + 1) * (kMaxLiteral + 2));
      const auto response = mail::parse_imap_response(raw);
      if (!response) continue;
      const std::string again_raw = written(*response);
      const auto again = mail::parse_imap_response(again_raw);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->kind == response->kind && again->tag == response->tag && again->number == response->number &&
                 again->name == response->name);
      if (!(response->code.empty() && response->text.starts_with("["))) {
        FUZZ_CHECK(again->code == response->code && again->text == response->text);
      }
      FUZZ_CHECK(again->values.size() == response->values.size());
      for (std::size_t i = 0; i < response->values.size(); ++i) {
        FUZZ_CHECK(same_value(again->values[i], response->values[i]));
      }
    }
    if (fed >= input.size()) break;
  }
  FUZZ_CHECK(input.substr(0, taken.size()) == taken);
  if (!refused) FUZZ_CHECK(taken.size() + reader.buffered() == input.size());

  struct Sink final : mail::LiteralSink {
    bool begin(std::string_view line, std::uint64_t size) override {
      FUZZ_CHECK(!open);
      open = true;
      prefix = std::string(line);
      left = size;
      return true;
    }
    void write(std::string_view bytes) override {
      FUZZ_CHECK(open && !bytes.empty() && bytes.size() <= left);
      left -= bytes.size();
    }
    void end() override {
      FUZZ_CHECK(open && left == 0);
      open = false;
      ++ended;
    }
    bool open = false;
    std::string prefix;
    std::uint64_t left = 0;
    std::size_t ended = 0;
  } sink;
  mail::ImapResponseReader streaming(kMaxLine, kMaxLiteral);
  streaming.stream_literals(&sink, 1);
  std::size_t plain_count = 0;
  {
    mail::ImapResponseReader plain(kMaxLine, kMaxLiteral);
    plain.feed(input);
    while (true) {
      auto next = plain.take();
      if (!next || !*next) break;
      ++plain_count;
    }
  }
  std::size_t streamed_count = 0;
  bool streamed_refused = false;
  std::size_t ended_before = 0;
  for (std::size_t at = 0; at < input.size() && !streamed_refused; at += piece) {
    streaming.feed(input.substr(at, std::min(piece, input.size() - at)));
    FUZZ_CHECK(!sink.open || streaming.buffered() <= kMaxLine + 2 * (kMaxLine / 3 + 2) + piece);
    while (true) {
      auto next = streaming.take();
      if (!next) {
        streamed_refused = true;
        break;
      }
      if (!*next) break;
      ++streamed_count;
      if (sink.ended > ended_before) FUZZ_CHECK(std::string_view(**next).starts_with(sink.prefix));
      ended_before = sink.ended;
    }
  }
  if (!streamed_refused) FUZZ_CHECK(streamed_count >= plain_count);
  return 0;
}
