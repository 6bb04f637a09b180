/*
 * Brings a folder's stored headers one batch closer to the server's. The stored position and the
 * UIDVALIDITY and UIDNEXT of a fresh EXAMINE go into a pure planning step, which picks one UID
 * range and the position that follows it. The fetched headers become envelope values, and rows,
 * fetch jobs and the new position are written in one transaction. The position row is what links
 * one call to the next, so a caller repeats the call until it answers true.
 */
#include "ingest/header_sync.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include "documents/folders.hpp"
#include "documents/job_queue.hpp"
#include "mail/labels.hpp"
#include "mail/thread.hpp"
#include "store/transaction.hpp"

namespace tallyhand::ingest {
namespace {

using boost::asio::awaitable;
using mail::MailError;

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Both stop at the ends of the range instead of wrapping: sub(0, 1) is 0, so a UIDNEXT of 0 gives
// a top of 0 and not 4294967295.
std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
std::uint32_t add(std::uint32_t a, std::uint32_t b) { return a > kMax - b ? kMax : a + b; }

constexpr std::string_view kReadPosition =
    "SELECT uid_validity, seen_up_to, backfilled_down_to FROM local_folder WHERE mailbox = ?1 AND name = ?2";
// An UPDATE and not an upsert: the folder's row has to exist already, or no position is recorded.
constexpr std::string_view kWritePosition =
    "UPDATE local_folder SET uid_validity = ?3, seen_up_to = ?4, backfilled_down_to = ?5 WHERE mailbox = ?1 AND name = ?2";
constexpr std::string_view kDropMessages = "DELETE FROM local_message WHERE mailbox = ?1 AND folder = ?2";
// A message already recorded keeps its row as it is, so reading its header again cannot put a
// fetched message back to the envelope stage.
constexpr std::string_view kInsertEnvelope =
    "INSERT INTO local_message (mailbox, folder, uid_validity, uid, message_id, thread_key, sender, subject, sent_at, "
    "size, label, reason, stage)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'envelope')\n"
    "ON CONFLICT (mailbox, folder, uid_validity, uid) DO NOTHING";

std::expected<std::optional<FolderPosition>, store::StoreError> read_position(store::WorkspaceDb& db,
                                                                              std::string_view mailbox,
                                                                              std::string_view folder) {
  auto statement = db.cached(kReadPosition);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, mailbox).bind_text(2, folder);
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  // A missing row and a row with an empty position column both read as a folder never synced,
  // which the plan starts from the top without a reset.
  if (!*row) return std::nullopt;
  for (int c = 0; c < 3; ++c) {
    if ((*statement)->column_is_null(c)) return std::nullopt;
  }
  // The column holds 64 bits. Clamping keeps an out-of-range value at the nearest end, where the
  // cast alone would wrap it into an unrelated UID.
  const auto u32 = [&](int c) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>((*statement)->column_int(c), 0, kMax));
  };
  return FolderPosition{u32(0), u32(1), u32(2)};
}

// Matches without regard to case and answers 1 to 12, or 0 for a name that is no month, which the
// date parser rejects.
int month_of(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (lower == kMonths[m]) return static_cast<int>(m) + 1;
  }
  return 0;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that the leap day falls at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Each era is 400 years, or 146097 days. For 1970-01-01 the year becomes 1969, era 4, yoe 369,
  // doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Tries three cases in order: a fresh start, newer messages, then older ones. With a batch of 50
