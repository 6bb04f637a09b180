// The configuration file of the hosted services (services.json) and the environment variables
// over it. A configuration reads the same twice; one that reads holds only values its keys
// accept, so written back whole as a file it reads again to the same values, each now from the
// file. An environment variable with a value wins over the file. The diagnostics line never
// holds a value. A refusal names the file or a variable.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/services/hosted_services.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

// The text up to the first NUL is the file (none when the input starts with NUL NUL); after it,
// lines "NAME=VALUE" are the environment.
struct Input {
  std::optional<std::string_view> file;
  std::map<std::string, std::string, std::less<>> environment;
};

Input split(std::string_view text) {
  Input input;
  const auto nul = text.find('\0');
  input.file = text.substr(0, nul);
  if (nul == std::string_view::npos) return input;
  std::string_view rest = text.substr(nul + 1);
  if (input.file->empty() && rest.starts_with('\0')) {
    input.file.reset();
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const auto equals = line.find('=');
    if (equals != std::string_view::npos) input.environment[std::string(line.substr(0, equals))] = line.substr(equals + 1);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return input;
}

bool same_values(const HostedServices& a, const HostedServices& b) {
  for (const HostedServiceKey& key : hosted_service_keys()) {
    if (a.*key.field != b.*key.field) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split(fuzz::as_text(fuzz::Bytes(data, size)));
  const EnvironmentLookup environment = [&input](std::string_view name) -> std::optional<std::string> {
    const auto found = input.environment.find(name);
    if (found == input.environment.end()) return std::nullopt;
    return found->second;
  };
  const auto read = read_hosted_services(input.file, environment);
  const auto again = read_hosted_services(input.file, environment);
  FUZZ_CHECK(read.has_value() == again.has_value());
  if (!read) {
    FUZZ_CHECK(read.error() == again.error());
    bool named = read.error().starts_with("services.json: ");
    for (const HostedServiceKey& key : hosted_service_keys()) named = named || read.error().starts_with(key.variable);
    FUZZ_CHECK(named);
    return 0;
  }
  FUZZ_CHECK(same_values(*read, *again));

  nlohmann::json file = nlohmann::json::object();
  for (const HostedServiceKey& key : hosted_service_keys()) {
    const std::string name(key.key);
    const auto dot = name.find('.');
    file[name.substr(0, dot)][name.substr(dot + 1)] = (*read).*key.field;
    const auto variable = input.environment.find(key.variable);
    if (variable != input.environment.end() && !variable->second.empty()) {
      FUZZ_CHECK((*read).*key.field == variable->second);
      FUZZ_CHECK(read->source_of(key.key) == SettingSource::environment);
    }
  }
  const auto written = read_hosted_services(file.dump(), EnvironmentLookup());
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(same_values(*read, *written));
  for (const HostedServiceKey& key : hosted_service_keys()) {
    FUZZ_CHECK(written->source_of(key.key) == SettingSource::file);
  }

  const std::string summary = hosted_services_summary(*read);
  for (const HostedServiceKey& key : hosted_service_keys()) {
    const std::string& value = (*read).*key.field;
    // Short values could be a word of the line itself ("file", "none").
    if (value.size() >= 12) FUZZ_CHECK(summary.find(value) == std::string::npos);
  }
  return 0;
}
