// The reading of a report as it streams, set beside the reading of the same file held whole:
// for the tests that prove the two give the same report, the same lines and the same refusals.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/text_file.hpp"

namespace tallyhand::reports::testing {

// The lines a streamed reading hands on, their texts copied into a pool of the report's own.
class KeptLines final : public LineReceiver {
 public:
  bool take(std::span<const Line> lines, const TextPool&) override {
    for (const Line& line : lines) {
      Line kept = line;
      for (OptionalText* text : {&kept.isrc, &kept.upc, &kept.track_title, &kept.track_artist, &kept.release_title,
                                 &kept.release_artist, &kept.catalogue_no, &kept.label, &kept.sales_type,
                                 &kept.store_raw, &kept.store, &kept.territory_raw, &kept.country,
                                 &kept.original_currency}) {
        if (*text) *text = texts->intern(**text);
      }
      kept.currency = texts->intern(line.currency);
      lines_.push_back(kept);
    }
    ++batches;
    return true;
  }
  std::vector<Line> lines_;
  std::shared_ptr<TextPool> texts = std::make_shared<TextPool>();
  std::size_t batches = 0;
};

// The CSV text of a table: every cell quoted, ";" between cells, a line feed after each row.
inline std::string quoted_text(const TableRows& rows) {
  std::string text;
  for (const TableRow row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += ';';
      text += '"';
      for (const char ch : row[c]) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      text += '"';
    }
    text += '\n';
  }
  return text;
}

// `text` read whole and read as it streams in pieces of `piece` bytes with the template
// `tmpl`: both readings must find the same header row and give the same report (the streamed
// one's lines gathered), or the same refusal.
inline void expect_streamed_alike(const Template& tmpl, std::string_view text, const ReadingAnswers& answers,
                                  std::size_t piece = 7) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto tables = read_report_table(bytes);
  ASSERT_TRUE(tables) << tables.error().message();

  const HeldBytes source(bytes, piece);
  auto form = text_form_of(source);
  ASSERT_TRUE(form && *form);
  TextFileRows rows(source, **form);
  ASSERT_TRUE(rows.choose_delimiter());
  ReportTable head;
  ASSERT_TRUE(rows.each_row([&](std::size_t index, TableRow row) {
    head.rows.push_back(row);
    return index + 1 < kHeaderRowsLooked;
  }));
  if (tables->empty()) {
    EXPECT_TRUE(head.rows.empty());
    return;
  }
  const auto layout = recognise_table_layout(tables->front(), tmpl);
  const auto streamed_layout = recognise_table_layout(head, tmpl);
  ASSERT_EQ(layout.has_value(), streamed_layout.has_value());
  if (!layout) return;
  EXPECT_EQ(layout->header_row, streamed_layout->header_row);

  const auto held = recognise_columns(*layout, tables->front(), answers);
  KeptLines kept;
  auto streamed = read_streamed_lines(*streamed_layout, rows, answers, kept);
  if (!held) {
    ASSERT_FALSE(streamed) << "the streamed reading read what the whole reading refused: " << held.error().message();
    ASSERT_TRUE(std::holds_alternative<ReportError>(streamed.error()));
    EXPECT_EQ(std::get<ReportError>(streamed.error()), held.error());
    return;
  }
  ASSERT_TRUE(streamed) << (std::holds_alternative<ReportError>(streamed.error())
                                ? std::get<ReportError>(streamed.error()).message()
                                : std::string("stopped"));
  EXPECT_EQ(streamed->lines, held->lines.size());
  EXPECT_EQ(kept.batches, (held->lines.size() + 16'383) / 16'384);
  EXPECT_EQ(kept.lines_, held->lines);
  ParsedReport without_lines = *held;
  without_lines.lines.clear();
  without_lines.texts = streamed->report.texts;
  EXPECT_EQ(streamed->report.template_id, without_lines.template_id);
  EXPECT_EQ(streamed->report.net_by_currency, without_lines.net_by_currency);
  EXPECT_EQ(streamed->report.control_total, without_lines.control_total);
  EXPECT_EQ(streamed->report.notes, without_lines.notes);
}

}  // namespace tallyhand::reports::testing