// and UIDNEXT 121, a new folder gets 71 to 120, the next call 21 to 70 and the third 1 to 20,
// which completes it.
HeaderPlan plan_header_range(const std::optional<FolderPosition>& stored, std::uint32_t uid_validity,
                             std::uint32_t uid_next, std::uint32_t batch) {
  const std::uint32_t top = sub(uid_next, 1);
  const std::uint32_t size = std::max<std::uint32_t>(batch, 1);
  HeaderPlan plan;
  if (!stored || stored->uid_validity != uid_validity) {
    plan.reset = stored.has_value();
    // In an empty folder top is 0 and low becomes 1: no range is set, and the stored position says
    // that nothing older is left to read.
    const std::uint32_t low = std::max<std::uint32_t>(1, sub(top, size - 1));
    plan.next = FolderPosition{uid_validity, top, low};
    if (top > 0) plan.range = std::make_pair(low, top);
  } else if (top > stored->seen_up_to) {
    // Goes upwards from the last UID seen, because the two bounds can describe only one unbroken
    // span. With 120 seen, a top of 200 and a batch of 50 this asks for 121 to 170; starting at
    // 200 would leave a gap that no later call fills.
    const std::uint32_t low = add(stored->seen_up_to, 1);
    const std::uint32_t high = std::min(add(stored->seen_up_to, size), top);
    plan.next = *stored;
    plan.next.seen_up_to = high;
    plan.range = std::make_pair(low, high);
  } else if (stored->backfilled_down_to > 1) {
    const std::uint32_t high = stored->backfilled_down_to - 1;
    const std::uint32_t low = std::max<std::uint32_t>(1, sub(high, size - 1));
    plan.next = *stored;
    plan.next.backfilled_down_to = low;
    plan.range = std::make_pair(low, high);
  } else {
    plan.next = *stored;
  }
  // Judged on the position after this batch, so the call that reads the last range already answers
  // true.
  plan.fully_synced = !plan.range || (plan.next.seen_up_to >= top && plan.next.backfilled_down_to <= 1);
  return plan;
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
  // dd-Mon-yyyy hh:mm:ss +zzzz
  std::string s(text);
  // Brings both short forms of the day to the fixed 26 characters: " 1-Jan-2024" and "1-Jan-2024"
  // each become "01-Jan-2024".
  if (!s.empty() && s[0] == ' ') s[0] = '0';
  if (s.size() == 25 && s[1] == '-') s.insert(s.begin(), '0');
  // The length is tested first; the fixed indexes here and below rely on it.
  if (s.size() != 26 || s[2] != '-' || s[6] != '-' || s[11] != ' ' || s[14] != ':' || s[17] != ':' || s[20] != ' ' ||
      (s[21] != '+' && s[21] != '-')) {
    return std::nullopt;
  }
  const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto day = digits(0, 2), year = digits(7, 4), hour = digits(12, 2), minute = digits(15, 2),
             second = digits(18, 2), zone_h = digits(22, 2), zone_m = digits(24, 2);
  const int month = month_of(std::string_view(s).substr(3, 3));
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!day || !year || !hour || !minute || !second || !zone_h || !zone_m || month == 0 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60 || *zone_m > 59) {
    return std::nullopt;
  }
  // The offset is how far local time is ahead of UTC, so it is subtracted: 02:00:00 +0200 on
  // 01-Jan-1970 gives 7200 - 7200, which is 0.
  const std::int64_t zone = (*zone_h * 60 + *zone_m) * 60 * (s[21] == '-' ? -1 : 1);
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(month), static_cast<unsigned>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - zone;
}

Envelope read_envelope(std::uint32_t uid, const mail::FetchedMessage& message, bool urgent) {
  Envelope envelope;
  envelope.uid = uid;
  envelope.size = message.size.value_or(0);
  const std::optional<std::int64_t> internal =
      message.internal_date ? parse_internal_date(*message.internal_date) : std::nullopt;
  const auto classified = message.header ? mail::classify_message(*message.header) : std::nullopt;
  if (!classified) {
    envelope.thread_key = "uid:" + std::to_string(uid);
    envelope.label = "unknown";
    envelope.reason = "UnreadableHeader";
    envelope.sent_at = internal;
    // A header that cannot be read gives no ground for skipping the message, so the whole of it is
    // fetched.
    envelope.fetch = true;
    envelope.priority = urgent ? 0 : 2;
    return envelope;
  }
  const auto [label, reason] = mail::label_message(*classified);
  envelope.message_id = classified->message_id;
  envelope.thread_key = classified->thread_key;
  if (classified->sender) envelope.sender = classified->sender->address;
  envelope.subject = classified->subject;
  envelope.sent_at = classified->sent_at ? classified->sent_at : internal;
  envelope.label = std::string(mail::mail_label_text(label));
  envelope.reason = std::string(mail::label_reason_text(reason));
  // Noise with mixed parts is still fetched, since it may carry attachments; the fetch job labels
  // it again from the whole message.
  envelope.fetch = label != mail::MailLabel::noise || classified->mixed_parts;
  envelope.priority = urgent ? 0 : (label == mail::MailLabel::admin || classified->mixed_parts) ? 1 : 2;
  return envelope;
}

