// tallyhand-dev services
// Prints the hosted services as the program reads them at start (desktop/services/hosted_services.hpp):
// one JSON object {"file": the configuration file's path, "keys": [{"key", "variable", "value",
// "source"}, ...]}, the keys in their order, "source" being "built-in", "file" or "environment".
// A configuration the program refuses prints its refusal on stderr and exits 1, as the window
// would not start on it.
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "desktop/services/hosted_services.hpp"

namespace tallyhand::dev {
namespace {

std::string_view source_name(SettingSource source) {
  switch (source) {
    case SettingSource::file: return "file";
    case SettingSource::environment: return "environment";
    case SettingSource::built_in: break;
  }
  return "built-in";
}

int run_services(std::span<const std::string> args) {
  if (!args.empty()) return usage("services");
  auto file = hosted_services_file();
  if (!file) return failed("services: " + file.error());
  auto services = load_hosted_services();
  if (!services) return failed("services: " + services.error());
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const HostedServiceKey& key : hosted_service_keys()) {
    nlohmann::ordered_json entry;
    entry["key"] = key.key;
    entry["variable"] = key.variable;
    entry["value"] = (*services).*key.field;
    entry["source"] = source_name(services->source_of(key.key));
    keys.push_back(std::move(entry));
  }
  nlohmann::ordered_json answer;
  answer["file"] = file->string();
  answer["keys"] = std::move(keys);
  fmt::print("{}\n", answer.dump());
  return 0;
}

const Registration registration{
    {"services", "prints the hosted services' addresses as the program reads them from its configuration", run_services}};

}  // namespace
}  // namespace tallyhand::dev
