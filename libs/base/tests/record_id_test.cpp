#include "base/record_id.hpp"

#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

// Expected digests computed with b3sum, the BLAKE3 project's own command.
TEST(RecordId, TakesTheStartOfTheBlake3HexDigest) {
  // b3sum of "track/v1\nFR1234567890": 183d08de91fc6e021e9e0775ab0acbb15c059e46...
  const std::string text = canonical_text({"track/v1", "FR1234567890"});
  EXPECT_EQ(text, "track/v1\nFR1234567890");
  EXPECT_EQ(short_hash_id(text), "183d08de91fc6e02");
  EXPECT_EQ(long_hash_id(text), "183d08de91fc6e021e9e0775ab0acbb1");
  EXPECT_EQ(record_id("t-", text), "t-183d08de91fc6e02");
  EXPECT_EQ(record_id("", text), short_hash_id(text));
}

TEST(RecordId, HashesTheUtf8BytesAsTheyAre) {
  // b3sum of "Beyonc\xc3\xa9" (é in UTF-8): 9181b183bb411583...
  EXPECT_EQ(short_hash_id("Beyonc\xc3\xa9"), "9181b183bb411583");
  EXPECT_EQ(short_hash_id(""), "af1349b9f5f9a1a6");
}

TEST(RecordId, JoinsPartsWithLineFeedsOnly) {
  EXPECT_EQ(canonical_text({"group/v1"}), "group/v1");
  EXPECT_EQ(canonical_text({"group", "believe", "FR1234567890"}), "group\nbelieve\nFR1234567890");
  // b3sum of "group\nbelieve\nFR1234567890": 87c23132d2ba4910...
  EXPECT_EQ(short_hash_id(canonical_text({"group", "believe", "FR1234567890"})), "87c23132d2ba4910");
  // Values are kept as they are: blanks and empty values still count.
  EXPECT_EQ(canonical_text({"cost/v1", "", " x ", "1700000000000"}), "cost/v1\n\n x \n1700000000000");
  EXPECT_EQ(canonical_text({}), "");
}

}  // namespace
}  // namespace tallyhand::base