awaitable<std::expected<bool, IngestError>> sync_folder_headers(store::WorkspaceDb& db,
                                                                mail::ImapConnection& connection,
                                                                std::string_view mailbox, std::string_view folder,
                                                                std::uint32_t batch, bool urgent) {
  auto stored = read_position(db, mailbox, folder);
  if (!stored) co_return std::unexpected(stored.error());
  if (!connection.session) co_return std::unexpected(MailError(MailError::Kind::unreachable));
  mail::ImapSession& session = *connection.session;

  auto examined = co_await session.examine(folder);
  if (!examined) {
    const MailError& error = examined.error();
    // A NO answer is recognised only by this prefix of the failure's text, so the two must stay in
    // step; other failures pass through unchanged.
    if (error.kind() == MailError::Kind::failed && error.detail().starts_with("no response: ")) {
      co_return std::unexpected(MailError(MailError::Kind::no_such_folder));
    }
    co_return std::unexpected(error);
  }
  if (!examined->uid_validity) co_return std::unexpected(MailError::failed_with("the server gave no UIDVALIDITY"));
  if (!examined->uid_next) co_return std::unexpected(MailError::failed_with("the server gave no UIDNEXT"));
  const HeaderPlan plan = plan_header_range(*stored, *examined->uid_validity, *examined->uid_next, batch);

  std::vector<mail::FetchedMessage> kept;
  if (plan.range) {
    const auto [low, high] = *plan.range;
    auto fetched = co_await session.uid_fetch(low, high, kHeaderItems, session.timings().long_fetch);
    if (!fetched) co_return std::unexpected(fetched.error());
    for (mail::FetchedMessage& message : *fetched) {
      // A server may send FETCH data that was not asked for. Messages without a UID or outside the
      // range are dropped, which also makes the dereferences of uid below valid.
      if (message.uid && *message.uid >= low && *message.uid <= high) kept.push_back(std::move(message));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return *a.uid > *b.uid; });
  }

  // No co_await follows, so the transaction is never held open across a suspension. It is opened
  // even without a range, because an empty folder's first position or a reset has to be recorded
  // too.
  auto transaction = store::WriteTransaction::begin(db);
  if (!transaction) co_return std::unexpected(transaction.error());
  // Under a new UIDVALIDITY the old UIDs may name other messages, so neither the rows nor the jobs
  // built on them can be kept.
  if (plan.reset) {
    if (auto dropped = db.run_cached(kDropMessages, [&](store::Statement& s) { s.bind_text(1, mailbox).bind_text(2, folder); });
        !dropped) {
      co_return std::unexpected(dropped.error());
    }
    if (auto dropped = documents::drop_folder_fetch_jobs(db, mailbox, folder); !dropped) {
      co_return std::unexpected(dropped.error());
    }
  }
  const std::uint32_t validity = plan.next.uid_validity;
  for (const mail::FetchedMessage& message : kept) {
    const Envelope envelope = read_envelope(*message.uid, message, urgent);
    auto inserted = db.run_cached(kInsertEnvelope, [&](store::Statement& s) {
      s.bind_text(1, mailbox).bind_text(2, folder).bind_int(3, validity).bind_int(4, envelope.uid);
      if (envelope.message_id) s.bind_text(5, *envelope.message_id); else s.bind_null(5);
      s.bind_text(6, envelope.thread_key);
      if (envelope.sender) s.bind_text(7, *envelope.sender); else s.bind_null(7);
      s.bind_text(8, envelope.subject);
      if (envelope.sent_at) s.bind_int(9, *envelope.sent_at); else s.bind_null(9);
      s.bind_int(10, static_cast<std::int64_t>(std::min<std::uint64_t>(envelope.size, std::numeric_limits<std::int64_t>::max())));
      s.bind_text(11, envelope.label).bind_text(12, envelope.reason);
    });
    if (!inserted) co_return std::unexpected(inserted.error());
    if (envelope.fetch) {
      auto queued = documents::enqueue_job(db, "mail.fetch", documents::job_target(mailbox, folder, validity, envelope.uid),
                                           envelope.priority);
      if (!queued) co_return std::unexpected(queued.error());
    }
  }
  // The position covers the whole range asked for, not just the messages that came back: UIDs have
  // gaps, and waiting for a deleted one would stall the sync.
  auto written = db.run_cached(kWritePosition, [&](store::Statement& s) {
    s.bind_text(1, mailbox).bind_text(2, folder).bind_int(3, plan.next.uid_validity);
    s.bind_int(4, plan.next.seen_up_to).bind_int(5, plan.next.backfilled_down_to);
  });
  if (!written) co_return std::unexpected(written.error());
  if (auto committed = transaction->commit(); !committed) co_return std::unexpected(committed.error());
  co_return plan.fully_synced;
}

}  // namespace tallyhand::ingest
