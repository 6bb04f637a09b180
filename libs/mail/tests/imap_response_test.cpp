/*
 * Tests the two layers under the IMAP session: ImapResponseReader cuts the byte stream into whole
 * responses, and parse_imap_response breaks one of them into its parts. The reader has to count
 * literal bytes, because a literal may contain line ends that do not end the response. After
 * feed(), take() gives an error, nothing yet, or one response, so a caller repeats it until
 * nothing is left. With a LiteralSink, a literal's bytes go to the sink and the response is handed
 * out without them.
 */
#include "mail/imap_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyhand::mail {
namespace {

// Returns an empty response after reporting the failure, so a test goes on to its own checks.
ImapResponse parsed(std::string_view raw) {
  auto response = parse_imap_response(raw);
  EXPECT_TRUE(response.has_value()) << raw << ": " << (response ? "" : response.error().what);
  return response.value_or(ImapResponse{});
}

TEST(ImapResponse, StatusResponsesWithCodes) {
  auto greeting = parsed("* OK [CAPABILITY IMAP4rev1 IDLE] Dovecot ready.\r\n");
  EXPECT_EQ(greeting.kind, ImapResponse::Kind::untagged);
  EXPECT_EQ(greeting.name, "OK");
  EXPECT_EQ(greeting.code, "CAPABILITY IMAP4rev1 IDLE");
  EXPECT_EQ(greeting.text, "Dovecot ready.");

  // The status word is raised to upper case, and the missing CR LF is accepted.
  auto done = parsed("a7 no [AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_EQ(done.kind, ImapResponse::Kind::tagged);
  EXPECT_EQ(done.tag, "a7");
  EXPECT_EQ(done.name, "NO");
  EXPECT_EQ(done.code, "AUTHENTICATIONFAILED");
  EXPECT_TRUE(done.is_status());

  auto bye = parsed("* BYE\r\n");
  EXPECT_EQ(bye.name, "BYE");
  EXPECT_EQ(bye.text, "");
  // The "]" inside the parentheses does not end the code; the one that matches the opening bracket
  // does.
  EXPECT_EQ(parsed("* OK [BADCHARSET (UTF-8 [x])] no").code, "BADCHARSET (UTF-8 [x])");

  auto more = parsed("+ dXNlcg==\r\n");
  EXPECT_EQ(more.kind, ImapResponse::Kind::continuation);
  EXPECT_EQ(more.text, "dXNlcg==");
  EXPECT_EQ(parsed("+\r\n").text, "");
}

TEST(ImapResponse, DataResponses) {
  auto list = parsed("* LIST (\\HasNoChildren \\Sent) \"/\" \"Envoy&AOk-s \\\"x\\\"\"\r\n");
  EXPECT_EQ(list.name, "LIST");
  ASSERT_EQ(list.values.size(), 3u);
  ASSERT_EQ(list.values[0].items.size(), 2u);
  // is_atom ignores case: the response has \Sent.
  EXPECT_TRUE(list.values[0].items[1].is_atom("\\sent"));
  EXPECT_EQ(list.values[1].text, "/");
  EXPECT_EQ(list.values[2].text, "Envoy&AOk-s \"x\"");

  // {7} counts "IN", CR, LF and "BOX", so the line end inside belongs to the name. The unquoted
  // NIL gets a type of its own and is not the text "NIL".
  auto nil_delimiter = parsed("* LIST () NIL {7}\r\nIN\r\nBOX\r\n");
  EXPECT_EQ(nil_delimiter.values[1].type, ImapValue::Type::nil);
  EXPECT_EQ(nil_delimiter.values[2].type, ImapValue::Type::string);
  EXPECT_EQ(nil_delimiter.values[2].text, "IN\r\nBOX");

  auto exists = parsed("* 23 EXISTS");
  EXPECT_EQ(exists.number, 23u);
  EXPECT_EQ(exists.name, "EXISTS");

  auto fetch = parsed(
      "* 4 FETCH (UID 17 FLAGS (\\Seen) INTERNALDATE \"03-Mar-2025 17:05:00 -0500\" RFC822.SIZE 42 "
      "BODY[HEADER] {5}\r\nab\r\nc BODY[HEADER.FIELDS (FROM TO)] NIL)\r\n");
  EXPECT_EQ(fetch.number, 4u);
  ASSERT_EQ(fetch.values.size(), 1u);
  const auto& items = fetch.values[0].items;
  // Six names, each followed by its value, make twelve items, so a value sits at an odd index. A
  // section in brackets stays part of its atom even with spaces and parentheses inside, as
  // items[10] shows; split there, every later index would shift.
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[1].number(), 17u);
  EXPECT_EQ(items[5].text, "03-Mar-2025 17:05:00 -0500");
  EXPECT_TRUE(items[8].is_atom("BODY[HEADER]"));
  EXPECT_EQ(items[9].text, "ab\r\nc");
  EXPECT_TRUE(items[10].is_atom("BODY[HEADER.FIELDS (FROM TO)]"));
  EXPECT_EQ(items[11].type, ImapValue::Type::nil);

  auto capability = parsed("* CAPABILITY IMAP4rev1 idle AUTH=XOAUTH2");
  ASSERT_EQ(capability.values.size(), 3u);
  // The atom's text keeps the case the server sent, so the comparison is left to whoever reads it.
  EXPECT_EQ(capability.values[1].text, "idle");
}

TEST(ImapResponse, MalformedResponsesAreParseErrors) {
  // Besides cut-off input, the rows refuse a number past 32 bits, a status word after a number,
  // and text directly behind a closing parenthesis.
  for (const std::string raw : {"", "*", "* ", "a1", "a1 ", "a1 LIST x", "* OK [UIDNEXT 5", "* LIST (a b",
                                "* LIST \"open", "* X {5}\r\nab", "* X {x}\r\n", "* 99999999999 EXISTS",
                                "* 4 OK x", "* X (a)b", "* X a[b"}) {
    EXPECT_FALSE(parse_imap_response(raw)) << raw;
  }
  std::string deep = "* X ";
  for (int i = 0; i < 70; ++i) deep += '(';
  EXPECT_FALSE(parse_imap_response(deep));
  ImapValue big;
  // 4294967296 is 2 to the 32nd, one more than fits; the value below it is the largest accepted.
  big.text = "4294967296";
  EXPECT_FALSE(big.number());
  big.text = "4294967295";
  EXPECT_EQ(big.number(), 4294967295u);
}

TEST(ImapResponseReader, CutsResponsesWithLiteralsFedInPieces) {
  ImapResponseReader reader;
  // The 12 literal bytes are "line" and CR LF (6), "{3}" and CR LF (5), and "x" (1). The "{3}" is
  // therefore content, and reading it as a new literal would swallow the text after it.
  const std::string stream = "* 1 FETCH (BODY[] {12}\r\nline\r\n{3}\r\nx UID 5)\r\n* 2 EXISTS\r\na1 OK done\n";
  std::size_t fed = 0;
  while (fed < stream.size()) {
    // Feeding one byte at a time puts a break at every position, including inside "{12}" and
    // between CR and LF.
    reader.feed(stream.substr(fed++, 1));
    auto first = reader.take();
    ASSERT_TRUE(first);
    if (*first) {
      EXPECT_EQ(**first, "* 1 FETCH (BODY[] {12}\r\nline\r\n{3}\r\nx UID 5)\r\n");
      // 24 bytes up to the literal, 12 in it and 9 after it make 45: the response is ready with
      // its last byte and not sooner.
      EXPECT_EQ(fed, 45u);
      break;
    }
  }
  // Several responses now arrive in one feed, and each take() gives one of them. The last ends in
  // a bare LF, which also ends a line.
  reader.feed(stream.substr(fed));
  auto second = reader.take();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, "* 2 EXISTS\r\n");
  auto third = reader.take();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(**third, "a1 OK done\n");
  auto none = reader.take();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const auto fetch = parse_imap_response("* 1 FETCH (BODY[] {12}\r\nline\r\n{3}\r\nx UID 5)\r\n");
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->values[0].items[1].text, "line\r\n{3}\r\nx");
}

