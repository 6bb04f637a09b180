// Sending the statement mail to loopback SMTP servers: the scripted server of tests/fakes for
// the table of outcomes, and a real one (aiosmtpd) for a whole sending. The test certificate
// authority is made at run time and handed to the sending code as its trust anchor, through
// code only.
#include "mail/smtp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/tests/required_tool.hpp"
#include "libs/mail/tests/message_reader.hpp"
#include "mail/statement_sending.hpp"
#include "tests/fakes/aiosmtpd_server.hpp"
#include "tests/fakes/smtp_server.hpp"
#include "tests/fakes/test_certificates.hpp"

namespace tallyhand::mail {
namespace {

using fakes::FakeSmtpServer;
using fakes::SmtpScript;

// The same time goes into the sending context and into the message built for comparison, so their
// Date headers agree.
constexpr std::int64_t kWhen = 1783072800;

// Nine header bytes and 5000 more. As 131 is odd, the formula passes through all 256 byte values
// every 256 steps, including those that mail transport treats specially: i = 2 gives 269, cut to
// 13, a carriage return.
std::vector<std::uint8_t> pdf_bytes() {
  std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n'};
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 131 + 7) & 0xff));
  return bytes;
}

// Chosen to be awkward to write: quotes and a comma in the sender's name, letters beyond ASCII,
// and text lines that start with dots. SMTP ends the data at a line holding one dot, so leading
// dots must be doubled on the way and restored on arrival.
StatementMail sample_mail() {
  StatementMail mail;
  mail.from = {"Disques \"Nord\", SARL", "label@example.com"};
  mail.to = "Zoé <payee@example.org>";
  mail.subject = "Relevé 2026-06";
  mail.text = "Bonjour,\n.a line that starts with a dot\n..and two\n";
  mail.pdf = pdf_bytes();
  mail.file_name = "2026-06-001.pdf";
  return mail;
}

// The authority must stay declared before the server's key pair, because members are initialised
// in that order and the second is issued by the first.
struct Certificates {
  fakes::TestAuthority authority;
  fakes::KeyPairPem server = authority.issue({"localhost"}, {"127.0.0.1"});
};

// Made once, on first use, and then shared: the certificate a scripted server shows and the trust
// anchor of context_for have to come from the same authority.
const Certificates& certificates() {
  static const Certificates made;
  return made;
}

// With implicit_tls the connection is encrypted from its first byte; without it the session starts
// in the clear and has to ask for STARTTLS.
SmtpScript script(bool implicit_tls) {
  SmtpScript out;
  out.certificate_pem = certificates().server.certificate;
  out.key_pem = certificates().server.key;
  out.implicit_tls = implicit_tls;
  return out;
}

// The port here is the configured one, which decides how TLS is started. It is not the port the
// fake server listens on.
SendStatementJob job(std::uint16_t port, std::string host = "localhost") {
  SendStatementJob out;
  out.settings.host = std::move(host);
  out.settings.username = "label@example.com";
  out.settings.secret = base::Secret::copy_of(std::string_view("s3cret-password"));
  out.settings.port = port;
  out.mail = sample_mail();
  out.mailbox_id = "mb-1";
  return out;
}

// Sends the connection to the fake server's own port while the job keeps 465 or 587. A context
// therefore belongs to one server and must be made anew for another.
SendingContext context_for(const FakeSmtpServer& server) {
  SendingContext context;
  context.smtp.trust.pem = certificates().authority.certificate_pem();
  context.smtp.connect_port = server.port();
  context.unix_seconds = kWhen;
  return context;
}

