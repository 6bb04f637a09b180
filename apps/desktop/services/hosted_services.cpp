/*
 * Builds the set of service addresses and keys by laying three sources over each other: built-in
 * values, then the JSON file, then environment variables. The table kKeys ties each key to its
 * variable and its field, and the loops over it drive the reading, the trust anchor check and the
 * summary. Values from the file and the environment both go through put, which asks the key's
 * check function before it stores the value and its source. load_hosted_services adds the disk
 * work: it reads the file with a size limit, and once all values are merged it opens the trust
 * anchor files that remain in force.
 */
#include "desktop/services/hosted_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ai/provider.hpp"
#include "base/folders.hpp"
#include "base/record_reader.hpp"
#include "base/utf8.hpp"
#include "crypto/minisign.hpp"
#include "relay/client.hpp"

// The maker's feedback service, a setting of the build (apps/desktop/CMakeLists.txt).
#ifndef TALLYHAND_FEEDBACK_ENDPOINT
#define TALLYHAND_FEEDBACK_ENDPOINT "https://tallyhand.app/api/feedback"
#endif

namespace tallyhand {
namespace {

// Also the prefix of refusals about the file, which load_hosted_services recognises and replaces
// with the whole path.
constexpr std::string_view kFileName = "services.json";
constexpr std::string_view kDefaultUpdateManifest = "https://releases.tallyhand.app/latest.json";

// The order here is the order of the summary, and it decides which variable is refused first when
// several are wrong. A new row also needs its own branch in check_of, whose last return would
// otherwise apply the feedback rule to it.
const HostedServiceKey kKeys[] = {
    {"relay.address", "TALLYHAND_RELAY_ADDRESS", &HostedServices::relay_address},
    {"relay.portal", "TALLYHAND_PORTAL_ADDRESS", &HostedServices::portal_address},
    {"relay.trust_anchor", "TALLYHAND_RELAY_TRUST_ANCHOR", &HostedServices::relay_trust_anchor},
    {"microsoft.client_id", "TALLYHAND_MICROSOFT_CLIENT_ID", &HostedServices::microsoft_client_id},
    {"updates.manifest", "TALLYHAND_UPDATE_MANIFEST", &HostedServices::update_manifest},
    {"updates.public_key", "TALLYHAND_UPDATE_PUBLIC_KEY", &HostedServices::update_public_key},
    {"feedback.address", "TALLYHAND_FEEDBACK_ADDRESS", &HostedServices::feedback_address},
    {"model.address", "TALLYHAND_MODEL_ADDRESS", &HostedServices::model_address},
    {"model.trust_anchor", "TALLYHAND_MODEL_TRUST_ANCHOR", &HostedServices::model_trust_anchor},
};

// The parts of an address as far as the checks need them.
struct Address {
  // The three views point into the text given to split_address, so an Address must not outlive
  // that text.
  std::string_view scheme;
  std::string_view host;  // without the port; an IPv6 host keeps its brackets
  std::string_view path;  // empty, or from the first "/" on
};

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "scheme://host[:port][/path]" of printable ASCII, with no user part, query or fragment.
std::optional<Address> split_address(std::string_view text) {
  // Where char is signed, bytes above 127 are negative and fall under the first comparison; where
  // it is unsigned, the second catches them. Non-ASCII text is refused either way.
  for (const char c : text) {
    if (c <= ' ' || c >= 127 || c == '?' || c == '#' || c == '@' || c == '\\') return std::nullopt;
  }
  const auto marker = text.find("://");
  if (marker == std::string_view::npos) return std::nullopt;
  Address address;
  address.scheme = text.substr(0, marker);
  std::string_view rest = text.substr(marker + 3);
  const auto slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes all the rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) address.path = rest.substr(slash);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // A closing bracket at position 1 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (const char c : authority.substr(1, close - 1)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':')) return std::nullopt;
    }
    address.host = authority.substr(0, close + 1);
    // What is left must be empty or a port: "[::1]:8080" leaves ":8080", while "[::1]x" leaves "x"
    // and is refused below.
    authority.remove_prefix(close + 1);
  } else {
    const auto colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (address.host.empty()) return std::nullopt;
    for (const char c : address.host) {
      if (!host_character(c)) return std::nullopt;
    }
    authority.remove_prefix(address.host.size());
  }
  if (!authority.empty()) {
    // A colon and one to five digits make 2 to 6 characters. This bound also keeps the sum below
    // small, at most 99999, so it cannot overflow.
    if (authority.front() != ':' || authority.size() < 2 || authority.size() > 6) return std::nullopt;
    unsigned long port = 0;
    for (const char c : authority.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    // ":65535" passes, ":65536" and ":0" do not.
    if (port == 0 || port > 65535) return std::nullopt;
  }
  return address;
}

