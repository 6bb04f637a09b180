// The device and portal commands through the command handler, on headless shells that share the
// loopback relay: a second computer invited and joined, the refusals, a third one removed with
// the key rotated (and a rotation left undone by a failed push completed later), and the artist
// portal's publishing, withdrawal and questions.
#include "desktop/commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "crypto/invite.hpp"
#include "crypto/seal.hpp"
#include "desktop/commands/file_fetcher.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/opener.hpp"
#include "desktop/shell/error_codes.hpp"
#include "desktop/shell/invoke.hpp"
#include "desktop/shell/shell.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "platform/memory_keychain.hpp"
#include "relay/chain_at_relay.hpp"
#include "relay/pinned_upload.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/notes.hpp"
#include "store/read.hpp"
#include "sync/link.hpp"
#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/relay/slow_link.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records what would be opened.
class RecordingOpener final : public Opener {
 public:
  bool open_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    opened.push_back(path);
    return true;
  }
  bool show_in_folder(const std::filesystem::path&) override { return true; }
  std::vector<std::filesystem::path> opened;

 private:
  std::mutex mutex_;
};

// One computer: its own folder, keychain and shell.
struct Computer {
  platform::MemoryKeychain keychain;
  RecordingOpener opener;
  std::unique_ptr<Shell> shell;

  json answer(std::string_view command, json arguments = json::object()) {
    Answer given = call_command_and_wait(shell->command_handler(), command, std::move(arguments));
    return given.resolved ? given.value : json("code:" + answer_code(given));
  }
  std::filesystem::path folder() { return shell->core().workspace_folder(); }
  std::string device_hex() {
    auto guard = lock_core(shell->core());
    return guard ? relay::hex_id(guard->device_id) : std::string();
  }
  std::string workspace_hex() {
    auto guard = lock_core(shell->core());
    return guard ? relay::hex_id(guard->workspace_id) : std::string();
  }
  // Commits one row whose identity group holds one text member; whether it was committed.
  bool put_identity(std::string_view table, std::string_view row, std::string_view member, std::string_view text) {
    const json put = {{"name", "rows.put"},
                      {"arguments",
                       {{"act", "test.put"},
                        {"changes", json::array({{{"table", table}, {"row", row}, {"groups", {{"identity", {{member, text}}}}}}})}}},
                      {"user", "owner"}};
    return !answer("act", put).is_string();
  }
  std::string track_title(const std::string& row) {
    auto guard = lock_core(shell->core());
    return workspace::testing::track_title(*guard, row);
  }
  std::vector<std::uint32_t> epochs() {
    auto keyring = workspace::load_keyring(folder(), shell->keychain_entry());
    std::vector<std::uint32_t> held;
    if (keyring) {
      for (const auto& [epoch, key] : *keyring) held.push_back(epoch);
    }
    return held;
  }
};

class DeviceCommandsTest : public workspace::testing::FolderTest {
 protected:
  DeviceCommandsTest() {
    const auto issued = authority_.issue({}, {"127.0.0.1"});
    relay_ = std::make_unique<fakes::FakeRelay>(fakes::RelayTls{issued.certificate, issued.key});
    const auto ca = path("authority.pem");
    std::ofstream(ca) << authority_.certificate_pem();
    options_.base_address = relay_->base_url();
    options_.trust_anchor_file = ca.string();
    options_.portal_origin = "https://portal.test";
  }
  // The recent codes are the process's: leave none behind for the next suite.
  ~DeviceCommandsTest() override { clear_recent_error_codes(); }

  std::unique_ptr<Computer> computer(const std::string& name) {
    auto made = std::make_unique<Computer>();
    start(*made, path(name) / "workspace");
    return made;
  }
  void start(Computer& computer, const std::filesystem::path& folder) {
    ShellOptions options;
    options.workspace_folder = folder;
    options.keychain = &computer.keychain;
    options.opener = &computer.opener;
    options.workers = 2;
    options.blocking_threads = 2;
    computer.shell = std::make_unique<Shell>(std::move(options));
    computer.shell->set_relay_options(options_);
  }
  // The program ends and starts again on the same folder and keychain, as set-up opens it.
  void restart(Computer& computer) {
    const std::filesystem::path folder = computer.folder();
    computer.shell.reset();
    start(computer, folder);
    computer.shell->open_at_start();
  }

  // The 12 words as a person might type them: capitals, tabs, runs of blanks, a line break.
  static std::string typed(const json& words) {
    std::string text = "  ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::string word = words[i].get<std::string>();
      if (i % 3 == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      text += word + (i % 4 == 1 ? "\t " : i == 5 ? "\n" : "   ");
    }
    return text;
  }

  // Invites `joining` from `inviting` with the role and name and lets it in; the joining code.
  std::string join(Computer& inviting, Computer& joining, const std::string& role, const std::string& name) {
    const json words = inviting.answer("invite_device", {{"role", role}, {"name", name}});
    EXPECT_TRUE(words.is_array() && words.size() == 12) << words.dump();
    const json code = joining.answer("join_start", {{"words", typed(words)}});
    EXPECT_TRUE(code.is_string() && code.get<std::string>().size() == 32) << code.dump();
    EXPECT_EQ(inviting.answer("invite_waiting"), code);
    EXPECT_EQ(joining.answer("join_finish"), json(false));
    EXPECT_EQ(inviting.answer("invite_confirm", {{"user", "owner"}}), json(nullptr));
    EXPECT_EQ(joining.answer("join_finish"), json(true));
    return code.is_string() ? code.get<std::string>() : "";
  }

  fakes::TestAuthority authority_;
  std::unique_ptr<fakes::FakeRelay> relay_;
  relay::RelayOptions options_;
};

