#include "reports/delimited.hpp"

#include <gtest/gtest.h>

#include <random>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

using Rows = std::vector<std::vector<std::string>>;

char delimiter_of(std::string_view text) {
  const std::string marked = mark_blank_lines(text);
  return choose_delimiter(sample_lines(marked));
}

Rows rows_of(std::string_view text) {
  const std::optional<ReportTable> table = read_text_table(text, std::nullopt);
  return table ? table->rows : Rows{};
}

TEST(Delimiter, VoteOverTheSample) {
  const std::vector<std::pair<std::string, char>> cases = {
      // Three lines agree on two semicolons; one line has a comma.
      {"a;b;c\na;b;c\na;b;c\nx,y\n", ';'},
      // Comma counts 3, 3, 5, 5: equal agreement, the larger count wins (and scores 2).
      {"a,b,c,d\na,b,c,d\na,b,c,d,e,f\na,b,c,d,e,f\n", ','},
      // Equal agreement and modal count: the comma, first in order, wins.
      {"a,b;c\nd,e;f\n", ','},
      // Equal agreement: the higher modal count wins.
      {"a;b;c,d\ne;f;g,h\n", ';'},
      // Decimal commas with semicolons between fields: the comma scores count 2.
      {"1,5;2,5\n1,5;2,5\n1,5;2,5\n", ','},
      // A quoted field holding a comma and a semicolon counts one semicolon only.
      {"\"x, y; z\";3\n\"x, y; z\";4\n", ';'},
      // No candidate outside quotes: a comma.
      {"one field\nanother\n", ','},
      {"a\tb\tc\nd\te\tf\n", '\t'},
      {"a|b\nc|d\n", '|'},
  };
  for (const auto& [text, delimiter] : cases) EXPECT_EQ(delimiter_of(text), delimiter) << text;
}

TEST(Delimiter, SampleTakesTheFirstFortyNonBlankLinesPlaceholdersIncluded) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a;b\n";
  for (int i = 0; i < 50; ++i) text += "a,b,c\n";
  EXPECT_EQ(delimiter_of(text), ';');
  // Blank lines take places in the sample as placeholders: 39 of them leave room for one
  // semicolon line, and the comma lines after the 40th line are not looked at.
  std::string blanks = "a;b\n";
  for (int i = 0; i < 39; ++i) blanks += "\n";
  for (int i = 0; i < 10; ++i) blanks += "a,b,c\n";
  const std::string marked = mark_blank_lines(blanks);
  EXPECT_EQ(sample_lines(marked).size(), 40u);
  EXPECT_EQ(choose_delimiter(sample_lines(marked)), ';');
}

TEST(TextTable, BlankLinesStayAsEmptyRowsExceptAtTheEnd) {
  EXPECT_EQ(rows_of("a,b\n\n\nc,d\n\n\n"), (Rows{{"a", "b"}, {}, {}, {"c", "d"}}));
  EXPECT_EQ(rows_of("a;b;c\n\n a;b;c \nx,y\n\n"),
            (Rows{{"a", "b", "c"}, {}, {"a", "b", "c"}, {"x,y"}}));
  // A line of white space is blank too.
  EXPECT_EQ(rows_of("a\n \t \nb"), (Rows{{"a"}, {}, {"b"}}));
}

TEST(TextTable, QuotingAndFields) {
  const std::vector<std::pair<std::string, Rows>> cases = {
      // A blank line inside a quoted field stays in its text.
      {"\"first\n\nlast\",x\ny,z\n", Rows{{"first\n\nlast", "x"}, {"y", "z"}}},
      // Three commas: four empty texts, which is not an empty row and is kept at the end.
      {"a,b\n,,,\n", Rows{{"a", "b"}, {"", "", "", ""}}},
      // Spaces around x, quoted or not, and a no-break space, are trimmed.
      {" x ,\" x \",x\xC2\xA0\n", Rows{{"x", "x", "x"}}},
      // Ragged records.
      {"a,b,c\na,b,c,d,e\na,b\n", Rows{{"a", "b", "c"}, {"a", "b", "c", "d", "e"}, {"a", "b"}}},
      // A doubled quote inside quotes; bytes after a closing quote are taken as they are.
      {"\"say \"\"hi\"\"\",\"ab\"cd,e\"f\n", Rows{{"say \"hi\"", "abcd", "e\"f"}}},
      // An unclosed quote runs to the end of the text.
      {"a,\"open\nstill,open", Rows{{"a", "open\nstill,open"}}},
      // A delimiter at the very end opens a last empty field.
      {"a,b,", Rows{{"a", "b", ""}}},
      // CRLF and CR line ends.
      {"a,b\r\nc,d\r\n", Rows{{"a", "b"}, {"c", "d"}}},
      // A line holding only U+0001 reads as an empty row.
      {"a\n\x01\nb\n", Rows{{"a"}, {}, {"b"}}},
  };
  for (const auto& [text, rows] : cases) EXPECT_EQ(rows_of(text), rows) << text;
}