TEST(ImapResponseReader, Limits) {
  // The first limit is for a line, the second for a literal. The 21 bytes fed have no line end
  // yet, and the reader refuses them already instead of waiting for one.
  ImapResponseReader reader(16, 100);
  reader.feed("* OK 0123456789ABCDEF");
  EXPECT_FALSE(reader.take());
  ImapResponseReader literal(1024, 100);
  // 101 is one past the limit, and the announcement alone is refused before any of the literal's
  // bytes arrive.
  literal.feed("* 1 FETCH (BODY[] {101}\r\n");
  EXPECT_FALSE(literal.take());
  ImapResponseReader huge;
  huge.feed("* 1 FETCH (BODY[] {99999999999999}\r\n");
  EXPECT_FALSE(huge.take());
}

// Takes the literals announced after "BODY[] ", as the whole-message fetch does.
struct BodySink final : LiteralSink {
  // The line is the response's text up to the "{". Returning false leaves the literal in the
  // response, as happens for BODY[HEADER] and X below.
  bool begin(std::string_view line, std::uint64_t size) override {
    if (!line.ends_with("BODY[] ")) return false;
    lines.emplace_back(line);
    announced = size;
    return true;
  }
  void write(std::string_view bytes) override {
    bytes_.append(bytes);
    ++pieces;
  }
  void end() override { ++ended; }
  std::vector<std::string> lines;
  std::uint64_t announced = 0;
  std::string bytes_;
  int pieces = 0;
  int ended = 0;
};