TEST_F(DeviceCommandsTest, InviteJoinConfirmThenSync) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  const std::string code = join(*a, *b, "staff", "Ana");

  EXPECT_EQ(b->device_hex(), code);
  EXPECT_EQ(b->workspace_hex(), a->workspace_hex());
  for (const char* name : {"workspace.db", "vault.bin", "blobs", "linked"}) {
    EXPECT_TRUE(std::filesystem::exists(b->folder() / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(a->folder() / "linked"));
  EXPECT_EQ(b->answer("my_role"), json("staff"));

  const json devices = a->answer("list_devices");
  ASSERT_TRUE(devices.is_array() && devices.size() == 2) << devices.dump();
  std::map<std::string, json> by_id;
  for (const json& entry : devices) by_id[entry.at("id").get<std::string>()] = entry;
  const json& mine = by_id.at(a->device_hex());
  EXPECT_EQ(mine.at("this"), true);
  EXPECT_EQ(mine.at("role"), "owner");
  EXPECT_EQ(mine.at("name"), nullptr);
  const json& theirs = by_id.at(code);
  EXPECT_EQ(theirs.at("this"), false);
  EXPECT_EQ(theirs.at("removed"), false);
  EXPECT_EQ(theirs.at("role"), "staff");
  EXPECT_EQ(theirs.at("name"), "Ana");

  ASSERT_TRUE(a->put_identity("track", "t1", "title", "Night Drive"));
  EXPECT_TRUE(a->answer("sync_now").is_object());
  EXPECT_TRUE(b->answer("sync_now").is_object());
  EXPECT_EQ(b->track_title("t1"), "Night Drive");
  // B's list names both computers too, with itself as this one.
  const json seen = b->answer("list_devices");
  ASSERT_EQ(seen.size(), 2u);
  for (const json& entry : seen) EXPECT_EQ(entry.at("this"), entry.at("id") == code);
}

// A report imported on one computer is read on the other: its files come with the round, or,
// when the round could not get them, with the read that finds them missing; while the relay
// does not hold them yet, the read says a file is missing, never that the store failed.
TEST_F(DeviceCommandsTest, TheFilesOfAReportReachTheOtherComputer) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "admin", "Bea");
  const auto act = [](Computer& computer, const std::string& name, json arguments) {
    return computer.answer("act", {{"name", name}, {"arguments", std::move(arguments)}, {"user", "ana"}});
  };
  const auto read = [](Computer& computer, const std::string& name) {
    return computer.answer("read", {{"name", name}, {"arguments", json::object()}});
  };
  ASSERT_FALSE(act(*a, "label.currency", {{"currency", "EUR"}}).is_string());
  const auto import = [&](const std::string& id, const std::string& month) {
    const auto file = path(id + ".csv");
    std::ofstream(file) << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
                        << month << ";FR-Z03-26-00001;;Nuit;Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR\n"
                        << "Total;;;;;;;;;2,40;\n";
    const json imported = act(*a, "reports.import", {{"id", id}, {"name", id + ".csv"}, {"path", file.string()}});
    ASSERT_TRUE(imported.is_object()) << imported.dump();
  };
  import("rep-1", "2026-01");
  ASSERT_TRUE(a->answer("sync_now").is_object());
  const json on_a = read(*a, "lines.view");
  ASSERT_TRUE(on_a.is_object()) << on_a.dump();

  // The relay gives nothing during b's round: the read fetches the files and answers.
  const std::size_t files = relay_->blobs(a->workspace_hex()).size();
  ASSERT_GE(files, 2u);  // the report's file and its lines
  for (std::size_t i = 0; i < files; ++i) relay_->script("/blobs/get/", {404, R"({"code":"not_found"})"});
  ASSERT_TRUE(b->answer("sync_now").is_object());
  relay_->clear_requests();
  EXPECT_EQ(read(*b, "lines.view"), on_a);
  EXPECT_GE(relay_->count("/blobs/get/"), 1u);
  EXPECT_EQ(read(*b, "catalogue.view"), read(*a, "catalogue.view"));

  // A second report whose files could not be uploaded yet: b says a file is missing.
  import("rep-2", "2026-02");
  relay_->script("/blobs/put/", {507, R"({"code":"quota"})"});
  ASSERT_TRUE(a->answer("sync_now").is_object());
  ASSERT_TRUE(b->answer("sync_now").is_object());
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  // A relay that asks to wait is left alone by the reads for a while; rounds still ask it.
  relay_->script("/blobs/get/", {429, ""});
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  const std::size_t asked = relay_->count("/blobs/get/");
  EXPECT_EQ(read(*b, "catalogue.view"), json("code:missing_file"));
  EXPECT_EQ(relay_->count("/blobs/get/"), asked);
  // Once they are on the relay, b's next round brings them.
  ASSERT_TRUE(a->answer("sync_now").is_object());
  ASSERT_TRUE(b->answer("sync_now").is_object());
  EXPECT_EQ(read(*b, "lines.view"), read(*a, "lines.view"));
}

