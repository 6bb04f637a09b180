// The addresses of the hosted services the program talks to but does not include, as this
// computer is set up: the relay (which also serves the artist portal), the application
// registered with the Microsoft identity platform, the maker's update manifest and the key its
// archives are signed with, the maker's feedback service, and the language model service.
//
// They come from one configuration file, "services.json" in the configuration folder
// ($XDG_CONFIG_HOME/app.pemdry.veldmark, by default ~/.config/app.pemdry.veldmark), laid over the
// values built into the program; an environment variable set to a non-empty value overrides the
// file's value of its key. The file is a JSON object of sections, every member optional:
//
//   {"relay": {"address": "https://relay.example", "portal": "https://portal.example",
//              "trust_anchor": "/etc/ssl/relay-authority.pem"},
//    "microsoft": {"client_id": "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41"},
//    "updates": {"manifest": "https://releases.example/latest.json", "public_key": "RWQ..."},
//    "feedback": {"address": "https://maker.example/api/feedback"},
//    "model": {"address": "https://model.example", "trust_anchor": "/etc/ssl/model-authority.pem"}}
//
// The file is outside input: a key given twice, a key or section it does not know, a value that
// is not a text, or a text its key does not accept is refused as a whole with a message naming
// the key (or the variable), and the program does not start on it rather than reach a service
// nobody meant. An empty text switches off what may be missing (the Microsoft sign-in, the
// updates, a trust anchor); the addresses the program cannot do without refuse it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyhand {

// Where the value of one key came from.
enum class SettingSource : std::uint8_t { built_in, file, environment };

struct HostedServices {
  std::string relay_address;       // the relay's HTTPS origin, without a trailing "/"
  std::string portal_address;      // the artist portal's HTTPS origin, the start of published links
  std::string relay_trust_anchor;  // a PEM file of the authorities trusted for the relay; empty: the system's
  std::string microsoft_client_id; // the registered application's GUID; empty: no Microsoft sign-in
  std::string update_manifest;     // the HTTPS address of "latest.json"; empty: no updates
  std::string update_public_key;   // the minisign public key of the archives; empty: no updates
  std::string feedback_address;    // the HTTPS address whose path is "/api/feedback"
  std::string model_address;       // the model service's base address, without a trailing "/"
  std::string model_trust_anchor;  // a PEM file of the authorities trusted for the model; empty: the system's
  // The source of each key ("relay.address", ...); a key not listed is built in.
  std::map<std::string, SettingSource, std::less<>> sources;

  bool microsoft_set_up() const noexcept { return !microsoft_client_id.empty(); }
  bool updates_set_up() const noexcept { return !update_manifest.empty() && !update_public_key.empty(); }
  SettingSource source_of(std::string_view key) const;
};

// One key of the file: its name as "section.member" and the environment variable over it.
struct HostedServiceKey {
  std::string_view key;
  std::string_view variable;
  std::string HostedServices::*field;
};

// Every key, in the order of the struct above.
std::span<const HostedServiceKey> hosted_service_keys();

// The values built into this program: the maker's relay, portal, update manifest, feedback
// service and model service; no Microsoft application and no update key (both not set up).
HostedServices built_in_services();

// Looks up an environment variable; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment.
EnvironmentLookup process_environment();

// `built_in` with the file's text (none: no file) laid over it, then every variable that
// `environment` gives a non-empty value. The refusal's text names the key or the variable and
// what it accepts.
std::expected<HostedServices, std::string> read_hosted_services(std::optional<std::string_view> file_text,
                                                                const EnvironmentLookup& environment,
                                                                HostedServices built_in = built_in_services());

// The largest configuration file read.
inline constexpr std::size_t kServicesFileLimit = 64 * 1024;

// "services.json" in the configuration folder; the folder's error text when HOME cannot be used.
std::expected<std::filesystem::path, std::string> hosted_services_file();

// The file (a missing one is no error) and the process's environment, read as above; a refusal
// names the file. A trust anchor must name a readable file that holds a PEM certificate: one that
// does not is refused, naming the key (or the variable) and the file.
std::expected<HostedServices, std::string> load_hosted_services();

// One line for the diagnostics text: each key with where its value came from ("built-in", "file",
// "environment") or "none" when it is empty, never a value: "services: relay.address=file
// relay.portal=built-in relay.trust_anchor=none microsoft.client_id=none ...".
std::string hosted_services_summary(const HostedServices& services);

}  // namespace tallyhand
