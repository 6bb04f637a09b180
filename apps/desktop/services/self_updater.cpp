/*
 * Updates the program in place: fetches a JSON manifest over https, picks the entry for this
 * platform, downloads its archive, checks the signature and swaps the unpacked tree in for the
 * installation folder. The calls run check, download, install, restart: check yields the offer
 * that download and install take, and download yields the verified bytes for install. The updater
 * object holds only its settings and the key, so the caller carries the offer and the archive
 * between the steps. Failures come back as values, and replace_installation moves the old folder
 * only once the new one is complete beside it.
 */
#include "desktop/services/self_updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "crypto/minisign.hpp"
#include "crypto/random.hpp"
#include "desktop/shell/version.hpp"
#include "platform/origin_marks.hpp"

extern char** environ;

namespace tallyhand::updater {
namespace {

namespace fs = std::filesystem;

// The largest manifest and archive read.
constexpr std::size_t kManifestLimit = 1 << 20;
// Both bounds apply to bytes held in memory: 1 MiB for the manifest, 512 MiB for the archive,
// which is kept whole because the signature is checked over all of it.
constexpr std::size_t kArchiveLimit = std::size_t{512} << 20;

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  // Compares the fields in the order declared, so major must stay first and patch last; 0.10.0 is
  // above 0.9.9 since 10 > 9 as numbers.
  auto operator<=>(const Version&) const = default;
};

std::optional<unsigned> number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Version> parse(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  // Cuts the suffix before the dots are sought: "v0.2.0-rc.1" becomes "0.2.0" and compares equal
  // to the release 0.2.0.
  text = text.substr(0, text.find_first_of("-+"));
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = number(text.substr(0, first));
  const auto minor = number(text.substr(first + 1, second - first - 1));
  const auto patch = number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool too_long = false;
};

// libcurl calls this for each piece of the body. Returning fewer bytes than given makes it abort
// the transfer, so a body over the limit stops early: with limit 10 and 8 bytes held, a piece of 3
// is dropped whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.body.size() + bytes > transfer.limit) {
    transfer.too_long = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

// One GET of an https address: the body of a 2xx answer, the reason otherwise. No redirect is
// followed; only https is spoken.
std::expected<std::string, std::string> https_get(const UpdaterSettings& settings, const std::string& url,
                                                  std::size_t limit, std::optional<std::chrono::milliseconds> whole) {
  if (!url.starts_with("https://")) return std::unexpected(std::string("the address is not https"));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("no HTTP client"));
  Transfer transfer;
  transfer.limit = limit;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A 3xx answer is thus returned as it is and fails the status test below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.trust_anchor_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.trust_anchor_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // Gives up when less than one byte a second arrives for the read time-out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl takes whole seconds here: the default 60'000 ms becomes 60, and a fraction of a second
  // is cut off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(settings.read_timeout).count()));
  // Without a total limit only the stall rule above bounds the time of a running transfer, so a
  // large archive may take as long as it needs.
  if (whole) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(whole->count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const std::string agent = "Tallyhand/" + settings.current_version;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  const CURLcode done = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Tested before the curl code: the abort by on_body also shows up there, as a write error that
  // would hide the real reason.
  if (transfer.too_long) return std::unexpected(std::string("the answer is too long"));
  if (done != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(done)));
  if (status < 200 || status > 299) {
    return std::unexpected("Download request failed with status: " + std::to_string(status));
  }
  return std::move(transfer.body);
}

// Marks every regular file unpacked under `folder` with the address its archive was downloaded
// from; links are neither followed nor marked, and a file system that keeps no marks changes
// nothing.
void mark_downloaded(const fs::path& folder, std::string_view url) {
  const auto origin = platform::url_origin(url);
  if (origin.empty()) return;
  std::error_code ec;
  // ec belongs to the walk and ends it at the first error; kind takes the errors of single
  // entries, so one that cannot be examined does not stop the rest.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // is_regular_file follows links and would accept a link to a file, hence the second test.
    if (it->is_regular_file(kind) && !it->is_symlink(kind)) (void)platform::set_origin_marks(it->path(), origin);
  }
}

