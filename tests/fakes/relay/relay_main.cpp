// tallyhand-fake-relay: the loopback relay as a process of its own, for tests that drive the
// program from the shell (two homes syncing through one relay).
//
//   tallyhand-fake-relay CA_FILE [--pull-page N]
//
// Writes the certificate of a fresh test authority to CA_FILE (the relay's certificate is issued
// by it for 127.0.0.1), prints the relay's base address on one line, and serves until its
// standard input is closed. A line "ai-key WORKSPACE KEY" read meanwhile makes "/ai/key" answer
// KEY for the workspace (32 hex digits); the relay answers "ok" on a line of its own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tallyhand-fake-relay CA_FILE [--pull-page N]\n";
    return 2;
  }
  tallyhand::fakes::TestAuthority authority;
  {
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << authority.certificate_pem();
    if (!out) {
      std::cerr << "cannot write " << argv[1] << "\n";
      return 1;
    }
  }
  const auto issued = authority.issue({}, {"127.0.0.1"});
  tallyhand::fakes::FakeRelay relay({issued.certificate, issued.key});
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pull-page") {
      auto limits = relay.limits();
      limits.pull_page = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
      relay.set_limits(limits);
    }
  }
  std::cout << relay.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    constexpr std::string_view kAiKey = "ai-key ";
    if (!line.starts_with(kAiKey)) continue;
    const std::string rest = line.substr(kAiKey.size());
    const auto space = rest.find(' ');
    if (space == std::string::npos) continue;
    relay.set_ai_key(rest.substr(0, space), rest.substr(space + 1));
    std::cout << "ok" << std::endl;
  }
  relay.stop();
  return 0;
}
