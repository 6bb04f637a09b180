/*
 * Checks which of a mailbox's listed folders are stored, that a second save updates a stored row
 * in place, and how a job's target string is put together. The database tests save through
 * save_folders, then read the result back by SQL or list_folders.
 */
#include "documents/folders.hpp"

#include <gtest/gtest.h>

#include "documents/tests/documents_test_support.hpp"

namespace tallyhand::documents {
namespace {

using testing::Rows;

class MailFolders : public testing::DocumentsDbTest {};

TEST_F(MailFolders, SavesTheFoldersToRead) {
  const std::vector<ListedFolder> listed = {
      {"INBOX", "Inbox", true, FolderRole::inbox},    {"Sent Items", "Sent", true, FolderRole::sent},
      {"Drafts", "Drafts", true, FolderRole::drafts}, {"Spam", "Junk", true, FolderRole::junk},
      {"[Gmail]", "Gmail", false, FolderRole::other},
  };
  // Drafts and junk are left out although their flag is true. A folder of role other with a true
  // flag is stored in the next test, so [Gmail] is dropped for its false flag.
  EXPECT_EQ(save_folders(db(), "m1", listed).value(), 2u);
  EXPECT_EQ(rows("SELECT mailbox, name, display, role FROM local_folder ORDER BY name"),
            (Rows{{"m1", "INBOX", "Inbox", "inbox"}, {"m1", "Sent Items", "Sent", "sent"}}));

  // Saved again: the new display name and role, the reading position kept.
  exec("UPDATE local_folder SET uid_validity = 5, seen_up_to = 40 WHERE name = 'INBOX'");
  // Replacing the row instead of updating it would lose the 5 and 40 set above.
  const std::vector<ListedFolder> again = {{"INBOX", "Boîte", true, FolderRole::archive}};
  EXPECT_EQ(save_folders(db(), "m1", again).value(), 1u);
  EXPECT_EQ(rows("SELECT display, role, uid_validity, seen_up_to FROM local_folder WHERE name = 'INBOX'"),
            (Rows{{"Boîte", "archive", "5", "40"}}));
}

TEST_F(MailFolders, ListsTheInboxFirstThenByName) {
  const std::vector<ListedFolder> listed = {
      {"Archive", "Archive", true, FolderRole::archive},
      {"INBOX", "Inbox", true, FolderRole::inbox},
      {"Aardvark", "Aardvark", true, FolderRole::other},
  };
  ASSERT_TRUE(save_folders(db(), "m1", listed).has_value());
  // Plain name order would put Aardvark first.
  EXPECT_EQ(list_folders(db(), "m1").value(), (std::vector<std::string>{"INBOX", "Aardvark", "Archive"}));
  EXPECT_TRUE(list_folders(db(), "m2").value().empty());
}

TEST(JobTarget, IsTabSeparatedDecimal) {
  EXPECT_EQ(job_target("m1", "INBOX", 42, 7), "m1\tINBOX\t42\t7");
  EXPECT_EQ(job_target("m1", "INBOX", 42, 7).size(), 13u);
  // The largest 32-bit value must print unsigned, not as -1.
  EXPECT_EQ(job_target("m", "f", 0, 4'294'967'295u), "m\tf\t0\t4294967295");
  EXPECT_EQ(folder_role_name(FolderRole::junk), "Junk");
}

}  // namespace
}  // namespace tallyhand::documents
