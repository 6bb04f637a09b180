// The role of a folder a mailbox's server lists, which decides whether it is read at all (the
// inbox, sent mail, archives and ordinary folders are; drafts, junk and trash are not), and the
// display form of IMAP folder names (modified UTF-7). Pure.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tallyhand::mail {

enum class FolderRole { inbox, sent, archive, drafts, junk, trash, other };

// "inbox", "sent", "archive", "drafts", "junk", "trash" or "other": the stored form.
std::string_view folder_role_text(FolderRole role) noexcept;

// The folder name for people from the name as the server sent it: each "&...-" sequence of
// modified UTF-7 decoded ("&-" is "&"), everything else copied as it is (UTF-8 names stay).
// A name that is not valid modified UTF-7 (an "&" with no "-" after it, a character outside the
// modified base64 alphabet, code units that are not valid UTF-16 within one sequence) comes back
// unchanged. Never fails.
std::string decode_mailbox_name(std::string_view raw_name);

// The role from a decoded name alone: its last part (after the last '/' or '.', whichever
// delimiter the server uses), fully lower-cased, looked up in the 26 English and French names
// of sent mail, archives, drafts, junk and trash; anything else (an empty last part included)
// is `other`.
FolderRole folder_role_from_name(std::string_view decoded_name);

// The role of a listed folder: `inbox` when the raw name is "inbox" in any case (before any
// attribute); else the first special-use attribute in the order \Sent, \Archive, \All, \Drafts,
// \Junk, \Trash (attributes compared without regard to ASCII case, as IMAP atoms are); else
// `folder_role_from_name` of the decoded name.
FolderRole folder_role(std::string_view raw_name, std::span<const std::string> attributes,
                       std::string_view decoded_name);

}  // namespace tallyhand::mail
