// tallyhand-dovecot-fixture: a real dovecot on loopback for the page's live tests, which cannot
// start one themselves. Makes a test authority and a certificate for the given names (and
// localhost, 127.0.0.1), starts the server with one user, writes the authority to a file, prints
// one line {"port": N, "anchor": FILE} (or {"missing": reason} with status 77 without dovecot)
// and serves until its standard input closes. Test-only.
//
// usage: tallyhand-dovecot-fixture --user NAME --password TEXT [--name DNS]...
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/dovecot_server.hpp"
#include "tests/fakes/test_certificates.hpp"

int main(int argc, char** argv) {
  using namespace tallyhand::fakes;
  std::string user;
  std::string password;
  std::vector<std::string> names{"localhost"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--user") {
      user = argv[i + 1];
    } else if (option == "--password") {
      password = argv[i + 1];
    } else if (option == "--name") {
      names.emplace_back(argv[i + 1]);
    }
  }
  if (user.empty() || password.empty()) {
    std::fprintf(stderr, "usage: tallyhand-dovecot-fixture --user NAME --password TEXT [--name DNS]...\n");
    return 2;
  }
  if (!dovecot_installed()) {
    std::cout << nlohmann::json{{"missing", "dovecot is not installed (scripts/setup installs dovecot-imapd)"}}.dump()
              << std::endl;
    return 77;
  }
  // Short: dovecot keeps its sockets there.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("th-e2e-" + std::to_string(::getpid()));
  const TestAuthority authority("Tallyhand live test authority");
  const KeyPairPem certificate = authority.issue(names, {"127.0.0.1"});
  int status = 0;
  {
    DovecotServer server(dir, certificate.certificate, certificate.key, {{user, password}});
    const std::filesystem::path anchor = dir.string() + "-anchor.pem";
    std::ofstream(anchor) << authority.certificate_pem();
    if (server.port() == 0) {
      std::cerr << server.log();
      std::cout << nlohmann::json{{"missing", "dovecot did not start"}}.dump() << std::endl;
      status = 1;
    } else {
      std::cout << nlohmann::json{{"port", server.port()}, {"anchor", anchor.string()}}.dump() << std::endl;
      std::string line;
      while (std::getline(std::cin, line)) {
      }
    }
    std::filesystem::remove(anchor);
  }
  return status;
}
