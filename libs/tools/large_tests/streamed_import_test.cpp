// "reports.import" of a report larger than the memory it may use: a 300 MB CSV in the example
// format imports adding less than 256 MiB to the process (were its bytes, its table or its lines
// held whole, each alone would pass that), and its file and lines go into blobs small enough to
// travel; the statements previewed from a report equal those of the same rows imported in
// pieces. BM_ImportMegabytes takes the same measures at 1 GB, against 100 MB pieces. The tests
// make 660 MB of files and run about a minute, under the label "large".
#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "imports/report_blobs.hpp"
#include "lines/report_lines.hpp"
#include "reports/builtin_template.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/run.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "tests/support/example_catalogue.hpp"
#include "tests/support/example_report.hpp"
#include "tests/support/example_workspace.hpp"
#include "tests/support/peak_memory.hpp"
#include "tools/run.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kAccounts = 10;
constexpr std::uint64_t kMemoryBound = std::uint64_t{256} << 20;

// A workspace folder of its own, with the example reports' catalogue in 10 accounts.
class Workspace {
 public:
  explicit Workspace(const fs::path& folder) : identity_(test::example_device()) {
    fs::create_directories(folder);
    std::array<std::uint8_t, 32> key{};
    key.fill(0x5A);
    db_.emplace(std::move(store::create_workspace_db(folder / "workspace.db", key).value()));
    blobs_.emplace(std::move(store::open_blob_store(folder / "blobs", crypto::SymmetricKey::copy_of(key)).value()));
    const test::CatalogueChanges catalogue = test::example_catalogue(kAccounts);
    const store::OpAuthor author{store::OpAuthor::Kind::user, "test"};
    const store::Action actions[] = {{"test.setup", catalogue.puts}, {"test.freeze", catalogue.freezes}};
    EXPECT_TRUE(store::commit_actions(*db_, identity_, store::Stream::authored, author, 1, actions).has_value());
  }

  store::WorkspaceDb& db() { return *db_; }
  const store::BlobStore& blobs() { return *blobs_; }

  std::expected<json, ToolError> import(const fs::path& file, const std::string& id) {
    static const BuiltInTemplates builtins =
        std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
    ToolContext context{*db_, *blobs_, identity_, builtins, 1'770'000'000'000 + ++clock_};
    return run_tool(context, "reports.import", json{{"id", id}, {"name", file.filename().string()}, {"path", file.string()}},
                    HumanApproval("test"));
  }

  json import_group(const std::string& id) { return store::read_row(*db_, "report", id).value()->groups.at("import"); }

  // The year's statements as previewed, without what names the reports and their rows (the
  // report ids and row numbers differ between one report and its pieces; nothing else may).
  json preview() {
    auto result = statement_run::preview_statements(*db_, *blobs_, base::Period{{2025, 1}, {2025, 12}}, "EUR");
    EXPECT_TRUE(result && *result);
    if (!result || !*result) return json();
    return test::without_report_names(royalty::run_outcome_value(**result));
  }

 private:
  const store::DeviceIdentity& identity_;
  std::optional<store::WorkspaceDb> db_;
  std::optional<store::BlobStore> blobs_;
  std::uint64_t clock_ = 0;
};

class StreamedImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("tallyhand-streamed-import-{}", ::getpid());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(StreamedImportTest, AReportPastTheMemoryBoundImportsWithinItIntoBlobsThatTravel) {
  const test::ExampleFiles files = test::write_example_report(root_ / "files", 300'000'000, 100'000'000);
  ASSERT_EQ(files.pieces.size(), 3u);
  const std::uint64_t file_bytes = fs::file_size(files.whole);

  Workspace whole(root_ / "whole");
  malloc_trim(0);
  const std::uint64_t before = test::resident_memory();
  ASSERT_TRUE(test::reset_peak_memory());
  auto answer = whole.import(files.whole, "rep-whole");
  const std::uint64_t added = test::peak_memory() - before;
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_LT(added, kMemoryBound) << "the import held " << added << " bytes";
  RecordProperty("import_added_bytes", std::to_string(added));
  EXPECT_EQ((*answer)["lines"], files.rows);
  EXPECT_EQ((*answer)["unmatched"], 0);

  // The file in pieces that travel, in order, and its lines in fewer bytes than the file.
  const json group = whole.import_group("rep-whole");
  EXPECT_FALSE(group.contains("file_blob"));
  const auto pieces = imports::file_blob_ids(group);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->size(), (file_bytes + imports::kFileBlobBytes - 1) / imports::kFileBlobBytes);
  base::Blake3Hasher hash;
  for (const std::string& id : *pieces) {
    auto piece = store::read_blob(whole.blobs(), id);
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), imports::kFileBlobBytes);
    hash.update(*piece);
  }
  EXPECT_EQ(base::hex_encode(hash.finalize()), group["fingerprint"]["file_hash"]);
  std::uint64_t lines_bytes = 0;
  const auto lines_blobs = lines::lines_blob_ids(group);
  ASSERT_TRUE(lines_blobs);
  for (const std::string& id : *lines_blobs) {
    auto statement = whole.db().prepare("SELECT size FROM local_blob WHERE id = ?1 AND pinned = 1");
    ASSERT_TRUE(statement);
    statement->bind_text(1, id);
    ASSERT_TRUE(statement->step().value_or(false)) << id;
    EXPECT_LE(static_cast<std::uint64_t>(statement->column_int(0)), lines::kLinesBlobBytes);
    lines_bytes += static_cast<std::uint64_t>(statement->column_int(0));
  }
  EXPECT_LE(lines_bytes, file_bytes);
  EXPECT_EQ(group["net_total"]["EUR"], base::Decimal::from_cents(files.net_cents).to_string());

}

// The statements previewed from one report equal those previewed from the same rows imported
// in pieces of one month each: 30 MB in pieces of 10 MB here (the previews hold every line),
// 1 GB in pieces of 100 MB in BM_ImportMegabytes.
TEST_F(StreamedImportTest, AReportPreviewsAsTheSameRowsImportedInPieces) {
  const test::ExampleFiles files = test::write_example_report(root_ / "files", 30'000'000, 10'000'000);
  ASSERT_EQ(files.pieces.size(), 3u);
  Workspace whole(root_ / "whole");
  auto answer = whole.import(files.whole, "rep-whole");
  ASSERT_TRUE(answer) << answer.error().message();
  Workspace in_pieces(root_ / "pieces");
  for (std::size_t k = 0; k < files.pieces.size(); ++k) {
    auto imported = in_pieces.import(files.pieces[k], fmt::format("rep-{:02}", k + 1));
    ASSERT_TRUE(imported) << imported.error().message();
  }
  const json previewed = whole.preview();
  ASSERT_EQ(previewed.at("statements").size(), static_cast<std::size_t>(kAccounts));
  EXPECT_NE(previewed.at("statements").at(0).at("payable"), 0);
  EXPECT_EQ(previewed, in_pieces.preview());
}

}  // namespace
}  // namespace tallyhand::tools
