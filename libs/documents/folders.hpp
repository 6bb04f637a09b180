// The mail folders this computer reads per mailbox (the device-local table local_folder), and
// the text that names one message of one folder, the target of every "mail.fetch" job.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::documents {

// The role the mailbox worker gives a listed folder; the stored `role` is its name in lower case.
enum class FolderRole : std::uint8_t { inbox, sent, archive, drafts, junk, trash, other };

// "Inbox", "Sent", "Archive", "Drafts", "Junk", "Trash", "Other".
std::string_view folder_role_name(FolderRole role);

// One folder as the mailbox worker lists it from the server.
struct ListedFolder {
  std::string name;  // as the server spells it
  std::string display;
  bool selectable = true;
  FolderRole role = FolderRole::other;
};

// Writes the folders to read, in the order given: folders that cannot be opened and those of the
// roles Drafts, Junk and Trash are passed over; a folder saved again keeps its uid validity and
// reading position and takes the new display name and role. Never deletes. Stops at the first
// database error (the folders before it stay written). Answers how many folders were written.
std::expected<std::size_t, store::StoreError> save_folders(store::WorkspaceDb& db, std::string_view mailbox,
                                                           std::span<const ListedFolder> folders);

// The mailbox's folder names in reading order: the inbox first, then by name in byte order.
std::expected<std::vector<std::string>, store::StoreError> list_folders(store::WorkspaceDb& db,
                                                                        std::string_view mailbox);

// mailbox, TAB, folder, TAB, uid validity, TAB, uid (decimal, no sign, no leading zeros).
// Cannot fail.
std::string job_target(std::string_view mailbox, std::string_view folder, std::uint32_t uid_validity,
                       std::uint32_t uid);

}  // namespace tallyhand::documents
