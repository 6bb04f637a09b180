// The updater: its state and the update commands over a scripted self-updater, then end to end
// over a loopback HTTPS update site serving a manifest and archives signed at test time with
// Debian's minisign, installing into a temporary installation folder with a recorded restart.
#include "desktop/services/updater.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "desktop/services/self_updater.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "platform/origin_marks.hpp"
#include "store/notes.hpp"
#include "tests/fakes/update_server.hpp"
#include "tests/support/without_xattrs.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using updater::CheckFailure;
using updater::UpdateOffer;

// What the scripted self-updater answers, and what it was asked.
struct Script {
  // Checks run on the shell's worker threads, so the scripted calls count and answer under this
  // lock. Tests change the answers while no check is running.
  std::mutex mutex;
  // Three outcomes are possible: an error, an empty optional when nothing newer exists, and an
  // offer. The default is the empty one.
  std::expected<std::optional<UpdateOffer>, CheckFailure> check = std::optional<UpdateOffer>();
  std::expected<std::vector<std::uint8_t>, std::string> download = std::vector<std::uint8_t>{1, 2, 3};
  bool can_install = true;
  std::expected<void, std::string> install;
  int checks = 0, downloads = 0, installs = 0, restarts = 0;
};

// The shell gets its updaters from a factory, so the answers and counts live in the fixture's
// `Script` and not here. Each updater made refers to the same one, which must outlive it.
class ScriptedUpdater final : public updater::SelfUpdater {
 public:
  explicit ScriptedUpdater(Script& script) : script_(script) {}
  std::expected<std::optional<UpdateOffer>, CheckFailure> check() override {
    std::lock_guard lock(script_.mutex);
    ++script_.checks;
    return script_.check;
  }
  std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateOffer&) override {
    std::lock_guard lock(script_.mutex);
    ++script_.downloads;
    return script_.download;
  }
  bool can_install() const override { return script_.can_install; }
  // The bytes are ignored: this double stands for the result of installing, and the end-to-end
  // tests below do the real replacement.
  std::expected<void, std::string> install(const UpdateOffer&, std::span<const std::uint8_t>) override {
    std::lock_guard lock(script_.mutex);
    ++script_.installs;
    return script_.install;
  }
  void restart() override {
    std::lock_guard lock(script_.mutex);
    ++script_.restarts;
  }

 private:
  Script& script_;
};

// The notes are read before `document` is moved away. Notes that are not a string leave `notes`
// unset, while the whole document still travels with the offer; that is the only way `notes_fr`
// gets through.
UpdateOffer offer(std::string version, json document = json::object()) {
  UpdateOffer made;
  made.version = std::move(version);
  if (document.contains("notes") && document["notes"].is_string()) made.notes = document["notes"].get<std::string>();
  made.document = std::move(document);
  made.url = "https://updates.example/archive.tar.gz";
  return made;
}

class UpdaterTest : public testing::ShellTest {
 protected:
  // The order matters: `make_shell` calls `configure_`, so the hook has to be set first, and the
  // emitter belongs to the shell, so it can be set only afterwards. A test that made a second
  // shell would have to set the emitter again to see its events.
  void SetUp() override {
    configure_ = [this](ShellOptions& options) { options.make_updater = [this] { return make_updater_(); }; };
    // A derived fixture may have put its own factory here before calling this method; the scripted
    // one is only the default.
    if (!make_updater_) {
      make_updater_ = [this] { return std::unique_ptr<updater::SelfUpdater>(std::make_unique<ScriptedUpdater>(script_)); };
    }
    make_shell();
    // Events can come from a worker thread, hence the lock. Each payload is a whole state, not a
    // change, so the last one is enough to know where the updater stands.
    shell_->set_event_emitter([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(events_mutex_);
      EXPECT_EQ(name, "update:state");
      events_.push_back(json::parse(payload));
    });
  }
  // The shell goes first: a check it runs may still be emitting its last state when a test
  // ends, into the events and through the script below, which would be gone by then.
  void TearDown() override { shell_.reset(); }
  // One check, waited for.
  void run_check() {
    // The future is ready when the coroutine has ended, so a test may read the state and the
    // script's counts right after this. An exception thrown in the check comes out of `get()`.
    boost::asio::co_spawn(shell_->runtime().workers(), update_check_task(*shell_), boost::asio::use_future).get();
  }
  // Reading empties the list, so each call gives only what happened since the one before. Some
  // tests call it just to drop the earlier events, so that `last_event` can only show what the
  // next step emitted.
  std::vector<std::string> statuses() {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> seen;
    for (const json& event : events_) seen.push_back(event["status"]);
    events_.clear();
    return seen;
  }
  // Null when nothing was emitted since the list was last emptied, so a comparison with an
  // expected value then fails instead of reading past the end.
  json last_event() {
    std::lock_guard lock(events_mutex_);
    return events_.empty() ? json() : events_.back();
  }