// A relay that accepts connections and never answers holds no page: a read that needs a file
// this computer lacks answers within two seconds that the file is on its way, and so does another
// read meanwhile; the fetch goes on, and the file is here once the relay answers. A relay that
// asked to wait is asked again by itself once its pause ends: the first good exchange brings the
// files without a round.
TEST_F(DeviceCommandsTest, AStalledRelayHoldsNoPageAndTheFilesArriveOnceItAnswers) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "admin", "Bea");
  const auto read = [](Computer& computer, const std::string& name) {
    return computer.answer("read", {{"name", name}, {"arguments", json::object()}});
  };
  const auto import = [&](const std::string& id, const std::string& month) {
    const auto file = path(id + ".csv");
    std::ofstream(file) << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
                        << month << ";FR-Z03-26-00001;;Nuit;Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR\n"
                        << "Total;;;;;;;;;2,40;\n";
    const json imported = a->answer("act", {{"name", "reports.import"},
                                            {"arguments", {{"id", id}, {"name", id + ".csv"}, {"path", file.string()}}},
                                            {"user", "ana"}});
    ASSERT_TRUE(imported.is_object()) << imported.dump();
  };
  ASSERT_FALSE(a->answer("act", {{"name", "label.currency"}, {"arguments", {{"currency", "EUR"}}}, {"user", "ana"}})
                   .is_string());
  // b's round brings the rows but none of the report's files.
  const auto rows_without_files = [&](const std::string& id, const std::string& month) {
    const std::size_t before = relay_->blobs(a->workspace_hex()).size();
    import(id, month);
    ASSERT_TRUE(a->answer("sync_now").is_object());
    for (std::size_t i = before; i < relay_->blobs(a->workspace_hex()).size(); ++i) {
      relay_->script("/blobs/get/", {404, R"({"code":"not_found"})"});
    }
    ASSERT_TRUE(b->answer("sync_now").is_object());
  };
  rows_without_files("rep-1", "2026-01");
  const json on_a = read(*a, "lines.view");
  ASSERT_TRUE(on_a.is_object()) << on_a.dump();

  relay_->stall(true);
  const auto timed = [&](const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    const json answer = read(*b, name);
    return std::pair{answer, std::chrono::steady_clock::now() - start};
  };
  auto [lines, lines_took] = timed("lines.view");
  EXPECT_EQ(lines, json("code:missing_file"));
  EXPECT_LT(lines_took, std::chrono::seconds(2));
  auto [catalogue, catalogue_took] = timed("catalogue.view");
  EXPECT_EQ(catalogue, json("code:missing_file"));
  EXPECT_LT(catalogue_took, std::chrono::seconds(2));

  // The relay answers the fetch it held: the files arrive without another word from the page.
  relay_->stall(false);
  json seen;
  for (int i = 0; i < 100 && seen != on_a; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = read(*b, "lines.view");
  }
  EXPECT_EQ(seen, on_a);

  // A relay that asks to wait: the read answers at once, and the next ones during the pause do
  // not ask it; the fetch is tried again when the pause ends, and that first good exchange brings
  // the files.
  rows_without_files("rep-2", "2026-02");
  const json both_on_a = read(*a, "lines.view");
  relay_->script("/blobs/get/", {429, ""});
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  const std::size_t asked = relay_->count("/blobs/get/");
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  EXPECT_EQ(relay_->count("/blobs/get/"), asked);
  seen = json();
  for (int i = 0; i < 100 && seen != both_on_a; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = read(*b, "lines.view");
  }
  EXPECT_EQ(seen, both_on_a);
  EXPECT_GT(relay_->count("/blobs/get/"), asked);
}

// After an outage the fetch of missing files pauses, longer after each failure; the first good
// answer of the relay, here the computers list, ends the pause, so the next read brings the file
// without waiting for the pause's end or a whole round.
TEST_F(DeviceCommandsTest, AfterAnOutageTheFirstGoodAnswerOfTheRelayEndsTheFetchsPause) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "admin", "Bea");
  const auto read = [](Computer& computer, const std::string& name) {
    return computer.answer("read", {{"name", name}, {"arguments", json::object()}});
  };
  const auto file = path("rep-1.csv");
  std::ofstream(file) << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
                      << "2026-01;FR-Z03-26-00001;;Nuit;Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR\n"
                      << "Total;;;;;;;;;2,40;\n";
  ASSERT_FALSE(a->answer("act", {{"name", "label.currency"}, {"arguments", {{"currency", "EUR"}}}, {"user", "ana"}})
                   .is_string());
  const json imported = a->answer("act", {{"name", "reports.import"},
                                          {"arguments", {{"id", "rep-1"}, {"name", "rep-1.csv"}, {"path", file.string()}}},
                                          {"user", "ana"}});
  ASSERT_TRUE(imported.is_object()) << imported.dump();
  ASSERT_TRUE(a->answer("sync_now").is_object());
  const json on_a = read(*a, "lines.view");
  for (std::size_t i = 0; i < relay_->blobs(a->workspace_hex()).size(); ++i) {
    relay_->script("/blobs/get/", {404, R"({"code":"not_found"})"});
  }
  ASSERT_TRUE(b->answer("sync_now").is_object());

  // The relay refuses connections: two failed fetches, the pause now twice the first.
  relay_->refuse_connections(true);
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  std::this_thread::sleep_for(kFirstFetchPause + std::chrono::milliseconds(200));
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  relay_->refuse_connections(false);
  const std::size_t asked = relay_->count("/blobs/get/");
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));  // still paused: not asked
  EXPECT_EQ(relay_->count("/blobs/get/"), asked);

  EXPECT_EQ(b->answer("list_devices").size(), 2u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read(*b, "lines.view"), on_a);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kOnDemandFetchWait + std::chrono::milliseconds(500));
}