// No code means the mail was sent; naming that outcome lets a table hold every result as text.
std::string code_text(const std::optional<std::string_view>& code) { return code ? std::string(*code) : "sent"; }

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(SmtpSend, DeliversOnImplicitTlsAndStartTls) {
  for (const bool implicit : {true, false}) {
    FakeSmtpServer server(script(implicit));
    const auto code = send_statement_job(job(implicit ? 465 : 587), context_for(server));
    EXPECT_EQ(code_text(code), "sent") << implicit;
    // The server is stopped before its records are read, so that the session is over and they no
    // longer change.
    server.stop();
    ASSERT_EQ(server.messages().size(), 1u);
    const std::vector<std::string> commands = server.commands();
    // Makes sure that the fixed positions used below, counted from both ends, exist.
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(commands.front().rfind("EHLO ", 0), 0u);
    if (!implicit) {
      EXPECT_EQ(commands[1], "STARTTLS");
      // What the server offered before encryption no longer counts, so the client has to ask
      // again.
      EXPECT_EQ(commands[2], commands[0]);  // EHLO again, over TLS
    }
    // PLAIN first, its initial response on the AUTH line.
    std::string plain = std::string(1, '\0') + "label@example.com" + std::string(1, '\0') + "s3cret-password";
    // The value is an empty identity, a zero byte, the user name, a zero byte and the password.
    // The zero bytes are added as one-character strings because a literal would end at them.
    EXPECT_TRUE(contains(commands, "AUTH PLAIN " + base::base64_encode(plain)));
    EXPECT_TRUE(contains(commands, "MAIL FROM:<label@example.com>"));
    // The envelope holds the bare address without the display name. The second recipient is the
    // sender's own address, which gets a copy.
    EXPECT_EQ(commands[commands.size() - 4], "RCPT TO:<payee@example.org>");
    EXPECT_EQ(commands[commands.size() - 3], "RCPT TO:<label@example.com>");
    EXPECT_EQ(commands[commands.size() - 2], "DATA");
    EXPECT_EQ(commands.back(), "QUIT");
    // What arrived is the written message: its attachment byte for byte, its dotted lines whole.
    const auto message = testing::read_message(server.messages()[0]);
    ASSERT_TRUE(message.has_value());
    // The list has no Bcc, so the message does not tell the payee about the copy to the sender.
    EXPECT_EQ(message->raw_names,
              (std::vector<std::string>{"From", "To", "Subject", "MIME-Version", "Date", "Content-Type"}));
    ASSERT_EQ(message->parts.size(), 2u);
    EXPECT_EQ(message->parts[1].content, pdf_bytes());
    // The text was given with bare line feeds and arrives with CR LF, each leading dot present
    // once.
    EXPECT_EQ(std::string(message->parts[0].content.begin(), message->parts[0].content.end()),
              "Bonjour,\r\n.a line that starts with a dot\r\n..and two\r\n");
    EXPECT_EQ(message->from[0].name, "Disques \"Nord\", SARL");
    EXPECT_EQ(message->subject, "Relevé 2026-06");
  }
}