  Script script_;
  std::function<std::expected<std::unique_ptr<updater::SelfUpdater>, std::string>()> make_updater_;
  std::mutex events_mutex_;
  std::vector<json> events_;
};

TEST_F(UpdaterTest, TheFirstStateIsIdleWithAutomaticChecksOn) {
  // This text went through a JSON object that sorts its keys, so it is alphabetical. The text of
  // `write_update_state` below keeps the writer's own order, and the two together pin both the
  // fields and that order.
  EXPECT_EQ(answer("update_state").dump(),
            R"({"automatic":true,"checked_at":null,"current":"0.1.9","notes":{"en":null,"fr":null},"pending":null,)"
            R"("ready":null,"status":"idle"})");
  updater::UpdateStateView view = update_state_view(*shell_, true);
  EXPECT_EQ(updater::write_update_state(view),
            R"({"current":"0.1.9","status":"idle","ready":null,"notes":{"en":null,"fr":null},"pending":null,)"
            R"("checked_at":null,"automatic":true})");
  // The setting is a note in the workspace's database, so with no workspace there is nowhere to
  // keep it: the command is refused and automatic checks stay on.
  EXPECT_EQ(code("set_update_checks", json{{"on", false}}), "no_workspace");
  EXPECT_TRUE(update_checks_setting(*shell_));
}

TEST_F(UpdaterTest, TheAutomaticSettingIsOffOnlyForTheExactNote) {
  create();
  // The new value has to show in four places: the command's answer, the event, the setting as the
  // shell reads it, and the next state asked for.
  const json answered = answer("set_update_checks", json{{"on", false}});
  EXPECT_EQ(answered["automatic"], false);
  EXPECT_EQ(last_event()["automatic"], false);
  EXPECT_FALSE(update_checks_setting(*shell_));
  EXPECT_EQ(answer("update_state")["automatic"], false);
  for (const char* value : {"Off", "off ", "on"}) {
    {
      // The guard ends with the inner block, so the core is no longer held when the setting is
      // read back.
      auto guard = lock_core(shell_->core());
      ASSERT_TRUE(store::set_note(guard->database, "updates.automatic", value).has_value());
    }
    EXPECT_TRUE(update_checks_setting(*shell_)) << value;
  }
}

