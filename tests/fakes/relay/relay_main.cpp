// tallyhand-fake-relay: the loopback relay as a process of its own, for tests that drive the
// program from the shell (two homes syncing through one relay).
//
//   tallyhand-fake-relay CA_FILE [--pull-page N]
//
// Writes the certificate of a fresh test authority to CA_FILE (the relay's certificate is issued
// by it for 127.0.0.1), prints the relay's base address on one line, and serves until its
// standard input is closed. Lines read meanwhile: "ai-key WORKSPACE KEY" makes "/ai/key" answer
// KEY for the workspace (32 hex digits), and the relay answers "ok" on a line of its own;
// "keep-links WORKSPACE N" makes it serve the workspace's membership chain cut to its first N
// links from then on, as a relay rolling the membership back would, and it answers with the
// number of links it now serves, on a line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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
    std::istringstream words(line);
    std::string command, workspace;
    if (!(words >> command >> workspace)) continue;
    if (command == "ai-key") {
      std::string key;
      if (!(words >> key)) continue;
      relay.set_ai_key(workspace, key);
      std::cout << "ok" << std::endl;
    } else if (command == "keep-links") {
      std::size_t keep = 0;
      if (!(words >> keep)) continue;
      auto links = relay.links(workspace);
      if (links.size() > keep) links.resize(keep);
      const std::size_t served = links.size();
      relay.replace_links(workspace, std::move(links));
      std::cout << served << std::endl;
    }
  }
  relay.stop();
  return 0;
}