// On a slow link the first opening of a statement whose PDF has not come yet opens it: its PDF is
// fetched before the other missing files (here a larger statement's, first in the usual order),
// and the opening answers once that file is here while the fetch goes on with the others.
TEST_F(DeviceCommandsTest, TheFirstOpeningOfAStatementOnASlowLinkOpensItsPdf) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "admin", "Bea");
  // Two statements issued on a: s-0 with a PDF of 1.5 MB, s-1 with one of 20 KB.
  const auto issue = [&](const std::string& id, std::size_t size) {
    std::vector<std::uint8_t> pdf(size);
    randombytes_buf(pdf.data(), pdf.size());
    std::memcpy(pdf.data(), "%PDF-1.7\n", 9);
    auto guard = lock_core(a->shell->core());
    auto blob = store::put_blob(guard->blobs, pdf);
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(store::register_blob(guard->database, *blob, pdf.size(), true).has_value());
    const store::Groups groups{{"statement", {{"pdf_blob", *blob}, {"number", id}, {"account", "acc-1"}}}};
    const std::vector<store::RowChange> puts{store::RowChange::put("statement", id, groups)};
    const std::vector<store::RowChange> freezes{store::RowChange::freeze("statement", id, store::content_hash(groups))};
    const std::vector<store::Action> actions{{"statements.issue", puts}, {"statements.freeze", freezes}};
    const store::OpAuthor author{store::OpAuthor::Kind::user, "ana"};
    ASSERT_TRUE(store::commit_actions(guard->database, workspace::device_identity(*guard), store::Stream::authored,
                                      author, 1'780'000'000'000, actions)
                    .has_value());
  };
  issue("s-0", 1'500'000);
  issue("s-1", 20'000);
  ASSERT_TRUE(a->answer("sync_now").is_object());
  ASSERT_EQ(relay_->blobs(a->workspace_hex()).size(), 2u);
  for (int i = 0; i < 2; ++i) relay_->script("/blobs/get/", {404, R"({"code":"not_found"})"});
  ASSERT_TRUE(b->answer("sync_now").is_object());

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> runtime = saved ? std::optional<std::string>(saved) : std::nullopt;
  std::filesystem::create_directories(path("run"));
  std::filesystem::permissions(path("run"), std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", path("run").c_str(), 1);
  fakes::SlowLink link(relay_->port());
  link.set_round_trip(std::chrono::milliseconds(100));
  link.set_rate(100'000);
  relay::RelayOptions slow = options_;
  slow.base_address = link.base_url();
  b->shell->set_relay_options(slow);
  EXPECT_EQ(b->answer("open_statement", {{"id", "s-1"}}), json(nullptr));
  EXPECT_EQ(b->opener.opened.size(), 1u);
  // The larger one is still on its way.
  EXPECT_EQ(b->answer("open_statement", {{"id", "s-0"}}), json("code:missing_file"));
  if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

// A relay restarted without the files it stored (its chain and batches kept): the computer that
// holds them finds at its next check that the relay lacks them and sends them again, and the
// computer that needs them, told "not found", leaves the relay alone for a pause, as after an
// outage, then gets them once they are back.
TEST_F(DeviceCommandsTest, FilesARestartedRelayLostAreSentAgainByTheComputerThatHoldsThem) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "admin", "Bea");
  const auto read = [](Computer& computer, const std::string& name) {
    return computer.answer("read", {{"name", name}, {"arguments", json::object()}});
  };
  const auto file = path("rep-1.csv");
  std::ofstream(file) << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
                      << "2026-01;FR-Z03-26-00001;;Nuit;Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR\n"
                      << "Total;;;;;;;;;2,40;\n";
  ASSERT_FALSE(a->answer("act", {{"name", "label.currency"}, {"arguments", {{"currency", "EUR"}}}, {"user", "ana"}})
                   .is_string());
  const json imported = a->answer("act", {{"name", "reports.import"},
                                          {"arguments", {{"id", "rep-1"}, {"name", "rep-1.csv"}, {"path", file.string()}}},
                                          {"user", "ana"}});
  ASSERT_TRUE(imported.is_object()) << imported.dump();
  ASSERT_TRUE(a->answer("sync_now").is_object());
  const json on_a = read(*a, "lines.view");
  const std::size_t files = relay_->drop_blobs(a->workspace_hex());
  ASSERT_GE(files, 2u);
  ASSERT_TRUE(b->answer("sync_now").is_object());

  // b is told "not found": the next reads during the pause do not ask again.
  EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  const std::size_t asked = relay_->count("/blobs/get/");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read(*b, "lines.view"), json("code:missing_file"));
  EXPECT_EQ(relay_->count("/blobs/get/"), asked);

  // a's next check of the files the relay took (its last one long ago) sends them again.
  {
    auto guard = lock_core(a->shell->core());
    ASSERT_TRUE(store::set_note(guard->database, relay::kBlobCheckNote, "1 ").has_value());
  }
  const json again = a->answer("sync_now");
  ASSERT_TRUE(again.is_object()) << again.dump();
  EXPECT_EQ(again.at("files_sent"), files);
  EXPECT_EQ(relay_->blobs(a->workspace_hex()).size(), files);
  // Checked just now: the next round asks nothing and sends nothing.
  relay_->clear_requests();
  EXPECT_EQ(a->answer("sync_now").at("files_sent"), 0u);
  EXPECT_EQ(relay_->count("/blobs/get/"), 0u);
  ASSERT_TRUE(b->answer("sync_now").is_object());
  EXPECT_EQ(read(*b, "lines.view"), on_a);
}