TEST_F(UpdaterTest, ANewerVersionIsDownloadedAndReadyWithItsNotes) {
  // Trimming comes before cutting. Without its outer blanks the text is 2,500 characters, and the
  // first 2,000 are all "e". Cut first, the two leading spaces would take up room and only 1,998
  // would remain.
  const std::string long_notes = "  " + std::string(2'499, 'e') + "\u00e9 \n";
  script_.check = std::optional<UpdateOffer>(offer("0.2.0", json{{"notes", long_notes}, {"notes_fr", "  Notes en français "}}));
  // The extra 123 ms tell the two times apart: `checked_at` is in whole seconds, 1'800'000'000,
  // while `last_update_check_start` keeps the milliseconds.
  clock_now_ = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'123));
  run_check();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  const json state = answer("update_state");
  EXPECT_EQ(state["status"], "ready");
  EXPECT_EQ(state["ready"], "0.2.0");
  EXPECT_EQ(state["notes"]["en"], std::string(2'000, 'e'));
  EXPECT_EQ(state["notes"]["fr"], "Notes en français");
  EXPECT_EQ(state["pending"], nullptr);
  EXPECT_EQ(state["checked_at"], 1'800'000'000);
  EXPECT_EQ(last_update_check_start(*shell_), 1'800'000'000'123u);

  // The same version again is not downloaded a second time.
  run_check();
  // The check still asks for the offer, but finds that version ready and skips "downloading".
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "ready"}));
  EXPECT_EQ(script_.downloads, 1);

  // A failed check keeps the ready update; a manifest without this platform drops it.
  script_.check = std::unexpected(CheckFailure::failed);
  run_check();
  EXPECT_EQ(answer("update_state")["status"], "failed");
  EXPECT_EQ(answer("update_state")["ready"], "0.2.0");
  script_.check = std::unexpected(CheckFailure::no_platform);
  run_check();
  EXPECT_EQ(answer("update_state")["status"], "up_to_date");
  EXPECT_EQ(answer("update_state")["ready"], nullptr);
}

TEST_F(UpdaterTest, AFailedDownloadEndsFailedAndNotesOfTheWrongTypeAreNull) {
  // Blank notes are trimmed to nothing and a number is no text: both end as null in the state, and
  // neither stops the update.
  script_.check = std::optional<UpdateOffer>(offer("0.2.0", json{{"notes", "   "}, {"notes_fr", 3}}));
  script_.download = std::unexpected(std::string("Download request failed with status: 404"));
  run_check();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "failed"}));
  EXPECT_EQ(answer("update_state")["ready"], nullptr);
  script_.download = std::vector<std::uint8_t>{9};
  // The failed download left nothing ready, so the same version is fetched again here and this
  // time succeeds.
  run_check();
  EXPECT_EQ(answer("update_state")["notes"], json::parse(R"({"en":null,"fr":null})"));
}

TEST_F(UpdaterTest, CheckForUpdatesAnswersTheStateAndStartsOneCheck) {
  script_.check = std::optional<UpdateOffer>();
  const json answered = answer("check_for_updates");
  // The command answers at once, with the check only begun; its result comes later through the
  // state.
  EXPECT_EQ(answered["status"], "checking");
  // Polls for at least 30 seconds (3,000 waits of 10 ms) before giving up; the assertion after the
  // loop then reports the status it stopped at.
  for (int i = 0; i < 3000 && answer("update_state")["status"] != "up_to_date"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer("update_state")["status"], "up_to_date");
  EXPECT_EQ(script_.checks, 1);
  // While a check is under way nothing more starts.
  shell_->updates().lock()->busy = true;
  // With `busy` set by hand, the command answers the state as it stands, and a check started
  // directly returns without asking the updater: the count stays at 1.
  EXPECT_EQ(answer("check_for_updates")["status"], "up_to_date");
  run_check();
  EXPECT_EQ(script_.checks, 1);
}

TEST_F(UpdaterTest, RestartToUpdate) {
  EXPECT_EQ(code("restart_to_update"), "no_update");
  script_.check = std::optional<UpdateOffer>(offer("0.2.0"));
  run_check();
  script_.can_install = false;  // a build tree
  // This refusal comes before anything is installed and leaves the update ready, so it can be
  // tried again once the program has been moved.
  EXPECT_EQ(code("restart_to_update"), "move_to_applications");
  EXPECT_EQ(answer("update_state")["ready"], "0.2.0");
  script_.can_install = true;
  script_.install = std::unexpected(std::string("disk full"));
  // Drops the events of the check, so that the one read below comes from the failed installation.
  statuses();
  EXPECT_EQ(code("restart_to_update"), "update_failed");
  EXPECT_EQ(last_event()["ready"], "0.2.0");
  // A failed installation goes back to "ready" and does not restart, so the user can try again
  // without a new download.
  EXPECT_EQ(answer("update_state")["status"], "ready");
  EXPECT_EQ(script_.restarts, 0);
  script_.install = {};
  EXPECT_TRUE(call("restart_to_update").resolved);
  // Two, not three: the failed try and the good one. The refusal by `can_install` never reached
  // `install`.
  EXPECT_EQ(script_.installs, 2);
  EXPECT_EQ(script_.restarts, 1);
  // The successful installation used up the update, so nothing is left to install a second time.
  EXPECT_EQ(code("restart_to_update"), "no_update");
}

