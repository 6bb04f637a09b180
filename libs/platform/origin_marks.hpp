// Where a file handed to the system came from, written as the freedesktop common extended
// attributes that file managers and desktop search read: a mail attachment carries the message's
// sender, subject and Message-ID, a downloaded file the address it was downloaded from. They are
// the Linux counterpart of a quarantine mark: they tell the label, and the applications that open
// the file, that it came from outside.
//
// A mark is advice, never a condition: a file system without user extended attributes (ramfs,
// some network and FAT file systems), a value too long for what the file system keeps, or any
// other refusal leaves the file as it is, unmarked, and is no failure of whatever wrote it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::platform {

inline constexpr std::string_view kOriginUrl = "user.xdg.origin.url";
inline constexpr std::string_view kOriginEmailFrom = "user.xdg.origin.email.from";
inline constexpr std::string_view kOriginEmailSubject = "user.xdg.origin.email.subject";
inline constexpr std::string_view kOriginEmailMessageId = "user.xdg.origin.email.message-id";

// One extended attribute: its name and its value (UTF-8 text, written without a terminating NUL).
struct OriginMark {
  std::string name;
  std::string value;
};

// The marks of a mail attachment: the sender's address, the subject and the Message-ID, each left
// out when the message has none (an empty text counts as none).
std::vector<OriginMark> mail_origin(const std::optional<std::string>& from, const std::optional<std::string>& subject,
                                    const std::optional<std::string>& message_id);

// The mark of a file downloaded from `url`.
std::vector<OriginMark> url_origin(std::string_view url);

// Sets each mark on the file at `path` (a link there is not followed: a link takes no user
// attribute); a mark already there is replaced. Answers how many were set: fewer than asked when
// the file system refused some or all of them, which the caller need not report.
std::size_t set_origin_marks(const std::filesystem::path& path, std::span<const OriginMark> marks);

// The value of the extended attribute `name` of the file at `path`, or nothing when it has none
// or the file system keeps none.
std::optional<std::string> read_origin_mark(const std::filesystem::path& path, std::string_view name);

}  // namespace tallyhand::platform
