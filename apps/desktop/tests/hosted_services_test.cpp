// The hosted services' configuration: the file and its environment variables read over the
// built-in values, every refusal naming its key, the file found in the configuration folder;
// and a shell built from a configuration alone reaching a loopback relay and its model key,
// offering no Microsoft sign-in without a client id and answering "not_set_up" at once for
// updates without a key.
#include "desktop/services/hosted_services.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "desktop/commands/ai_commands.hpp"
#include "desktop/shell/core.hpp"
#include "relay/endpoints.hpp"
#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks the configuration at three depths: read_hosted_services with the file's text and the
// variables passed in as plain values, load_hosted_services with a real folder and the process
// environment, and whole shells started from a parsed configuration. The first group touches no
// process state. The file fixture changes the environment and restores it after each test, so its
// tests start without any of the keys' variables. The shell fixture parses its JSON with the same
// reader, then checks through commands, the vault and a loopback relay's request log that the
// values took effect.
constexpr std::string_view kClientId = "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41";
// Both constants have to pass the reader's checks, since tests use them as accepted values. They
// are also searched for in the summary line, which must not contain them.
constexpr std::string_view kPublicKey = "RWRJ6GaWD0lNBIU+4z9SZDDXH3RTC2GgHhqc+URbH8NZzUlSnz5v13/z";

