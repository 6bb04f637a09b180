// The commands that hand files to the system: the safe names and openable types of the files
// written into the temporary folder, the month reader of the draft statement, and the checks of
// each command, with an opener that records instead of launching.
#include "desktop/commands/document_commands.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/tests/required_tool.hpp"

#include "base/folders.hpp"
#include "desktop/services/exported_files.hpp"
#include "desktop/services/opener.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/year_month.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "platform/origin_marks.hpp"
#include "store/blob.hpp"
#include "tests/support/without_xattrs.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using workspace::testing::mode_of;

// Each pair is an input and the exact name expected. The last path component is kept, whether
// split by / or \, and each character a file system may refuse becomes one underscore: U+0085 is
// two bytes in UTF-8 but gives a single "_". Spaces and points are trimmed at both ends. "file_"
// goes before a device name, whatever its case and even with a space before the point, and stands
// alone when nothing is left. "com10" and "console" only resemble device names and stay as they
// are.
TEST(SafeExportName, KeepsANameSafeOnEveryFileSystem) {
  const std::pair<std::string, std::string> cases[] = {
      {"Relevé mars 2024.pdf", "Relevé mars 2024.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"a\\b\\report.pdf", "report.pdf"},
      {"folder/", "file_"},
      {"What? 1:2.pdf", "What_ 1_2.pdf"},
      {"tab\there.pdf", "tab_here.pdf"},
      {"a\u0085b\"*<>|.txt", "a_b_____.txt"},
      {" ..draft. ", "draft"},
      {"con.pdf", "file_con.pdf"},
      {"Lpt9", "file_Lpt9"},
      {"CON .txt", "file_CON .txt"},
      {"com10.pdf", "com10.pdf"},
      {"console.pdf", "console.pdf"},
      {"prn_list.csv", "prn_list.csv"},
      {"", "file_"},
      {"...", "file_"},
      {"bad\xff.pdf", "bad\uFFFD.pdf"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(safe_export_name(name), safe) << name;
}

// The limit is 120 characters, extension included, counted in characters and not in bytes.
TEST(SafeExportName, CutsALongNameKeepingItsExtension) {
  std::string name;
  for (int i = 0; i < 130; ++i) name += "é";
  // 130 letters and ".PDF" make 134 characters. The extension takes 4 of the 120, so 116 letters
  // remain, which are 232 bytes in UTF-8. The extension comes back lower-cased here.
  const std::string safe = safe_export_name(name + ".PDF");
  std::string kept;
  for (int i = 0; i < 116; ++i) kept += "é";
  EXPECT_EQ(safe, kept + ".pdf");
  EXPECT_EQ(safe_export_name(std::string(121, 'a')), std::string(120, 'a'));
  // A cut that falls on a space drops it: no name ends in a space.
  EXPECT_EQ(safe_export_name(std::string(119, 'a') + "  tail"), std::string(119, 'a'));
  // The part before ".pdf" has room for 116 characters, which ends the cut on the space after the
  // 115 letters. That space is dropped before the extension is put back, so the result has 119
  // characters and no space before its point.
  EXPECT_EQ(safe_export_name(std::string(115, 'a') + " ." + std::string(10, 'b') + ".pdf"),
            std::string(115, 'a') + ".pdf");
  EXPECT_EQ(safe_export_name("a." + std::string(200, 'b')), "a." + std::string(118, 'b'))
      << "an extension longer than the name's room is cut like the rest";
}

TEST(FileExtension, IsTheLowerCasedTextAfterTheLastPoint) {
  EXPECT_EQ(file_extension_lower("Report.XLSX"), "xlsx");
  // The point belongs to the folder, so the file "c" has no extension.
  EXPECT_EQ(file_extension_lower("a.b/c"), std::nullopt);
  // A leading point starts a hidden name, not an extension, which is also why ".pdf" is not
  // openable below.
  EXPECT_EQ(file_extension_lower(".pdf"), std::nullopt);
  EXPECT_EQ(file_extension_lower(".."), std::nullopt);
  // A final point gives an empty extension, distinct from the nullopt of a name that has none.
  EXPECT_EQ(file_extension_lower("name."), "");
  EXPECT_TRUE(is_openable_extension("scan.HEIC"));
  EXPECT_TRUE(is_openable_extension("x.pdf"));
  EXPECT_FALSE(is_openable_extension("run.sh"));
  EXPECT_FALSE(is_openable_extension("pdf"));
  EXPECT_FALSE(is_openable_extension(".pdf"));
}

// The text is cut at its first hyphen and both sides must be whole numbers, so "2024-03-01" fails
// on "03-01" and "-2024-05" on an empty year. One plus sign is accepted before each number, a lone
// or doubled one is not. The month must lie in 1 to 12. The year may be 0 and goes up to
// 2147483647; one more is refused rather than wrapped.
TEST(ParseYearMonth, ReadsAYearAndAMonth) {
  const std::pair<std::string, std::optional<std::pair<int, int>>> cases[] = {
      {"2024-03", std::pair{2024, 3}},  {"2024-3", std::pair{2024, 3}},     {"+2024-+05", std::pair{2024, 5}},
      {"0-12", std::pair{0, 12}},       {"2147483647-1", std::pair{2147483647, 1}},
      {"2024-03-01", std::nullopt},     {"-2024-05", std::nullopt},         {"2024-0", std::nullopt},
      {"2024-13", std::nullopt},        {"2024-256", std::nullopt},         {"2024", std::nullopt},
      {"2024-", std::nullopt},          {"2147483648-1", std::nullopt},     {" 2024-03", std::nullopt},
      {"2024-+", std::nullopt},         {"++2024-03", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = parse_year_month(text);
    // Fatal on a mismatch, since the comparisons below dereference expected whenever a value was
    // read.
    ASSERT_EQ(read.has_value(), expected.has_value()) << text;
    if (read) {
      EXPECT_EQ(read->year, expected->first) << text;
      EXPECT_EQ(read->month, expected->second) << text;
    }
  }
}

// Records what would be opened; answers as told.
class RecordingOpener final : public Opener {
 public:
  // The path is recorded before the answer is given, so a call answered false still counts in
  // opened. The lock covers calls arriving from the shell's blocking threads.
  bool open_file(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    opened.push_back(path);
    return answer;
  }
  bool show_in_folder(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    shown.push_back(path);
    return answer;
  }
  // Read by the tests without the lock, once the command that filled them has answered.
  std::vector<fs::path> opened;
  std::vector<fs::path> shown;
  bool answer = true;

 private:
  std::mutex mutex_;
};

class DocumentCommandsTest : public testing::ShellTest {
 protected:
  // Gives each test its own runtime folder, then builds the shell anew with the recording opener.
  // The variable is set first, so the new shell never sees the user's real folder.
  void SetUp() override {
    // Copied into a string because the pointer from getenv may not survive the setenv below. Left
    // empty when the variable was unset, which TearDown restores as unset.
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    fs::create_directories(path("run"));
    ::chmod(path("run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", path("run").c_str(), 1);
    // Destroyed before its successor is built: assigning over it would leave two shells alive on
    // the same workspace folder for a moment.
    shell_.reset();
    ShellOptions options;
    options.workspace_folder = folder();
    options.keychain = &keychain_;
    options.operations = &operations_;
    // The shell gets a bare pointer to a member of this fixture, so it must not outlive the
    // fixture.
    options.opener = &opener_;
    options.blocking_threads = 2;
    shell_ = std::make_unique<Shell>(std::move(options));
  }
  void TearDown() override {
    // The shell goes first. It is held by the base class and would otherwise be destroyed after
    // opener_, to which it still points.
    shell_.reset();
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Only computes the expected place; the folder exists once a write or ensure_temp_folder has
  // made it.
  fs::path temp() const { return path("run") / "Tallyhand"; }

  // Writes the same 8 bytes whatever the extension, making the parent folders as needed. The
  // stream is a temporary, closed at the end of its statement, so the content is complete when the
  // path is returned.
  fs::path write_pdf(const fs::path& where) {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "%PDF-1.7";
    return where;
  }

  RecordingOpener opener_;
  std::optional<std::string> saved_;
};

TEST_F(DocumentCommandsTest, WrittenFilesAreOwnerOnlyAndReplaceALinkWithoutFollowingIt) {
  const std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F'};
  // The folder part "a/" is dropped and the colon becomes an underscore. This first write also
  // creates the temporary folder, whose mode is checked below.
  auto written = write_export_file("a/Relevé: mars.pdf", bytes);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, temp() / "Relevé_ mars.pdf");
  EXPECT_EQ(mode_of(temp()), 0700u);
  EXPECT_EQ(mode_of(*written), 0600u);

  // Its content is longer than the bytes written through the link's name, so following the link
  // would leave "%PDF" here in place of "%PDF-1.7".
  const fs::path outside = write_pdf(path("elsewhere") / "kept.pdf");
  fs::create_symlink(outside, temp() / "linked.pdf");
  ASSERT_TRUE(write_export_file("linked.pdf", bytes));
  EXPECT_FALSE(fs::is_symlink(temp() / "linked.pdf"));
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "%PDF-1.7") << "the link's target is untouched";
}

TEST_F(DocumentCommandsTest, ATemporaryFolderThatIsALinkIsNeverUsed) {
  fs::create_directories(path("elsewhere"));
  // The link must be in place before anything creates the real folder under that name.
  fs::create_directory_symlink(path("elsewhere"), temp());
  // The file can be reached through the link, so the "not_found" below comes from refusing the
  // folder and not from a missing file.
  write_pdf(path("elsewhere") / "statement.pdf");
  EXPECT_FALSE(write_export_file("x.pdf", std::vector<std::uint8_t>{1}));
  EXPECT_EQ(code("open_temp_file", {{"path", (temp() / "statement.pdf").string()}}), "not_found");
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(DocumentCommandsTest, OpenTempFileOpensOnlyAPdfInsideTheTemporaryFolder) {
  // Made by the application's own call first; write_pdf would create it with whatever permissions
  // the umask leaves.
  ASSERT_TRUE(base::ensure_temp_folder());
  // The upper-case extension checks that the type is compared without regard to case.
  const fs::path inside = write_pdf(temp() / "Yearly 2025.PDF");
  write_pdf(temp() / "notes.txt");
  write_pdf(temp() / "sub" / "deeper.pdf");
  const fs::path outside = write_pdf(path("elsewhere") / "secret.pdf");
  fs::create_symlink(outside, temp() / "escape.pdf");

  EXPECT_EQ(answer("open_temp_file", {{"path", inside.string()}}), json(nullptr));
  // A path with ".." is accepted when it resolves inside the folder, at any depth.
  EXPECT_EQ(answer("open_temp_file", {{"path", (temp() / "sub" / ".." / "sub" / "deeper.pdf").string()}}),
            json(nullptr));
  ASSERT_EQ(opener_.opened.size(), 2u);
  // The opener receives the resolved path, not the text the page sent.
  EXPECT_EQ(opener_.opened[0], fs::canonical(inside));
  EXPECT_EQ(opener_.opened[1], fs::canonical(temp() / "sub" / "deeper.pdf"));

  // Refusals by place (a file outside, a link or a ".." path leading to it), by type (a text file,
  // a bare ".pdf", folders) and by form (empty, relative, a byte that is not UTF-8, a trailing
  // slash). All give the same code, so the page cannot tell an existing file from a missing one.
  for (const std::string& refused :
       {outside.string(), (temp() / "escape.pdf").string(), (temp() / ".." / ".." / "elsewhere" / "secret.pdf").string(),
        (temp() / "notes.txt").string(), (temp() / "missing.pdf").string(), (temp() / ".pdf").string(),
        std::string("/"), std::string(""), (temp() / "sub" / "..").string(), temp().string() + "/\xff.pdf",
        std::string("statement.pdf"), inside.string() + "/"}) {
    EXPECT_EQ(code("open_temp_file", {{"path", refused}}), "not_found") << refused;
  }
  EXPECT_EQ(opener_.opened.size(), 2u);

  // The path is now accepted and the system's opener fails, which has its own code.
  opener_.answer = false;
  EXPECT_EQ(code("open_temp_file", {{"path", inside.string()}}), "cannot_open");
}

TEST_F(DocumentCommandsTest, TheDraftReadsItsMonthsAndCurrencyBeforeTheWorkspace) {
  // No workspace is created in this test, so "no_workspace" proves that the arguments were read
  // and accepted, and "bad_input" that they were refused earlier.
  const auto draft = [&](std::string from, std::string to, std::string currency) {
    return code("open_draft_statement", {{"account", "a"}, {"from", from}, {"to", to}, {"currency", currency},
                                         {"language", "fr"}, {"issuedOn", {2025, 7, 3}}, {"example", false}});
  };
  EXPECT_EQ(draft("2025-13", "2025-06", "EUR"), "bad_input");
  EXPECT_EQ(draft("2025-01", "2025-06-01", "EUR"), "bad_input");
  EXPECT_EQ(draft("2025-01", "2025-06", "eur"), "bad_input");
  EXPECT_EQ(draft("2025-01", "2025-06", "EURO"), "bad_input");
  EXPECT_EQ(draft("2025-1", "2025-6", "EUR"), "no_workspace") << "months read, then the workspace";
  // The same valid values with one key misspelt: the arguments fail to decode, which is reported
  // differently from a bad value.
  EXPECT_EQ(code("open_draft_statement", {{"account", "a"}, {"from", "2025-01"}, {"to", "2025-06"},
                                          {"currency", "EUR"}, {"language", "fr"}, {"issued_on", {2025, 7, 3}},
                                          {"example", false}}),
            "unknown")
      << "the page sends issuedOn";
}

// A received attachment is written owner-only into the temporary folder under its safe name; a
// type the system opens is opened, any other is shown in its folder (answered "shown_in_folder").
TEST_F(DocumentCommandsTest, OpenDocumentOpensOnlyTheOpenableTypesAndShowsAnyOtherInItsFolder) {
  create();
  // Stores the bytes as a blob and adds the row that names it. The hash is one letter repeated 64
  // times, chosen by position: 0 gives 'a' and 3 gives 'd', the values the commands below ask for.
  // It is not computed from the bytes.
  const auto attach = [&](int position, const std::string& name, const std::string& bytes) {
    // Held only until the lambda returns, so the core is free again when the commands run.
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(guard);
    auto blob = store::put_blob(guard->blobs, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(blob);
    const std::string hash(64, static_cast<char>('a' + position));
    ASSERT_TRUE(guard->database
                    .execute(fmt::format("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) "
                                         "VALUES ('m1', {}, '{}', 'application/octet-stream', {}, '{}', '{}')",
                                         position, name, bytes.size(), hash, *blob))
                    .has_value());
  };
  attach(0, "Contrat Zoé.PDF", "%PDF-1.7 contract");
  attach(1, "ventes juin.xlsx", "PK sales");
  attach(2, "setup.sh", "#!/bin/sh\nrm -rf ~\n");
  // A name that climbs out of the folder if joined as it stands.
  attach(3, "../../.bashrc", "echo hello\n");

  EXPECT_EQ(answer("open_document", {{"hash", std::string(64, 'a')}}), json(nullptr));
  EXPECT_EQ(answer("open_document", {{"hash", std::string(64, 'b')}}), json(nullptr));
  // Showing instead of opening is answered through the error code, though the file has been
  // written.
  EXPECT_EQ(code("open_document", {{"hash", std::string(64, 'c')}}), "shown_in_folder");
  EXPECT_EQ(code("open_document", {{"hash", std::string(64, 'd')}}), "shown_in_folder");
  ASSERT_EQ(opener_.opened.size(), 2u);
  // A name short enough not to be cut keeps the case of its extension; lower-casing serves only to
  // compare the type.
  EXPECT_EQ(opener_.opened[0], temp() / "Contrat Zoé.PDF");
  EXPECT_EQ(opener_.opened[1], temp() / "ventes juin.xlsx");
  ASSERT_EQ(opener_.shown.size(), 2u);
  EXPECT_EQ(opener_.shown[0], temp() / "setup.sh");
  // Only the folder is pinned here: the climbing part of the name must be gone.
  EXPECT_EQ(opener_.shown[1].parent_path(), temp()) << opener_.shown[1];
  for (const fs::path& written : {opener_.opened[0], opener_.opened[1], opener_.shown[0], opener_.shown[1]}) {
    EXPECT_EQ(mode_of(written), 0600u) << written;
  }
  std::ifstream script(opener_.shown[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(script), {}), "#!/bin/sh\nrm -rf ~\n");
  EXPECT_FALSE(fs::exists(path("run") / ".bashrc"));
}

// An attachment handed to the system says where it came from: the sender, subject and Message-ID
// of its message, in the freedesktop attributes. One whose message is gone is opened unmarked.
TEST_F(DocumentCommandsTest, AnOpenedAttachmentCarriesItsMessage) {
  create();
  {
    // The inner block releases the core before open_document is called.
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->database
                    .execute("INSERT INTO local_message (mailbox, folder, uid_validity, uid, message_id, thread_key, "
                             "sender, subject, sent_at, size, label, reason, stage, raw_hash) VALUES ('mb', 'INBOX', 1, "
                             "7, '<c7@distrib.example>', 'id:c7', 'ventes@distrib.example', 'Relevé — juin 2025', "
                             "1751328000, 900, 'music', 'SpreadsheetAttached', 'fetched', 'm1')")
                    .has_value());
    // The first attachment carries the raw_hash of the message above, the second one that no
    // message has.
    for (const auto& [message, name, hash] : {std::tuple{"m1", "juin.pdf", 'e'}, std::tuple{"gone", "old.pdf", 'f'}}) {
      const std::string bytes = fmt::format("%PDF-1.7 {}", name);
      auto blob =
          store::put_blob(guard->blobs, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(blob);
      ASSERT_TRUE(guard->database
                      .execute(fmt::format("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, "
                                           "blob) VALUES ('{}', 0, '{}', 'application/pdf', {}, '{}', '{}')",
                                           message, name, bytes.size(), std::string(64, hash), *blob))
                      .has_value());
    }
  }
  EXPECT_EQ(answer("open_document", {{"hash", std::string(64, 'e')}}), json(nullptr));
  EXPECT_EQ(answer("open_document", {{"hash", std::string(64, 'f')}}), json(nullptr));
  ASSERT_EQ(opener_.opened.size(), 2u);
  const fs::path marked = opener_.opened[0];
  // The attribute names are spelt out because other programs read them; a changed constant would
  // fail here.
  EXPECT_EQ(platform::read_origin_mark(marked, "user.xdg.origin.email.from"), "ventes@distrib.example");
  EXPECT_EQ(platform::read_origin_mark(marked, "user.xdg.origin.email.subject"), "Relevé — juin 2025");
  EXPECT_EQ(platform::read_origin_mark(marked, "user.xdg.origin.email.message-id"), "<c7@distrib.example>");
  EXPECT_EQ(platform::read_origin_mark(opener_.opened[1], platform::kOriginEmailFrom), std::nullopt);
}

// In a temporary folder whose file system keeps no extended attributes the file is written and
// answered all the same, unmarked.
TEST_F(DocumentCommandsTest, AFileSystemWithoutMarksStillGetsTheFile) {
  // The callback reports through its return value, one number for each way it can fail, and the
  // message at the end explains them.
  const auto status = test_support::run_without_xattrs(path("run"), [] {
    const std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F'};
    const auto origin = platform::mail_origin("a@b.example", "Contrat", "<x@b.example>");
    const auto written = write_export_file("contrat.pdf", bytes, origin);
    if (!written) return 1;
    if (platform::read_origin_mark(*written, platform::kOriginEmailFrom)) return 2;
    std::ifstream in(*written);
    return std::string(std::istreambuf_iterator<char>(in), {}) == "%PDF" ? 0 : 3;
  });
  // An empty status means the machine could not provide such a file system. This is settled before
  // the status is dereferenced.
  TALLYHAND_REQUIRE_TOOL(status.has_value(), "a ramfs in a user namespace of the test's own (unprivileged user namespaces)");
  EXPECT_EQ(*status, 0) << "1: the file was not written, 2: a mark reads back, 3: its bytes differ";
}

TEST_F(DocumentCommandsTest, WithoutAWorkspaceOrAStatementNothingIsOpened) {
  EXPECT_EQ(code("open_statement", {{"id", "s-1"}}), "no_workspace");
  EXPECT_EQ(code("open_document", {{"hash", std::string(64, 'a')}}), "no_workspace");
  // From here the workspace exists but holds no statement or attachment, so the same two requests
  // move from "no_workspace" to "not_found".
  create();
  EXPECT_EQ(code("open_statement", {{"id", "s-1"}}), "not_found");
  EXPECT_EQ(code("open_document", {{"hash", std::string(64, 'a')}}), "not_found");
  // Its months and currency are well formed and the workspace is open, so this refusal comes from
  // a later check than those of the draft test above.
  EXPECT_EQ(code("open_draft_statement", {{"account", "a"}, {"from", "2025-01"}, {"to", "2025-06"},
                                          {"currency", "USD"}, {"language", "en"}, {"issuedOn", {2025, 7, 3}},
                                          {"example", false}}),
            "currency_changed");
  EXPECT_TRUE(opener_.opened.empty());
  // None of these refusals leaves an entry among the recent codes.
  EXPECT_TRUE(recent_codes().empty());
}

}  // namespace
}  // namespace tallyhand
