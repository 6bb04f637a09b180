// Recovery words that the user may never have seen. The founding hands its 24 words to the page
// once and keeps them nowhere; a crash between the founding and the page showing them would leave
// a workspace whose backups no phrase anyone holds can restore. So the founding writes a
// device-local note with the workspace, and the page clears it once the words were shown and the
// user confirmed having written them down. While the note is there, the words count as unseen:
// at the next start a workspace that holds nothing but its founding is discarded (the welcome
// starts again), and one with more in it is given new words, which replace the old wrap.
#pragma once

#include <expected>
#include <string_view>

#include "crypto/recovery.hpp"
#include "workspace/error.hpp"
#include "workspace/open.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {

// The device-local note (store/notes.hpp) of a founding whose words were not confirmed yet.
inline constexpr std::string_view kRecoveryUnconfirmedNote = "recovery.unconfirmed";

// Whether the note is there. store_failed when it cannot be read.
std::expected<bool, WorkspaceError> recovery_words_unconfirmed(OpenWorkspace& open);

// Removes the note: the words were shown and confirmed. Removing an absent note is no error.
std::expected<void, WorkspaceError> confirm_recovery_words(OpenWorkspace& open);

// Whether the workspace holds nothing but its founding: no operation in its log and no marker
// "linked" (never shared with another computer). store_failed when the log cannot be read.
std::expected<bool, WorkspaceError> holds_only_founding(OpenWorkspace& open);

// New recovery words for the workspace: a fresh phrase, the epoch-1 key wrapped to it, the vault's
// "recovery/wrap" replaced and, unless the membership chain already names the old recovery key
// (a first link is kept), "recovery/sign-public" too, in one rewrite; then the folder's
// "recovery.wrap" replaced and `open.recovery_wrap` updated. The note stays until the new words
// are confirmed, so a kill before that renews them again at the next start. Backups written
// before still open with the new words once the new wrap lies beside them (the key is the same).
// crypto_failed (no random bytes), vault_failed, file_failed.
std::expected<crypto::RecoveryPhrase, WorkspaceError> renew_recovery_phrase(OpenWorkspace& open,
                                                                            const RootKeyStore& keychain);

}  // namespace tallyhand::workspace
