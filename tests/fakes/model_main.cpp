// tallyhand-fake-model: the loopback language-model service as a process of its own, for tests
// that drive the program's pages or tallyhand-dev from the outside.
//
//   tallyhand-fake-model CA_FILE [--contract '{"artist": QUOTE, "rate": QUOTE, "advance": QUOTE}']
//
// Writes the certificate of a fresh test authority to CA_FILE (the service's certificate is
// issued by it for 127.0.0.1), prints the service's base address on one line, and serves until
// its standard input is closed. Each line "requests" on its input prints, on one line, the JSON
// array of every request received so far ({"task", "model", "document", "problems"}, in order of
// arrival), so that a test can say what left the program and what did not.
//
// It reads each document as a person glancing at it would: a table with an "ISRC" column is a
// distributor's report, a text naming the contract's artist is a contract (read as an artist's
// contract with the given rate and advance, each quoted from the document), anything else
// another document; no mail asks for anything.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/fakes/model_server.hpp"
#include "tests/fakes/test_certificates.hpp"

namespace {

using nlohmann::json;
using tallyhand::fakes::FakeModelServer;
using tallyhand::fakes::ModelReply;
using tallyhand::fakes::RecordedModelRequest;

struct ContractTerms {
  std::string artist;
  std::string rate;     // the rate as the document writes it, "16 %"
  std::string advance;  // the advance as the document writes it, "500,00 EUR"
};

// The number a quote starts with, with a decimal point: "500,00 EUR" -> "500.00".
std::string number_in(const std::string& quote) {
  std::string number;
  for (char c : quote) {
    if (c >= '0' && c <= '9') number.push_back(c);
    else if ((c == ',' || c == '.') && !number.empty()) number.push_back('.');
    else if (c != ' ' || !number.empty()) break;
  }
  while (!number.empty() && number.back() == '.') number.pop_back();
  return number;
}

json quoted(const std::string& value, const std::string& quote) { return json{{"value", value}, {"quote", quote}}; }

std::string classify(const RecordedModelRequest& request, const ContractTerms& terms) {
  std::string kind = "other";
  if (request.document.find("ISRC") != std::string::npos) kind = "distributor_report";
  else if (!terms.artist.empty() && request.document.find(terms.artist) != std::string::npos) kind = "contract";
  const bool french = request.document.find("Contrat") != std::string::npos;
  return json{{"kind", kind}, {"language", french ? "fr" : "en"}, {"signed", nullptr}, {"parties", json::array()},
              {"document_date", nullptr}}
      .dump();
}

std::string read_contract(const RecordedModelRequest& request, const ContractTerms& terms) {
  const auto found = [&](const std::string& quote) { return !quote.empty() && request.document.find(quote) != std::string::npos; };
  json parties = json::array();
  if (found(terms.artist)) parties.push_back(json{{"name", quoted(terms.artist, terms.artist)}, {"role", "artist"}});
  json rates = json::array();
  if (found(terms.rate)) {
    rates.push_back(json{{"channel", "any"}, {"territory", "any"}, {"percent", quoted(number_in(terms.rate), terms.rate)}});
  }
  json advances = json::array();
  if (found(terms.advance)) {
    const std::string currency = terms.advance.find("USD") != std::string::npos ? "USD" : "EUR";
    advances.push_back(json{{"amount", quoted(number_in(terms.advance), terms.advance)}, {"currency", currency}, {"recoupable", true}});
  }
  return json{{"kind", "artist_exclusive"}, {"parties", parties}, {"signature_date", nullptr}, {"effective_from", nullptr},
              {"term", nullptr}, {"territory", nullptr}, {"exclusive", nullptr}, {"royalty_rates", rates},
              {"advances", advances}, {"option_deadlines", json::array()}, {"cross_collateralised", nullptr},
              {"accounting", nullptr}}
      .dump();
}

}  // namespace

constexpr const char* kUsage = R"(usage: tallyhand-fake-model CA_FILE [--contract JSON]

The loopback language-model service, for tests. Writes the certificate of a fresh test authority
to CA_FILE, prints the service's base address (https://127.0.0.1:PORT) and serves until its
standard input closes; a line "requests" on its input prints every request received so far as one
JSON array ({"task", "model", "document", "problems"}).

  --contract JSON   read a text naming JSON's "artist" as that artist's contract, with the
                    "rate" and "advance" quoted as the document writes them, e.g.
                    '{"artist": "Lune", "rate": "16 %", "advance": "500,00 EUR"}'

The program reaches it through the configuration's model.address (or TALLYHAND_MODEL_ADDRESS)
with model.trust_anchor set to CA_FILE, or tallyhand-dev invoke --model URL --model-trust-anchor
CA_FILE. It takes any key, but the program sends nothing before its workspace has one: the key
comes from the relay after the label's consent ("/ai/key": tallyhand-fake-relay's input line
"ai-key WORKSPACE KEY"), or is set with the program's command "set_ai_key" ({"key": "sk-ant-..."}),
as the page's live tests do through tallyhand-ui-test-server.
)";

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Every other argument that starts with a dash is a mistake, never a file name to write.
  if (argc < 2 || argv[1][0] == '-' || argc % 2 != 0) {
    std::cerr << kUsage;
    return 2;
  }
  ContractTerms terms;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) != "--contract") {
      std::cerr << kUsage;
      return 2;
    }
    const json given = json::parse(argv[i + 1], nullptr, false);
    if (!given.is_object()) {
      std::cerr << "--contract wants a JSON object\n";
      return 2;
    }
    terms.artist = given.value("artist", "");
    terms.rate = given.value("rate", "");
    terms.advance = given.value("advance", "");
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
  FakeModelServer model({issued.certificate, issued.key});
  model.set_responder([terms](const RecordedModelRequest& request) -> std::optional<ModelReply> {
    // A request the service would refuse gets the service's refusal.
    if (!request.problems.empty()) {
      std::cerr << "tallyhand-fake-model: " << request.problems.front() << "\n";
      return ModelReply{400, R"({"type": "error", "error": {"type": "invalid_request_error", "message": "bad request"}})"};
    }
    if (request.task == "classify_document") return ModelReply{200, FakeModelServer::answer_body(classify(request, terms), request.model)};
    if (request.task == "extract_contract") {
      return ModelReply{200, FakeModelServer::answer_body(read_contract(request, terms), request.model)};
    }
    if (request.task == "detect_request") {
      const std::string none = R"({"is_request": false, "what": null, "due": null, "whose_turn": "nobody"})";
      return ModelReply{200, FakeModelServer::answer_body(none, request.model)};
    }
    return std::nullopt;
  });
  std::cout << model.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "requests") continue;
    json received = json::array();
    for (const RecordedModelRequest& request : model.requests()) {
      received.push_back(json{{"task", request.task}, {"model", request.model}, {"document", request.document},
                              {"problems", request.problems}});
    }
    std::cout << received.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  model.stop();
  return 0;
}
