// An archive's one text table read as it streams: the member the archive walk would read, the
// same rows and the same refusals as the archive read whole, whatever the members passed over;
// any other archive is left to the whole reading.
#include "reports/archive_member.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/reports/tests/helpers.hpp"
#include "reports/file.hpp"

namespace tallyhand::reports {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::make_zip;
using Rows = std::vector<std::vector<std::string>>;

// The rows of the member read as it streams, or why the archive is read whole.
Rows streamed_rows(const StreamedMember& member) {
  TextFileRows rows(member.bytes, member.form);
  EXPECT_TRUE(rows.choose_delimiter().has_value());
  Rows out;
  auto read = rows.each_row([&](std::size_t, TableRow row) {
    out.push_back(std::vector<std::string>(row));
    return true;
  });
  EXPECT_TRUE(read && *read);
  return out;
}

TEST(StreamedArchiveMember, IsTheOneTextMemberTheWalkReadsWithTheSameRows) {
  const Bytes report = bytes_of("Titre;Net\n\xC3\xA9t\xC3\xA9;1,5\n\nb;2\n\n");
  const std::vector<Bytes> archives = {
      make_zip({{"report.csv", report}}),
      make_zip({{"notes.pdf", bytes_of("%PDF")}, {"__MACOSX/._report.csv", bytes_of("x")}, {"data/", {}},
                {"data/Report.CSV", report}}),
      make_zip({{"report.txt", report, ZIP_FL_ENC_UTF_8, ZIP_CM_STORE}}),
  };
  for (const Bytes& archive : archives) {
    auto member = streamed_archive_member(archive);
    ASSERT_TRUE(member && *member);
    const auto whole = read_report_table(archive);
    ASSERT_TRUE(whole && whole->size() == 1u);
    EXPECT_EQ((*member)->name, *whole->front().archive_member);
    EXPECT_EQ((*member)->bytes.size(), report.size());
    EXPECT_EQ(streamed_rows(**member), Rows(whole->front().rows));
    // Read again from the start, in pieces of 1 MiB at most.
    std::uint64_t again = 0;
    EXPECT_TRUE((*member)->bytes.read([&](std::span<const std::uint8_t> piece) {
      again += piece.size();
      return true;
    }));
    EXPECT_EQ(again, report.size());
  }
}

TEST(StreamedArchiveMember, LeavesEveryOtherFileToTheWholeReading) {
  const Bytes report = bytes_of("a,b\n1,2\n");
  const Bytes workbook = testing::make_xlsx("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>");
  const std::vector<Bytes> whole = {
      report,                                                            // not an archive
      workbook,                                                          // a workbook
      make_zip({{"a.csv", report}, {"b.csv", report}}),                  // two tables may come
      make_zip({{"inner.csv", make_zip({{"a.csv", report}})}}),           // an archive inside
      make_zip({{"book.xlsx", workbook}}),                               // a workbook inside
      make_zip({{"empty.csv", {}}}),                                     // no bytes
      make_zip({{"notes.pdf", report}}),                                 // nothing read
      make_zip({{"scan.csv", bytes_of("%PDF-1.7\n")}}),                  // no text
      bytes_of(std::string("PK\x03\x04", 4) + "not really an archive"),  // does not open
  };
  for (const Bytes& file : whole) {
    auto member = streamed_archive_member(file);
    ASSERT_TRUE(member.has_value()) << member.error().message();
    EXPECT_FALSE(member->has_value());
  }
}

TEST(StreamedArchiveMember, RefusesAsTheWalkDoes) {
  ReadLimits limits;
  limits.archive_bytes = 1000;
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1001}, std::size_t{100'000}}) {
    std::string text = "a,b\n";
    while (text.size() < size) text += "1,2\n";
    text.resize(size, '\n');
    const Bytes archive = make_zip({{"skip.pdf", Bytes(5000, 'x')}, {"big.csv", bytes_of(text)}});
    auto member = streamed_archive_member(archive, limits);
    const auto whole = read_report_table(archive, std::nullopt, true, limits);
    if (size == 1000) {
      ASSERT_TRUE(member && *member);
      ASSERT_TRUE(whole.has_value());
      EXPECT_EQ(streamed_rows(**member), Rows(whole->front().rows));
    } else {
      ASSERT_FALSE(member.has_value());
      EXPECT_EQ(member.error(), ReportError::archive_too_large(1001));
      EXPECT_EQ(member.error(), whole.error());
    }
  }
  // Data that does not match its checksum: the archive reader's words, as the walk gives them.
  Bytes damaged = make_zip({{"r.csv", bytes_of("a,b\n1,2\n"), ZIP_FL_ENC_UTF_8, ZIP_CM_STORE}});
  const std::string stored(reinterpret_cast<const char*>(damaged.data()), damaged.size());
  damaged[stored.find("1,2")] = '7';
  auto member = streamed_archive_member(damaged);
  const auto whole = read_report_table(damaged);
  ASSERT_FALSE(member.has_value());
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(member.error(), whole.error());
  EXPECT_EQ(member.error().kind(), ReportError::Kind::archive_unreadable);
}

}  // namespace
}  // namespace tallyhand::reports
