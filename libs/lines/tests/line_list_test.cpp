#include "lines/line_list.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "lines/lines_blob.hpp"

namespace tallyhand::lines {
namespace {

using reports::Line;

// `count` bare lines, each with an ISRC of its own, the stores and titles repeating.
std::string blob_of(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(
        R"({{"row_no":{},"kind":"sale","sale_month":{{"year":2026,"month":3}},"isrc":"FRZ03{:07}","upc":null,)"
        R"("track_title":"Titre {}","track_artist":null,"release_title":null,"release_artist":null,)"
        R"("catalogue_no":null,"label":null,"store_raw":"{}","store":null,"territory_raw":null,"country":null,)"
        R"("territory":"home","channel":"streaming","usage":"subscription","product_level":"track",)"
        R"("quantity":"1","gross":null,"net":"0.50","currency":"EUR","original_currency":null,"fx_rate":null,"fee":null}})",
        i + 2, i, i % 7, i % 2 ? "Deezer" : "Spotify");
  }
  return text + "]";
}

LineList read(const std::string& text) {
  auto lines = read_line(text);
  EXPECT_TRUE(lines) << lines.error().message();
  return lines ? std::move(*lines) : LineList{};
}

// Past the first few thousand lines the reader stops looking up a member whose texts never
// repeat and copies them instead; the lines must read and write back the same either way.
TEST(LineList, ReadsRepeatedAndOneOffTextsAlikeAndWritesThemBackByteForByte) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{9000}}) {
    const std::string text = blob_of(count);
    const LineList lines = read(text);
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(*lines[count - 1].isrc, fmt::format("FRZ03{:07}", count - 1));
    EXPECT_EQ(*lines[count - 1].store_raw, count % 2 ? "Spotify" : "Deezer");
    EXPECT_TRUE(lines[0].store_raw->same_as(*lines[2].store_raw)) << "a repeated text is held once";
    EXPECT_EQ(*write_lines(lines), text) << count;
  }
}

// The lines keep their texts when the blob's text, the list they were read into or the list
// they were copied from is gone.
TEST(LineList, LinesOutliveTheirSources) {
  std::optional<std::string> text(blob_of(5));
  std::optional<LineList> read_list(read(*text));
  text.reset();
  const LineList copied = *read_list;  // shares the pool
  LineList adopted;                    // holds copies of its own
  for (const Line& line : *read_list) adopted.push_back(line);
  const LineList from_span(copied.lines());
  read_list.reset();
  // Fill the freed memory with something else.
  std::vector<std::string> noise(64, std::string(256, 'x'));

  for (const LineList* list : std::initializer_list<const LineList*>{&copied, &adopted, &from_span}) {
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ(*(*list)[4].isrc, "FRZ030000004");
    EXPECT_EQ(*(*list)[4].track_title, "Titre 4");
    EXPECT_EQ(list->back().currency, "EUR");
    EXPECT_FALSE(list->front().upc);
  }
  EXPECT_EQ(copied, adopted);
  EXPECT_EQ(&copied.texts(), copied.shared_texts().get());
  EXPECT_NE(&adopted.texts(), &copied.texts());
}

}  // namespace
}  // namespace tallyhand::lines