// Each outcome of the session and the code the command answers; ports other than 465 and 587
// are refused before any connection.
TEST(SmtpSend, OutcomeTable) {
  // One row is one session: the configured port, what the server does differently, the code
  // expected and how many connections the server should have seen.
  struct Case {
    std::string name;
    std::uint16_t port;
    bool implicit_tls;
    // Replaces the server's reply at a step, named by the command, or by GREETING for its first
    // line and END for the reply after the data.
    std::map<std::string, std::string> replies;
    std::string expected;
    // Zero shows that the job was refused before it reached the network.
    int connections;
    std::string host = "localhost";
    std::vector<std::string> extensions = {"AUTH PLAIN LOGIN", "8BITMIME", "SMTPUTF8"};
    bool offer_starttls = true;
  };
  // Replies of the 4xx kind give mail_server_unreachable and those of the 5xx kind
  // message_rejected; 535 to AUTH is the exception and gives sign_in_refused, while 534 does not.
  // A 334 after PLAIN asks for more although everything was already sent, so it too counts as
  // unreachable. The address literal succeeds because the certificate names 127.0.0.1.
  std::vector<Case> cases = {
      {"port 25", 25, true, {}, "mail_server_not_secure", 0},
      {"port 2525", 2525, true, {}, "mail_server_not_secure", 0},
      {"port 993", 993, true, {}, "mail_server_not_secure", 0},
      {"port 0", 0, true, {}, "mail_server_not_secure", 0},
      {"535", 465, true, {{"AUTH", "535 5.7.8 credentials refused"}}, "sign_in_refused", 1},
      {"534", 465, true, {{"AUTH", "534 5.7.9 mechanism too weak"}}, "message_rejected", 1},
      {"RCPT 550", 465, true, {{"RCPT", "550 5.1.1 no such user"}}, "message_rejected", 1},
      {"RCPT 450", 465, true, {{"RCPT", "450 4.2.1 try later"}}, "mail_server_unreachable", 1},
      {"450 after the data", 587, false, {{"END", "450 4.3.0 try later"}}, "mail_server_unreachable", 1},
      {"554 after the data", 465, true, {{"END", "554 5.6.0 refused"}}, "message_rejected", 1},
      {"greeting 421", 465, true, {{"GREETING", "421 4.3.2 busy"}}, "mail_server_unreachable", 1},
      {"unreadable reply", 465, true, {{"MAIL", "hello there"}}, "mail_server_unreachable", 1},
      {"challenge after PLAIN", 465, true, {{"AUTH", "334 "}}, "mail_server_unreachable", 1},
      {"587 without STARTTLS", 587, false, {}, "mail_server_unreachable", 1, "localhost",
       {"AUTH PLAIN LOGIN"}, false},
      {"no common mechanism", 465, true, {}, "mail_server_unreachable", 1, "localhost", {"AUTH CRAM-MD5"}},
      {"no AUTH at all", 587, false, {}, "mail_server_unreachable", 1, "localhost", {"8BITMIME"}},
      {"wrong-host certificate", 465, true, {}, "mail_server_unreachable", 1, "other.test"},
      {"not a server name", 465, true, {}, "mail_server_unreachable", 0, "bad host"},
      {"address literal", 465, true, {}, "sent", 1, "127.0.0.1"},
      {"success", 465, true, {}, "sent", 1},
  };
  for (const Case& c : cases) {
    SmtpScript s = script(c.implicit_tls);
    s.replies = c.replies;
    s.extensions = c.extensions;
    s.offer_starttls = c.offer_starttls;
    FakeSmtpServer server(s);
    SendingContext context = context_for(server);
    SendStatementJob j = job(c.port, c.host);
    if (c.host == "other.test") {
      // The name resolves to loopback only through the test's own override of the address;
      // the certificate names localhost and 127.0.0.1, not other.test.
      j.settings.host = "localhost";
      // Issued by the trusted authority, so that the name alone is wrong: the client asks for
      // localhost and the certificate names other.test.
      const fakes::KeyPairPem other = certificates().authority.issue({"other.test"}, {});
      s.certificate_pem = other.certificate;
      s.key_pem = other.key;
      server.stop();
      FakeSmtpServer wrong(s);
      // The context must be made again, because the earlier one points at the port of the server
      // just stopped.
      context = context_for(wrong);
      EXPECT_EQ(code_text(send_statement_job(std::move(j), context)), c.expected) << c.name;
      wrong.stop();
      // The connection counts although nothing is delivered: it is accepted before the certificate
      // can be refused.
      EXPECT_EQ(wrong.connections(), c.connections) << c.name;
      // The checks below look at the first server, which this case never used.
      continue;
    }
    EXPECT_EQ(code_text(send_statement_job(std::move(j), context)), c.expected) << c.name;
    server.stop();
    EXPECT_EQ(server.connections(), c.connections) << c.name;
    const auto commands = server.commands();
    // After a negative or unreadable reply the client says QUIT.
    if (c.name == "535" || c.name == "RCPT 550" || c.name == "unreadable reply") {
      ASSERT_FALSE(commands.empty()) << c.name;
      EXPECT_EQ(commands.back(), "QUIT") << c.name;
    }
    // The cases refused after the data are left out, since by then the server has received the
    // whole message.
    if (c.expected != "sent" && c.name.find("after the data") == std::string::npos) {
      EXPECT_TRUE(server.messages().empty()) << c.name;
    }
  }
}

TEST(SmtpSend, UntrustedCertificateAndBadAddressMakeNoDelivery) {
  FakeSmtpServer server(script(true));
  SendingContext context = context_for(server);
  // An authority of its own, which did not issue the server's certificate; the host name still
  // matches, so only the missing trust can stop the sending.
  const fakes::TestAuthority stranger("another authority");
  context.smtp.trust.pem = stranger.certificate_pem();
  EXPECT_EQ(code_text(send_statement_job(job(465), context)), "mail_server_unreachable");
  // A trust text without certificates cannot be prepared: not secure, no connection.
  context.smtp.trust.pem = "no certificate here";
  EXPECT_EQ(code_text(send_statement_job(job(465), context)), "mail_server_not_secure");
  // A recipient that is no mailbox: refused before any connection.
  SendStatementJob bad = job(465);
  // If the line break got through, the rest of the text would become a header of its own.
  bad.mail.to = "payee@example.org\r\nBcc: thief@example.net";
  EXPECT_EQ(code_text(send_statement_job(std::move(bad), context_for(server))), "bad_address");
  server.stop();
  // Of the three attempts only the one with the foreign authority got as far as connecting.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(server.messages().empty());
}