bool loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

// What a key accepts, as the refusal words it; nothing when the value is accepted.
using Check = std::optional<std::string_view> (*)(std::string_view value);

std::optional<std::string_view> https_origin(std::string_view value) {
  const auto address = split_address(value);
  if (!address || address->scheme != "https" || value.ends_with('/')) {
    return "an https address (\"https://\" and a host, an optional port and path) without a trailing \"/\"";
  }
  return std::nullopt;
}

// The model client also speaks plain HTTP, to this computer only.
std::optional<std::string_view> model_origin(std::string_view value) {
  const auto address = split_address(value);
  // When the address could not be split, both flags are false and the value is refused without
  // touching the empty optional.
  const bool https = address && address->scheme == "https";
  const bool local = address && address->scheme == "http" && loopback(address->host);
  if ((!https && !local) || value.ends_with('/')) {
    return "an https address (or http to this computer: localhost, 127.x.x.x, [::1]) without a trailing \"/\"";
  }
  return std::nullopt;
}

// Looks only at the form of the path. Whether the file exists and holds a certificate is settled
// later by check_trust_anchor_files, once it is known which value wins.
std::optional<std::string_view> trust_anchor(std::string_view value) {
  bool printable = base::valid_utf8(value);
  // The cast keeps the bytes of multi-byte UTF-8 characters, negative in a signed char, from being
  // taken for control characters.
  for (const char c : value) printable = printable && static_cast<unsigned char>(c) >= ' ' && c != 127;
  if (value.empty() || (value.front() == '/' && printable)) return std::nullopt;
  return "the absolute path of a PEM file of certificate authorities, or \"\" for the system's";
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The identity platform refuses the nil GUID, which is what a placeholder would be.
std::optional<std::string_view> client_id(std::string_view value) {
  if (value.empty()) return std::nullopt;
  bool valid = value.size() == 36;
  bool zero = true;
  for (std::size_t i = 0; valid && i < value.size(); ++i) {
    // The hyphens of the 8-4-4-4-12 form sit at these four indexes: 8, then 8+1+4 = 13, then 18
    // and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) valid = value[i] == '-';
    else valid = hex_digit(value[i]);
    // One digit other than 0 is enough to clear the flag; hyphens do not count.
    if (valid && value[i] != '-' && value[i] != '0') zero = false;
  }
  if (!valid || zero) {
    return "the application's GUID (36 characters: 8-4-4-4-12 hexadecimal digits, not all zero), or \"\" when none is "
           "registered";
  }
  return std::nullopt;
}

std::optional<std::string_view> manifest(std::string_view value) {
  if (value.empty()) return std::nullopt;
  const auto address = split_address(value);
  if (!address || address->scheme != "https" || !address->path.ends_with("/latest.json")) {
    return "an https address ending in \"/latest.json\", or \"\" for no updates";
  }
  return std::nullopt;
}

// A key is ASCII in all its forms; the base-64 decoder is not asked about other bytes.
std::optional<std::string_view> public_key(std::string_view value) {
  bool ascii = true;
  // Line breaks are let through because the text of a key file spans more than one line.
  for (const char c : value) ascii = ascii && ((c >= ' ' && c < 127) || c == '\n' || c == '\r');
  if (value.empty() || (ascii && crypto::read_minisign_key(value))) return std::nullopt;
  return "a minisign public key (its key line, or the base-64 of its key file), or \"\" for no updates";
}

std::optional<std::string_view> feedback(std::string_view value) {
  const auto address = split_address(value);
  // The path must match exactly, so "/api/feedback/" is refused. An empty text is refused too,
  // since it has no scheme.
  if (!address || address->scheme != "https" || address->path != "/api/feedback") {
    return "an https address whose path is \"/api/feedback\"";
  }
  return std::nullopt;
}

// The returned pointer also serves as the kind of a key: check_trust_anchor_files compares it with
// trust_anchor to find the keys that name files.
Check check_of(std::string_view key) {
  if (key == "relay.address" || key == "relay.portal") return https_origin;
  if (key == "model.address") return model_origin;
  if (key == "relay.trust_anchor" || key == "model.trust_anchor") return trust_anchor;
  if (key == "microsoft.client_id") return client_id;
  if (key == "updates.manifest") return manifest;
  if (key == "updates.public_key") return public_key;
  return feedback;
}

// The pointer leads into the static table, so it stays valid for the whole run. Names match byte
// for byte, null means an unknown key.
const HostedServiceKey* key_named(std::string_view key) {
  for (const HostedServiceKey& entry : kKeys) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// The check comes before both writes, so a refused value leaves the field and its source as they
// were. `where` opens the refusal: the quoted key for the file, the variable's name for the
// environment. An accepted empty value still records its source.
std::expected<void, std::string> put(HostedServices& services, const HostedServiceKey& key, std::string value,
                                      SettingSource source, std::string_view where) {
  if (auto refusal = check_of(key.key)(value)) {
    return std::unexpected(fmt::format("{} must be {}", where, *refusal));
  }
  services.*key.field = std::move(value);
  services.sources[std::string(key.key)] = source;
  return {};
}

// Writes into services as it goes, so a refusal at the third key leaves the first two applied. The
// caller must then drop the object, as read_hosted_services does with its own copy.
std::expected<void, std::string> read_file_text(HostedServices& services, std::string_view text) {
  auto parsed = base::parse_json_refusing_repeated_keys(text);
  // A plain JSON parse would quietly keep one of two equal keys, and the person editing the file
  // would not learn which one counts.
  if (!parsed) {
    switch (parsed.error().kind) {
      case base::JsonRefusal::Kind::repeated_key:
        return std::unexpected(fmt::format("it gives \"{}\" twice", parsed.error().key));
      case base::JsonRefusal::Kind::too_deep: return std::unexpected("it nests too deep");
      case base::JsonRefusal::Kind::not_json: break;
    }
    return std::unexpected("it is not JSON");
  }
  if (!parsed->is_object()) return std::unexpected("it is not a JSON object of sections");
  for (const auto& [section, members] : parsed->items()) {
    if (!members.is_object()) return std::unexpected(fmt::format("\"{}\" is not an object", section));
    for (const auto& [member, value] : members.items()) {
      // Section "relay" with member "address" becomes "relay.address", the form used in kKeys.
      const std::string name = section + "." + member;
      const HostedServiceKey* key = key_named(name);
      if (key == nullptr) return std::unexpected(fmt::format("it has no key \"{}\"", name));
      if (!value.is_string()) return std::unexpected(fmt::format("\"{}\" is not a text", name));
      if (auto put_value = put(services, *key, value.get<std::string>(), SettingSource::file, "\"" + name + "\"");
          !put_value) {
        return std::unexpected(std::move(put_value.error()));
      }
    }
  }
  return {};
}

// The largest file of authorities read.
enum class FileReading { read, unreadable, not_regular };

// At most `limit` bytes of the file at `path` into `bytes`. The file is opened without waiting
// and read only when it is a regular file: a FIFO named there would otherwise hold the start
// until something writes to it, and a device might never end. A folder cannot be read.
FileReading read_regular_file(const std::string& path, std::size_t limit, std::string& bytes) {
  // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
  // named here from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileReading::unreadable;
  struct ::stat status {};
  FileReading outcome = FileReading::read;
  // The type is taken from the open descriptor, not from the path, so the file examined is the one
  // that gets read even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    outcome = FileReading::unreadable;
  } else if (!S_ISREG(status.st_mode)) {
    outcome = FileReading::not_regular;
  } else {
    // The buffer gets its full size up front and is cut to the bytes read afterwards. Callers pass
    // their limit plus one, so an oversized file shows as one byte too many instead of being
    // silently cut.
    bytes.assign(limit, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ::ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      // A signal may interrupt the read before any byte came; that is no failure, so it is tried
      // again. A result of 0 is the end of the file.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) outcome = FileReading::unreadable;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
  }
  ::close(fd);
  return outcome;
}

constexpr std::size_t kTrustAnchorFileLimit = 4 * 1024 * 1024;

// Whether the PEM text holds at least one certificate.
bool holds_certificate(const std::string& pem) {
  // The BIO reads the string's own memory without copying it, so pem must outlive it. The cast to
  // int fits because the caller has refused anything over 4 MiB.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  // The reader skips text and other PEM blocks ahead of the first certificate, so a commented
  // bundle is accepted. Certificates after the first are not looked at.
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const bool found = certificate != nullptr;
  X509_free(certificate);
  BIO_free(bio);
  return found;
}

// Why the file of authorities at `path` cannot be used; nothing when it can.
std::optional<std::string_view> trust_anchor_fault(const std::string& path) {
  std::string bytes;
  switch (read_regular_file(path, kTrustAnchorFileLimit + 1, bytes)) {
    case FileReading::read: break;
    case FileReading::unreadable: return "which cannot be read";
    case FileReading::not_regular: return "which is not a regular file";
  }
  // Tested before parsing, because a file over the limit was read only in part.
  if (bytes.size() > kTrustAnchorFileLimit) return "which is larger than a file of authorities may be";
  if (!holds_certificate(bytes)) return "which holds no PEM certificate";
  return std::nullopt;
}

// Every trust anchor set names a file of authorities that holds a certificate: a wrong one would
// otherwise look like a service that cannot be reached. The refusal names where the value came
// from (the file and the key, or the variable) and the file.
std::expected<void, std::string> check_trust_anchor_files(const HostedServices& services, std::string_view file) {
  for (const HostedServiceKey& key : kKeys) {
    // Skips the keys whose value is not the path of a file of authorities.
    if (check_of(key.key) != trust_anchor) continue;
    const std::string& path = services.*key.field;
    if (path.empty()) continue;
    const auto fault = trust_anchor_fault(path);
    if (!fault) continue;
    // The source decides which name helps the reader: the variable when the environment set the
    // path, otherwise the configuration file and the key.
    if (services.source_of(key.key) == SettingSource::environment) {
      return std::unexpected(fmt::format("{} names {}, {}", key.variable, path, *fault));
    }
    return std::unexpected(fmt::format("{}: \"{}\" names {}, {}", file, key.key, path, *fault));
  }
  return {};
}

}  // namespace

// The map's transparent comparison lets find take the string_view without building a string.
SettingSource HostedServices::source_of(std::string_view key) const {
  const auto found = sources.find(key);
  return found == sources.end() ? SettingSource::built_in : found->second;
}

std::span<const HostedServiceKey> hosted_service_keys() { return kKeys; }

// The trust anchors, the client GUID and the update key stay empty, and sources stays empty too,
// which source_of reports as built in. These values do not pass through check_of.
HostedServices built_in_services() {
  HostedServices services;
  services.relay_address = std::string(relay::kDefaultRelayAddress);
  services.portal_address = std::string(relay::kDefaultPortalOrigin);
  services.update_manifest = std::string(kDefaultUpdateManifest);
  services.feedback_address = TALLYHAND_FEEDBACK_ENDPOINT;
  services.model_address = std::string(ai::kDefaultAiBaseUrl);
  return services;
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<HostedServices, std::string> read_hosted_services(std::optional<std::string_view> file_text,
                                                                const EnvironmentLookup& environment,
                                                                HostedServices built_in) {
  // Works on its own copy, so a refusal halfway hands no partly filled settings to the caller.
  HostedServices services = std::move(built_in);
  if (file_text) {
    // The file is checked in full before the environment is looked at, so a variable cannot rescue
    // a bad value of the same key in the file.
    if (auto read = read_file_text(services, *file_text); !read) {
      return std::unexpected(fmt::format("{}: {}", kFileName, read.error()));
    }
  }
  for (const HostedServiceKey& key : kKeys) {
    std::optional<std::string> value = environment ? environment(key.variable) : std::nullopt;
    // An empty variable counts as unset, so it cannot switch off a value that the file gives; only
    // an empty text in the file does that.
    if (!value || value->empty()) continue;
    if (auto put_value = put(services, key, std::move(*value), SettingSource::environment, key.variable); !put_value) {
      return std::unexpected(std::move(put_value.error()));
    }
  }
  return services;
}

std::expected<std::filesystem::path, std::string> hosted_services_file() {
  auto folder = base::config_folder();
  if (!folder) return std::unexpected(folder.error().message());
  return *folder / kFileName;
}

std::expected<HostedServices, std::string> load_hosted_services() {
  auto file = hosted_services_file();
  if (!file) return std::unexpected(file.error());
  std::optional<std::string> text;
  std::error_code error;
  // False without an error means the file is missing, and the built-in values serve. False with an
  // error, such as a folder that may not be searched, is refused below instead of being taken for
  // a missing file.
  if (std::filesystem::exists(*file, error)) {
    std::string bytes;
    switch (read_regular_file(file->string(), kServicesFileLimit + 1, bytes)) {
      case FileReading::read: break;
      case FileReading::unreadable: return std::unexpected(fmt::format("{} cannot be read", file->string()));
      case FileReading::not_regular: return std::unexpected(fmt::format("{} is not a regular file", file->string()));
    }
    if (bytes.size() > kServicesFileLimit) {
      return std::unexpected(fmt::format("{} is larger than {} bytes", file->string(), kServicesFileLimit));
    }
    text = std::move(bytes);
  } else if (error) {
    return std::unexpected(fmt::format("{} cannot be read: {}", file->string(), error.message()));
  }
  auto services = read_hosted_services(text, process_environment());
  // The reader names the file by its name alone; here its whole path is known.
  if (!services && services.error().starts_with(kFileName)) {
    // "services.json: it is not JSON" keeps its text from the colon on and gets the full path in
    // front. Refusals about a variable start with the variable's name and pass unchanged.
    return std::unexpected(file->string() + services.error().substr(kFileName.size()));
  }
  if (!services) return services;
  // Runs on the merged result, so a trust anchor from the file that a variable has replaced is not
  // opened.
  if (auto checked = check_trust_anchor_files(*services, file->string()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return services;
}

std::string hosted_services_summary(const HostedServices& services) {
  std::string line = "services:";
  for (const HostedServiceKey& key : kKeys) {
    std::string_view state = "none";
    // An empty value shows as "none" whatever its source, so a key the file switched off does not
    // appear as "file".
    if (!(services.*key.field).empty()) {
      switch (services.source_of(key.key)) {
        case SettingSource::built_in: state = "built-in"; break;
        case SettingSource::file: state = "file"; break;
        case SettingSource::environment: state = "environment"; break;
      }
    }
    line += fmt::format(" {}={}", key.key, state);
  }
  return line;
}

}  // namespace tallyhand
