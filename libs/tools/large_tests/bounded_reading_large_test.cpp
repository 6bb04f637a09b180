// What comes in is read within bounds, whatever its shape, each step in a process of its own under
// a limit of the address space it may map (as the window's operations would run on a label's
// computer): a report with one cell of 100 MiB, plain or quoted, is refused by every reader of a
// table, the teaching page's included, at the row bound and not read whole; the whole-workspace
// export of a 300 MB report writes its lines and its file a piece at a time, within the memory of
// the import itself; a 300 MB report zipped, and a ZIP of a few hundred kilobytes whose member
// unpacks to the archive limit, are inspected and imported as the same file unzipped is, a piece
// at a time. BM_ExportMegabytes measures the export beside the import, BM_ZippedReport the zipped
// report beside the same file unzipped. The tests make about 1.5 GB of files and run about two
// and a half minutes, under the label "large".
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "tests/support/child_process.hpp"
#include "tests/support/example_report.hpp"
#include "tests/support/example_workspace.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kChildAddressSpace = std::uint64_t{2} << 30;

class BoundedReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("tallyhand-bounded-reading-{}", ::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The operation `name` on the workspace of `folder`, opened afresh in a child process under
  // the address-space limit; its answer, or {"failed": message} for an error, is written to
  // `answer`. The child's seconds and peak on the error stream.
  static test::ChildRun operation(std::string_view step, const fs::path& folder, std::string_view name,
                                  const json& input, bool write, const fs::path& answer) {
    const test::ChildRun run = test::run_in_child(
        [&]() -> int {
          auto ws = test::open_example_workspace(folder);
          if (!ws) return 2;
          auto answered = test::run_example_operation(*ws, name, input, write);
          std::ofstream out(answer, std::ios::binary);
          if (answered) {
            out << json{{"answer", std::move(*answered)}}.dump();
          } else {
            out << json{{"failed", answered.error().message()}}.dump();
          }
          return out ? 0 : 1;
        },
        kChildAddressSpace);
    std::fprintf(stderr, "%-32s %7.2f s %8.1f MB %s\n", std::string(step).c_str(), run.seconds, run.peak_mb,
                 run.ok ? "ok" : "failed");
    return run;
  }

  static json read_answer(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    json answer = json::parse(in, nullptr, false);
    return answer.is_discarded() ? json::object() : answer;
  }

  fs::path root_;
};

// `member` zipped (deflated, as archivers do) into `zip` under `name`.
bool zip_file(const fs::path& zip, const fs::path& member, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  zip_source_t* source = zip_source_file(archive, member.c_str(), 0, -1);
  if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
    if (source != nullptr) zip_source_free(source);
    zip_discard(archive);
    return false;
  }
  return zip_close(archive) == 0;
}

// A report in the example format of exactly `bytes` bytes: its header, then one row again and
// again, then a line of spaces to fill it up; it packs to a few hundred kilobytes.
fs::path write_repeated_report(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  const std::string row = test::example_row(7, 1);
  std::string block;
  while (block.size() < kMiB) block += row;
  out << test::kExampleHeader;
  std::uint64_t written = test::kExampleHeader.size();
  for (; written + block.size() < bytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (; written + row.size() < bytes; written += row.size()) out << row;
  out << std::string(bytes - written - 1, ' ') << '\n';
  return file;
}

// A report in the example format whose row 2 holds one cell of `cell_bytes`, plain or quoted.
fs::path write_huge_cell_report(const fs::path& file, std::uint64_t cell_bytes, bool quoted) {
  std::ofstream out(file, std::ios::binary);
  out << test::kExampleHeader << "2025-01;FR-Z03-25-00001;";
  if (quoted) out << '"';
  const std::string block(kMiB, 'x');
  for (std::uint64_t written = 0; written < cell_bytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), cell_bytes - written)));
  }
  if (quoted) out << '"';
  out << ";FR;Stream abonnement;1;1,00;EUR\n";
  for (int i = 1; i < 100; ++i) out << test::example_row(i, 1);
  return file;
}

