// tallyhand-fake-relay: the loopback relay as a process of its own, for tests that drive the
// program from the shell (two homes syncing through one relay).
//
//   tallyhand-fake-relay CA_FILE [--pull-page N] [--pull-bytes N]
//   tallyhand-fake-relay --help
//
// Writes the certificate of a fresh test authority to CA_FILE (the relay's certificate is issued
// by it for 127.0.0.1), prints the relay's base address on one line, and serves until its
// standard input is closed. Lines read meanwhile: "ai-key WORKSPACE KEY" makes "/ai/key" answer
// KEY for the workspace (32 hex digits), and the relay answers "ok" on a line of its own;
// "keep-links WORKSPACE N" makes it serve the workspace's membership chain cut to its first N
// links from then on, as a relay rolling the membership back would, and it answers with the
// number of links it now serves, on a line. "flip-blobs WORKSPACE" flips one bit in the middle of
// every blob it holds for the workspace (again: gives them back) and answers how many, on a line;
// "drop-blobs WORKSPACE" forgets them all, as a relay restarted without its stored files, and
// answers how many it held.
// "traffic" answers one line of JSON: by kind of request, {"requests","bytes_in","bytes_out"},
// counted since the start or the last "traffic"; it then starts counting afresh. "stall on"
// makes the relay accept connections and answer none of them, "stall off" serves the held ones
// in turn; it answers "ok".
// --pull-page N: batches in one pull answer (100); --pull-bytes N: bytes of batches in one (24
// MiB; 0: no limit, paged by count alone).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"

namespace {

constexpr const char* kUsage = R"(usage: tallyhand-fake-relay CA_FILE [--pull-page N] [--pull-bytes N]

The loopback relay, for tests. Writes the certificate of a fresh test authority to CA_FILE,
prints the relay's base address (https://127.0.0.1:PORT) and serves until its standard input
closes. Lines read meanwhile:

  ai-key WORKSPACE KEY    "/ai/key" answers KEY for the workspace; answers "ok"
  keep-links WORKSPACE N  serve the membership chain cut to its first N links; answers how many
  flip-blobs WORKSPACE    flip one bit in the middle of every blob; answers how many
  drop-blobs WORKSPACE    forget every blob, as a relay restarted without its files; answers how many
  traffic                 one line of JSON: requests and bytes by kind since the last "traffic"
  stall on|off            accept connections and answer none of them (off: serve the held ones); "ok"

  --pull-page N    batches in one pull answer (100)
  --pull-bytes N   bytes of batches in one pull answer (24 MiB; 0: no limit)
)";

bool number_text(const char* text) {
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Every other argument that starts with a dash in the place of CA_FILE is a mistake, never a
  // file name to write; so is an option the relay does not know or one without its number.
  if (argc < 2 || argv[1][0] == '-' || argc % 2 != 0) {
    std::cerr << kUsage;
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view option(argv[i]);
    if ((option != "--pull-page" && option != "--pull-bytes") || !number_text(argv[i + 1])) {
      std::cerr << kUsage;
      return 2;
    }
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
    auto limits = relay.limits();
    if (std::string(argv[i]) == "--pull-page") {
      limits.pull_page = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (std::string(argv[i]) == "--pull-bytes") {
      limits.pull_answer_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    }
    relay.set_limits(limits);
  }
  std::cout << relay.base_url() << std::endl;
  {
    // Nothing is looked up in the log here: bodies are not kept in it.
    auto limits = relay.limits();
    limits.log_body_max = 0;
    relay.set_limits(limits);
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, workspace;
    if (!(words >> command)) continue;
    if (command == "traffic") {
      nlohmann::json counts = nlohmann::json::object();
      for (const auto& [kind, traffic] : relay.traffic()) {
        counts[kind] = {{"requests", traffic.requests}, {"bytes_in", traffic.bytes_in}, {"bytes_out", traffic.bytes_out}};
      }
      relay.clear_requests();
      std::cout << counts.dump() << std::endl;
      continue;
    }
    if (command == "stall") {
      relay.stall(words >> workspace && workspace == "on");
      std::cout << "ok" << std::endl;
      continue;
    }
    if (!(words >> workspace)) continue;
    if (command == "flip-blobs") {
      std::cout << relay.flip_blobs(workspace) << std::endl;
      continue;
    }
    if (command == "drop-blobs") {
      std::cout << relay.drop_blobs(workspace) << std::endl;
      continue;
    }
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
