// Reading the file an input names: only a regular file within the blob limit is read, and
// anything else is refused at once, before a byte is read; a file read as it streams may be of
// any size, and every pass over it reads the same bytes or fails.
#include "tools/input_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("input-file-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(InputFileTest, ReadsARegularFileWholeAndThroughALink) {
  const fs::path file = dir_ / "report.csv";
  std::ofstream(file, std::ios::binary) << "a;b\n1;2\n";
  fs::create_symlink(file, dir_ / "link.csv");
  for (const fs::path& path : {file, dir_ / "link.csv"}) {
    auto bytes = read_input_file(path.string());
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "a;b\n1;2\n");
    EXPECT_EQ(bytes->capacity(), bytes->size());  // no room beyond the file: a report is read once
  }
  std::ofstream(dir_ / "empty.csv");
  EXPECT_EQ(read_input_file((dir_ / "empty.csv").string()).value().size(), 0u);
}

TEST_F(InputFileTest, RefusesWhatIsNoRegularFileOrTooLargeAtOnce) {
  const fs::path fifo = dir_ / "report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A sparse file one byte past the limit, and one of 1 GB: refused by size, never read.
  const fs::path over = dir_ / "over.csv";
  std::ofstream(over, std::ios::binary).put('x');
  fs::resize_file(over, kLargestInputFile + 1);
  const fs::path huge = dir_ / "huge.csv";
  std::ofstream(huge, std::ios::binary).put('x');
  fs::resize_file(huge, 1'000'000'000);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), dir_.string(), over.string(), huge.string(),
                                 (dir_ / "missing.csv").string(), std::string(), std::string("a\0b", 3)}) {
    const auto start = std::chrono::steady_clock::now();
    auto read = read_input_file(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << path;
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(tool_error_code(read.error()), "file") << path;
  }
}

// The code stays "file"; the message names the cause and the path.
TEST_F(InputFileTest, EachRefusalNamesItsCause) {
  const fs::path over = dir_ / "over.csv";
  std::ofstream(over, std::ios::binary).put('x');
  fs::resize_file(over, kLargestInputFile + 1);
  const fs::path locked = dir_ / "locked.csv";
  std::ofstream(locked, std::ios::binary) << "a;b\n";
  fs::permissions(locked, fs::perms::none);
  const std::string missing = (dir_ / "missing.csv").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "file: no file at \"" + missing + "\""},
      {(dir_ / "missing" / "x.csv").string(), "file: no file at \"" + (dir_ / "missing" / "x.csv").string() + "\""},
      {dir_.string(), "file: \"" + dir_.string() + "\" is a folder"},
      {"report.csv", "file: the path must be absolute: \"report.csv\""},
      {"./report.csv", "file: the path must be absolute: \"./report.csv\""},
      {"/dev/zero", "file: \"/dev/zero\" is not a regular file"},
      {over.string(), "file: \"" + over.string() + "\" is larger than the 209715200 bytes a file may have"},
      {"", "file: no path was given"},
      {std::string("/a\0b", 3), "file: the path holds a NUL character"},
      {"/tmp/a\nb\"c", "file: no file at \"/tmp/a\\nb\\\"c\""},
  };
  for (const auto& [path, message] : cases) {
    auto read = read_input_file(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(tool_error_code(read.error()), "file") << path;
    EXPECT_EQ(read.error().message(), message);
  }
  // Without the right to read it (not checked as root, who may read anything).
  if (::geteuid() != 0) {
    auto read = read_input_file(locked.string());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "file: cannot open \"" + locked.string() + "\": Permission denied");
  }
}

// Read as it streams: a sparse file past the limit opens, every pass hands over the same bytes
// in pieces, and a pass over a file changed since it was opened fails, naming the file; what is
// no regular file is refused as read_input_file refuses it.
TEST_F(InputFileTest, StreamsAFileOfAnySizeAndFailsOnceItChanged) {
  const fs::path file = dir_ / "report.csv";
  std::string text;
  for (int i = 0; i < 300'000; ++i) text += std::to_string(i) + ";x\n";
  std::ofstream(file, std::ios::binary) << text;
  auto source = InputFile::open(file.string());
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->size(), text.size());
  for (int pass = 0; pass < 2; ++pass) {
    std::string read;
    std::size_t pieces = 0;
    EXPECT_TRUE(source->read([&](std::span<const std::uint8_t> piece) {
      read.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      ++pieces;
      return true;
    }));
    EXPECT_EQ(read, text);
    EXPECT_GT(pieces, 1u);
  }
  EXPECT_EQ(source->read_whole().value(), std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(source->failure().empty());

  std::ofstream(file, std::ios::binary | std::ios::app) << "more;x\n";
  EXPECT_FALSE(source->read([](std::span<const std::uint8_t>) { return true; }));
  EXPECT_EQ(source->failure(), "\"" + file.string() + "\" changed while it was read");

  const fs::path huge = dir_ / "huge.csv";
  std::ofstream(huge, std::ios::binary).put('x');
  fs::resize_file(huge, 1'000'000'000);
  EXPECT_EQ(InputFile::open(huge.string()).value().size(), 1'000'000'000u);
  EXPECT_EQ(InputFile::open(huge.string())->read_whole().error().message(),
            "file: \"" + huge.string() + "\" is larger than the 209715200 bytes a file may have");
  for (const std::string& path : {std::string("/dev/zero"), dir_.string(), (dir_ / "missing.csv").string(),
                                 std::string("report.csv")}) {
    auto opened = InputFile::open(path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().message(), read_input_file(path).error().message());
  }
}

}  // namespace
}  // namespace tallyhand::tools