TEST_F(UpdaterTest, ABrokenStateLockResetsTheState) {
  script_.check = std::optional<UpdateOffer>(offer("0.2.0"));
  run_check();
  ASSERT_EQ(answer("update_state")["ready"], "0.2.0");
  try {
    auto state = shell_->updates().lock();
    // The throw unwinds through the guard while the state is half changed. The next lock must not
    // trust what is there, so it starts again from the initial state, which also clears `busy`;
    // otherwise no check could ever run again.
    state->busy = true;
    throw std::runtime_error("a holder gave up");
  } catch (const std::runtime_error&) {
  }
  const json state = answer("update_state");
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(state["ready"], nullptr);
  EXPECT_EQ(state["checked_at"], nullptr);
  EXPECT_EQ(code("restart_to_update"), "no_update");
  run_check();  // not left busy
  EXPECT_EQ(answer("update_state")["status"], "ready");
}

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform) {
  const std::string manifest =
      R"({"version":"v0.2.0","notes":"n","platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"s"}}})";
  // Two layers come back: a fault if the manifest cannot be used, else an optional that is empty
  // when its version is not newer. The leading "v" is accepted, and kept in the offer's version.
  auto read = updater::read_manifest(manifest, "linux-x86_64", "0.1.9");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->version, "v0.2.0");
  EXPECT_EQ((*read)->notes, "n");
  EXPECT_FALSE(updater::read_manifest(manifest, "linux-x86_64", "0.2.0")->has_value());
  // Versions compare number by number: 10 is above 2, though as text "0.10.0" would sort before
  // "0.2.0".
  EXPECT_FALSE(updater::read_manifest(manifest, "linux-x86_64", "0.10.0")->has_value());
  EXPECT_EQ(updater::read_manifest(manifest, "linux-aarch64", "0.1.9").error(), updater::ManifestFault::no_platform);
  const std::string plain =
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://h/a.tar.gz","signature":"s"}}})";
  EXPECT_EQ(updater::read_manifest(plain, "linux-x86_64", "0.1.9").error(), updater::ManifestFault::not_https);
  // Among these are a version that is a number, a version with two parts instead of three, and an
  // address that is not a string. They count as unreadable, a different fault from a missing
  // platform.
  for (const char* bad : {"", "[]", R"({"version":2})", R"({"version":"0.2"})",
                          R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":1}}})"}) {
    EXPECT_EQ(updater::read_manifest(bad, "linux-x86_64", "0.1.9").error(), updater::ManifestFault::unreadable) << bad;
  }
  // A pre-release of a higher version still counts as newer than a lower release.
  EXPECT_EQ(updater::newer_version("1.0.0-beta", "0.9.9"), true);
}

// --- end to end ------------------------------------------------------------------------------

bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0 || ::access("/usr/bin/minisign", X_OK) == 0; }

