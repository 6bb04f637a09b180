// The pull answer read a batch at a time agrees with read_pull_answer over parse_json_text on
// answers that test where a hand-written reader goes wrong: members given twice, escapes in hex
// texts and names, numbers at the edges of what counts, the byte-order mark, a NUL byte after the
// value, nesting, bytes that are not UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "relay/pull_answer.hpp"

namespace tallyhand::relay {
namespace {

// The span only points into the string, so the text must outlive every use of the result. The
// table below keeps its texts for the whole loop.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the whole-answer reader makes of the text.
std::expected<std::vector<PulledBatch>, SyncError> whole(const std::string& text) {
  // The view carries the string's length, so a NUL byte and whatever follows it reach the parser
  // instead of ending the text early.
  const auto value = base::parse_json_text(std::string_view(text));
  // A text that does not parse gets the same error the batch-at-a-time reader is expected to give,
  // so a syntax error and an unacceptable value look alike to the caller.
  if (value.is_discarded()) return std::unexpected(SyncError::undecodable());
  return read_pull_answer(value);
}

// Builds one batch object as JSON text. The body is pasted in unescaped, so it has to be hex
// digits; the default "0a0b" stands for two bytes.
std::string batch(std::uint64_t seq, const std::string& body = "0a0b") {
  return R"({"seq":)" + std::to_string(seq) + R"(,"header":"01","body":")" + body + R"(","signature":"ff"})";
}

TEST(PullAnswer, ReadsAsTheWholeAnswerReaderDoes) {
  // The limit counts every open bracket, the enclosing object included: {"x": plus 126 arrays is
  // 127 levels and is taken, while {"x": plus these 127 is 128 and is refused.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // Already 128 levels with no object around it, so it breaks the limit even where it stands after
  // the closed answer and a NUL byte.
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  struct Case {
    const char* what;
    std::string text;
    // Whether the answer must be accepted, by both readers alike.
    bool takes;
  };
  const Case cases[] = {
      {"two batches", R"({"batches":[)" + batch(1) + "," + batch(2) + "]}", true},
      {"no batch", R"({"batches":[]})", true},
      {"blanks everywhere", " \t\r\n{ \"batches\" : [ " + batch(7) + " ] } \n", true},
      {"an unknown member of any kind", R"({"x":{"y":[1,2,{"z":null}],"w":"\u00e9"},"batches":[)" + batch(1) + "]}", true},
      {"the last of two \"batches\"", R"({"batches":[)" + batch(1) + R"(],"batches":[)" + batch(5) + "]}", true},
      {"a bad \"batches\" then a good one", R"({"batches":3,"batches":[)" + batch(5) + "]}", true},
      {"a good \"batches\" then a bad one", R"({"batches":[)" + batch(5) + R"(],"batches":"x"})", false},
      {"a member given twice in a batch",
       R"({"batches":[{"seq":1,"seq":2,"header":"zz","header":"01","body":"","signature":"ab","body":"0C"}]})", true},
      {"the last of a member bad", R"({"batches":[{"seq":1,"header":"01","body":"00","signature":"ab","seq":-1}]})",
       false},
      {"escapes in names and hex", R"({"b\u0061tches":[{"s\u0065q":3,"header":"\u0030\u0041","body":"","signature":""}]})",
       true},
      {"a non-hex character by escape", R"({"batches":[{"seq":3,"header":"\u00e9","body":"","signature":""}]})", false},
      {"an odd hex length", R"({"batches":[{"seq":3,"header":"012","body":"","signature":""}]})", false},
      {"a missing member", R"({"batches":[{"seq":3,"header":"01","body":""}]})", false},
      {"an element that is not an object", R"({"batches":[)" + batch(1) + ",[]]}", false},
      {"seq -0", R"({"batches":[{"seq":-0,"header":"","body":"","signature":""}]})", true},
      {"seq -1", R"({"batches":[{"seq":-1,"header":"","body":"","signature":""}]})", false},
      {"seq 5.0", R"({"batches":[{"seq":5.0,"header":"","body":"","signature":""}]})", false},
      {"seq 1e2", R"({"batches":[{"seq":1e2,"header":"","body":"","signature":""}]})", false},
      {"the largest seq", R"({"batches":[{"seq":18446744073709551615,"header":"","body":"","signature":""}]})", true},
      {"a seq past 64 bits", R"({"batches":[{"seq":18446744073709551616,"header":"","body":"","signature":""}]})", false},
      {"seq 01", R"({"batches":[{"seq":01,"header":"","body":"","signature":""}]})", false},
      // Numbers the JSON reader holds as floating-point must be finite, wherever they are.
      {"an unknown 1e400", R"({"x":1e400,"batches":[]})", false},
      {"an unknown -1e400", R"({"x":-1e400,"batches":[]})", false},
      {"an unknown 1e-400", R"({"x":1e-400,"batches":[]})", true},
      {"a 400-digit number", R"({"x":)" + std::string(400, '9') + R"(,"batches":[]})", false},
      {"a negative number past 64 bits", R"({"x":-9223372036854775809,"batches":[]})", true},
      {"the largest double", R"({"x":1.7976931348623157e308,"batches":[]})", true},
      {"just past it", R"({"x":1.7976931348623159e308,"batches":[]})", false},
      {"a byte-order mark", "\xEF\xBB\xBF" R"({"batches":[]})", true},
      {"half a byte-order mark", "\xEF\xBB" R"({"batches":[]})", false},
      {"a NUL byte after the value", std::string(R"({"batches":[]} )") + std::string(1, '\0') + "anything", true},
      {"a NUL byte inside", std::string(R"({"batches":)") + std::string(1, '\0') + "[]}", false},
      {"brackets past the limit after a NUL",
       std::string(R"({"batches":[]})") + std::string(1, '\0') + too_deep, false},
      {"127 levels", R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"batches":[]})", true},
      {"128 levels", R"({"x":)" + deep + R"(,"batches":[]})", false},
      {"a lone surrogate", R"({"x":"\udc00","batches":[]})", false},
      {"a surrogate pair", R"({"x":"\ud83d\ude00","batches":[]})", true},
      {"bytes that are not UTF-8", "{\"x\":\"\xC0\xAF\",\"batches\":[]}", false},
      {"an encoded surrogate", "{\"x\":\"\xED\xA0\x80\",\"batches\":[]}", false},
      {"a control character", "{\"x\":\"\x01\",\"batches\":[]}", false},
      {"trailing text", R"({"batches":[]}x)", false},
      {"a trailing comma", R"({"batches":[)" + batch(1) + ",]}", false},
      {"no answer at all", "", false},
      {"an array", R"([{"batches":[]}])", false},
      {"no batches member", R"({"x":1})", false},
      {"an unknown literal", R"({"x":nul,"batches":[]})", false},
  };
  for (const Case& c : cases) {
    const auto expected = whole(c.text);
    // The table is checked against the whole-answer reader first, so a wrong row shows up as such
    // and not as a disagreement of the other reader. A failed ASSERT ends the test, leaving later
    // rows untried.
    ASSERT_EQ(expected.has_value(), c.takes) << c.what << " (the whole-answer reader)";
    const auto streamed = read_pull_answer_bytes(bytes_of(c.text));
    ASSERT_EQ(streamed.has_value(), c.takes) << c.what;
    if (c.takes) {
      // Both ASSERTs above have established that each result holds a value, which the dereferences
      // need. Agreeing on acceptance is not enough: the batches themselves must be equal.
      EXPECT_TRUE(*streamed == *expected) << c.what;
    } else {
      // Whatever the reason for refusal, from bad syntax to a seq out of range, the caller sees
      // the one error.
      EXPECT_EQ(streamed.error(), SyncError::undecodable()) << c.what;
    }
  }
}

class PullAnswerFile : public workspace::testing::FolderTest {};

// An answer in a file is read where it lies, past the size of the reading buffer, batch by batch.
TEST_F(PullAnswerFile, ReadsAFileBatchByBatch) {
  std::string text = R"({"batches":[)";
  // Two hex digits make a byte, so each body decodes to 300,000 bytes of 0xaa, and the five
  // batches make a file of about 3 MB.
  const std::string body(600'000, 'a');
  // The parentheses matter: without them the batch would join only the empty-string branch, and
  // every pass after the first would add a bare comma.
  for (int i = 1; i <= 5; ++i) text += (i > 1 ? "," : "") + batch(static_cast<std::uint64_t>(i), body);
  text += "]}";
  const auto file = path("answer.json");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing writes out what stdio still buffers, so it has to come before the file is opened
    // again for reading.
    std::fclose(out);
  }
  auto bytes = AnswerBytes::of_file(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(bytes.has_value());
  auto reader = PullAnswerReader::open(std::move(*bytes));
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  // The count is known before the first call of next().
  EXPECT_EQ(reader->batches(), 5u);
  for (std::uint64_t seq = 1; seq <= 5; ++seq) {
    auto next = reader->next();
    // The outer value tells that reading went well, the inner one that there was a batch. The
    // order of the test keeps the inner value from being looked at after an error.
    ASSERT_TRUE(next.has_value() && next->has_value());
    EXPECT_EQ((*next)->seq, seq);
    EXPECT_EQ((*next)->body, Bytes(300'000, 0xaa));
  }
  // The sixth call finds the list used up: that is a success holding no batch, not an error, so a
  // caller can loop until the inner value is empty.
  auto end = reader->next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

}  // namespace
}  // namespace tallyhand::relay
