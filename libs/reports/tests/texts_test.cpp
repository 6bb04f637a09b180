// Texts held once in pools whose blocks share one reserved range: four-byte texts that read back
// as given, pools that end without touching the texts of others, and blocks that are used again.
#include "reports/texts.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reports/lines.hpp"

namespace tallyhand::reports {
namespace {

static_assert(sizeof(Text) == 4 && sizeof(OptionalText) == 4);
static_assert(sizeof(Line) <= 160);

TEST(TextPool, TextsReadBackAsGivenAndRepeatsAreOneCopy) {
  TextPool pool;
  const std::string big(3 << 20, 'x');  // larger than the first blocks
  const std::vector<std::string> given = {"",      "a", "abc", "abcd", "abcde", "Île-de-France",
                                         std::string("a\0b", 3), big};
  std::vector<Text> texts;
  for (const std::string& text : given) texts.push_back(pool.intern(text));
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(texts[i].view(), given[i]) << i;
    EXPECT_EQ(texts[i].size(), given[i].size()) << i;
    EXPECT_TRUE(pool.intern(given[i]).same_as(texts[i])) << i;
  }
  const Text copied = pool.copy("abc");
  EXPECT_EQ(copied, texts[2]);
  EXPECT_FALSE(copied.same_as(texts[2]));
  EXPECT_TRUE(Text().empty());
  EXPECT_FALSE(OptionalText().has_value());
  EXPECT_EQ(OptionalText(texts[0]), "");
}

TEST(TextPool, APoolThatEndsLeavesTheOthersTextsAndItsBlocksAreUsedAgain) {
  TextPool kept;
  const Text held = kept.intern("kept text");
  const char* first_place = nullptr;
  {
    TextPool first;
    first_place = first.intern("x").data();
  }
  for (int round = 0; round < 200; ++round) {
    TextPool passing;
    for (int i = 0; i < 2000; ++i) {
      const std::string text = "round " + std::to_string(round) + " text " + std::to_string(i);
      ASSERT_EQ(passing.intern(text).view(), text);
    }
    ASSERT_EQ(held.view(), "kept text");
  }
  // Each pool took the block the one before gave back: the range did not grow.
  TextPool last;
  EXPECT_EQ(last.intern("y").data(), first_place);
  EXPECT_EQ(held.view(), "kept text");
}

}  // namespace
}  // namespace tallyhand::reports
