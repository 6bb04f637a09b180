// A scripted SMTP submission server on 127.0.0.1, for the mail tests: TLS from the first byte or
// STARTTLS, programmable replies per command, and a record of every connection, command line
// and message it received. One connection at a time, served on a thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallyhand::fakes {

struct SmtpScript {
  std::string certificate_pem;  // the server's certificate and key
  std::string key_pem;
  bool implicit_tls = true;     // TLS from the first byte; else plain until STARTTLS
  bool offer_starttls = true;   // listed in the plain EHLO answer
  std::vector<std::string> extensions = {"AUTH PLAIN LOGIN", "8BITMIME", "SMTPUTF8"};
  // Replies in place of the defaults, whole lines with their code: by "GREETING", "EHLO",
  // "STARTTLS", "AUTH" (the sign-in's outcome), "MAIL", "RCPT", "DATA" and "END" (after the
  // data). A reply "none" sends nothing (the server then waits for the client to give up).
  std::map<std::string, std::string> replies;
};

class FakeSmtpServer {
 public:
  explicit FakeSmtpServer(SmtpScript script);
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  std::uint16_t port() const noexcept;
  // How many connections were accepted so far.
  int connections() const;
  // Every line the clients sent outside the data, in order (AUTH answers included).
  std::vector<std::string> commands() const;
  // The data of each message, dots unstuffed, with its CRLFs.
  std::vector<std::string> messages() const;
  // Stops accepting and joins the thread once the connection being served has ended.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
