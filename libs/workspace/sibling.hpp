// A workspace folder built beside the live one and moved into its place in one rename once it is
// complete, so that the live folder never holds half a workspace, whatever stops the building: a
// failure removes the sibling, a kill leaves it to the next start (remove_half_made_siblings).
//
// Siblings share the parent of the workspace folder and are named "workspace-<purpose>-" followed
// by 16 random hexadecimal digits ("founding", "joining") or, for a restore, by the Unix seconds
// ("workspace-restoring-<n>"). While one is being built its folder is held by an exclusive lock
// (flock on the folder itself), so that a start of the program in another process never removes
// a sibling that is still being built.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "workspace/error.hpp"

namespace tallyhand::workspace {

class SiblingFolder {
 public:
  // A new empty folder "workspace-<purpose>-<16 hex>" beside `folder` (mode 0700), locked.
  // store_failed when no random name can be drawn, file_failed when it cannot be made.
  static std::expected<SiblingFolder, WorkspaceError> make(const std::filesystem::path& folder,
                                                           std::string_view purpose);
  // The same at an exact path, which must not exist yet (store_failed "taken" when it does).
  static std::expected<SiblingFolder, WorkspaceError> make_at(const std::filesystem::path& path);

  SiblingFolder(SiblingFolder&& other) noexcept;
  SiblingFolder& operator=(SiblingFolder&&) = delete;
  SiblingFolder(const SiblingFolder&) = delete;
  SiblingFolder& operator=(const SiblingFolder&) = delete;
  // Removes the folder with everything in it unless it was placed; releases the lock.
  ~SiblingFolder();

  const std::filesystem::path& path() const noexcept { return path_; }

  // What may stand at the workspace folder's place when the sibling takes it.
  enum class Over {
    no_workspace,  // a folder holding "workspace.db" or "vault.bin" refuses (workspace_exists)
    anything,      // a restore: whatever is there moves aside
  };

  // Puts the sibling at `folder` in one rename. Whatever stands there is dealt with first: an
  // empty folder is removed; a folder that holds anything else moves to `aside` (which is kept,
  // never removed) and comes back when the rename fails. A workspace there refuses with
  // workspace_exists under Over::no_workspace, also when one appears there meanwhile (another
  // process placed its own first). Other failures are store_failed with the system's reason;
  // on every failure the sibling stays where it is (and goes with this object).
  std::expected<void, WorkspaceError> place(const std::filesystem::path& folder, const std::filesystem::path& aside,
                                            Over over);

 private:
  SiblingFolder(std::filesystem::path path, int lock_fd) noexcept : path_(std::move(path)), lock_fd_(lock_fd) {}

  std::filesystem::path path_;
  int lock_fd_ = -1;
  bool placed_ = false;
};

// A name "workspace-locked-<16 hex>" beside `folder`, for a folder moved aside; "" when no random
// name can be drawn.
std::filesystem::path aside_path(const std::filesystem::path& folder);

// Removes, beside `folder`, every real folder named "workspace-founding-", "workspace-joining-",
// "workspace-discarded-" followed by 16 hexadecimal digits, or "workspace-restoring-" followed by
// digits, that no process holds locked: what killed foundings, joins, discards and restores
// left. Links of those names and folders kept aside ("workspace-locked-…") are left alone;
// failures are ignored.
void remove_half_made_siblings(const std::filesystem::path& folder);

// Takes the workspace folder out of its place and removes it: first one rename to
// "workspace-discarded-<16 hex>" (so a kill in the middle never leaves a part of it in place), then
// the removal. false when it could not be moved (it is then left as it was).
bool discard_workspace_folder(const std::filesystem::path& folder);

}  // namespace tallyhand::workspace