// Binary, so the bytes of archives come through unchanged. A file that cannot be opened gives an
// empty text, not an exception.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Three bytes make one 24-bit number, written as four 6-bit digits. The casts to `unsigned char`
// keep bytes above 127 from turning negative and spilling into the higher bits.
std::string base64_of(const std::string& text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding to `i` instead of subtracting from the size keeps the unsigned arithmetic from wrapping
  // when the text is shorter than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One byte is left over: "M" (77) gives the digits 19 and 16, so "TQ" and two "=" to fill the
  // group of four.
  if (i + 1 == text.size()) {
    const unsigned n = static_cast<unsigned char>(text[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// The same fixture with the real updater in place of the scripted one. It builds a package of
// version 0.2.0, an installation of 0.1.9 to replace, and a site to download from. The two
// programs differ only in the number they print, so reading the installed one back tells which
// version is there.
class UpdaterE2E : public UpdaterTest {
 protected:
  // The base `SetUp` comes last: it keeps a factory that is already set, and would otherwise put
  // in the scripted updater.
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(minisign_available(), "minisign is not installed (scripts/setup installs it)");
    work_ = path("update-site");
    fs::create_directories(work_ / "package" / "bin");
    std::ofstream(work_ / "package" / updater::kInstallMarker) << "";
    std::ofstream(work_ / "package" / "bin" / "tallyhand") << "#!/bin/sh\necho 0.2.0\n";
    run("tar -czf " + q(work_ / "archive.tar.gz") + " -C " + q(work_ / "package") + " .");
    archive_ = read_text(work_ / "archive.tar.gz");
    // `-W` makes the key without a password, so signing later asks for nothing. The updater knows
    // only the public half of this pair; the second pair serves to sign an archive that it must
    // refuse.
    run("minisign -G -W -p " + q(work_ / "upd.pub") + " -s " + q(work_ / "upd.key") + " >/dev/null");
    run("minisign -G -W -p " + q(work_ / "other.pub") + " -s " + q(work_ / "other.key") + " >/dev/null");
    install_ = path("installed") / "Tallyhand";
    fs::create_directories(install_ / "bin");
    std::ofstream(install_ / updater::kInstallMarker) << "";
    std::ofstream(install_ / "bin" / "tallyhand") << "#!/bin/sh\necho 0.1.9\n";

    settings_.endpoint = server_.origin() + "/latest.json";
    // The setting takes the whole public key file in base64, comment line included, not just the
    // key's own line.
    settings_.pubkey = base64_of(read_text(work_ / "upd.pub"));
    settings_.current_version = "0.1.9";
    settings_.platform = "linux-x86_64";
    settings_.trust_anchor_file = server_.authority_file();
    settings_.install_folder = install_;
    settings_.restart = [this] { ++restarts_; };
    // `settings_` is read each time an updater is made, so a test can still change the address,
    // the time limit or the folder after `SetUp`.
    make_updater_ = [this] { return updater::https_self_updater(settings_); };
    UpdaterTest::SetUp();
  }

  static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
  // A fatal assertion returns only from the function it stands in, so after a failed command the
  // caller goes on, with the failure already recorded.
  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  // The signature text of `archive` signed with `key` and the trusted comment.
  std::string sign(const std::string& archive, const std::string& key, const std::string& comment) {
    const fs::path file = work_ / "to-sign.tar.gz";
    std::ofstream(file, std::ios::binary) << archive;
    // The shell's `printf` turns each `\t` in the comment into a tab. The comment is its format
    // string inside single quotes, so it must hold no "%" and no quote. Minisign signs the trusted
    // comment along with the file's signature, so the version in it cannot be swapped unnoticed.
    run("minisign -S -s " + q(work_ / key) + " -m " + q(file) + " -x " + q(work_ / "to-sign.minisig") + " -t " +
        "\"$(printf '" + comment + "')\" >/dev/null");
    return read_text(work_ / "to-sign.minisig");
  }

  // The signature and the archive are passed separately, so a test can serve bytes other than
  // those that were signed.
  void publish(const std::string& signature, const std::string& served_archive, const std::string& scheme = "https") {
    json manifest = {{"version", "0.2.0"},
                     {"notes", "English notes"},
                     {"notes_fr", "Notes en français"},
                     {"pub_date", "2026-12-01T12:00:00Z"}};
    std::string origin = server_.origin();
    // Replaces the five letters of "https". Only the archive's address changes; the manifest
    // itself is still served from the HTTPS origin.
    if (scheme != "https") origin.replace(0, 5, scheme);
    manifest["platforms"]["linux-x86_64"] = {{"url", origin + "/files/tallyhand-0.2.0-linux-x86_64.tar.gz"},
                                             {"signature", base64_of(signature)}};
    server_.serve("/latest.json", {200, manifest.dump(), std::chrono::milliseconds(0)});
    server_.serve("/files/tallyhand-0.2.0-linux-x86_64.tar.gz", {200, served_archive, std::chrono::milliseconds(0)});
  }

  fakes::FakeUpdateServer server_;
  fs::path work_;
  fs::path install_;
  std::string archive_;
  updater::UpdaterSettings settings_;
  int restarts_ = 0;
};

// The backslashes are doubled so that a literal `\t` reaches `printf`. The version here has to
// agree with the manifest's 0.2.0, as the "signed for 0.2.1" case below shows.
constexpr const char* kSignedFor020 = "timestamp:1765000000\\tfile:tallyhand-0.2.0-linux-x86_64.tar.gz\\tversion:0.2.0";

TEST_F(UpdaterE2E, NewerVersionBecomesReadyAndInstallsOverTheFolder) {
  publish(sign(archive_, "upd.key", kSignedFor020), archive_);
  run_check();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  const json state = answer("update_state");
  EXPECT_EQ(state["status"], "ready");
  EXPECT_EQ(state["ready"], "0.2.0");
  EXPECT_EQ(state["notes"], json::parse(R"({"en":"English notes","fr":"Notes en français"})"));
  EXPECT_EQ(state["pending"], nullptr);
  EXPECT_TRUE(server_.problems().empty());
  // One request for each file, in this order: installing later uses the bytes already downloaded
  // and verified.
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"/latest.json", "/files/tallyhand-0.2.0-linux-x86_64.tar.gz"}));

  EXPECT_TRUE(call("restart_to_update").resolved);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(read_text(install_ / "bin" / "tallyhand"), "#!/bin/sh\necho 0.2.0\n");
  // Every file unpacked says where it was downloaded from.
  const std::string url = server_.origin() + "/files/tallyhand-0.2.0-linux-x86_64.tar.gz";
  EXPECT_EQ(platform::read_origin_mark(install_ / "bin" / "tallyhand", "user.xdg.origin.url"), url);
  EXPECT_EQ(platform::read_origin_mark(install_ / updater::kInstallMarker, platform::kOriginUrl), url);
  // Nothing is left beside the folder.
  std::vector<std::string> beside;
  // The parent folder was made for this installation alone, so a leftover copy of the old version
  // or a half-unpacked new one would show up here.
  for (const auto& entry : fs::directory_iterator(install_.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, (std::vector<std::string>{"Tallyhand"}));
}

// An installation folder on a file system that keeps no extended attributes is replaced all the
// same, its files unmarked.
TEST_F(UpdaterE2E, AFolderWithoutMarksIsStillReplaced) {
  const fs::path mount = path("no-marks");
  fs::create_directories(mount);
  // The old installation is built inside the callback because it has to lie on the file system
  // mounted there. The outcome comes back as a number, explained in the message at the end.
  const auto status = test_support::run_without_xattrs(mount, [&] {
    const fs::path folder = mount / "Tallyhand";
    fs::create_directories(folder / "bin");
    std::ofstream(folder / updater::kInstallMarker) << "";
    std::ofstream(folder / "bin" / "tallyhand") << "#!/bin/sh\necho 0.1.9\n";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(archive_.data()), archive_.size());
    // Calls the replacement directly, with no manifest or signature; the address only serves as
    // the mark to be written.
    if (!updater::replace_installation(folder, bytes, "https://releases.example.org/t.tar.gz")) return 1;
    if (read_text(folder / "bin" / "tallyhand") != "#!/bin/sh\necho 0.2.0\n") return 2;
    // A mark that reads back would mean that the file system does keep attributes, and the test
    // would have shown nothing.
    return platform::read_origin_mark(folder / "bin" / "tallyhand", platform::kOriginUrl) ? 3 : 0;
  });
  TALLYHAND_REQUIRE_TOOL(status.has_value(), "a ramfs in a user namespace of the test's own (unprivileged user namespaces)");
  EXPECT_EQ(*status, 0) << "1: the folder was not replaced, 2: its program is not the new one, 3: a mark reads back";
}

