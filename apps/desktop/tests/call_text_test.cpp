// Reading the JSON text of the page's calls (the window's message handler and `invoke`).
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/shell/invoke.hpp"

namespace tallyhand {
namespace {

// An empty code marks text that must be read. Nesting is tried on both sides of the limit: 126
// arrays are accepted, while 200 arrays inside the outer object, 201 levels, give "bad_input".
// Text cut off after a colon gives "unknown" instead.
TEST(CallText, AKeyGivenTwiceOrDeepNestingIsBadInputAndNotJsonIsTheShellsOwn) {
  const struct {
    std::string text;
    std::string code;  // empty: read
  } cases[] = {
      {R"({"command":"act","args":{"name":"rows.put","arguments":{"a":1},"user":"owner"}})", ""},
      {R"({"command":"act","args":{"name":"rows.put","name":"rows.get"}})", "bad_input"},
      {R"({"command":"act","args":{"arguments":{"groups":{"g":{"title":"A","title":"B"}}}}})", "bad_input"},
      {R"({"command":"act","command":"read"})", "bad_input"},
      {"{\"command\":\"act\",\"args\":" + std::string(200, '[') + std::string(200, ']') + "}", "bad_input"},
      {std::string(126, '[') + std::string(126, ']'), ""},
      {"{\"command\":", "unknown"},
  };
  for (const auto& c : cases) {
    // The nested cases run to hundreds of brackets, so the trace shows only their first 80
    // characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto read = parse_call_text(c.text);
    if (c.code.empty()) {
      EXPECT_TRUE(read.has_value());
      continue;
    }
    ASSERT_FALSE(read.has_value());
    // A failed read carries a ready Answer, so its code is taken with answer_code() like that of
    // any call.
    EXPECT_FALSE(read.error().resolved);
    EXPECT_EQ(answer_code(read.error()), c.code);
  }
}

}  // namespace
}  // namespace tallyhand
