/*
 * Fixes the order in which label_message tries its rules, since the first that matches decides
 * both the label and the reason. Several rows satisfy two rules at once, and the expected reason
 * shows which comes first. label_of joins label and reason into one string, so a row that gets the
 * right label by the wrong rule still fails.
 */
#include "mail/labels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyhand::mail {
namespace {

// The default type says nothing about the content, so a row that gives only a name tests the name
// alone.
MessageAttachment named(std::string name, std::string mime = "application/octet-stream", bool inline_part = false) {
  MessageAttachment attachment;
  attachment.name = std::move(name);
  attachment.mime = std::move(mime);
  attachment.inline_part = inline_part;
  return attachment;
}

std::string label_of(const ClassifiedMessage& message) {
  const auto [label, reason] = label_message(message);
  return std::string(mail_label_text(label)) + " " + std::string(label_reason_text(reason));
}

ClassifiedMessage from(std::string address) {
  ClassifiedMessage message;
  message.sender = MailAddress{std::move(address), std::nullopt};
  return message;
}

TEST(LabelMessage, RulesInOrder) {
  struct Case {
    std::string what;
    ClassifiedMessage message;
    std::string label;
  };
  std::vector<Case> cases;
  // A sender matches on the domain itself or on a subdomain after a dot. "notdocusign.net" ends in
  // the same letters without the dot and must not match.
  cases.push_back({"e-signature subdomain", from("dse@eu.docusign.net"), "admin ESignatureSender"});
  cases.push_back({"e-signature domain itself", from("x@yousign.com"), "admin ESignatureSender"});
  cases.push_back({"no dot before the domain", from("x@notdocusign.net"), "unknown NoRule"});
  {
    ClassifiedMessage m = from("a@b.c");
    // "Invoice-12.pdf" alone would match by its keyword, but the spreadsheet rule comes first, and
    // its extension is matched in any case.
    m.attachments = {named("Invoice-12.pdf"), named("ventes.CSV")};
    cases.push_back({"spreadsheet before keyword names", m, "admin SpreadsheetAttached"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    // Inline parts do not count as attachments here; the inline audio row checks the same for
    // music.
    m.attachments = {named("sheet.xlsx", "application/vnd", true)};
    cases.push_back({"inline spreadsheet", m, "unknown NoRule"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    // The capital E acute, C3 89, has to be lowered as well for the keyword to be found.
    m.attachments = {named("Relev\xC3\x89_T1.pdf")};
    cases.push_back({"keyword in a name", m, "admin AdminAttachmentName"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    m.calendar_invite = true;
    m.subject = "contract";
    cases.push_back({"calendar before subject", m, "noise CalendarInvite"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    m.auto_submitted = true;
    m.list_id = true;
    cases.push_back({"automatic", m, "noise AutoSubmitted"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    // The bulk header is tried before the subject, so "invoice" does not make a newsletter admin.
    m.list_unsubscribe = true;
    m.subject = "invoice";
    cases.push_back({"newsletter", m, "noise BulkHeaders"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    // Subject keywords match anywhere, even inside a word: "rib" is found in "Distribution".
    m.subject = "Distribution news";
    cases.push_back({"rib inside a word", m, "admin AdminSubject"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    m.attachments = {named("DEMO.WAV")};
    cases.push_back({"audio name", m, "music AudioAttached"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    // Built by hand to leave the name unset: the audio type is enough without an extension, just
    // as DEMO.WAV is enough without an audio type.
    MessageAttachment audio;
    audio.mime = "audio/mpeg";
    m.attachments = {audio};
    cases.push_back({"audio type without a name", m, "music AudioAttached"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    m.attachments = {named("take.mp3", "audio/mpeg", true)};
    cases.push_back({"inline audio", m, "unknown NoRule"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    m.cut_text = "Listen: HTTPS://WeTransfer.com/downloads/x";
    // text holds the whole message and cut_text only the part without the quote. The link rule
    // reads cut_text, so the next row, with a link in text alone, matches nothing.
    m.text = m.cut_text + "\n> https://dropbox.com/old";
    cases.push_back({"sharing link in the own text", m, "music MusicLink"});
  }
  {
    ClassifiedMessage m = from("a@b.c");
    m.text = "> https://dropbox.com/old";
    cases.push_back({"link only in the quoted text", m, "unknown NoRule"});
  }
  // A message with nothing set, not even a sender, must pass through all the rules.
  cases.push_back({"nothing", ClassifiedMessage{}, "unknown NoRule"});
  for (const Case& c : cases) EXPECT_EQ(label_of(c.message), c.label) << c.what;
}

TEST(LabelMessage, Helpers) {
  // contains_any lowers the text it searches, and the needles here are already in lower case. The
  // accented needle shows that this goes beyond ASCII.
  const std::vector<std::string_view> needles = {"abc", "\xC3\xA9t\xC3\xA9"};
  EXPECT_TRUE(contains_any("xx ABC", needles));
  EXPECT_TRUE(contains_any("\xC3\x89T\xC3\x89", needles));
  EXPECT_FALSE(contains_any("ab c", needles));
  const std::vector<MessageAttachment> attachments = {named("a.flac", "application/octet-stream", true)};
  // The name ends in .flac, so only the inline flag keeps it from counting.
  EXPECT_FALSE(has_audio_extension(attachments));
  EXPECT_FALSE(has_audio_type(attachments));
}

}  // namespace
}  // namespace tallyhand::mail
