// The readers the IMAP session applies to each response of its exchanges: the completion of the
// command's tag, the start of IDLE, and the untagged responses of CAPABILITY, LIST and EXAMINE.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mail/imap.hpp"
#include "mail/imap_response.hpp"

namespace tallyhand::mail {
namespace {

// A parse failure is reported with the raw text, and an empty response is returned so that the
// remaining rows still run.
ImapResponse parsed(std::string_view raw) {
  auto response = parse_imap_response(raw);
  EXPECT_TRUE(response.has_value()) << raw;
  return response ? *response : ImapResponse{};
}

// "ok", "no: <text>", "bad: <text>", "parse: <text>", or "" for nothing.
std::string outcome(const std::optional<std::expected<void, ImapClientError>>& ended) {
  if (!ended) return "";
  if (ended->has_value()) return "ok";
  const auto& error = ended->error();
  // The kind's numeric value is the index, so this list must keep the order of
  // ImapClientError::Kind and grow with it.
  const char* kinds[] = {"io", "closed", "no", "bad", "parse", "validate"};
  return std::string(kinds[static_cast<int>(error.kind)]) + ": " + error.text;
}

// Nothing is returned for a response that does not complete a1, which tells the session to read
// on. A tagged response other than OK, NO or BAD is a parse error, since waiting longer could not
// complete the command.
TEST(ImapExchanges, TheCompletionOfTheCommandsTag) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a1 OK done\r\n", "ok"},
      {"a1 NO [NONEXISTENT] no such folder\r\n", "no: no such folder"},
      {"a1 BAD what\r\n", "bad: what"},
      {"a1 BYE going\r\n", "parse: an unexpected completion"},
      {"a2 OK other\r\n", ""},
      {"* OK still here\r\n", ""},
      {"+ go on\r\n", ""},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(outcome(completion_of(parsed(raw), "a1")), expected) << raw;
}

// Only "+" starts IDLE. A tagged OK before it means the command is over without having idled, so
// even OK is an error here, while NO keeps its own text.
TEST(ImapExchanges, TheStartOfIdle) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"+ idling\r\n", "ok"},
      {"a1 OK done\r\n", "parse: IDLE ended before it began"},
      {"a1 NO [LIMIT] too many\r\n", "no: too many"},
      {"* 3 EXISTS\r\n", ""},
      {"a2 BAD other\r\n", ""},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(outcome(idle_start_of(parsed(raw), "a1")), expected) << raw;
}

// Only bare atoms of an untagged CAPABILITY are added to the set: the quoted string, NIL and the
// list are skipped. Neither a response code nor the text of a tagged OK counts.
TEST(ImapExchanges, CapabilityAtoms) {
  std::set<std::string> atoms;
  read_capability_response(parsed("* CAPABILITY IMAP4rev1 IDLE \"quoted\" NIL (LIST)\r\n"), atoms);
  read_capability_response(parsed("* OK [CAPABILITY IGNORED] x\r\n"), atoms);
  read_capability_response(parsed("a1 OK CAPABILITY done\r\n"), atoms);
  EXPECT_EQ(atoms, (std::set<std::string>{"IMAP4rev1", "IDLE"}));
}

TEST(ImapExchanges, ListedFolders) {
  auto inbox = read_list_response(parsed("* LIST (\\HasNoChildren \\Inbox) \"/\" INBOX\r\n"));
  // The result has two layers: the outer one fails on a malformed LIST, and the inner one is empty
  // when the response is not a LIST at all, as with EXISTS below.
  ASSERT_TRUE(inbox && *inbox);
  EXPECT_EQ((*inbox)->attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Inbox"}));
  EXPECT_EQ((*inbox)->delimiter, '/');
  EXPECT_EQ((*inbox)->raw_name, "INBOX");
  auto flat = read_list_response(parsed("* LIST () NIL {6}\r\nDrafts\r\n"));
  ASSERT_TRUE(flat && *flat);
  EXPECT_FALSE((*flat)->delimiter);
  EXPECT_EQ((*flat)->raw_name, "Drafts");
  auto other = read_list_response(parsed("* 3 EXISTS\r\n"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  // In order: a quoted string as attribute, a delimiter of two characters, no name, attributes
  // that are not a list, and a list as the name.
  for (std::string_view malformed : {"* LIST (\"x\") \"/\" INBOX\r\n", "* LIST () \"//\" INBOX\r\n", "* LIST () \"/\"\r\n",
                                     "* LIST x \"/\" INBOX\r\n", "* LIST () \"/\" (INBOX)\r\n"}) {
    auto refused = read_list_response(parsed(malformed));
    ASSERT_FALSE(refused) << malformed;
    EXPECT_EQ(refused.error().kind, ImapClientError::Kind::parse);
  }
}

TEST(ImapExchanges, ExaminedFolderNumbers) {
  // One folder collects all the responses, and a later value replaces an earlier one: EXISTS goes
  // from 12 to 13. UIDNEXT 99999999999 is past 4294967295, the largest 32-bit value, so 4392
  // stays. UIDVALIDITYX shows that the code's name must match whole, and the tagged response is
  // ignored.
  ExaminedFolder folder;
  for (std::string_view raw : {"* 12 EXISTS\r\n", "* OK [UIDVALIDITY 3857529045] valid\r\n", "* OK [UIDNEXT 4392] next\r\n",
                               "* OK [UIDNEXT 99999999999] too large\r\n", "* OK [UIDVALIDITYX 5] other code\r\n",
                               "* FLAGS (\\Seen)\r\n", "a1 OK [UIDNEXT 1] tagged\r\n", "* 13 EXISTS\r\n"}) {
    read_examine_response(parsed(raw), folder);
  }
  EXPECT_EQ(folder.uid_validity, 3857529045u);
  EXPECT_EQ(folder.uid_next, 4392u);
  EXPECT_EQ(folder.exists, 13u);
}

TEST(ImapExchanges, Xoauth2Challenges) {
  EXPECT_TRUE(check_xoauth2_challenge(parsed("+ \r\n")));
  EXPECT_TRUE(check_xoauth2_challenge(parsed("+ eyJzdGF0dXMiOiI0MDAifQ==\r\n")));
  EXPECT_FALSE(check_xoauth2_challenge(parsed("+ not base64!\r\n")));
  // "eyJ9" is well-formed base64, so this one is refused only for not being a continuation.
  EXPECT_FALSE(check_xoauth2_challenge(parsed("* OK eyJ9\r\n")));
}

}  // namespace
}  // namespace tallyhand::mail
