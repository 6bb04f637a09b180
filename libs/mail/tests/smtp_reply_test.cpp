// The SMTP server's replies as the session reads them: line by line into one reply, the lines
// cut from the bytes as the connection reads them, and what an EHLO reply offers.
#include "mail/smtp_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/connection.hpp"

namespace tallyhand::mail {
namespace {

using Step = SmtpReplyReader::Step;

struct ReplyCase {
  std::vector<std::string> lines;
  std::vector<Step> steps;
  SmtpReply reply;  // when the last step is done
};

TEST(SmtpReplyReader, LinesIntoOneReply) {
  const std::vector<ReplyCase> cases = {
      {{"250 ok"}, {Step::done}, {250, {"ok"}}},
      {{"220-mail.example", "220 ready"}, {Step::more, Step::done}, {220, {"mail.example", "ready"}}},
      {{"250"}, {Step::done}, {250, {""}}},
      {{"250-"}, {Step::more}, {}},
      {{"354 go ahead"}, {Step::done}, {354, {"go ahead"}}},
      {{"599 last"}, {Step::done}, {599, {"last"}}},
      {{"199 too low"}, {Step::unreadable}, {}},
      {{"600 too high"}, {Step::unreadable}, {}},
      {{"25"}, {Step::unreadable}, {}},
      {{"2x0 what"}, {Step::unreadable}, {}},
      {{"250:ok"}, {Step::unreadable}, {}},
      {{"250-first", "251 second"}, {Step::more, Step::unreadable}, {}},
      {{"250 done", "250 again"}, {Step::done, Step::unreadable}, {250, {"done"}}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.lines.front());
    SmtpReplyReader reader;
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(reader.take(c.lines[i]), c.steps[i]) << i;
    if (c.steps.back() == Step::done || (c.steps.size() > 1 && c.steps[c.steps.size() - 2] == Step::done)) {
      EXPECT_EQ(reader.reply(), c.reply);
    }
  }
}

TEST(SmtpReplyReader, AReplyEndsByItsLastAllowedLine) {
  SmtpReplyReader reader;
  for (std::size_t i = 1; i < kSmtpReplyLines; ++i) ASSERT_EQ(reader.take("250-more"), Step::more) << i;
  EXPECT_EQ(reader.take("250-more"), Step::unreadable);
  SmtpReplyReader ending;
  for (std::size_t i = 1; i < kSmtpReplyLines; ++i) ASSERT_EQ(ending.take("250-more"), Step::more) << i;
  EXPECT_EQ(ending.take("250 end"), Step::done);
  EXPECT_EQ(ending.reply().lines.size(), kSmtpReplyLines);
}

TEST(SmtpExtensions, WhatAnEhloReplyOffers) {
  const SmtpReply ehlo{250, {"STARTTLS mail.example greets", "starttls", "Auth plain LOGIN", "AUTH  XOAUTH2 ", "8bitmime",
                             "SMTPUTF8 extra", "", "SIZE 1000"}};
  const SmtpExtensions offered = smtp_extensions(ehlo);
  EXPECT_TRUE(offered.starttls);
  EXPECT_TRUE(offered.smtputf8);
  EXPECT_TRUE(offered.eight_bit);
  EXPECT_EQ(offered.auth, (std::vector<std::string>{"plain", "LOGIN", "XOAUTH2"}));
  EXPECT_TRUE(offered.offers("PLAIN"));
  EXPECT_TRUE(offered.offers("xoauth2"));
  EXPECT_FALSE(offered.offers("CRAM-MD5"));
  // The greeting line names no extension.
  const SmtpExtensions greeting_only = smtp_extensions({250, {"STARTTLS AUTH PLAIN"}});
  EXPECT_FALSE(greeting_only.starttls);
  EXPECT_TRUE(greeting_only.auth.empty());
}

TEST(TakeLine, CutsAtLineFeedsWithinTheLimit) {
  std::string buffer = "250 ok\r\n251 bare\n252 rest";
  EXPECT_EQ(take_line(buffer, 16)->value(), "250 ok");
  EXPECT_EQ(take_line(buffer, 16)->value(), "251 bare");
  EXPECT_FALSE(take_line(buffer, 16).has_value());
  EXPECT_EQ(buffer, "252 rest");
  // A line of the limit and its CR is taken; one byte more is refused, with or without its LF.
  std::string exact = std::string(8, 'x') + "\r\n";
  EXPECT_EQ(take_line(exact, 8)->value(), std::string(8, 'x'));
  std::string longer = std::string(10, 'x') + "\n";
  EXPECT_EQ(take_line(longer, 8)->error(), ConnectionFailure::line_too_long);
  std::string unended(10, 'x');
  EXPECT_EQ(take_line(unended, 8)->error(), ConnectionFailure::line_too_long);
}

}  // namespace
}  // namespace tallyhand::mail