TEST_F(UpdaterE2E, EveryFailedCheckOfTheArchiveEndsFailed) {
  std::string modified = archive_;
  // Flips one bit in the middle, so the length stays the same and only the signature can tell the
  // difference.
  modified[modified.size() / 2] ^= 1;
  struct Case {
    std::string label;
    std::string signature;
    std::string archive;
    std::string scheme;
  };
  // Each case spoils one thing and leaves the rest valid: the version in the trusted comment, the
  // key, the bytes, or the scheme of the archive's address.
  const std::vector<Case> cases = {
      {"signed for 0.2.1", sign(archive_, "upd.key", "timestamp:1\\tversion:0.2.1"), archive_, "https"},
      {"another key", sign(archive_, "other.key", kSignedFor020), archive_, "https"},
      {"a modified archive", sign(archive_, "upd.key", kSignedFor020), modified, "https"},
      {"an http address", sign(archive_, "upd.key", kSignedFor020), archive_, "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    publish(c.signature, c.archive, c.scheme);
    run_check();
    EXPECT_EQ(answer("update_state")["status"], "failed");
    EXPECT_EQ(answer("update_state")["ready"], nullptr);
    EXPECT_EQ(code("restart_to_update"), "no_update");
  }
  EXPECT_EQ(read_text(install_ / "bin" / "tallyhand"), "#!/bin/sh\necho 0.1.9\n");
  // A manifest address that is not https makes no updater at all.
  settings_.endpoint = "http" + server_.origin().substr(5) + "/latest.json";
  // The count is taken before the check, so finding it unchanged afterwards shows that the refused
  // address was never contacted.
  const std::size_t asked = server_.requests().size();
  run_check();
  EXPECT_EQ(answer("update_state")["status"], "failed");
  EXPECT_EQ(server_.requests().size(), asked);
}

TEST_F(UpdaterE2E, ACheckThatTakesTooLongFailsAndStillSetsItsTime) {
  publish(sign(archive_, "upd.key", kSignedFor020), archive_);
  // Replaces the manifest just published by an answer held back for 1,500 ms, five times the limit
  // of 300 ms set below.
  server_.serve("/latest.json", {200, "{}", std::chrono::milliseconds(1'500)});
  settings_.check_limit = std::chrono::milliseconds(300);
  clock_now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  run_check();
  EXPECT_EQ(answer("update_state")["status"], "failed");
  // The time is recorded for a failed check as well.
  EXPECT_EQ(answer("update_state")["checked_at"], 1'800'000'000);
}

TEST_F(UpdaterE2E, AnArchiveThatIsNoInstallationIsPutBack) {
  // The archive is properly signed, so the check accepts it and the update becomes ready. The
  // missing marker is noticed only on installing, when the old folder must come back with its
  // program unchanged.
  fs::remove(work_ / "package" / updater::kInstallMarker);
  run("tar -czf " + q(work_ / "bare.tar.gz") + " -C " + q(work_ / "package") + " .");
  const std::string bare = read_text(work_ / "bare.tar.gz");
  publish(sign(bare, "upd.key", kSignedFor020), bare);
  run_check();
  ASSERT_EQ(answer("update_state")["status"], "ready");
  statuses();
  EXPECT_EQ(code("restart_to_update"), "update_failed");
  EXPECT_EQ(last_event()["ready"], "0.2.0");
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(read_text(install_ / "bin" / "tallyhand"), "#!/bin/sh\necho 0.1.9\n");
  // A signed archive that does not unpack (tar stops reading it at once) fails the same way.
  std::string noise(1 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  publish(sign(noise, "upd.key", kSignedFor020), noise);
  run_check();
  ASSERT_EQ(answer("update_state")["status"], "ready");
  EXPECT_EQ(code("restart_to_update"), "update_failed");
  EXPECT_EQ(read_text(install_ / "bin" / "tallyhand"), "#!/bin/sh\necho 0.1.9\n");
  // Run from a build tree, the program reports the update but does not install it.
  settings_.install_folder.reset();
  // The updater made for this command has no folder to replace, so the answer is the same as with
  // the script's `can_install` set to false.
  EXPECT_EQ(code("restart_to_update"), "move_to_applications");
}

}  // namespace
}  // namespace tallyhand