// The computers page's list asks the relay under the workspace lock: a stalled relay makes it
// answer "relay_unreachable" within a page's wait, and holds no other page behind it for long.
TEST_F(DeviceCommandsTest, TheComputersListWaitsOnAStalledRelayNoLongerThanAPageDoes) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "staff", "Ana");
  ASSERT_EQ(a->answer("list_devices").size(), 2u);

  relay_->stall(true);
  const auto start = std::chrono::steady_clock::now();
  auto listed = std::async(std::launch::async, [&] { return a->answer("list_devices"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Another page's read meanwhile waits at most for the rest of the list's wait.
  const json role = a->answer("my_role");
  const auto role_took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(role, json("owner"));
  EXPECT_EQ(listed.get(), json("code:relay_unreachable"));
  const auto list_took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(role_took, std::chrono::milliseconds(3'500));
  EXPECT_LT(list_took, std::chrono::milliseconds(3'500));
  relay_->stall(false);
  EXPECT_EQ(a->answer("list_devices").size(), 2u);
}

// Each command of the computers page that talks to the relay does so outside the workspace
// lock: with the relay stalled, the pages' reads and writes asked while the command waits on it
// answer within a page's wait, and the command ends once the relay answers again.
TEST_F(DeviceCommandsTest, ACommandOfTheComputersPageWaitingOnAStalledRelayHoldsNoOtherPage) {
  auto a = computer("a");
  auto b = computer("b");
  auto c = computer("c");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "staff", "Ana");
  const std::string c_id = [&] {
    const json words = a->answer("invite_device", {{"role", "staff"}, {"name", "Cy"}});
    const json code = c->answer("join_start", {{"words", typed(words)}});
    return code.is_string() ? code.get<std::string>() : std::string();
  }();
  ASSERT_EQ(c_id.size(), 32u);

  struct Case {
    std::string command;
    json arguments;
    json answer;  // once the relay answers again; "words" for the 12 words of an invitation
  };
  const Case cases[] = {
      {"invite_waiting", json::object(), json(c_id)},
      {"invite_confirm", {{"user", "owner"}}, json(nullptr)},
      {"set_role", {{"device", b->device_hex()}, {"role", "read_only"}}, json(nullptr)},
      {"invite_device", {{"role", "staff"}, {"name", "Dee"}}, json("words")},
      {"remove_device", {{"device", c_id}}, json(nullptr)},
  };
  int written = 0;
  for (const Case& c : cases) {
    relay_->stall(true);
    auto asked = std::async(std::launch::async, [&] { return a->answer(c.command, c.arguments); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a->answer("my_role"), json("owner")) << c.command;
    const json reports = a->answer("read", {{"name", "reports.view"}, {"arguments", json::object()}});
    EXPECT_FALSE(reports.is_string()) << c.command << " " << reports.dump();
    EXPECT_TRUE(a->put_identity("track", "t" + std::to_string(++written), "title", "Meanwhile")) << c.command;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3'000)) << c.command;
    // The change still waits on the relay: the reads did not wait for it.
    if (c.command != "invite_waiting") {
      EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << c.command;
    }
    relay_->stall(false);
    json answered = asked.get();
    // The invitation's poll gives a silent relay a page's silence limit: on a loaded machine it may
    // have given up before the relay answered again, and the next poll takes the join.
    if (c.command == "invite_waiting" && answered == json("code:relay_unreachable")) {
      answered = a->answer(c.command, c.arguments);
    }
    if (c.answer == json("words")) {
      EXPECT_TRUE(answered.is_array() && answered.size() == 12) << c.command << " " << answered.dump();
    } else {
      EXPECT_EQ(answered, c.answer) << c.command;
    }
  }
  // What the commands did holds: c was let in and removed, b reads only.
  const json devices = a->answer("list_devices");
  ASSERT_TRUE(devices.is_array() && devices.size() == 3) << devices.dump();
  for (const json& entry : devices) {
    if (entry.at("id") == c_id) {
      EXPECT_EQ(entry.at("removed"), true);
    }
    if (entry.at("id") == b->device_hex()) {
      EXPECT_EQ(entry.at("role"), "read_only");
    }
  }
}

// The computers list through a link that takes 1.2 s there and back: slower than a page's
// silence limit in the whole, but never silent for that long, so the list comes; the same list
// from a stalled relay is told apart within a few seconds.
TEST_F(DeviceCommandsTest, TheComputersListComesThroughASlowLinkAndNotFromAStalledRelay) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "staff", "Ana");

  fakes::SlowLink link(relay_->port());
  link.set_round_trip(std::chrono::milliseconds(1'200));
  relay::RelayOptions slow = options_;
  slow.base_address = link.base_url();
  a->shell->set_relay_options(slow);
  auto start = std::chrono::steady_clock::now();
  const json listed = a->answer("list_devices");
  EXPECT_TRUE(listed.is_array() && listed.size() == 2) << listed.dump();
  EXPECT_GT(std::chrono::steady_clock::now() - start, kPageRelaySilence);

  relay_->stall(true);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(a->answer("list_devices"), json("code:relay_unreachable"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPageRelaySilence + std::chrono::milliseconds(2'500));
  relay_->stall(false);
}

TEST_F(DeviceCommandsTest, TheJoinBringsWhatTheInviterWroteBeforeWithoutAnotherRound) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  ASSERT_TRUE(a->put_identity("track", "t1", "title", "Written first"));
  // No sync round on either side: letting the computer in sends the history its first round takes.
  join(*a, *b, "staff", "Ana");
  EXPECT_EQ(b->track_title("t1"), "Written first");
}

// Letting a computer in runs a round of the inviter's: like every round on the folder, it waits
// for one that another process is running there.
TEST_F(DeviceCommandsTest, LettingInWaitsForTheRoundOfAnotherProcess) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  const json words = a->answer("invite_device", {{"role", "staff"}, {"name", ""}});
  ASSERT_TRUE(b->answer("join_start", {{"words", typed(words)}}).is_string());
  ASSERT_TRUE(a->answer("invite_waiting").is_string());
  workspace::testing::HeldFileLock other(a->folder() / "sync.lock");
  auto confirmed = std::async(std::launch::async, [&] { return a->answer("invite_confirm", {{"user", "owner"}}); });
  EXPECT_EQ(confirmed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  other.release();
  EXPECT_EQ(confirmed.get(), json(nullptr));
  EXPECT_EQ(b->answer("join_finish"), json(true));
}

TEST_F(DeviceCommandsTest, AFailedFirstRoundStillLeavesTheComputerJoinedAndLinked) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  ASSERT_TRUE(a->put_identity("track", "t1", "title", "Before"));
  const json words = a->answer("invite_device", {{"role", "admin"}, {"name", "Bo"}});
  ASSERT_TRUE(b->answer("join_start", {{"words", typed(words)}}).is_string());
  ASSERT_TRUE(a->answer("invite_waiting").is_string());
  ASSERT_EQ(a->answer("invite_confirm", {{"user", "owner"}}), json(nullptr));
  ASSERT_TRUE(a->answer("sync_now").is_object());
  // The relay cannot be reached for the pulls of the joining computer's first round.
  relay_->script("/pull", fakes::RelayReply{0, "", 0, true});
  relay_->script("/pull", fakes::RelayReply{0, "", 0, true});
  EXPECT_EQ(b->answer("join_finish"), json(true));
  EXPECT_TRUE(std::filesystem::exists(b->folder() / "linked"));
  EXPECT_EQ(b->answer("my_role"), json("admin"));
  EXPECT_EQ(b->track_title("t1"), "absent");
  // The next round brings what the first one missed; no later join_finish is needed or refused.
  EXPECT_TRUE(b->answer("sync_now").is_object());
  EXPECT_EQ(b->track_title("t1"), "Before");
  EXPECT_EQ(b->answer("join_finish"), "code:invite_not_valid");
}

// The join builds the workspace beside the folder and moves it in once it opens: files in the
// way that are no workspace are kept aside, and a half-made join that a kill left beside the
// folder is removed at the next start.
TEST_F(DeviceCommandsTest, AJoinBuildsBesideTheFolderAndMovesInOnceItOpens) {
  auto a = computer("a");
  auto b = computer("b");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  const std::filesystem::path half_made = b->folder().parent_path() / "workspace-joining-0123456789abcdef";
  std::filesystem::create_directories(half_made);
  std::ofstream(half_made / "vault.bin") << "half";
  std::filesystem::create_directories(b->folder());
  std::ofstream(b->folder() / "blobs") << "in the way";
  join(*a, *b, "staff", "");
  EXPECT_TRUE(std::filesystem::exists(b->folder() / "linked"));
  EXPECT_EQ(b->workspace_hex(), a->workspace_hex());
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(b->folder().parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("workspace-locked-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(b->folder().parent_path() / aside[0] / "blobs"));

  restart(*b);
  EXPECT_FALSE(std::filesystem::exists(half_made));
  EXPECT_EQ(b->workspace_hex(), a->workspace_hex());
  EXPECT_EQ(b->answer("my_role"), json("staff"));
}

// The role comes with the join: a computer whose program ends before its first round opens
// with the role it was given. A joined computer whose role is missing is read-only, never owner;
// the computer that founded the workspace stays its owner.
TEST_F(DeviceCommandsTest, AJoinedComputerHasItsRoleFromTheStartAndNeverMore) {
  auto a = computer("a");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  ASSERT_TRUE(a->answer("recovery_words_seen").is_null());
  for (const std::string role : {"staff", "read_only"}) {
    auto b = computer("b-" + role);
    const json words = a->answer("invite_device", {{"role", role}, {"name", ""}});
    ASSERT_TRUE(b->answer("join_start", {{"words", typed(words)}}).is_string());
    ASSERT_TRUE(a->answer("invite_waiting").is_string());
    ASSERT_EQ(a->answer("invite_confirm", {{"user", "owner"}}), json(nullptr));
    // The join reads the chain; the first round cannot reach the relay.
    relay_->script("/links", fakes::RelayReply{0, "", 0, true, 1});
    EXPECT_EQ(b->answer("join_finish"), json(true)) << role;
    restart(*b);
    EXPECT_EQ(b->answer("my_role"), json(role));
    if (role == "read_only") {
      EXPECT_EQ(b->answer("act", {{"name", "rows.put"},
                                  {"arguments", {{"act", "test.put"}, {"changes", json::array()}}},
                                  {"user", "owner"}}),
                "code:read_only");
    }
    {
      auto guard = lock_core(b->shell->core());
      ASSERT_TRUE(store::remove_note(guard->database, "role").has_value());
    }
    EXPECT_EQ(b->answer("my_role"), json("read_only")) << role;
  }
  {
    auto guard = lock_core(a->shell->core());
    ASSERT_TRUE(store::remove_note(guard->database, "role").has_value());
  }
  EXPECT_EQ(a->answer("my_role"), json("owner"));
}

TEST_F(DeviceCommandsTest, Refusals) {
  auto a = computer("a");
  auto b = computer("b");
  auto c = computer("c");
  const std::string eleven = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon";
  const std::string bad_sum = eleven + " abandon";

  // Before any workspace or chain.
  EXPECT_EQ(b->answer("join_finish"), "code:invite_not_valid");
  EXPECT_EQ(b->answer("join_start", {{"words", eleven}}), "code:invite_not_valid");
  EXPECT_EQ(b->answer("join_start", {{"words", bad_sum}}), "code:invite_not_valid");
  EXPECT_EQ(relay_->count("/join/leave"), 0u);
  EXPECT_EQ(a->answer("list_devices"), "code:no_workspace");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  EXPECT_EQ(a->answer("list_devices"), json::array());
  const std::string mine = a->device_hex();

  relay_->clear_requests();
  const std::pair<json, json> before_work[] = {
      {{"invite_device", {{"role", "Owner"}, {"name", ""}}}, "code:bad_input"},
      {{"set_role", {{"device", mine}, {"role", "read-only"}}}, "code:bad_input"},
      {{"set_role", {{"device", mine.substr(0, 31)}, {"role", "staff"}}}, "code:bad_input"},
      {{"remove_device", {{"device", "xyz"}}}, "code:bad_input"},
      {{"invite_confirm", {{"user", "owner"}}}, "code:invite_not_valid"},
      {{"invite_waiting", json::object()}, nullptr},
      // The relay holds no chain yet: nothing to change.
      {{"set_role", {{"device", mine}, {"role", "admin"}}}, "code:membership_problem"},
      {{"remove_device", {{"device", mine}}}, "code:membership_problem"},
  };
  for (const auto& [call, expected] : before_work) {
    EXPECT_EQ(a->answer(call[0].get<std::string>(), call[1]), expected) << call.dump();
  }
  EXPECT_EQ(relay_->count("/links/push"), 0u);

  join(*a, *b, "staff", "");
  // The only owner cannot give up the role; staff cannot invite nor change roles.
  EXPECT_EQ(a->answer("set_role", {{"device", mine}, {"role", "admin"}}), "code:not_allowed");
  EXPECT_EQ(b->answer("invite_device", {{"role", "staff"}, {"name", "x"}}), "code:not_allowed");
  EXPECT_EQ(b->answer("set_role", {{"device", b->device_hex()}, {"role", "owner"}}), "code:not_allowed");
  // Removing a device that is not in the chain.
  EXPECT_EQ(a->answer("remove_device", {{"device", std::string(32, 'a')}}), "code:membership_problem");
  // Another computer changed the chain between reading and pushing.
  relay_->script("/links/push", fakes::RelayReply{409, R"({"code":"head_moved"})"});
  EXPECT_EQ(a->answer("set_role", {{"device", b->device_hex()}, {"role", "read_only"}}), "code:try_again");
  EXPECT_EQ(a->answer("set_role", {{"device", b->device_hex()}, {"role", "read_only"}}), json(nullptr));
  EXPECT_EQ(b->answer("sync_now").is_object(), true);
  EXPECT_EQ(b->answer("my_role"), json("read_only"));

  // Confirming twice; a code typed on a computer that already holds a workspace.
  ASSERT_TRUE(c->answer("create_workspace").is_array());
  const json words = a->answer("invite_device", {{"role", "staff"}, {"name", "Cy"}});
  ASSERT_TRUE(c->answer("join_start", {{"words", typed(words)}}).is_string());
  ASSERT_TRUE(a->answer("invite_waiting").is_string());
  EXPECT_EQ(a->answer("invite_confirm", {{"user", "owner"}}), json(nullptr));
  EXPECT_EQ(a->answer("invite_confirm", {{"user", "owner"}}), "code:invite_not_valid");
  EXPECT_EQ(c->answer("join_finish"), "code:workspace_exists");
}

TEST_F(DeviceCommandsTest, AForgedJoinMessageIsNotTaken) {
  auto a = computer("a");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  const json words = a->answer("invite_device", {{"role", "staff"}, {"name", ""}});
  std::string text;
  for (const json& word : words) text += word.get<std::string>() + " ";
  auto secret = crypto::parse_invite_code(text);
  ASSERT_TRUE(secret.has_value());
  // Someone who saw the invite id leaves a message of their own under it, without the secret.
  sync::JoinMessage forged;
  forged.invite = crypto::invite_id(secret->bytes());
  forged.device[0] = 7;
  relay_->leave_join_message(base::hex_encode(forged.invite), "join", sync::encode_join_message(forged));
  EXPECT_EQ(a->answer("invite_waiting"), json(nullptr));
  relay_->leave_join_message(base::hex_encode(forged.invite), "join", {0x01, 0x02});
  EXPECT_EQ(a->answer("invite_waiting"), json(nullptr));
  EXPECT_EQ(a->answer("invite_confirm", {{"user", "owner"}}), "code:invite_not_valid");
}

TEST_F(DeviceCommandsTest, RemovingAComputerRotatesTheKey) {
  auto a = computer("a");
  auto b = computer("b");
  auto c = computer("c");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "staff", "Bo");
  join(*a, *c, "staff", "Cy");
  const std::string ws = a->workspace_hex();

  EXPECT_EQ(a->answer("remove_device", {{"device", c->device_hex()}}), json(nullptr));
  EXPECT_EQ(a->epochs(), (std::vector<std::uint32_t>{1, 2}));
  auto links = sync::decode_link_list(relay_->links(ws));
  ASSERT_TRUE(links.has_value());
  ASSERT_TRUE(std::holds_alternative<sync::DeviceRevoked>(links->at(links->size() - 2).change));
  const auto& rotated = std::get<sync::EpochRotated>(links->back().change);
  EXPECT_EQ(rotated.epoch, 2u);
  std::vector<std::string> wrapped;
  for (const auto& wrap : rotated.wraps) wrapped.push_back(relay::hex_id(wrap.device));
  std::vector<std::string> stays = {a->device_hex(), b->device_hex()};
  std::sort(stays.begin(), stays.end());
  EXPECT_EQ(wrapped, stays);

  const json round = b->answer("sync_now");
  ASSERT_TRUE(round.is_object()) << round.dump();
  EXPECT_EQ(round.at("new_key"), true);
  EXPECT_EQ(b->epochs(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(c->answer("sync_now"), "code:not_in_chain");
  EXPECT_EQ(c->epochs(), (std::vector<std::uint32_t>{1}));
  const json listed = a->answer("list_devices");
  for (const json& entry : listed) {
    EXPECT_EQ(entry.at("removed"), entry.at("id") == c->device_hex());
    if (entry.at("id") == c->device_hex()) {
      EXPECT_EQ(entry.at("role"), "staff");
      EXPECT_EQ(entry.at("name"), "Cy");
    }
  }
  // Removing it again: it is no longer an active member.
  EXPECT_EQ(a->answer("remove_device", {{"device", c->device_hex()}}), "code:membership_problem");
}

TEST_F(DeviceCommandsTest, ARotationLeftUndoneIsCompleted) {
  auto a = computer("a");
  auto b = computer("b");
  auto c = computer("c");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  join(*a, *b, "admin", "");
  join(*a, *c, "staff", "");
  const std::string ws = a->workspace_hex();

  // The revocation reaches the relay, the rotation does not.
  relay_->script("/links/push", fakes::RelayReply{503, R"({"code":"unavailable"})", 0, false, 1});
  EXPECT_EQ(a->answer("remove_device", {{"device", c->device_hex()}}), "code:sync_failed");
  auto links = sync::decode_link_list(relay_->links(ws));
  ASSERT_TRUE(links.has_value());
  ASSERT_TRUE(std::holds_alternative<sync::DeviceRevoked>(links->back().change));
  EXPECT_EQ(a->epochs(), (std::vector<std::uint32_t>{1}));

  // The retried removal completes the rotation.
  EXPECT_EQ(a->answer("remove_device", {{"device", c->device_hex()}}), json(nullptr));
  links = sync::decode_link_list(relay_->links(ws));
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(std::get<sync::EpochRotated>(links->back().change).epoch, 2u);
  EXPECT_EQ(a->epochs(), (std::vector<std::uint32_t>{1, 2}));

  // Once more, the round of another owner or admin (B, an admin) completes it without any call.
  auto d = computer("d");
  join(*a, *d, "staff", "");
  relay_->script("/links/push", fakes::RelayReply{503, R"({"code":"unavailable"})", 0, false, 1});
  EXPECT_EQ(a->answer("remove_device", {{"device", d->device_hex()}}), "code:sync_failed");
  const json round = b->answer("sync_now");
  ASSERT_TRUE(round.is_object()) << round.dump();
  EXPECT_EQ(round.at("new_key"), true);
  links = sync::decode_link_list(relay_->links(ws));
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(std::get<sync::EpochRotated>(links->back().change).epoch, 3u);
  EXPECT_EQ(b->epochs(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(a->answer("sync_now").is_object());
  EXPECT_EQ(a->epochs(), (std::vector<std::uint32_t>{1, 2, 3}));
}

class PortalCommandsTest : public DeviceCommandsTest {
 protected:
  void SetUp() override {
    a_ = computer("a");
    ASSERT_TRUE(a_->answer("create_workspace").is_array());
    ASSERT_TRUE(a_->put_identity("account", "acc1", "name", "Ana"));
    // The relay knows the workspace once a round founded its chain.
    ASSERT_TRUE(a_->answer("sync_now").is_object());
  }
  json publish() {
    return a_->answer("portal_publish", {{"account", "acc1"}, {"language", "en"}, {"today", "2026-03-15"}, {"user", "owner"}});
  }
  json portal_row() {
    auto guard = lock_core(a_->shell->core());
    auto row = store::read_row(guard->database, "portal", "acc1");
    if (!row || !*row) return nullptr;
    json groups = json::object();
    for (const auto& [name, value] : (*row)->groups) groups[name] = value;
    return groups;
  }
  std::unique_ptr<Computer> a_;
};

TEST_F(PortalCommandsTest, PublishOpensWithTheLinksKeyAndRepublishKeepsTheLink) {
  const json first = publish();
  ASSERT_TRUE(first.is_object()) << first.dump();
  const std::string id = first.at("id");
  const std::string link = first.at("link");
  ASSERT_EQ(link.rfind("https://portal.test/p/" + id + "#", 0), 0u) << link;
  const std::string fragment = link.substr(link.find('#') + 1);
  auto key_bytes = base::hex_decode(fragment);
  ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
  const auto key = base::SecretKey32::from_bytes(*key_bytes);
  const auto document = relay_->portal_doc(id);
  ASSERT_TRUE(document.has_value());
  auto opened = crypto::open_aes_gcm(*key, bytes_of(id), *document);
  ASSERT_TRUE(opened.has_value());
  const json content = json::parse(std::string(opened->bytes().begin(), opened->bytes().end()));
  EXPECT_EQ(content.at("language"), "en");
  EXPECT_EQ(content.at("questionKey"), portal_row().at("keys").at("question"));
  EXPECT_EQ(portal_row().at("keys").at("link"), fragment);

  EXPECT_EQ(publish(), first);
  EXPECT_EQ(a_->answer("portal_unpublish", {{"account", "acc1"}, {"today", "2026-03-20"}, {"user", "owner"}}), true);
  EXPECT_FALSE(relay_->portal_doc(id).has_value());
  EXPECT_EQ(portal_row().at("status"), (json{{"published", false}, {"unpublished_on", "2026-03-20"}}));
  const json again = publish();
  EXPECT_NE(again.at("id"), id);
  EXPECT_NE(again.at("link"), link);
  relay_->clear_requests();
  EXPECT_EQ(a_->answer("portal_unpublish", {{"account", "never"}, {"today", "2026-03-20"}, {"user", "owner"}}), false);
  EXPECT_EQ(relay_->requests().size(), 0u);
  EXPECT_EQ(a_->answer("portal_publish", {{"account", "nobody"}, {"language", "fr"}, {"today", "2026-03-15"}, {"user", "owner"}}),
            "code:sync_failed");
}

TEST_F(DeviceCommandsTest, ALabelOnOneComputerPublishesAfterFoundingItsChain) {
  auto a = computer("a");
  ASSERT_TRUE(a->answer("create_workspace").is_array());
  ASSERT_TRUE(a->put_identity("account", "acc1", "name", "Ana"));
  const json published =
      a->answer("portal_publish", {{"account", "acc1"}, {"language", "fr"}, {"today", "2026-03-15"}, {"user", "owner"}});
  ASSERT_TRUE(published.is_object()) << published.dump();
  EXPECT_TRUE(relay_->portal_doc(published.at("id")).has_value());
  EXPECT_EQ(relay_->links(a->workspace_hex()).size(), 1u);
  EXPECT_EQ(a->answer("portal_questions"), 0);
}

TEST_F(PortalCommandsTest, QuestionsAreIngestedAndAcknowledged) {
  const json published = publish();
  ASSERT_TRUE(published.is_object()) << published.dump();
  const std::string id = published.at("id");
  auto question_key = base::hex_decode(portal_row().at("keys").at("question").get<std::string>());
  ASSERT_TRUE(question_key.has_value());
  const auto key = base::SecretKey32::from_bytes(*question_key);
  const std::string question = R"({"text":"Where is my June statement?","askedAt":1700000000})";
  auto sealed = crypto::seal_aes_gcm(*key, bytes_of(id), bytes_of(question));
  ASSERT_TRUE(sealed.has_value());
  relay_->add_question(id, *sealed);
  EXPECT_EQ(a_->answer("portal_questions"), 1);
  EXPECT_EQ(relay_->count("/portal/questions/ack"), 1u);
  EXPECT_EQ(a_->answer("portal_questions"), 0);
  EXPECT_EQ(relay_->count("/portal/questions/ack"), 1u);
}

TEST_F(PortalCommandsTest, AReadOnlyComputerNeverReachesTheRelay) {
  {
    auto guard = lock_core(a_->shell->core());
    ASSERT_TRUE(store::set_note(guard->database, "role", "read_only").has_value());
  }
  relay_->clear_requests();
  EXPECT_EQ(publish(), "code:read_only");
  EXPECT_EQ(a_->answer("portal_unpublish", {{"account", "acc1"}, {"today", "2026-03-20"}, {"user", "owner"}}),
            "code:read_only");
  EXPECT_EQ(a_->answer("portal_questions"), "code:read_only");
  EXPECT_EQ(relay_->requests().size(), 0u);
}

}  // namespace
}  // namespace tallyhand