TEST(SmtpSend, LoginWhenPlainIsNotOffered) {
  SmtpScript s = script(true);
  s.extensions = {"AUTH LOGIN"};
  FakeSmtpServer server(s);
  EXPECT_EQ(code_text(send_statement_job(job(465), context_for(server))), "sent");
  server.stop();
  const auto commands = server.commands();
  ASSERT_GE(commands.size(), 4u);
  // This follows the EHLO directly because implicit TLS needs no STARTTLS. Unlike PLAIN, LOGIN
  // sends the name and the password as two lines, each encoded by itself.
  EXPECT_EQ(commands[1], "AUTH LOGIN");
  EXPECT_EQ(commands[2], base::base64_encode(std::string_view("label@example.com")));
  EXPECT_EQ(commands[3], base::base64_encode(std::string_view("s3cret-password")));
}

TEST(SmtpSend, Utf8AddressesNeedSmtpUtf8) {
  for (const bool offered : {true, false}) {
    SmtpScript s = script(true);
    s.extensions = offered ? std::vector<std::string>{"AUTH PLAIN", "SMTPUTF8", "8BITMIME"}
                           : std::vector<std::string>{"AUTH PLAIN"};
    FakeSmtpServer server(s);
    SendStatementJob j = job(465);
    // The letter beyond ASCII stands in the address itself and not in a display name, so it must
    // appear in the RCPT command, which needs the server's SMTPUTF8.
    j.mail.to = "zoé@exemple.fr";
    EXPECT_EQ(code_text(send_statement_job(std::move(j), context_for(server))),
              offered ? "sent" : "mail_server_unreachable");
    server.stop();
    // The sender's address is plain ASCII; the recipient alone makes the client add the parameters
    // to MAIL FROM.
    EXPECT_EQ(contains(server.commands(), "MAIL FROM:<label@example.com> SMTPUTF8 BODY=8BITMIME"), offered);
  }
}

TEST(SmtpSend, ServerThatNeverAnswersTimesOut) {
  SmtpScript s = script(true);
  // The reply "none" keeps the server silent, so the client waits for a greeting that does not
  // come.
  s.replies = {{"GREETING", "none"}};
  FakeSmtpServer server(s);
  SendingContext context = context_for(server);
  // Shortened so that the two attempts below each give up soon.
  context.smtp.timings.io = std::chrono::milliseconds(300);
  EXPECT_EQ(code_text(send_statement_job(job(465), context)), "mail_server_unreachable");
  // The job's code does not tell a timeout from other failures to reach the server; the function
  // beneath it keeps the kind of the error.
  const auto error = send_statement_mail(job(465).settings, sample_mail(), kWhen, context.smtp);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind(), MailError::Kind::timed_out);
  server.stop();
}

