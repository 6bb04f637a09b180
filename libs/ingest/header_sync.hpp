// The folder header sync: one batch of one stored folder's message headers read (EXAMINE, then
// UID FETCH of headers only, with BODY.PEEK so that nothing is marked as seen) and recorded as
// envelope rows of local_message with their label and thread key, with a "mail.fetch" job for
// every message worth fetching whole.
//
// A folder is read from the newest message backwards: while the server holds messages newer than
// the newest stored, each call reads the next batch of those, oldest of them first; only when
// the top is caught up does a call reach one batch below the oldest read so far, down to UID 1.
// A change of UIDVALIDITY starts the folder again: its rows and its queued and dead fetch jobs go,
// in the same transaction as the rows of its new first batch. The network exchanges all happen
// before the transaction opens; after any failure the folder's state is as it was.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ingest/error.hpp"
#include "mail/imap.hpp"
#include "store/db.hpp"

namespace tallyhand::ingest {

// Where a folder stands: every UID from `backfilled_down_to` to `seen_up_to` has been asked for,
// under `uid_validity`.
struct FolderPosition {
  std::uint32_t uid_validity = 0;
  std::uint32_t seen_up_to = 0;
  std::uint32_t backfilled_down_to = 0;

  friend bool operator==(const FolderPosition&, const FolderPosition&) = default;
};

// The range one call fetches and the position it leaves. Pure arithmetic, saturating.
struct HeaderPlan {
  bool reset = false;  // the stored UIDVALIDITY differs from the server's
  std::optional<std::pair<std::uint32_t, std::uint32_t>> range;  // low, high (inclusive)
  FolderPosition next;
  bool fully_synced = false;

  friend bool operator==(const HeaderPlan&, const HeaderPlan&) = default;
};

// `batch` 0 counts as 1; `uid_next` 0 gives a top of 0.
HeaderPlan plan_header_range(const std::optional<FolderPosition>& stored, std::uint32_t uid_validity,
                             std::uint32_t uid_next, std::uint32_t batch);

// The values of one envelope row, and whether (and how urgently) its fetch job is queued.
struct Envelope {
  std::uint32_t uid = 0;
  std::optional<std::string> message_id;
  std::string thread_key;
  std::optional<std::string> sender;
  std::string subject;
  std::optional<std::int64_t> sent_at;
  std::uint64_t size = 0;
  std::string label;
  std::string reason;
  bool fetch = false;
  std::uint8_t priority = 2;
};

// The envelope of a fetched header block (the unreadable-header values when it does not read as
// a message): the label and reason by the labelling rules, sent_at from the Date header else the
// internal date; the fetch job for a readable header unless it is noise and not multipart/mixed,
// priority 0 when `urgent`, else 1 for admin or mixed parts, else 2.
Envelope read_envelope(std::uint32_t uid, const mail::FetchedMessage& message, bool urgent);

// An IMAP internal date ("dd-Mon-yyyy hh:mm:ss +zzzz", the day possibly space-padded) as seconds
// since 1970 UTC; nothing when it does not read.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

// One call for one folder; answers whether the folder is fully synced. Unreachable without a
// session; NoSuchFolder when EXAMINE is answered NO; Failed "the server gave no UIDVALIDITY" /
// "... no UIDNEXT"; the header fetch under the long limit.
boost::asio::awaitable<std::expected<bool, IngestError>> sync_folder_headers(store::WorkspaceDb& db,
                                                                             mail::ImapConnection& connection,
                                                                             std::string_view mailbox,
                                                                             std::string_view folder,
                                                                             std::uint32_t batch, bool urgent);

// How the header sync asks for a batch.
inline constexpr std::string_view kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

}  // namespace tallyhand::ingest