// Every reader of the file refuses a row past the row bound (64 MiB) with the same words, and
// none holds the row whole: 100 MiB, under that bound's double, was once read whole by each.
TEST_F(BoundedReadingTest, ACellPastTheRowBoundIsRefusedByEveryReader) {
  const fs::path workspace = root_ / "workspace";
  ASSERT_TRUE(test::make_example_workspace(workspace, 2));
  const std::string refused = "row 2 holds more than 67108864 bytes";
  constexpr double kPeakBoundMiB = 256;  // the file (100 MiB) once, and the row bound's window
  for (const bool quoted : {false, true}) {
    const fs::path file = write_huge_cell_report(root_ / "huge.csv", 100 * kMiB, quoted);
    const struct {
      const char* name;
      json input;
      bool write;
    } steps[] = {
        {"reports.inspect", {{"path", file.string()}}, false},
        {"reports.mapping", {{"path", file.string()}}, false},
        {"reports.import", {{"id", "rep-huge"}, {"name", "huge.csv"}, {"path", file.string()}}, true},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(fmt::format("{} ({})", step.name, quoted ? "quoted" : "plain"));
      const fs::path answer = root_ / "answer.json";
      const test::ChildRun run = operation(fmt::format("{}{}", step.name, quoted ? " (quoted)" : ""), workspace,
                                           step.name, step.input, step.write, answer);
      ASSERT_TRUE(run.ok);
      const json answered = read_answer(answer);
      EXPECT_NE(answered.value("failed", std::string()).find(refused), std::string::npos) << answered.dump().substr(0, 300);
      EXPECT_LE(run.peak_mb, kPeakBoundMiB);
    }
  }
}

// A report zipped is inspected and imported a piece at a time, as the same file unzipped: the
// same answers within the same bound, where it took 1.35 GB at 318 MB in 12.6 MB. A ZIP of a few
// hundred kilobytes whose member unpacks to the archive limit is inspected within it too (2.9 GB
// once), and one byte more is refused as too large.
TEST_F(BoundedReadingTest, AZippedReportIsReadAsItStreamsWithinTheBoundsOfTheFileUnzipped) {
  const test::ExampleFiles files = test::write_example_report(root_ / "files", 300'000'000, 300'000'000);
  const fs::path zipped = root_ / "files" / "sales.zip";
  ASSERT_TRUE(zip_file(zipped, files.whole, "Ventes/sales.csv"));
  fs::remove(files.whole.parent_path() / "month-01.csv");
  constexpr double kStepBoundMiB = 256;
  const fs::path answer = root_ / "answer.json";

  std::vector<json> inspected;
  for (const fs::path& file : {files.whole, zipped}) {
    const fs::path workspace = root_ / ("ws-" + file.extension().string().substr(1));
    ASSERT_TRUE(test::make_example_workspace(workspace, 2));
    const std::string kind = file == zipped ? "zipped" : "unzipped";
    const test::ChildRun inspect =
        operation("reports.inspect (" + kind + ")", workspace, "reports.inspect", {{"path", file.string()}}, false, answer);
    ASSERT_TRUE(inspect.ok);
    json checked = read_answer(answer);
    ASSERT_TRUE(checked.contains("answer")) << checked.dump().substr(0, 300);
    checked["answer"].erase("file");
    inspected.push_back(std::move(checked["answer"]));
    EXPECT_LE(inspect.peak_mb, kStepBoundMiB) << kind;
    const test::ChildRun import = operation("reports.import (" + kind + ")", workspace, "reports.import",
                                            {{"id", "rep-" + kind}, {"name", file.filename().string()}, {"path", file.string()}},
                                            true, answer);
    ASSERT_TRUE(import.ok);
    const json imported = read_answer(answer);
    ASSERT_TRUE(imported.contains("answer")) << imported.dump().substr(0, 300);
    EXPECT_EQ(imported["answer"].value("lines", std::uint64_t{0}), files.rows) << kind;
    EXPECT_LE(import.peak_mb, kStepBoundMiB) << kind;
  }
  EXPECT_EQ(inspected[0].value("lines", json()), inspected[1].value("lines", json()));
  EXPECT_EQ(inspected[0].value("totals", json()), inspected[1].value("totals", json()));
  fs::remove_all(root_ / "files");

  const fs::path workspace = root_ / "ws-bomb";
  ASSERT_TRUE(test::make_example_workspace(workspace, 2));
  const std::uint64_t limit = 536'870'912;
  for (const std::uint64_t unpacked : {limit, limit + 1}) {
    const fs::path member = write_repeated_report(root_ / "member.csv", unpacked);
    const fs::path bomb = root_ / "bomb.zip";
    ASSERT_TRUE(zip_file(bomb, member, "report.csv"));
    fs::remove(member);
    EXPECT_LT(fs::file_size(bomb), std::uint64_t{4} << 20);
    const test::ChildRun inspect = operation(fmt::format("reports.inspect ({} unpacked)", unpacked), workspace,
                                             "reports.inspect", {{"path", bomb.string()}}, false, answer);
    ASSERT_TRUE(inspect.ok);
    const json checked = read_answer(answer);
    if (unpacked == limit) {
      EXPECT_TRUE(checked.contains("answer")) << checked.dump().substr(0, 300);
    } else {
      EXPECT_NE(checked.value("failed", std::string()).find(
                    "the archive is too large to open safely (536870913 bytes once unpacked)"),
                std::string::npos)
          << checked.dump().substr(0, 300);
    }
    EXPECT_LE(inspect.peak_mb, kStepBoundMiB) << unpacked;
  }
}