TEST(ImapResponseReader, StreamsALargeLiteralToItsSinkPastTheLiteralLimit) {
  ImapResponseReader reader(1024, 8);
  BodySink sink;
  reader.stream_literals(&sink, 4);
  // These 39 bytes are far past the reader's literal limit of 8, and the "{2}" line among them
  // must reach the sink as plain content.
  const std::string body = "From: a@b\r\n\r\n{2}\r\nno response in here\r\n";
  const std::string stream = "* 1 FETCH (UID 5 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                             " FLAGS (\\Seen))\r\n* 2 FETCH (BODY[HEADER] {3}\r\nabc)\r\n* 3 FETCH (X {2}\r\nzz)\r\na1 OK\r\n";
  std::vector<std::string> responses;
  // Steps of 7 bytes spread the body over several feeds, so write() has to be called more than
  // once.
  for (std::size_t fed = 0; fed < stream.size(); fed += 7) {
    reader.feed(stream.substr(fed, 7));
    while (true) {
      auto next = reader.take();
      ASSERT_TRUE(next) << next.error().what;
      if (!*next) break;
      responses.push_back(std::move(**next));
    }
  }
  // The streamed literal is replaced by {0}, which keeps the response well formed: the parser
  // finds an empty string at items[3], where the body would be. The short literals stay in place.
  EXPECT_EQ(responses, (std::vector<std::string>{"* 1 FETCH (UID 5 BODY[] {0}\r\n FLAGS (\\Seen))\r\n",
                                                 "* 2 FETCH (BODY[HEADER] {3}\r\nabc)\r\n",
                                                 "* 3 FETCH (X {2}\r\nzz)\r\n", "a1 OK\r\n"}));
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"* 1 FETCH (UID 5 BODY[] "}));
  EXPECT_EQ(sink.announced, body.size());
  EXPECT_EQ(sink.bytes_, body);
  EXPECT_GT(sink.pieces, 1);
  EXPECT_EQ(sink.ended, 1);
  EXPECT_LT(reader.buffered(), 8u);
  const auto fetch = parse_imap_response(responses[0]);
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->values[0].items[3].text, "");
  // Without the sink the same literal is past the limit.
  ImapResponseReader plain(1024, 8);
  plain.feed(stream);
  EXPECT_FALSE(plain.take());
}

// A quote and a backslash each get a backslash in front, and UTF-8 bytes pass unchanged. CR and LF
// have no escape in a quoted string, so the call fails and reports the first one it meets, '\r' in
// "a\r\nb".
TEST(ImapQuoted, EscapesAndRefusesLineBreaks) {
  EXPECT_EQ(imap_quoted("p\"a\\ss \xC3\xA9"), "\"p\\\"a\\\\ss \xC3\xA9\"");
  char refused = 0;
  EXPECT_FALSE(imap_quoted("a\r\nb", &refused));
  EXPECT_EQ(refused, '\r');
  EXPECT_FALSE(imap_quoted("Inbox\nA1 DELETE x", &refused));
  EXPECT_EQ(refused, '\n');
}

}  // namespace
}  // namespace tallyhand::mail
