/*
 * Checks that a file's origin, a mail message or a download address, is written to extended
 * attributes and read back from them. The tests build a list of marks with mail_origin or
 * url_origin, apply it with set_origin_marks, whose result is the number of marks set, and read
 * single marks with read_origin_mark. They work on real files in a temporary folder, so that
 * folder's file system must support user attributes, except in the last test, which runs without
 * them.
 */
#include "platform/origin_marks.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "tests/support/without_xattrs.hpp"

namespace tallyhand::platform {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test processes apart. SetUp clears the folder first, in case an
// earlier process with the same id left one behind.
class OriginMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tallyhand-marks-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const std::string& name, const std::string& content = "%PDF-1.7\n") {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is returned.
    std::ofstream(folder_ / name) << content;
    return folder_ / name;
  }

  fs::path folder_;
};

TEST_F(OriginMarksTest, MailAttachmentCarriesItsMessage) {
  const fs::path path = file("contract.pdf");
  const auto marks = mail_origin("ana@label.example", "Contrat — Été 2024", "<a1@mail.example>");
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(set_origin_marks(path, marks), 3u);
  // The names are spelled out here instead of using the constants, which pins the exact attribute
  // names stored on disk.
  EXPECT_EQ(read_origin_mark(path, "user.xdg.origin.email.from"), "ana@label.example");
  EXPECT_EQ(read_origin_mark(path, "user.xdg.origin.email.subject"), "Contrat — Été 2024");
  EXPECT_EQ(read_origin_mark(path, "user.xdg.origin.email.message-id"), "<a1@mail.example>");
  EXPECT_EQ(read_origin_mark(path, kOriginUrl), std::nullopt);

  // A later message's marks replace the earlier ones.
  EXPECT_EQ(set_origin_marks(path, mail_origin("bo@label.example", "Re: contrat", "<b2@mail.example>")), 3u);
  EXPECT_EQ(read_origin_mark(path, kOriginEmailFrom), "bo@label.example");
  EXPECT_EQ(read_origin_mark(path, kOriginEmailSubject), "Re: contrat");
}

TEST_F(OriginMarksTest, WhatTheMessageLacksIsLeftOut) {
  // An empty subject is treated like a missing sender, so only the message id is left of the
  // three.
  const auto marks = mail_origin(std::nullopt, "", "<only@mail.example>");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].name, kOriginEmailMessageId);
  EXPECT_TRUE(mail_origin(std::nullopt, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(url_origin("").empty());

  const fs::path path = file("report.csv");
  EXPECT_EQ(set_origin_marks(path, marks), 1u);
  EXPECT_EQ(read_origin_mark(path, kOriginEmailFrom), std::nullopt);
  EXPECT_EQ(read_origin_mark(path, kOriginEmailSubject), std::nullopt);
}

TEST_F(OriginMarksTest, DownloadCarriesItsAddress) {
  const fs::path path = file("tallyhand");
  const std::string url = "https://releases.example.org/tallyhand-0.2.0-linux-x86_64.tar.gz";
  EXPECT_EQ(set_origin_marks(path, url_origin(url)), 1u);
  EXPECT_EQ(read_origin_mark(path, "user.xdg.origin.url"), url);
}

TEST_F(OriginMarksTest, ALinkIsNotFollowed) {
  const fs::path target = file("target.pdf");
  fs::create_symlink(target, folder_ / "link.pdf");
  // Zero marks are set through the link, and the target is then read directly to show that nothing
  // reached it.
  EXPECT_EQ(set_origin_marks(folder_ / "link.pdf", url_origin("https://example.org/x.pdf")), 0u);
  EXPECT_EQ(read_origin_mark(target, kOriginUrl), std::nullopt);
}

TEST_F(OriginMarksTest, AFileSystemWithoutMarksLeavesTheFileAsItIs) {
  const auto status = test_support::run_without_xattrs(folder_, [&] {
    // The file is created inside the callback so that it lies on the file system without
    // attributes. The callback reports by number, and the first check that fails decides it.
    const fs::path path = file("invoice.pdf", "bytes of the invoice");
    if (set_origin_marks(path, mail_origin("ana@label.example", "Facture", "<c3@mail.example>")) != 0) return 1;
    if (read_origin_mark(path, kOriginEmailFrom)) return 2;
    std::ifstream in(path);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content == "bytes of the invoice" ? 0 : 3;
  });
  // An empty status means the special file system could not be set up, which says nothing about
  // the marks; it is therefore handled before the result is compared.
  TALLYHAND_REQUIRE_TOOL(status.has_value(), "a ramfs in a user namespace of the test's own (unprivileged user namespaces)");
  EXPECT_EQ(*status, 0) << "1: a mark was set, 2: one reads back, 3: the file changed";
}

}  // namespace
}  // namespace tallyhand::platform
