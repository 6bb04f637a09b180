// The self-updater: what fetches the signed update manifest from the maker's site, downloads and
// verifies the archive it offers, installs it over the program's installation folder and starts
// the program again. The updater state (desktop/services/updater.hpp) drives it.
//
// Manifest (JSON, at an https address ending in "latest.json"):
//   {"version": "0.2.0", "notes": "...", "notes_fr": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../tallyhand-0.2.0-linux-x86_64.tar.gz",
//                                   "signature": "<base-64 of the archive's .minisig file>"}}}
// An update is offered only when "version" (leading "v"s ignored) is newer than the running one.
// Every address is https; a manifest, an archive or a key that fails any check is never
// installed. The archive is a gzip-compressed tar of the installation folder's whole content.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyhand::updater {

// A file at the root of a packaged installation folder: a folder without it (a build tree) is
// never replaced.
inline constexpr std::string_view kInstallMarker = ".tallyhand-install";

struct UpdaterSettings {
  std::string endpoint;  // the manifest's https address
  std::string pubkey;    // the minisign public key (the base-64 of its key file, or its key line)
  bool require_signed_version = true;
  std::string current_version;
  std::string platform;  // the manifest's entry for this program, "linux-x86_64" and the like
  std::string trust_anchor_file;  // test code only: the authorities trusted instead of the system's
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{60'000};  // no byte for this long gives up
  std::chrono::milliseconds check_limit{30'000};   // the whole manifest request
  // The folder that the archive replaces; none when the program runs from a build tree.
  std::optional<std::filesystem::path> install_folder;
  // Starts the program again; the process ends. Tests record instead.
  std::function<void()> restart;
};

// The settings of this program: the configured endpoint and key, the running version, this
// system's platform key, the installation folder (`installation_folder`) and a restart that runs
// the installed program in place of this process.
UpdaterSettings program_updater_settings(std::string endpoint, std::string pubkey);

// The folder the running program was installed into: the parent of its executable's folder when
// that holds kInstallMarker; none otherwise (a build tree, or the path cannot be read).
std::optional<std::filesystem::path> installation_folder();

// "<os>-<arch>" of this build.
std::string platform_key();

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;  // the manifest's "notes" when a string
  nlohmann::json document;           // the whole manifest
  std::string url;
  std::string signature;
};

enum class ManifestFault {
  unreadable,    // not JSON, not an object, no version, an ill-formed version or entry
  no_platform,   // no entry for this platform
  not_https,     // the archive's address is not https
};

// Whether version `offered` is newer than `current` ("MAJOR.MINOR.PATCH", leading "v"s ignored,
// anything after a "-" or "+" not compared); none when either does not read.
std::optional<bool> newer_version(std::string_view offered, std::string_view current);

// Reads a manifest: no offer when it does not offer a newer version.
std::expected<std::optional<UpdateOffer>, ManifestFault> read_manifest(std::string_view text,
                                                                       std::string_view platform,
                                                                       std::string_view current_version);

enum class CheckFailure { no_platform, failed };

class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // Fetches and reads the manifest within the check limit.
  virtual std::expected<std::optional<UpdateOffer>, CheckFailure> check() = 0;
  // Downloads the archive and verifies its signature; the reason on failure.
  virtual std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateOffer& offer) = 0;
  // Whether the program runs from a folder that an update may replace.
  virtual bool can_install() const = 0;
  // Unpacks the archive and puts it in place of the installation folder; the reason on failure,
  // with the folder as it was.
  virtual std::expected<void, std::string> install(const UpdateOffer& offer, std::span<const std::uint8_t> archive) = 0;
  // Starts the program again (the process ends, unless a test's hook records it).
  virtual void restart() = 0;
};

// The updater over HTTPS with libcurl. A setting that does not make a sound updater (an address
// that is not https, a key that does not read) gives the reason: every check then fails.
std::expected<std::unique_ptr<SelfUpdater>, std::string> https_self_updater(UpdaterSettings settings);

// Replaces `folder` by the archive's content: unpacked beside it (tar, no owner taken from the
// archive, no member outside the folder), checked to hold kInstallMarker, each file marked with
// `origin_url`, the address the archive was downloaded from (none when empty; a file system that
// keeps no marks is no failure), then swapped in by renames, the old content removed. On any
// failure the folder stays as it was.
std::expected<void, std::string> replace_installation(const std::filesystem::path& folder,
                                                      std::span<const std::uint8_t> archive,
                                                      std::string_view origin_url = {});

}  // namespace tallyhand::updater