TEST(SmtpSend, MicrosoftMailboxSignsInWithTheRenewedToken) {
  FakeSmtpServer plain_only(script(true));
  SendStatementJob j = job(465);
  j.settings.microsoft = true;
  // Without a Microsoft client the job answers its code and connects nowhere.
  EXPECT_EQ(code_text(send_statement_job(std::move(j), context_for(plain_only))), "microsoft_unavailable");
  plain_only.stop();
  EXPECT_EQ(plain_only.connections(), 0);

  SmtpScript s = script(true);
  // PLAIN is offered too, so the test shows that a Microsoft mailbox uses its token even where a
  // password sign-in is possible.
  s.extensions = {"AUTH XOAUTH2 PLAIN"};
  FakeSmtpServer server(s);
  SendingContext context = context_for(server);
  std::string refresh_seen;
  // The job's stored secret serves as the refresh token, and the access token returned here is
  // what signs in. The empty second field means that no new refresh token was issued.
  context.renew_microsoft = [&](const base::Secret& refresh) -> std::expected<RenewedTokens, MicrosoftSignInError> {
    refresh_seen.assign(reinterpret_cast<const char*>(refresh.bytes().data()), refresh.size());
    return RenewedTokens{base::Secret::copy_of(std::string_view("access-token")), std::nullopt};
  };
  // The job was moved into the earlier call, so it is built again before it is used.
  j = job(465);
  j.settings.microsoft = true;
  EXPECT_EQ(code_text(send_statement_job(std::move(j), context)), "sent");
  server.stop();
  EXPECT_EQ(refresh_seen, "s3cret-password");
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the a of auth is one.
  const std::string xoauth = "user=label@example.com\x01" "auth=Bearer access-token\x01\x01";
  EXPECT_TRUE(contains(server.commands(), "AUTH XOAUTH2 " + base::base64_encode(xoauth)));

  // A refused renewal gives its own code, with no connection.
  FakeSmtpServer unused(script(true));
  // A fresh context also drops the renewal set above, which would have succeeded.
  context = context_for(unused);
  context.renew_microsoft = [](const base::Secret&) -> std::expected<RenewedTokens, MicrosoftSignInError> {
    return std::unexpected(MicrosoftSignInError::needs_admin);
  };
  j = job(465);
  j.settings.microsoft = true;
  EXPECT_EQ(code_text(send_statement_job(std::move(j), context)), "microsoft_needs_admin");
  unused.stop();
  EXPECT_EQ(unused.connections(), 0);
}

// A real SMTP server: aiosmtpd on loopback with the test certificate, in both modes.
TEST(SmtpSend, RealServerReceivesTheWrittenMessage) {
  TALLYHAND_REQUIRE_TOOL(fakes::aiosmtpd_installed(), "python3-aiosmtpd is not installed (scripts/setup installs it)");
  for (const std::string mode : {"implicit", "starttls"}) {
    // The mode and the process id keep the folders of the two rounds and of parallel runs apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mail-real-smtp-" + mode + "-" + std::to_string(::getpid()));
    fakes::AiosmtpdServer server(mode, dir, certificates().server.certificate, certificates().server.key,
                                 "label@example.com", "s3cret-password");
    // A port of zero is taken to mean that the server did not come up, and the round ends here.
    ASSERT_NE(server.port(), 0) << mode;
    SendingContext context;
    context.smtp.trust.pem = certificates().authority.certificate_pem();
    context.smtp.connect_port = server.port();
    context.unix_seconds = kWhen;
    SendStatementJob j = job(mode == "implicit" ? 465 : 587);
    // Built before the job is moved away, from the same mail and time as the one sent, so that
    // only the random boundary can differ.
    const auto expected = build_statement_message(j.mail, kWhen);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(code_text(send_statement_job(std::move(j), context)), "sent") << mode;
    const std::string received = server.message(1);
    const auto message = testing::read_message(received);
    ASSERT_TRUE(message.has_value()) << mode;
    EXPECT_EQ(message->raw_names,
              (std::vector<std::string>{"From", "To", "Subject", "MIME-Version", "Date", "Content-Type"}));
    ASSERT_EQ(message->parts.size(), 2u);
    EXPECT_EQ(message->parts[1].content, pdf_bytes());
    const nlohmann::json envelope = nlohmann::json::parse(server.envelope(1), nullptr, false);
    EXPECT_EQ(envelope["mail_from"], "label@example.com");
    // The envelope names the payee first and then the sender's own copy, as the scripted server
    // saw it.
    EXPECT_EQ(envelope["rcpt_tos"], (nlohmann::json{"payee@example.org", "label@example.com"}));
    // Apart from its random boundary, the message arrived exactly as written.
    const std::string boundary = message->boundary;
    // The text boundary=" is 10 characters long; the 40 after it are the boundary itself.
    const std::string written_boundary = expected->bytes.substr(expected->bytes.find("boundary=\"") + 10, 40);
    std::string normalised = received;
    // With two parts the boundary stands in four places: the header, before each part and at the
    // end. All must be exchanged before the bytes can be compared.
    for (std::size_t at = normalised.find(boundary); at != std::string::npos; at = normalised.find(boundary, at)) {
      normalised.replace(at, boundary.size(), written_boundary);
    }
    // Comparing the whole text also covers what the parsed checks cannot show, such as the folding
    // of headers and the line ends.
    EXPECT_EQ(normalised, expected->bytes) << mode;
  }
}

}  // namespace
}  // namespace tallyhand::mail