// Runs tar reading the archive from its standard input into `into`; true when it exits with 0.
bool untar(std::span<const std::uint8_t> archive, const fs::path& into) {
  int pipe_ends[2];
  // Close-on-exec keeps the child from inheriting the write end; otherwise tar would hold its own
  // input open and never see its end. The copy made on descriptor 0 loses the flag and survives.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string folder = into.string();
  // GNU tar refuses members whose names hold ".." and strips a leading "/", so nothing lands
  // outside the folder; owners are not taken from the archive.
  std::vector<std::string> args = {"tar", "-x", "-z", "-f", "-", "--no-same-owner", "-C", folder};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[0]);
  if (spawned != 0) {
    ::close(pipe_ends[1]);
    return false;
  }
  // tar may stop reading early (an archive it refuses): the write then fails with EPIPE instead
  // of raising SIGPIPE, which would end the program; a SIGPIPE left pending for this thread is
  // taken before the mask is restored.
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::size_t written = 0;
  // The parent has closed its read end, so once tar is gone a write fails instead of blocking. A
  // write may take only part of the bytes; written says where to go on.
  while (written < archive.size()) {
    const ssize_t n = ::write(pipe_ends[1], archive.data() + written, archive.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(pipe_ends[1]);
  const timespec no_wait{0, 0};
  while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Waited for only after the write end is closed: tar reads until its input ends, and the two
  // would otherwise wait for each other.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // An archive not written whole counts as a failure even if tar exits with 0.
  return written == archive.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string random_suffix() {
  std::array<std::uint8_t, 6> bytes{};
  (void)crypto::fill_random(bytes);
  std::string text;
  for (const std::uint8_t b : bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The program's own command line, read back from the kernel.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // The kernel ends each argument with a NUL, so empty ones are kept: "a", NUL, NUL, "b", NUL
  // gives "a", "" and "b".
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

class HttpsSelfUpdater final : public SelfUpdater {
 public:
  HttpsSelfUpdater(UpdaterSettings settings, crypto::MinisignKey key)
      : settings_(std::move(settings)), key_(key) {}

  // An empty optional is a success that means no newer version. Of the manifest's faults only a
  // missing platform keeps its own code; the others, like a failed request, become failed.
  std::expected<std::optional<UpdateOffer>, CheckFailure> check() override {
    auto body = https_get(settings_, settings_.endpoint, kManifestLimit, settings_.check_limit);
    if (!body) return std::unexpected(CheckFailure::failed);
    auto offer = read_manifest(*body, settings_.platform, settings_.current_version);
    if (!offer) {
      return std::unexpected(offer.error() == ManifestFault::no_platform ? CheckFailure::no_platform
                                                                         : CheckFailure::failed);
    }
    return std::move(*offer);
  }

  std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateOffer& offer) override {
    auto body = https_get(settings_, offer.url, kArchiveLimit, std::nullopt);
    if (!body) return std::unexpected(body.error());
    std::vector<std::uint8_t> archive(body->begin(), body->end());
    const auto version = settings_.require_signed_version ? std::optional<std::string_view>(offer.version)
                                                          : std::nullopt;
    // The bytes leave this method only after the signature holds; install does not check it again,
    // so it must be given what this returned.
    if (auto verified = crypto::verify_minisign(archive, offer.signature, key_, version); !verified) {
      return std::unexpected(std::string(crypto::minisign_fault_text(verified.error())));
    }
    return archive;
  }

  bool can_install() const override { return settings_.install_folder.has_value(); }

  std::expected<void, std::string> install(const UpdateOffer& offer, std::span<const std::uint8_t> archive) override {
    if (!settings_.install_folder) return std::unexpected(std::string("the program does not run from an installation"));
    return replace_installation(*settings_.install_folder, archive, offer.url);
  }

  void restart() override {
    if (settings_.restart) settings_.restart();
  }

 private:
  UpdaterSettings settings_;
  crypto::MinisignKey key_;
};

}  // namespace

// Fixed at compile time and looked up as it stands among the manifest's "platforms", so the names
// must agree with those the manifest uses.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::optional<fs::path> installation_folder() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return std::nullopt;
  // Two levels up: /opt/app/bin/app gives /opt/app, where the marker must lie.
  const fs::path folder = executable.parent_path().parent_path();
  if (!fs::is_regular_file(folder / kInstallMarker, ec)) return std::nullopt;
  return folder;
}

UpdaterSettings program_updater_settings(std::string endpoint, std::string pubkey) {
  UpdaterSettings settings;
  settings.endpoint = std::move(endpoint);
  settings.pubkey = std::move(pubkey);
  settings.current_version = std::string(kProgramVersion);
  settings.platform = platform_key();
  settings.install_folder = installation_folder();
  // The executable's path is read now: once the folder is replaced, the kernel's link names the
  // old, removed file; the new program lies at the same path.
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  settings.restart = [executable] {
    // The installed program in place of this one, with the same arguments; the process ends.
    std::vector<std::string> args = own_arguments();
    // Without a path or arguments nothing can be started, so the process just ends. _Exit runs no
    // destructors or exit handlers.
    if (executable.empty() || args.empty()) std::_Exit(0);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string path = executable.string();
    ::execv(path.c_str(), argv.data());
    // Reached only when execv failed, as on success it does not return.
    std::_Exit(0);
  };
  return settings;
}

std::optional<bool> newer_version(std::string_view offered, std::string_view current) {
  const auto a = parse(offered);
  const auto b = parse(current);
  if (!a || !b) return std::nullopt;
  return *a > *b;
}

// The version is judged before the platform entry, so a manifest that is not newer gives no offer
// even when it has no entry for this platform.
std::expected<std::optional<UpdateOffer>, ManifestFault> read_manifest(std::string_view text,
                                                                       std::string_view platform,
                                                                       std::string_view current_version) {
  // With exceptions turned off, text that is not JSON yields a discarded value instead of a throw.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::unexpected(ManifestFault::unreadable);
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) return std::unexpected(ManifestFault::unreadable);
  const auto newer = newer_version(version->get<std::string>(), current_version);
  if (!newer) return std::unexpected(ManifestFault::unreadable);
  if (!*newer) return std::optional<UpdateOffer>();
  UpdateOffer offer;
  offer.version = version->get<std::string>();
  if (const auto notes = document.find("notes"); notes != document.end() && notes->is_string()) {
    offer.notes = notes->get<std::string>();
  }
  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) return std::unexpected(ManifestFault::no_platform);
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::unexpected(ManifestFault::no_platform);
  if (!entry->is_object()) return std::unexpected(ManifestFault::unreadable);
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return std::unexpected(ManifestFault::unreadable);
  }
  offer.url = url->get<std::string>();
  if (!offer.url.starts_with("https://")) return std::unexpected(ManifestFault::not_https);
  offer.signature = signature->get<std::string>();
  // Moved last: version, url and signature are iterators into document and must not be read
  // afterwards.
  offer.document = std::move(document);
  return std::optional<UpdateOffer>(std::move(offer));
}

