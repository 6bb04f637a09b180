/*
 * Stores a mailbox's readable folders in local_folder, lists them in the order they are to be
 * read, and builds the text that identifies a message within a folder. Saving runs one upsert per
 * folder and opens no transaction of its own; listing steps through a single query and copies each
 * name out.
 */
#include "documents/folders.hpp"

#include <array>

#include <fmt/core.h>

namespace tallyhand::documents {
namespace {

// An upsert, not a replace: replacing would delete the old row and lose the columns that are not
// named here.
constexpr std::string_view kSaveFolder =
    "INSERT INTO local_folder (mailbox, name, display, role) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT (mailbox, name) DO UPDATE SET display = excluded.display, role = excluded.role";
// The comparison yields 1 or 0 in SQLite, so DESC puts the inbox ahead of the rest.
constexpr std::string_view kListFolders =
    "SELECT name FROM local_folder WHERE mailbox = ?1 ORDER BY role = 'inbox' DESC, name";

// Both arrays are indexed by the value of FolderRole, so their order must follow the enumerators.
constexpr std::array<std::string_view, 7> kRoleNames = {"Inbox", "Sent", "Archive", "Drafts", "Junk", "Trash", "Other"};
constexpr std::array<std::string_view, 7> kStoredRoles = {"inbox", "sent", "archive", "drafts", "junk", "trash", "other"};

}  // namespace

std::string_view folder_role_name(FolderRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

std::expected<std::size_t, store::StoreError> save_folders(store::WorkspaceDb& db, std::string_view mailbox,
                                                           std::span<const ListedFolder> folders) {
  std::size_t written = 0;
  for (const auto& folder : folders) {
    if (!folder.selectable || folder.role == FolderRole::drafts || folder.role == FolderRole::junk ||
        folder.role == FolderRole::trash) {
      continue;
    }
    auto ran = db.run_cached(kSaveFolder, [&](store::Statement& s) {
      s.bind_text(1, mailbox).bind_text(2, folder.name).bind_text(3, folder.display);
      s.bind_text(4, kStoredRoles[static_cast<std::size_t>(folder.role)]);
    });
    if (!ran) return std::unexpected(ran.error());
    ++written;
  }
  return written;
}

std::expected<std::vector<std::string>, store::StoreError> list_folders(store::WorkspaceDb& db,
                                                                        std::string_view mailbox) {
  auto statement = db.cached(kListFolders);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, mailbox);
  std::vector<std::string> names;
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return names;
    names.emplace_back((*statement)->column_text(0));
  }
}

// The job queue matches the start of this text up to a TAB, so field order and separators must
// stay. Mailbox "m", folder "INBOX", validity 7 and uid 42 give "m\tINBOX\t7\t42".
std::string job_target(std::string_view mailbox, std::string_view folder, std::uint32_t uid_validity,
                       std::uint32_t uid) {
  return fmt::format("{}\t{}\t{}\t{}", mailbox, folder, uid_validity, uid);
}

}  // namespace tallyhand::documents