// The returned lookup owns the map, so it stays usable after the argument is gone. An absent name
// gives nullopt and a name set to "" gives an empty text, which lets a test tell the two apart.
// The transparent std::less<> lets find take the string_view without building a string.
EnvironmentLookup environment_of(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(HostedServicesReading, WithoutFileOrVariablesTheBuiltInValuesHold) {
  // nullopt stands for "no file". An empty text is a different input: the refusal cases below
  // expect it to fail as not JSON.
  const auto read = read_hosted_services(std::nullopt, environment_of({}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->relay_address, "https://relay.pemdry.app");
  EXPECT_EQ(read->portal_address, "https://portal.pemdry.app");
  EXPECT_EQ(read->model_address, "https://api.anthropic.com");
  EXPECT_EQ(read->feedback_address, "https://tallyhand.app/api/feedback");
  EXPECT_EQ(read->update_manifest, "https://releases.tallyhand.app/latest.json");
  EXPECT_FALSE(read->microsoft_set_up());
  // The manifest has a built-in address but the public key has no built-in value, and the manifest
  // alone does not count as set up.
  EXPECT_FALSE(read->updates_set_up());
  for (const HostedServiceKey& key : hosted_service_keys()) EXPECT_EQ(read->source_of(key.key), SettingSource::built_in);
  // The summary says "none" where a key has no value, although source_of reports built_in for that
  // same key: relay.trust_anchor is an example of both.
  EXPECT_EQ(hosted_services_summary(*read),
            "services: relay.address=built-in relay.portal=built-in relay.trust_anchor=none microsoft.client_id=none "
            "updates.manifest=built-in updates.public_key=none feedback.address=built-in model.address=built-in "
            "model.trust_anchor=none");
}

TEST(HostedServicesReading, TheFileThenTheEnvironmentOverTheBuiltInValues) {
  const json file = {{"relay", {{"address", "https://relay.label.example:8443"}, {"trust_anchor", "/etc/ssl/relay.pem"}}},
                     {"microsoft", {{"client_id", kClientId}}},
                     {"updates", {{"public_key", kPublicKey}}},
                     {"model", {{"address", "http://127.0.0.1:9000"}}}};
  // Each key takes its own path here: relay.address is in the file and the environment,
  // feedback.address only in the environment, the client id in the file with an empty variable,
  // and relay.portal in neither.
  const auto read = read_hosted_services(
      file.dump(), environment_of({{"TALLYHAND_RELAY_ADDRESS", "https://relay.other.example"},
                                   {"TALLYHAND_FEEDBACK_ADDRESS", "https://maker.example/api/feedback"},
                                   // Set but empty: ignored, as the XDG variables are.
                                   {"TALLYHAND_MICROSOFT_CLIENT_ID", ""}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->relay_address, "https://relay.other.example");
  EXPECT_EQ(read->source_of("relay.address"), SettingSource::environment);
  // Precedence goes key by key, not section by section: the variable replaced relay.address, yet
  // the trust anchor beside it still comes from the file.
  EXPECT_EQ(read->relay_trust_anchor, "/etc/ssl/relay.pem");
  EXPECT_EQ(read->source_of("relay.trust_anchor"), SettingSource::file);
  EXPECT_EQ(read->microsoft_client_id, kClientId);
  EXPECT_TRUE(read->microsoft_set_up());
  EXPECT_TRUE(read->updates_set_up());
  EXPECT_EQ(read->feedback_address, "https://maker.example/api/feedback");
  EXPECT_EQ(read->model_address, "http://127.0.0.1:9000");
  EXPECT_EQ(read->portal_address, "https://portal.pemdry.app");
  EXPECT_EQ(read->source_of("relay.portal"), SettingSource::built_in);
  // The line names sources, never a value.
  const std::string summary = hosted_services_summary(*read);
  EXPECT_NE(summary.find("relay.address=environment"), std::string::npos) << summary;
  EXPECT_NE(summary.find("microsoft.client_id=file"), std::string::npos) << summary;
  // "relay.other" and "/etc/" are only fragments of the configured values, so a shortened value in
  // the line would be caught too.
  for (const std::string_view value : {std::string_view("relay.other"), kClientId, kPublicKey, std::string_view("/etc/")}) {
    EXPECT_EQ(summary.find(value), std::string::npos) << value;
  }

  // An empty text switches off what may be missing.
  const auto off = read_hosted_services(R"({"updates": {"manifest": ""}, "relay": {"trust_anchor": ""}})",
                                        environment_of({{"TALLYHAND_UPDATE_PUBLIC_KEY", std::string(kPublicKey)}}));
  ASSERT_TRUE(off) << off.error();
  // The key is present this time and the manifest is switched off, the reverse of the built-in
  // state. Together the two checks show that updates need both.
  EXPECT_FALSE(off->updates_set_up());
  EXPECT_EQ(hosted_services_summary(*off).find("updates.manifest=none") != std::string::npos, true);
}

TEST(HostedServicesReading, RefusalsNameTheKeyAndWhatItAccepts) {
  // Only the start of each message is compared, so the explanation after it may be reworded
  // without touching this table. The key and the form it accepts are the part held fixed.
  const struct {
    const char* file;
    const char* refusal;  // the start of the message
  } cases[] = {
      {"", "services.json: it is not JSON"},
      {"{\"relay\": ", "services.json: it is not JSON"},
      {"[]", "services.json: it is not a JSON object of sections"},
      {R"({"relay": "https://relay.example"})", "services.json: \"relay\" is not an object"},
      {R"({"relays": {"address": "https://relay.example"}})", "services.json: it has no key \"relays.address\""},
      {R"({"relay": {"adress": "https://relay.example"}})", "services.json: it has no key \"relay.adress\""},
      {R"({"relay": {"address": 443}})", "services.json: \"relay.address\" is not a text"},
      {R"({"relay": {"address": null}})", "services.json: \"relay.address\" is not a text"},
      {R"({"relay": {"address": "https://a.example", "address": "https://b.example"}})",
       "services.json: it gives \"address\" twice"},
      {R"({"relay": {"address": ""}})", "services.json: \"relay.address\" must be an https address"},
      {R"({"relay": {"address": "http://relay.example"}})", "services.json: \"relay.address\" must be an https address"},
      {R"({"relay": {"address": "https://relay.example/"}})", "services.json: \"relay.address\" must be an https address"},
      {R"({"relay": {"address": "https://user:pw@relay.example"}})", "services.json: \"relay.address\" must be"},
      {R"({"relay": {"address": "https://relay.example?x=1"}})", "services.json: \"relay.address\" must be"},
      {R"({"relay": {"address": "https://relay.example:0"}})", "services.json: \"relay.address\" must be"},
      {R"({"relay": {"address": "https://relay.example:70000"}})", "services.json: \"relay.address\" must be"},
      {R"({"relay": {"address": "https://relay example"}})", "services.json: \"relay.address\" must be"},
      {R"({"relay": {"portal": "portal.example"}})", "services.json: \"relay.portal\" must be an https address"},
      {R"({"relay": {"trust_anchor": "relay.pem"}})", "services.json: \"relay.trust_anchor\" must be the absolute path"},
      {R"({"model": {"address": "http://model.example"}})", "services.json: \"model.address\" must be an https address (or http to this computer"},
      {R"({"model": {"trust_anchor": "~/model.pem"}})", "services.json: \"model.trust_anchor\" must be the absolute path"},
      {R"({"microsoft": {"client_id": "0b5f3c3e6d2c4c599a3d2f1a7e9b8c41"}})", "services.json: \"microsoft.client_id\" must be the application's GUID"},
      {R"({"microsoft": {"client_id": "00000000-0000-0000-0000-000000000000"}})", "services.json: \"microsoft.client_id\" must be the application's GUID"},
      {R"({"microsoft": {"client_id": "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c4g"}})", "services.json: \"microsoft.client_id\" must be"},
      {R"({"updates": {"manifest": "https://releases.example/manifest.json"}})", "services.json: \"updates.manifest\" must be an https address ending in \"/latest.json\""},
      {R"({"updates": {"manifest": "http://releases.example/latest.json"}})", "services.json: \"updates.manifest\" must be"},
      {R"({"updates": {"public_key": "RWQ-not-a-key"}})", "services.json: \"updates.public_key\" must be a minisign public key"},
      {R"({"feedback": {"address": "https://maker.example/feedback"}})", "services.json: \"feedback.address\" must be an https address whose path is \"/api/feedback\""},
  };
  // The text is passed in without a path, so the messages say plain "services.json"; the file
  // tests below expect the whole path instead. ASSERT_FALSE ends the test at the first text
  // wrongly accepted, because read.error() would have no meaning there.
  for (const auto& one : cases) {
    const auto read = read_hosted_services(one.file, environment_of({}));
    ASSERT_FALSE(read) << one.file;
    EXPECT_TRUE(read.error().starts_with(one.refusal)) << one.file << "\n" << read.error();
  }
  // The accepted forms of the same keys.
  for (const char* file :
       {R"({"relay": {"address": "https://127.0.0.1:41234", "portal": "https://[::1]:8443/portal"}})",
        R"({"model": {"address": "http://localhost:9000"}, "relay": {"address": "https://relay.example/v1"}})",
        R"({"microsoft": {"client_id": "0B5F3C3E-6D2C-4C59-9A3D-2F1A7E9B8C41"}})", R"({})",
        R"({"relay": {}, "model": {}})"}) {
    // These sit close to refused cases: a path such as "/v1" passes while a bare trailing "/" does
    // not, port 41234 passes while 0 and 70000 do not, http passes for localhost but not for
    // model.example, and a GUID may be in capitals but not without its hyphens.
    EXPECT_TRUE(read_hosted_services(file, environment_of({}))) << file;
  }
  // A variable's refusal names the variable.
  const auto variable = read_hosted_services(std::nullopt, environment_of({{"TALLYHAND_MODEL_ADDRESS", "model.example"}}));
  ASSERT_FALSE(variable);
  EXPECT_TRUE(variable.error().starts_with("TALLYHAND_MODEL_ADDRESS must be an https address")) << variable.error();
  // A byte outside ASCII in a key is refused before any base-64 is read: the decoder took this
  // one for a key (the fuzz target found it).
  const auto key = read_hosted_services(
      std::nullopt, environment_of({{"TALLYHAND_UPDATE_PUBLIC_KEY", "RWRJ7GaWD0lNBIU+4z9QZDDXH\xb3RTC2GgHhqc+URbH8NZzUlsnz5v13/z"}}));
  // In the literal above, the escape \xb3 ends before the R, which is no hexadecimal digit, so
  // exactly one byte outside ASCII stands in the middle of the text.
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("TALLYHAND_UPDATE_PUBLIC_KEY must be a minisign public key")) << key.error();
}

// Points HOME and XDG_CONFIG_HOME at the test's folder and clears every variable of the keys,
// restoring them afterwards.
class HostedServicesFileTest : public workspace::testing::FolderTest {
 protected:
  // Everything is saved before anything is cleared, since TearDown has nothing else to restore
  // from. XDG_CONFIG_HOME is set last because the clearing loop removes it along with the rest.
  void SetUp() override {
    for (const HostedServiceKey& key : hosted_service_keys()) save(std::string(key.variable));
    save("XDG_CONFIG_HOME");
    // saved_ doubles as the list of names to clear, so a variable that a test sets is undone
    // afterwards only if it was saved here.
    for (const auto& [name, value] : saved_) ::unsetenv(name.c_str());
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  }
  // Runs even when an ASSERT ended the test early, so a value set halfway through does not reach
  // the next test. A variable that did not exist before is removed again rather than left as an
  // empty text.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // The value is copied at once, because the pointer from getenv may stop being valid when the
  // environment is changed.
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::filesystem::path file() const { return path("config") / "app.pemdry.veldmark" / "services.json"; }
  // Replaces the whole file. The stream is a temporary that is flushed and closed at the end of
  // its statement, so a load right after the call sees the complete text.
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(HostedServicesFileTest, TheFileOfTheConfigurationFolderAndItsRefusals) {
  EXPECT_EQ(hosted_services_file(), file());
  // No file: the built-in values.
  auto loaded = load_hosted_services();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->relay_address, built_in_services().relay_address);

  // The two sources set different keys, so both values must come through in one load.
  write(R"({"relay": {"address": "https://relay.label.example"}})");
  ::setenv("TALLYHAND_MODEL_ADDRESS", "https://model.label.example", 1);
  loaded = load_hosted_services();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->relay_address, "https://relay.label.example");
  EXPECT_EQ(loaded->model_address, "https://model.label.example");

  // A refusal names the file by its whole path.
  write(R"({"relay": {"address": "http://relay.label.example"}})");
  loaded = load_hosted_services();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with(file().string() + ": \"relay.address\" must be")) << loaded.error();

  // 65536 + 1 = 65537 spaces. Blank text would otherwise be refused as not JSON, so the message
  // about size shows that the limit is applied before parsing.
  write(std::string(kServicesFileLimit + 1, ' '));
  loaded = load_hosted_services();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), file().string() + " is larger than 65536 bytes");

  // The file has to go first, since a folder cannot be created over it. A folder under this name
  // must be an error and not pass for a missing file, which would quietly bring back the built-in
  // values.
  std::filesystem::remove(file());
  std::filesystem::create_directories(file());
  loaded = load_hosted_services();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), file().string() + " cannot be read");
}

// A trust anchor that names no file of authorities would make every exchange with its service
// fail as if the service were down: it is refused at start, with the key (or the variable) and
// the file named.
TEST_F(HostedServicesFileTest, ATrustAnchorMustNameAFileThatHoldsACertificate) {
  const fakes::TestAuthority authority;
  const std::string good = path("authority.pem").string();
  std::ofstream(good, std::ios::binary) << authority.certificate_pem();
  const std::string empty = path("empty.pem").string();
  // The file called "empty" does hold text, just no PEM block, so this covers a readable file of
  // the wrong kind rather than one of zero bytes.
  std::ofstream(empty, std::ios::binary) << "no certificate here\n";
  const std::string missing = path("missing.pem").string();

  // Paths are spliced into the JSON unescaped, which works only while the test folder's path has
  // no quote or backslash.
  write(R"({"relay": {"trust_anchor": ")" + good + R"("}, "model": {"trust_anchor": ")" + good + R"("}})");
  auto loaded = load_hosted_services();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->relay_trust_anchor, good);

  // The refusal is the whole message and is compared for equality, unlike the table of starts
  // above, because the file, the key and the named path must all appear in it.
  struct Case {
    std::string key;
    std::string named;
    std::string refusal;
  };
  const Case cases[] = {
      {"relay", missing, file().string() + ": \"relay.trust_anchor\" names " + missing + ", which cannot be read"},
      {"relay", empty, file().string() + ": \"relay.trust_anchor\" names " + empty + ", which holds no PEM certificate"},
      {"model", path("").string(), file().string() + ": \"model.trust_anchor\" names " + path("").string() +
                                       ", which cannot be read"},
  };
  // The last case names the test's own folder: it exists, but it is refused with the same words as
  // a path that is missing.
  for (const Case& c : cases) {
    write(R"({")" + c.key + R"(": {"trust_anchor": ")" + c.named + R"("}})");
    loaded = load_hosted_services();
    ASSERT_FALSE(loaded) << c.named;
    EXPECT_EQ(loaded.error(), c.refusal);
  }
  // From the environment: the variable is named.
  write(R"({"relay": {"trust_anchor": ")" + good + R"("}})");
  ::setenv("TALLYHAND_RELAY_TRUST_ANCHOR", empty.c_str(), 1);
  // The file still names a good authority. The variable takes its place and is the one checked; a
  // bad variable does not fall back to the file's value.
  loaded = load_hosted_services();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "TALLYHAND_RELAY_TRUST_ANCHOR names " + empty + ", which holds no PEM certificate");
  // An empty text still means the system's authorities.
  ::setenv("TALLYHAND_RELAY_TRUST_ANCHOR", "", 1);
  // The file must be emptied as well: an empty variable is ignored, so the file's anchor would
  // otherwise still be the one in force.
  write(R"({"relay": {"trust_anchor": ""}})");
  EXPECT_TRUE(load_hosted_services());
}

// A FIFO named as a trust anchor (or as the file itself) would hold the start in its opening
// until something wrote to it: it is refused at once, with the key or the variable named. A
// reading still held after a few seconds is let go by opening the FIFO for writing.
TEST_F(HostedServicesFileTest, AFifoNamedAsATrustAnchorStopsTheStartAtOnce) {
  const fakes::TestAuthority authority;
  const std::string good = path("authority.pem").string();
  std::ofstream(good, std::ios::binary) << authority.certificate_pem();
  const std::string fifo = path("anchor.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Loads on a second thread so that a blocked open fails the test instead of hanging it. The
  // writer is opened with O_NONBLOCK, which fails at once when no reader is there; when one is
  // waiting, opening and closing the FIFO gives it an end of file.
  const auto load_unheld = [&](const std::string& held_by) {
    // The launch policy matters: a deferred call would not run until get(), and wait_for would
    // report deferred, which the check below would take for a held reading.
    auto loading = std::async(std::launch::async, [] { return load_hosted_services(); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the reading waits on " << held_by;
      const int writer = ::open(held_by.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // Without the release above, this get() would wait forever on a held reading.
    return loading.get();
  };

  write(R"({"relay": {"trust_anchor": ")" + fifo + R"("}})");
  auto loaded = load_unheld(fifo);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), file().string() + ": \"relay.trust_anchor\" names " + fifo + ", which is not a regular file");

  // The relay's anchor is good this time, so the refusal can only come from the model's variable.
  write(R"({"relay": {"trust_anchor": ")" + good + R"("}})");
  ::setenv("TALLYHAND_MODEL_TRUST_ANCHOR", fifo.c_str(), 1);
  loaded = load_unheld(fifo);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "TALLYHAND_MODEL_TRUST_ANCHOR names " + fifo + ", which is not a regular file");
  ::unsetenv("TALLYHAND_MODEL_TRUST_ANCHOR");

  // Now services.json itself becomes the FIFO. mkfifo fails on an existing name, hence the removal
  // first.
  std::filesystem::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  loaded = load_unheld(file().string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), file().string() + " is not a regular file");
}

// A shell built from a configuration alone, the way the program and its test tools build theirs.
class ConfiguredShellTest : public testing::ShellTest {
 protected:
  // Deliberately empty in place of the base fixture's SetUp: no shell exists until a test calls
  // start(), so start() must come before any use of shell_ or answer().
  void SetUp() override {}
  // The services are copied into configure_, which must be set before make_shell() for the new
  // shell to get them. A test may call this again for a shell with another configuration. A failed
  // ASSERT leaves only this function, not the calling test.
  void start(const json& file) {
    auto services = read_hosted_services(file.dump(), environment_of({}));
    ASSERT_TRUE(services) << services.error();
    configure_ = [services = *services](ShellOptions& options) { options.services = services; };
    make_shell();
  }
  json relay_section() {
    const auto issued = authority_.issue({}, {"127.0.0.1"});
    relay_ = std::make_unique<fakes::FakeRelay>(fakes::RelayTls{issued.certificate, issued.key});
    const auto ca = path("authority.pem");
    std::ofstream(ca) << authority_.certificate_pem();
    return {{"address", relay_->base_url()}, {"trust_anchor", ca.string()}};
  }
  // The core's lock is held only until the text is built, so no caller keeps it while sending a
  // command.
  std::string workspace_hex() {
    auto guard = lock_core(shell_->core());
    return relay::hex_id(guard->workspace_id);
  }
  // A failed reading and an absent key both come back as nullopt, so a test cannot tell them apart
  // through this function.
  std::optional<std::string> vault_key() {
    auto secret = workspace::vault_get_secret(folder(), shell_->keychain_entry(), "ai/anthropic");
    if (!secret || !*secret) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*secret)->bytes().data()), (*secret)->size());
  }
  // Waits up to five seconds for the vault to hold `key`.
  bool vault_comes_to(const std::string& key) {
    // 100 rounds of 50 ms make the five seconds. A missing key compares unequal to any text, so
    // the wait goes on until the right value is there; the last reading, not the loop, decides the
    // result.
    for (int i = 0; i < 100 && vault_key() != key; ++i) std::this_thread::sleep_for(50ms);
    return vault_key() == key;
  }
  // Writes the row "mb-1" each time, so a second call with consent adds the sharing group to the
  // mailbox already there instead of making another one.
  void add_mailbox(bool consent) {
    json groups = {{"identity", {{"address", "demos@label.example"}}}};
    if (consent) groups["sharing"] = {{"ai_consent", {{"accepted", true}, {"policy_version", 2}, {"by", "ana"}}}};
    const json changes = json::array({{{"table", "mailbox"}, {"row", "mb-1"}, {"groups", groups}}});
    ASSERT_TRUE(answer("act", {{"name", "rows.put"}, {"arguments", {{"act", "test.put"}, {"changes", changes}}}, {"user", "ana"}})
                    .contains("op"));
  }
  fakes::TestAuthority authority_;
  // Held by pointer so that a test can destroy it midway and leave the shell with a relay that no
  // longer answers.
  std::unique_ptr<fakes::FakeRelay> relay_;
};

TEST_F(ConfiguredShellTest, SyncsWithTheConfiguredRelayAndFetchesTheModelKey) {
  // The model's anchor need not exist: start() goes through read_hosted_services, which takes any
  // absolute path, and only load_hosted_services is shown opening the files named.
  start({{"relay", relay_section()}, {"model", {{"address", "http://127.0.0.1:9"}, {"trust_anchor", "/etc/model.pem"}}}});
  // The model service of the mailbox workers is the configured one.
  ASSERT_TRUE(shell_->mailbox_worker_settings().ai_service);
  EXPECT_EQ(shell_->mailbox_worker_settings().ai_service->base_url, "http://127.0.0.1:9");
  EXPECT_EQ(shell_->mailbox_worker_settings().ai_service->trust_anchor_file, "/etc/model.pem");

  create();
  const json round = answer("sync_now");
  ASSERT_TRUE(round.is_object()) << round.dump();
  // One link under this workspace's id shows that the round reached the loopback relay and not the
  // built-in address.
  EXPECT_EQ(relay_->links(workspace_hex()).size(), 1u);

  // A consent given starts the key's fetch; the command does not wait for it.
  relay_->set_ai_key(workspace_hex(), "sk-relay-1");
  // The mailbox starts without consent, so the command below is what gives it and sets off the
  // fetch.
  add_mailbox(false);
  EXPECT_EQ(answer("set_ai_consent", {{"mailbox", "mb-1"}, {"accepted", true}, {"user", "ana"}}), json(nullptr));
  // The command has already answered null while the fetch may still be running, hence the polling
  // instead of a single reading.
  EXPECT_TRUE(vault_comes_to("sk-relay-1")) << vault_key().value_or("(none)");
  EXPECT_EQ(answer("ai_key_state"), json(true));
}

// The sync thread's fifth-pass check refreshes a kept key the relay has changed, and asks nothing
// while no mailbox allows AI reading; with the relay out of reach the kept key stays at hand.
TEST_F(ConfiguredShellTest, TheModelKeyIsRefreshedWhileAMailboxAllowsAi) {
  start({{"relay", relay_section()}});
  create();
  relay_->set_ai_key(workspace_hex(), "sk-relay-1");
  // No polling is needed here: once ai_access has answered "on", the key is already in the vault.
  ASSERT_EQ(answer("ai_access"), json("on"));
  ASSERT_EQ(vault_key(), "sk-relay-1");
  relay_->set_ai_key(workspace_hex(), "sk-relay-2");

  add_mailbox(false);
  // Forgets the requests made so far, so that the counts below belong to the refreshes alone.
  relay_->clear_requests();
  refresh_ai_key(*shell_);
  // The relay already holds sk-relay-2, so the old key staying in the vault confirms that it was
  // not asked.
  EXPECT_EQ(relay_->count("/ai/key"), 0u);
  EXPECT_EQ(vault_key(), "sk-relay-1");

  add_mailbox(true);
  refresh_ai_key(*shell_);
  // The count is still from the clearing above: the first refresh added 0 and this one 1.
  EXPECT_EQ(relay_->count("/ai/key"), 1u);
  EXPECT_EQ(vault_key(), "sk-relay-2");

  relay_.reset();
  // The forced call cannot reach the relay, yet it must succeed and report the key as present: a
  // failed refresh may not remove the kept key.
  const auto state = resolve_ai_key(*shell_, /*force=*/true);
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state->missing);
  EXPECT_EQ(vault_key(), "sk-relay-2");
}

TEST_F(ConfiguredShellTest, WithoutAClientIdOrAnUpdateKeyNeitherStarts) {
  // An empty object is a valid configuration that leaves every key at its built-in value, so there
  // is neither a client id nor an update key.
  start(json::object());
  EXPECT_EQ(answer("microsoft_available"), json(false));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer("check_for_updates")["status"], "not_set_up");
  // The bound tells an immediate answer from one that first waits on the network.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(answer("update_state")["status"], "not_set_up");
  // Gives a check wrongly started in the background a moment to show itself before the state is
  // read again.
  std::this_thread::sleep_for(200ms);
  // No check was started, now or later.
  EXPECT_FALSE(last_update_check_start(*shell_));
  EXPECT_EQ(answer("update_state")["status"], "not_set_up");

  // Only the public key is given for updates; the manifest's built-in address completes the pair.
  // The state is then "idle": set up, with no check asked for yet.
  start({{"microsoft", {{"client_id", kClientId}}}, {"updates", {{"public_key", kPublicKey}}}});
  EXPECT_EQ(answer("microsoft_available"), json(true));
  EXPECT_EQ(answer("update_state")["status"], "idle");
}

}  // namespace
}  // namespace tallyhand