std::expected<std::unique_ptr<SelfUpdater>, std::string> https_self_updater(UpdaterSettings settings) {
  if (!settings.endpoint.starts_with("https://")) return std::unexpected(std::string("the manifest address is not https"));
  // The key is read once here, so a bad one fails at construction and not at each check.
  auto key = crypto::read_minisign_key(settings.pubkey);
  if (!key) return std::unexpected(std::string("the update key does not read"));
  return std::make_unique<HttpsSelfUpdater>(std::move(settings), *key);
}

std::expected<void, std::string> replace_installation(const fs::path& folder, std::span<const std::uint8_t> archive,
                                                      std::string_view origin_url) {
  std::error_code ec;
  const fs::path parent = folder.parent_path();
  const std::string name = folder.filename().string();
  const std::string suffix = random_suffix();
  // Siblings of the folder, so the renames need not cross file systems. With /opt/app the names
  // are like /opt/.app.new-0a1b2c3d4e5f. `folder` must not end in a slash, as filename() would
  // then be empty.
  const fs::path incoming = parent / ("." + name + ".new-" + suffix);
  const fs::path outgoing = parent / ("." + name + ".old-" + suffix);
  // create_directory gives false without an error when a folder of that name exists, so one
  // already there is not unpacked into.
  if (!fs::create_directory(incoming, ec) || ec) return std::unexpected("cannot make " + incoming.string());
  const auto give_up = [&](std::string reason) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(incoming, ignored);
    return std::unexpected(std::move(reason));
  };
  if (!untar(archive, incoming)) return give_up("the archive does not unpack");
  // Checked before anything moves; an installation without the marker would also no longer be
  // found by installation_folder.
  if (!fs::is_regular_file(incoming / kInstallMarker, ec)) return give_up("the archive is not an installation");
  mark_downloaded(incoming, origin_url);
  // The old folder goes aside first because a rename onto a folder that is not empty fails.
  fs::rename(folder, outgoing, ec);
  if (ec) return give_up("cannot move the installation aside: " + ec.message());
  fs::rename(incoming, folder, ec);
  if (ec) {
    // Puts the old content back before give_up deletes the unpacked one.
    std::error_code ignored;
    fs::rename(outgoing, folder, ignored);
    return give_up("cannot put the new installation in place: " + ec.message());
  }
  // The new installation is already in place, so a failure to delete the old one is not reported.
  fs::remove_all(outgoing, ec);
  return {};
}

}  // namespace tallyhand::updater