TEST(TextTable, CarriageReturnsAloneAreOnePieceForTheBlankLineRule) {
  // One piece for the placeholder step, one line for the sample: the semicolons of all three
  // records count on that single line. The parser still splits at each carriage return, and
  // the blank lines vanish.
  EXPECT_EQ(rows_of("a;b\r\rc;d\r"), (Rows{{"a", "b"}, {"c", "d"}}));
}

TEST(TextTable, NoTableFromBlankLinesOnly) {
  EXPECT_FALSE(read_text_table("\n  \n\t\n", std::nullopt).has_value());
  EXPECT_FALSE(read_text_table("", std::nullopt).has_value());
}

TEST(TextTable, MemberIsCopiedAndSheetStaysEmpty) {
  const auto table = read_text_table("a,b\n", "dir/x.csv");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->archive_member, "dir/x.csv");
  EXPECT_EQ(table->sheet, std::nullopt);
}

TEST(TextTable, PlaceholdersAtTheEndJoinAQuotedFieldStillOpen) {
  // The quote of ‹x"› makes the parity odd, that of ‹"open› even again: the blank lines after
  // it are placeholders, and the parser, inside the quoted field that ‹"open› opened, takes them
  // into its text. Only placeholders read where a record would start become (removed) rows.
  EXPECT_EQ(rows_of("x\"\n\"open\n\n \n"), (Rows{{"x\""}, {"open\n\x01\n\x01"}}));
  EXPECT_EQ(rows_of("x\n\"open\n\n \n"), (Rows{{"x"}, {"open"}}));
}

// The reading as its rule is written: blank lines replaced by placeholders in a copy of the
// text, which a plain record parser then reads. The one-pass reader must give the same table.
Rows reference_rows(std::string_view text) {
  const std::string marked = mark_blank_lines(text);
  const char delimiter = choose_delimiter(sample_lines(marked));
  Rows rows;
  const std::string_view t = marked;
  const auto is_end = [&](char c) { return c == delimiter || c == '\r' || c == '\n'; };
  std::size_t pos = 0;
  while (pos < t.size()) {
    while (pos < t.size() && (t[pos] == '\r' || t[pos] == '\n')) ++pos;
    if (pos >= t.size()) break;
    std::vector<std::string> fields;
    for (;;) {
      std::string field;
      if (t[pos] == '"') {
        ++pos;
        for (;;) {
          const std::size_t quote = t.find('"', pos);
          if (quote == std::string_view::npos) {
            field.append(t.substr(pos));
            pos = t.size();
            break;
          }
          field.append(t.substr(pos, quote - pos));
          pos = quote + 1;
          if (pos < t.size() && t[pos] == '"') {
            field.push_back('"');
            ++pos;
            continue;
          }
          while (pos < t.size() && !is_end(t[pos])) field.push_back(t[pos++]);
          break;
        }
      } else {
        while (pos < t.size() && !is_end(t[pos])) field.push_back(t[pos++]);
      }
      fields.emplace_back(trim_white_space(field));
      if (pos >= t.size()) break;
      if (t[pos] == delimiter) {
        ++pos;
        if (pos >= t.size()) {
          fields.emplace_back();
          break;
        }
        continue;
      }
      ++pos;
      break;
    }
    if (fields.size() == 1 && fields[0] == std::string(1, kBlankLineMark)) fields.clear();
    rows.push_back(std::move(fields));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(TextTable, OnePassReadingGivesTheTableOfTheMarkedCopy) {
  // Texts made of the characters that matter: quotes in and out of fields, delimiters, line
  // ends of every kind, white space (a no-break space included), the placeholder itself.
  const std::vector<std::string> atoms = {"\"", "\"\"", ",", ";", "\t", "|", "\n", "\r", "\r\n",
                                          " ", "\xC2\xA0", "\x01", "a", "bc", "\n\n", " \n"};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += atoms[pick(random)];
    ASSERT_EQ(rows_of(text), reference_rows(text)) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tallyhand::reports