// The export writes the report's lines CSV (larger than the report) and its file as received a
// piece at a time: its peak stays within the import's bound, where it was 2.5 GB at 435 MB.
TEST_F(BoundedReadingTest, TheExportOfALargeReportStaysWithinTheImportsMemory) {
  const test::ExampleFiles files = test::write_example_report(root_ / "files", 300'000'000, 300'000'000);
  const fs::path workspace = root_ / "workspace";
  ASSERT_TRUE(test::make_example_workspace(workspace, 2));
  malloc_trim(0);
  constexpr double kStepBoundMiB = 256;
  const fs::path imported = root_ / "imported.json";
  const test::ChildRun import = operation("reports.import", workspace, "reports.import",
                                          {{"id", "rep-large"}, {"name", "sales.txt"}, {"path", files.whole.string()}},
                                          true, imported);
  ASSERT_TRUE(import.ok);
  ASSERT_EQ(read_answer(imported).at("answer").value("lines", std::uint64_t{0}), files.rows);

  const fs::path out = root_ / "out";
  const fs::path exported = root_ / "exported.json";
  const test::ChildRun run = operation("export.all", workspace, "export.all",
                                       {{"on", {2026, 3, 5}}, {"folder", out.string()}}, true, exported);
  ASSERT_TRUE(run.ok);
  const json answer = read_answer(exported);
  ASSERT_TRUE(answer.contains("answer")) << answer.dump();
  EXPECT_EQ(answer["answer"]["reports"], 1);
  EXPECT_LE(run.peak_mb, kStepBoundMiB) << "the export peaked at " << run.peak_mb << " MB";
  EXPECT_LE(import.peak_mb, kStepBoundMiB) << "the import peaked at " << import.peak_mb << " MB";
  RecordProperty("import_MB", fmt::format("{:.1f}", import.peak_mb));
  RecordProperty("export_MB", fmt::format("{:.1f}", run.peak_mb));

  // The lines CSV: its header and one record per line; the file as received, byte for byte.
  const fs::path reports = out / "Tallyhand export 2026-03-05" / "reports";
  std::ifstream csv(reports / "sales.txt (rep-larg).csv", std::ios::binary);
  ASSERT_TRUE(csv);
  std::string line, header, first;
  std::uint64_t records = 0;
  while (std::getline(csv, line)) {
    if (records == 0) header = line;
    if (records == 1) first = line;
    ++records;
  }
  EXPECT_EQ(header, "row,sale_month,isrc,track,artist,release,store,country,territory,channel,usage,quantity,net,currency");
  EXPECT_TRUE(first.starts_with("2,2025-01,") && first.ends_with(",0.01,EUR")) << first;
  EXPECT_EQ(records, files.rows + 1);
  std::ifstream a(files.whole, std::ios::binary), b(reports / "sales.txt (rep-larg).txt", std::ios::binary);
  ASSERT_TRUE(b);
  std::string block_a(kMiB, '\0'), block_b(kMiB, '\0');
  std::uint64_t compared = 0;
  bool same = true;
  while (same && a && b) {
    a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    same = a.gcount() == b.gcount() && block_a.compare(0, static_cast<std::size_t>(a.gcount()), block_b, 0,
                                                       static_cast<std::size_t>(b.gcount())) == 0;
    if (same) compared += static_cast<std::uint64_t>(a.gcount());
  }
  EXPECT_TRUE(same && compared == fs::file_size(files.whole)) << "the file as received differs after " << compared;
}

}  // namespace
}  // namespace tallyhand::tools
