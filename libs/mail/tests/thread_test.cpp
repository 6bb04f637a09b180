/*
 * Runs raw mail, written inline or loaded from fixtures, through classify_message and checks what
 * comes out: decoded headers, thread key, the text with quotes and signatures cut, attachments
 * with their hashes, and the label that label_message derives from all this. The rules underneath,
 * for subjects, quoted text, thread keys and HTML, are also tested alone on small tables, which is
 * the quicker place to find a broken rule. One test reads through a MessageSource instead, where
 * attachments are streamed on request and a failed read must differ from input that is no mail.
 */
#include "mail/thread.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/blake3.hpp"
#include "base/utf8.hpp"
#include "mail/html_text.hpp"
#include "mail/labels.hpp"
#include "tests/support/message_file.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::mail {
namespace {

// Binary mode keeps line ends and non-UTF-8 bytes as stored, which the byte and hash comparisons
// depend on. A missing file gives an empty string and a failure that names the fixture.
std::string fixture(const std::string& name) {
  std::ifstream in(test::source_dir() + "/libs/mail/tests/fixtures/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_FALSE(out.str().empty()) << name;
  return out.str();
}

ClassifiedMessage classified(const std::string& raw) {
  auto message = classify_message(raw);
  EXPECT_TRUE(message.has_value());
  return message.value_or(ClassifiedMessage{});
}

// Joins label and reason, as in "admin AdminSubject", so that a test also fails when the right
// label is reached through the wrong rule.
std::string label_of(const ClassifiedMessage& message) {
  const auto [label, reason] = label_message(message);
  return std::string(mail_label_text(label)) + " " + std::string(label_reason_text(reason));
}

std::string hash_of(std::string_view bytes) { return base::blake3_hex(bytes); }

// Without any message id the key is built from the normalised subject and the addresses of sender
// and To. Carol in Cc does not count: the next test reaches the same key without her. Addresses
// are lower-cased, while a display name keeps its case.
TEST(ThreadKey, SubjectFormOfTheWorkedExample) {
  const auto message = classified(
      "From: bob@x.org\r\nTo: Alice <Alice@Example.com>\r\nCc: carol@x.org\r\nSubject: AW: WG: Re : Contrat\r\n\r\nHi\r\n");
  EXPECT_EQ(message.thread_key, "subject:ec4fd48c017d495cdf9c54afc2948194");
  EXPECT_EQ(label_of(message), "admin AdminSubject");
  ASSERT_TRUE(message.sender);
  EXPECT_EQ(message.sender->address, "bob@x.org");
  EXPECT_FALSE(message.sender->name);
  ASSERT_EQ(message.to.size(), 1u);
  EXPECT_EQ(message.to[0], (MailAddress{"alice@example.com", "Alice"}));
  EXPECT_FALSE(message.sent_at);
  EXPECT_FALSE(message.message_id);
  EXPECT_EQ(message.raw_hash.size(), 64u);
}

TEST(ThreadKey, ParticipantOrderAndDuplicatesDoNotMatter) {
  const std::optional<MailAddress> bob = MailAddress{"bob@x.org", std::nullopt};
  const std::vector<MailAddress> to = {{"alice@example.com", std::nullopt}, {"bob@x.org", std::nullopt}};
  const std::optional<MailAddress> alice = MailAddress{"alice@example.com", std::nullopt};
  const std::vector<MailAddress> to_bob = {{"bob@x.org", std::nullopt}};
  // Bob is both sender and recipient here and counts once; with the roles swapped below, the same
  // two addresses give the same key.
  EXPECT_EQ(thread_key(std::nullopt, "[Tag]  Contrat", bob, to), "subject:ec4fd48c017d495cdf9c54afc2948194");
  EXPECT_EQ(thread_key(std::nullopt, "contrat", alice, to_bob), "subject:ec4fd48c017d495cdf9c54afc2948194");
  // An id takes precedence over the subject. It is stripped of blanks and angle brackets, even
  // doubled ones, and lower-cased.
  EXPECT_EQ(thread_key(std::string_view(" <<Root@Example.COM>> "), "x", bob, to), "id:root@example.com");
  // An id of blanks alone counts as none. rfind at position 0 gives npos unless the key starts
  // with "subject:".
  EXPECT_NE(thread_key(std::string_view("   "), "contrat", bob, to).rfind("subject:", 0), std::string::npos);
}

// Reply and forward prefixes come off repeatedly, in several languages, and so does a leading tag
// in brackets: "[Disques Nord] Re: Avenant" loses the tag, then "Re:", and ends as "avenant". A
// prefix needs its colon, with blanks allowed before it, even a no-break space. "Reply:" is no
// prefix and an unclosed bracket is no tag.
TEST(NormaliseSubject, PrefixesTagsAndSpaces) {
  const struct {
    std::string subject;
    std::string normal;
  } cases[] = {
      {"AW: WG: Re : Contrat", "contrat"},
      {"Re:", ""},
      {"Reply: x", "reply: x"},
      {"RE:RE:  Hello   World ", "hello world"},
      {"[Disques Nord] Re: Avenant", "avenant"},
      {"[open tag Re: x", "[open tag re: x"},
      {"Re", "re"},
      {"Fwd: TR: Fw: facture", "facture"},
      {"Re\xC2\xA0: \xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_subject(c.subject), c.normal) << c.subject;
}

// An attribution line starts the cut, even behind one quote mark or spread over two lines, but not
// behind two marks. It has to end in the verb, so "schrieb Bob:" stays and "Bob schrieb:" cuts. A
// header block needs a sent line after its first one: "De" with "Envoyé" cuts, "From" with "To"
// does not. A signature mark has to start its line.
TEST(CutQuotedText, RulesInOrder) {
  // Where a letter from a to f follows a hex escape the literal is split in two, since the
  // compiler would otherwise read that letter as part of the escape.
  const struct {
    std::string text;
    std::string cut;
  } cases[] = {
      {"Mine\n> On Monday Bob wrote:\n> old", "Mine"},
      {"Mine\n> > On Monday Bob wrote:\n> > old\nafter", "Mine\n> > On Monday Bob wrote:\n> > old\nafter"},
      {"Mine\nLe 3 mars, Alice <a@x.fr>\na \xC3\xA9""crit :\n> vieux", "Mine"},
      {"Mine\nLe 3 mars, Alice a ecrit :\n", "Mine"},
      {"Mine\nAm 3. M\xC3\xA4rz schrieb Bob:\nalt", "Mine\nAm 3. M\xC3\xA4rz schrieb Bob:\nalt"},
      {"Mine\nAm 3. M\xC3\xA4rz, Bob schrieb:\nalt", "Mine"},
      {"Mine\n__________ __________\nold", "Mine"},
      {"Mine\n-------------------\nkept", "Mine\n-------------------\nkept"},
      {"Mine\nDe : A\nEnvoy\xC3\xA9 : lundi\n", "Mine"},
      {"Mine\nFrom: A\nTo: B\n", "Mine\nFrom: A\nTo: B"},
      {"Mine\n-----Original Message-----\nold", "Mine"},
      {"Mine\n-----Message d\xE2\x80\x99origine-----\nold", "Mine"},
      {"Mine\nBegin forwarded message:\nold", "Mine"},
      {"Mine\n-----original\nold", "Mine\n-----original\nold"},
      {"Mine\n-- \nSignature", "Mine"},
      {"Mine\n--\t\nSignature", "Mine"},
      {"Mine\n --\nSignature", "Mine\n --\nSignature"},
      {"Mine\nSent from my iPhone", "Mine"},
      {"Mine\nSent from my", "Mine\nSent from my"},
      {"Mine\nT\xC3\xA9l\xC3\xA9""chargez Outlook pour Android", "Mine"},
      {"Mine\n> quoted\n\n  \n> more\n", "Mine"},
      {"\r\n  Mine\r\nsecond  \r\n", "Mine\nsecond"},
      {"", ""},
  };
  // Quoted and blank lines at the end are dropped, while quotes with text after them stay. CRLF
  // becomes a plain line feed, and blanks at line ends and around the whole text go too.
  for (const auto& c : cases) EXPECT_EQ(cut_quoted_text(c.text), c.cut) << c.text;
}

// Both ends of the line matter: the opening word and the verb before the colon. Here the lines are
// already in lower case, and the colon needs no blank before it.
TEST(CutQuotedText, AttributionLines) {
  EXPECT_TRUE(is_attribution_line("le 3 mars, alice a \xC3\xA9""crit:"));
  EXPECT_TRUE(is_attribution_line("on monday, bob wrote:"));
  EXPECT_FALSE(is_attribution_line("on"));
  EXPECT_FALSE(is_attribution_line("on monday, bob said:"));
  EXPECT_FALSE(is_attribution_line("an monday, bob wrote:"));
}

// A Date or a Message-ID alone is enough to count as mail; an empty input, or just a Subject and
// an unknown header, is not.
TEST(ClassifyMessage, EmailTest) {
  EXPECT_FALSE(classify_message(""));
  EXPECT_FALSE(classify_message("Subject: no sender\nX-Other: 1\n\nbody\n"));
  EXPECT_TRUE(classify_message("Date: Tue, 4 Mar 2025 09:30:00 +0100\n\nbody\n"));
  EXPECT_TRUE(classify_message("Message-ID: <a@b>\n\nbody\n"));
  // A display name without an address passes the test but gives no sender.
  const auto named = classified("From: Alice\nSubject: hi\n\nbody\n");
  EXPECT_FALSE(named.sender);
  // For a group the sender is its first address, and an empty group adds no recipient.
  const auto group = classified("From: Team: alice@example.com, Bob <BOB@x.org>;\nTo: undisclosed-recipients:;\n\nx\n");
  ASSERT_TRUE(group.sender);
  EXPECT_EQ(group.sender->address, "alice@example.com");
  EXPECT_TRUE(group.to.empty());
}

// Where a header is repeated, as From and Subject are here, the last one counts. The local time
// 17:05 at -0500 becomes 22:05 UTC.
TEST(ClassifyMessage, HeadersLastOccurrenceDateZoneAndSignals) {
  const auto message = classified(
      "From: first@example.com\n"
      "From: =?iso-8859-1?q?Ren=E9?= <Rene@Example.COM>\n"
      "Subject: first\n"
      "Subject:  =?utf-8?b?w4l0w6k=?=  \n"
      "Date: Mon, 3 Mar 2025 17:05:00 -0500\n"
      "Auto-Submitted:\n"
      "Precedence: first-class\n"
      "Message-ID: <Own-Id@Example.COM>\n"
      "\n"
      "body\n");
  ASSERT_TRUE(message.sender);
  EXPECT_EQ(*message.sender, (MailAddress{"rene@example.com", "Ren\xC3\xA9"}));
  EXPECT_EQ(message.subject, "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(message.sent_at, 1741039500);  // 2025-03-03 22:05:00 UTC
  // Auto-Submitted counts as set even when empty; just below, the value "No" turns it off whatever
  // its case and blanks.
  EXPECT_TRUE(message.auto_submitted);
  EXPECT_FALSE(message.bulk_precedence);
  // The message id keeps its case, while the thread key made from it is lower-cased so that
  // replies that change the case still match.
  EXPECT_EQ(message.message_id, "Own-Id@Example.COM");
  EXPECT_EQ(message.thread_key, "id:own-id@example.com");
  EXPECT_EQ(message.text, "body\n");
  EXPECT_EQ(message.cut_text, "body");
  EXPECT_FALSE(message.mixed_parts);

  const auto not_automated = classified("From: a@b.c\nAuto-Submitted:  No \nList-Id: \xFF\n\nx\n");
  EXPECT_FALSE(not_automated.auto_submitted);
  EXPECT_FALSE(not_automated.list_id);  // a raw value that is not UTF-8 counts as absent
}

TEST(ClassifyMessage, FrenchReply) {
  const auto message = classified(fixture("reply_fr.eml"));
  ASSERT_TRUE(message.sender);
  EXPECT_EQ(*message.sender, (MailAddress{"chloe.martin@disques-nord.fr", "Chlo\xC3\xA9 Martin"}));
  ASSERT_EQ(message.cc.size(), 1u);
  EXPECT_EQ(message.cc[0].address, "compta@example.com");
  EXPECT_EQ(message.subject, "RE: [Disques Nord] Avenant au contrat");
  EXPECT_EQ(message.sent_at, 1741077000);
  EXPECT_EQ(message.thread_key, "id:caf-root-1@example.com");  // the first References entry
  EXPECT_EQ(message.cut_text,
            "Bonjour,\n\nVoici l'avenant sign\xC3\xA9. Merci de le retourner avant vendredi.\n\nChlo\xC3\xA9");
  EXPECT_EQ(label_of(message), "admin AdminSubject");
}

TEST(ClassifyMessage, EnglishReplyTakesItsKeyFromInReplyTo) {
  const auto message = classified(fixture("reply_en.eml"));
  EXPECT_EQ(message.thread_key, "id:root-en@example.com");
  // The quoted line stays because the sender's own text follows it; just the quotes at the end are
  // cut.
  EXPECT_EQ(message.cut_text, "Thursday works for me.\n> inline quote kept in the middle\nSee you then.");
  EXPECT_EQ(label_of(message), "unknown NoRule");
}

TEST(ClassifyMessage, OutlookHeaderBlockInLatin1) {
  const auto message = classified(fixture("outlook_block.eml"));
  // The "From:" line kept here has no sent or date line after it, so it is ordinary text. The real
  // header block is gone from the cut text but still present in the full text, as the next check
  // shows.
  EXPECT_EQ(message.cut_text,
            "Voir ci-dessous, pour information.\nFrom: nobody in particular\nthis line is no sent or date line");
  EXPECT_NE(message.text.find("Envoy\xC3\xA9 : mercredi"), std::string::npos);
  // Spells out the hashed input: normalised subject, line feed, then the addresses in sorted order
  // joined by commas. The first 32 of the 64 hex digits are used.
  EXPECT_EQ(message.thread_key,
            "subject:" + hash_of("rapport des ventes\nlabel@example.com,paul@distrib.example").substr(0, 32));
}

TEST(ClassifyMessage, MobileSignatureAndSharingLink) {
  const auto message = classified(fixture("mobile_signature.eml"));
  EXPECT_EQ(message.cut_text, "\xC3\x89""coute \xC3\xA7""a : https://soundcloud.com/artist/demo-3\nSent from my");
  EXPECT_EQ(label_of(message), "music MusicLink");
}

TEST(ClassifyMessage, HtmlOnly) {
  const auto message = classified(fixture("html_only.eml"));
  EXPECT_EQ(message.text,
            "La pochette est pr\xC3\xAAte.\nDeuxi\xC3\xA8me\nligne\nOn Thu, Mar 6, 2025, Bob wrote:\n> Elle avance ?");
  EXPECT_EQ(message.cut_text, "La pochette est pr\xC3\xAAte.\nDeuxi\xC3\xA8me\nligne");
  EXPECT_TRUE(message.attachments.empty());
}

TEST(ClassifyMessage, CalendarInviteIsNoiseBeforeItsSubject) {
  const auto message = classified(fixture("calendar_invite.eml"));
  ASSERT_EQ(message.attachments.size(), 1u);
  EXPECT_EQ(message.attachments[0].mime, "text/calendar");
  EXPECT_TRUE(message.attachments[0].inline_part);
  EXPECT_TRUE(message.calendar_invite);
  EXPECT_TRUE(message.mixed_parts);
  EXPECT_EQ(message.text, "You are invited.");
  EXPECT_EQ(label_of(message), "noise CalendarInvite");
}

TEST(ClassifyMessage, NewsletterIsNoise) {
  const auto message = classified(fixture("newsletter.eml"));
  EXPECT_TRUE(message.list_unsubscribe);
  EXPECT_TRUE(message.list_id);
  EXPECT_TRUE(message.bulk_precedence);
  EXPECT_EQ(label_of(message), "noise BulkHeaders");
}

TEST(ClassifyMessage, NestedMessageIsOneAttachmentOfItsOwnBytes) {
  const std::string raw = fixture("nested_message.eml");
  const auto message = classified(raw);
  EXPECT_EQ(message.text, "See the attached message.");
  ASSERT_EQ(message.attachments.size(), 1u);
  const MessageAttachment& inner = message.attachments[0];
  EXPECT_EQ(inner.mime, "message/rfc822");
  // The line break before the closing boundary belongs to the boundary, not to the part, so the
  // expected bytes stop ahead of it.
  const std::size_t start = raw.find("From: Someone");
  const std::size_t end = raw.find("\n--outer--");
  const std::string expected = raw.substr(start, end - start);
  EXPECT_EQ(std::string(inner.content.begin(), inner.content.end()), expected);
  EXPECT_EQ(inner.hash, hash_of(expected));
  EXPECT_EQ(inner.size, expected.size());
  // The outer message's id gives the key; the id of the message inside plays no part.
  EXPECT_EQ(message.thread_key, "id:outer-1@distrib.example");
}

// A forwarded message as its sender's program wrote it: CRLF line ends, a folded header, a
// trailing space and a line of its own that looks like a boundary of another multipart.
const std::string kForwarded =
    "From: Someone <someone@distrib.example>\r\nTo: label@example.com\r\nSubject: Relev\xC3\xA9 de\r\n\tmars \r\n"
    "Date: Wed, 12 Mar 2025 12:00:00 +0000\r\nMessage-ID: <inner@distrib.example>\r\n\r\n"
    "Le relev\xC3\xA9 suit.  \r\n--other\r\n\r\nFin.\r\n";

// part_headers must end in its own CRLF, since the CRLF added here is the empty line that ends the
// headers. The CRLF after the body belongs to the boundary, so a body ending in CRLF keeps that
// one.
std::string forwarding(std::string_view part_headers, std::string_view body) {
  return "From: Ana <ana@distrib.example>\r\nTo: label@example.com\r\nSubject: Fwd: Relev\xC3\xA9\r\n"
         "Date: Thu, 13 Mar 2025 09:00:00 +0000\r\nMessage-ID: <outer@distrib.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\nContent-Type: text/plain\r\n\r\nVoici.\r\n"
         "--outer\r\n" + std::string(part_headers) + "\r\n" + std::string(body) + "\r\n--outer--\r\n";
}

TEST(ClassifyMessage, AForwardedMessageKeepsTheOriginalsBytes) {
  struct Case {
    const char* what;
    std::string raw;
    const char* mime;
  };
  // The same bytes must come back whether sent as they are, in base64, or as a digest part. In a
  // digest a part without headers is a message by default, yet its type is still reported as
  // application/octet-stream.
  const Case cases[] = {
      {"as sent", forwarding("Content-Type: message/rfc822\r\nContent-Disposition: attachment;\r\n filename=\"fwd.eml\"\r\n",
                             kForwarded),
       "message/rfc822"},
      {"in base64", forwarding("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n",
                               test::base64(kForwarded, 57)),
       "message/rfc822"},
      {"in a digest, without headers of its own",
       "From: Ana <ana@distrib.example>\r\nDate: Thu, 13 Mar 2025 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/digest; boundary=\"d\"\r\n\r\n--d\r\n\r\n" + kForwarded + "\r\n--d--\r\n",
       "application/octet-stream"},  // no Content-Type of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message = classified(c.raw);
    ASSERT_EQ(message.attachments.size(), 1u);
    const MessageAttachment& inner = message.attachments[0];
    EXPECT_EQ(inner.mime, c.mime);
    EXPECT_EQ(std::string(inner.content.begin(), inner.content.end()), kForwarded);
    EXPECT_EQ(inner.hash, hash_of(kForwarded));
    EXPECT_EQ(inner.size, kForwarded.size());
  }
}

// A source that fails past an offset, as a spooled message whose file cannot be read.
class FailingSource final : public MessageSource {
 public:
  FailingSource(std::string_view bytes, std::uint64_t fails_from) : bytes_(bytes), fails_from_(fails_from) {}
  std::uint64_t size() const override { return bytes_.size(); }
  // A read that would pass fails_from_ fails as a whole: with 1000 bytes and a limit of 500, bytes
  // 400 to 600 give nullopt, not the first 100. A read starting at or past the end is left to
  // MemorySource, so reaching the end is not a failure.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset + out.size() > fails_from_ && offset < bytes_.size()) return std::nullopt;
    return MemorySource(bytes_).read_at(offset, out);
  }

 private:
  std::string_view bytes_;
  std::uint64_t fails_from_;
};

// The hash passed in is taken over as given. On failure the error value tells the cases apart:
// true when the source could not be read, false when the bytes were read but are no mail.
TEST(ReadMessage, StreamsEachAttachmentFromItsSourceAndTellsAFailedReadFromNoMail) {
  const std::string raw = forwarding("Content-Type: message/rfc822\r\n", kForwarded);
  const MemorySource source(raw);
  auto read = read_message(source, "given");
  ASSERT_TRUE(read.has_value());
  const ClassifiedMessage& message = read->classified();
  EXPECT_EQ(message.raw_hash, "given");
  ASSERT_EQ(message.attachments.size(), 1u);
  EXPECT_TRUE(message.attachments[0].content.empty());  // kept where it is, not in the message
  EXPECT_EQ(message.attachments[0].hash, hash_of(kForwarded));
  std::string streamed;
  std::size_t pieces = 0;
  EXPECT_TRUE(read->attachment_content(0, [&](std::span<const std::uint8_t> piece) {
    streamed.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    // Returning true asks for the next piece. The count stops a stream that does not end: the
    // hundredth piece returns false, and attachment_content then reports false too.
    return ++pieces < 100;
  }));
  EXPECT_EQ(streamed, kForwarded);
  EXPECT_FALSE(read->attachment_content(0, [](std::span<const std::uint8_t>) { return false; }));
  EXPECT_FALSE(read->attachment_content(1, [](std::span<const std::uint8_t>) { return true; }));

  const FailingSource failing(raw, raw.size() / 2);
  auto failed = read_message(failing, "given");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error());
  const MemorySource no_mail("nothing here");
  auto refused = read_message(no_mail, "given");
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error());
}

TEST(ClassifyMessage, PartWithoutContentTypeAndEqualContents) {
  const auto message = classified(fixture("no_content_type.eml"));
  EXPECT_EQ(message.text, "The body.");
  ASSERT_EQ(message.attachments.size(), 2u);
  const MessageAttachment& bare = message.attachments[0];
  const MessageAttachment& pdf = message.attachments[1];
  EXPECT_EQ(bare.mime, "application/octet-stream");
  EXPECT_FALSE(bare.name);
  EXPECT_EQ(bare.content, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(pdf.mime, "application/pdf");
  EXPECT_EQ(pdf.name, "same.pdf");
  // Equal contents give equal hashes but remain two attachments, told apart by position.
  EXPECT_EQ(bare.hash, pdf.hash);
  EXPECT_EQ(bare.position, 0u);
  EXPECT_EQ(pdf.position, 1u);
  // The length is given because the literal starts with a NUL, where a plain C string would end.
  EXPECT_EQ(bare.hash, hash_of(std::string("\0\1\2\3\4", 5)));
}

TEST(ClassifyMessage, Latin1TextAttachmentKeepsItsBytes) {
  const auto message = classified(fixture("latin1_attachment.eml"));
  ASSERT_EQ(message.attachments.size(), 1u);
  const MessageAttachment& csv = message.attachments[0];
  EXPECT_EQ(csv.mime, "text/csv");
  // The file name is decoded to UTF-8 although the contents stay in Latin-1.
  EXPECT_EQ(csv.name, "ventes_f\xC3\xA9vrier.csv");
  EXPECT_FALSE(csv.inline_part);
  // Transfer-decoded, the charset left as sent: the same file as on the sender's disk.
  const std::string expected = "titre;pays;montant\nCaf\xE9;FR;12,50";
  EXPECT_EQ(std::string(csv.content.begin(), csv.content.end()), expected);
  EXPECT_EQ(csv.hash, hash_of(expected));
  EXPECT_EQ(label_of(message), "admin SpreadsheetAttached");
}

TEST(ClassifyMessage, HeaderBlockAloneAsTheHeaderSyncReadsIt) {
  const auto message = classified("From: DocuSign <dse@eu.docusign.net>\r\nTo: label@example.com\r\nSubject: Please sign\r\n\r\n");
  EXPECT_TRUE(message.text.empty());
  EXPECT_EQ(label_of(message), "admin ESignatureSender");
}

// Paragraphs are one line break apart and two br elements leave an empty line. Each blockquote
// level adds one mark, pre keeps its blanks, script contents are dropped, and a byte that is not
// UTF-8 becomes the replacement character.
TEST(HtmlToText, LinesQuotesAndPreformattedText) {
  EXPECT_EQ(html_to_text("<p>a</p><p>b<br><br>c</p>"), "a\nb\n\nc");
  EXPECT_EQ(html_to_text("<blockquote>one<blockquote>two</blockquote></blockquote>"), "> one\n> > two");
  EXPECT_EQ(html_to_text("<pre>x  y\nz</pre>"), "x  y\nz");
  EXPECT_EQ(html_to_text("<script>alert(1)</script>a &amp; b"), "a & b");
  EXPECT_EQ(html_to_text("\xFF<b>bold</b>"), "\xEF\xBF\xBD""bold");
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Hostile bodies that any sender can send cost memory in proportion to what is parsed, and
// give at most the text limit: unclosed elements (each a parse error, which the parser would
// keep with a copy of its open elements), quotes nested hundreds deep over many lines, more
// HTML than is parsed, a tree nested deeper than any stack would take element by element.
TEST(HtmlToText, HostileBodiesCostInProportionToWhatIsParsed) {
  struct Case {
    const char* name;
    std::string html;
  };
  // The inputs run from about 79 kB to 4 MB, so a cost that grew with the square of the length
  // would stand out.
  const Case cases[] = {
      {"unclosed divs", repeated("<div>x", 13'107)},
      {"nested quotes over line breaks", repeated("<blockquote>", 505) + repeated("a<br>", 200'000)},
      {"unclosed divs past the parsed limit", repeated("<div>", 800'000)},
      {"unclosed formatting", repeated("<b><i><u>x", 20'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HtmlTextCost cost;
    const std::string text = html_to_text(c.html, &cost);
    EXPECT_LE(cost.parsed_bytes, kHtmlParsedLimit);
    // Allows 200 bytes of parser memory for each byte parsed, plus a fixed 64 KiB: 78,642 bytes
    // parsed would permit about 15.8 MB.
    EXPECT_LE(cost.peak_parser_bytes, 200 * cost.parsed_bytes + (1 << 16));
    EXPECT_LE(text.size(), kHtmlTextLimit);
  }
}

TEST(HtmlToText, QuotePrefixStopsAtItsLevelsAndTextAtItsLimit) {
  const std::string text = html_to_text(repeated("<blockquote>", 505) + repeated("a<br>", 200'000));
  // The lower bound shows that the text is cut near its limit and not dropped altogether.
  ASSERT_GT(text.size(), kHtmlTextLimit - 64);
  EXPECT_LE(text.size(), kHtmlTextLimit);
  EXPECT_TRUE(text.starts_with(repeated("> ", kHtmlQuoteLevels) + "a\n"));
  EXPECT_EQ(text.find(repeated("> ", kHtmlQuoteLevels + 1)), std::string::npos);
  // Only the start is parsed: text past the limit is left out, the text before it kept.
  const std::string tail = html_to_text("<p>start</p>" + std::string(kHtmlParsedLimit, ' ') + "<p>end</p>");
  // The blanks alone are as long as the parsed limit, so the second paragraph lies beyond it.
  EXPECT_EQ(tail, "start");
  // A cut never splits a character.
  const std::string accents = html_to_text(repeated("\xC3\xA9", kHtmlParsedLimit));
  // The input is twice the parsed limit, at two bytes a letter. A cut between those two bytes
  // would leave half a character and fail the check.
  EXPECT_TRUE(base::valid_utf8(accents));
}

}  // namespace
}  // namespace tallyhand::mail
