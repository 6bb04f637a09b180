// What the IMAP tests share: running one task of the client on a runtime of its own, the test
// authority and its server certificates, and the short time limits the tests use.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

#include "mail/imap.hpp"
#include "tests/fakes/test_certificates.hpp"

namespace tallyhand::mail::testing {

// Runs the task to its end on a single-threaded runtime, as a mailbox worker does.
template <typename T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

struct TestCertificates {
  fakes::TestAuthority authority;
  fakes::KeyPairPem server = authority.issue({"localhost"}, {"127.0.0.1"});
  fakes::KeyPairPem other_name = authority.issue({"other.example"}, {});
  fakes::TestAuthority stranger{"Another authority"};
  fakes::KeyPairPem untrusted = stranger.issue({"localhost"}, {"127.0.0.1"});
};

inline const TestCertificates& test_certificates() {
  static const TestCertificates certificates;
  return certificates;
}

inline ImapOptions test_options(std::chrono::milliseconds step = std::chrono::milliseconds(5000)) {
  ImapOptions options;
  options.trust.pem = test_certificates().authority.certificate_pem();
  options.timings.step = step;
  options.timings.long_fetch = step;
  return options;
}

inline ImapSettings settings_for(std::string host, std::uint16_t port, std::string user, std::string_view secret,
                                 bool xoauth2 = false) {
  ImapSettings settings;
  settings.host = std::move(host);
  settings.port = port;
  settings.username = std::move(user);
  settings.secret = base::Secret::copy_of(secret);
  settings.xoauth2 = xoauth2;
  return settings;
}

}  // namespace tallyhand::mail::testing
