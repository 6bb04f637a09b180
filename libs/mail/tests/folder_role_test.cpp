/*
 * Follows a mailbox name from the raw form the server sends to a folder role: decode_mailbox_name
 * turns it into readable UTF-8, then folder_role weighs the raw name, the attributes and the
 * decoded name. The last test calls the name-only step directly, with names that need no decoding.
 */
#include "mail/folder_role.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyhand::mail {
namespace {

// In "&AOk-" three characters carry 18 bits: the first 16 give U+00E9 and the last two are
// dropped. One sequence that does not decode leaves the whole name as it came, never half decoded.
TEST(DecodeMailboxName, DecodesModifiedUtf7AndKeepsWhatIsNotValid) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"Envoy&AOk-s", "Envoy\xC3\xA9s"},
      {"&AMk-l&AOk-ments envoy&AOk-s", "\xC3\x89l\xC3\xA9ments envoy\xC3\xA9s"},
      {"&U,BTFw-", "\xE5\x8F\xB0\xE5\x8C\x97"},  // U+53F0 U+5317
      {"&U,BTFw!-", "&U,BTFw!-"},                // a character outside the alphabet
      {"Tom &- Jerry", "Tom & Jerry"},
      {"A&B", "A&B"},                            // no '-' after the '&'
      {"&2DTdAQ-", "\xF0\x9D\x84\x81"},          // a surrogate pair in one sequence: U+1D101
      {"&2DQ-&3QE-", "&2DQ-&3QE-"},              // the pair split over two sequences
      {"&3QE-", "&3QE-"},                        // a lone low surrogate
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},            // UTF-8 from the server is kept
      {"&AOkA6Q-", "\xC3\xA9\xC3\xA9"},          // leftover bits dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mailbox_name(c.raw), c.shown) << c.raw;
}

// INBOX in any case wins even over a \Trash attribute, and an attribute wins over the name. The
// order of the attributes does not decide: \Trash before \Sent still gives sent. "Archive/" has
// nothing after its last delimiter, so it gets no role.
TEST(FolderRole, InboxByRawNameThenAttributesThenName) {
  const struct {
    std::string raw;
    std::vector<std::string> attributes;
    FolderRole role;
  } cases[] = {
      {"INBOX", {"\\Trash"}, FolderRole::inbox},
      {"inbox", {}, FolderRole::inbox},
      {"Inbox2", {}, FolderRole::other},
      {"x.inbox", {}, FolderRole::other},
      {"Envoy&AOk-s", {}, FolderRole::sent},
      {"&AMk-l&AOk-ments envoy&AOk-s", {}, FolderRole::sent},
      {"Messages envoyes", {}, FolderRole::other},
      {"Messages envoy&AOk-s", {}, FolderRole::sent},
      {"Courrier ind&AOk-sirable", {}, FolderRole::junk},
      {"Courrier indesirable", {}, FolderRole::other},
      {"Mail/All Mail", {}, FolderRole::archive},
      {"Mail/Sent Mail", {}, FolderRole::other},
      {"INBOX.Drafts", {}, FolderRole::drafts},
      {"INBOX.Sent", {}, FolderRole::sent},
      {"Work/2024/Trash", {}, FolderRole::trash},
      {"Projects.spam", {}, FolderRole::junk},
      {"Archive/", {}, FolderRole::other},
      {"Newsletters", {"\\HasNoChildren", "\\Junk"}, FolderRole::junk},
      {"Trash", {}, FolderRole::trash},
      {"Trash", {"\\Trash", "\\Sent"}, FolderRole::sent},
      {"Stuff", {"\\all"}, FolderRole::archive},
      {"Stuff", {"\\Flagged", "\\Noselect", "\\Marked"}, FolderRole::other},
      {"Sent Items", {}, FolderRole::sent},
      {"Brouillon", {}, FolderRole::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_role(c.raw, c.attributes, decode_mailbox_name(c.raw)), c.role) << c.raw;
  }
}

// The bytes C3 89 are a capital E acute, which ASCII lowering would leave unchanged. "inbox" gives
// other here because folder_role settles that name itself.
TEST(FolderRole, NameLowersWithTheFullMapping) {
  EXPECT_EQ(folder_role_from_name("\xC3\x89L\xC3\x89MENTS SUPPRIM\xC3\x89S"), FolderRole::trash);
  EXPECT_EQ(folder_role_from_name("JUNK E-MAIL"), FolderRole::junk);
  EXPECT_EQ(folder_role_from_name("inbox"), FolderRole::other);
  EXPECT_EQ(folder_role_text(FolderRole::archive), "archive");
  EXPECT_EQ(folder_role_text(FolderRole::other), "other");
}

}  // namespace
}  // namespace tallyhand::mail
