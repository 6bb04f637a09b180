/*
 * Checks the decisions of a header sync that need neither a server nor a database. The planning
 * tests feed each plan's next position into the following call, so a folder is walked from its
 * newest batch down to UID 1. The other tests cover how the server's date text is read, how a
 * header becomes a label, a fetch flag and a priority, and how a fetch job's target is split into
 * fields. Input that cannot be read gives an empty result or a fallback value.
 */
#include "ingest/header_sync.hpp"

#include <gtest/gtest.h>

#include "ingest/runner.hpp"

namespace tallyhand::ingest {
namespace {

constexpr std::uint32_t V = 77;

// Takes the reset flag last with a default, though it is the plan's first member, because few
// cases set it.
HeaderPlan planned(std::optional<std::pair<std::uint32_t, std::uint32_t>> range, FolderPosition next, bool done,
                   bool reset = false) {
  return HeaderPlan{reset, range, next, done};
}

TEST(PlanHeaderRange, ANewFolderIsReadFromTheTopDownAndNewMailComesFirst) {
  // UIDNEXT 1201, batches of 500: the newest batch, then older mail, until UID 1.
  HeaderPlan plan = plan_header_range(std::nullopt, V, 1201, 500);
  // The top is UIDNEXT - 1 = 1200 and the bottom 1200 - 500 + 1 = 701. The position keeps the
  // highest and the lowest UID read; the folder is done once the lowest is 1.
  EXPECT_EQ(plan, planned(std::pair(701u, 1200u), {V, 1200, 701}, false));
  plan = plan_header_range(plan.next, V, 1201, 500);
  // Goes on just below 701, and the highest UID stays 1200.
  EXPECT_EQ(plan, planned(std::pair(201u, 700u), {V, 1200, 201}, false));
  // Mail arrived meanwhile (UIDNEXT 1206): it is read before the backfill goes on.
  const FolderPosition before_new_mail = plan.next;
  plan = plan_header_range(before_new_mail, V, 1206, 500);
  // The top 1205 is above the stored 1200, so 1201:1205 comes first. The lowest UID stays 201,
  // which keeps the backfill's place.
  EXPECT_EQ(plan, planned(std::pair(1201u, 1205u), {V, 1205, 201}, false));
  plan = plan_header_range(plan.next, V, 1206, 500);
  // Just 200 UIDs are left under 201, so the batch is cut off at 1 and the folder is done.
  EXPECT_EQ(plan, planned(std::pair(1u, 200u), {V, 1205, 1}, true));
  // Caught up at both ends: nothing to fetch, the position written back as it is.
  plan = plan_header_range(plan.next, V, 1206, 500);
  EXPECT_EQ(plan, planned(std::nullopt, {V, 1205, 1}, true));
  // Without the new mail, the third batch 1:200 finishes the folder.
  EXPECT_EQ(plan_header_range(before_new_mail, V, 1201, 500), planned(std::pair(1u, 200u), {V, 1200, 1}, true));
}

TEST(PlanHeaderRange, EdgeCases) {
  struct Case {
    const char* what;
    std::optional<FolderPosition> stored;
    std::uint32_t uid_next;
    std::uint32_t batch;
    HeaderPlan expected;
  };
  // A highest UID of 0 with a lowest of 1 means an empty folder that is fully read, so its first
  // message will count as new. Near the top of the 32-bit range, 4294967290 + 500 would wrap
  // around; the range has to end at UIDNEXT - 1 = 4294967294 instead.
  const Case cases[] = {
      {"an empty folder", std::nullopt, 1, 500, planned(std::nullopt, {V, 0, 1}, true)},
      {"UIDNEXT 0", std::nullopt, 0, 500, planned(std::nullopt, {V, 0, 1}, true)},
      {"a batch of 0 counts as 1", std::nullopt, 11, 0, planned(std::pair(10u, 10u), {V, 10, 10}, false)},
      {"a folder smaller than a batch", std::nullopt, 4, 500, planned(std::pair(1u, 3u), {V, 3, 1}, true)},
      {"another UIDVALIDITY starts again", FolderPosition{V + 1, 1200, 1}, 31, 500,
       planned(std::pair(1u, 30u), {V, 30, 1}, true, true)},
      {"another UIDVALIDITY, empty now", FolderPosition{V + 1, 1200, 1}, 1, 500,
       planned(std::nullopt, {V, 0, 1}, true, true)},
      {"new mail near the largest UID saturates", FolderPosition{V, 4294967290u, 1}, 4294967295u, 500,
       planned(std::pair(4294967291u, 4294967294u), {V, 4294967294u, 1}, true)},
      {"a backfill of the last few", FolderPosition{V, 50, 3}, 51, 500, planned(std::pair(1u, 2u), {V, 50, 1}, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_header_range(c.stored, V, c.uid_next, c.batch), c.expected) << c.what;
}

TEST(InternalDate, ReadsTheServersForms) {
  // 02:44:25 at -0700 is 09:44:25 UTC. Against 7 July at 02:44:25 UTC that is ten days and seven
  // hours later: 864000 + 25200 = 889200 seconds.
  EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700"), 837596665);
  EXPECT_EQ(parse_internal_date(" 7-Jul-1996 02:44:25 +0000"), 836707465);
  EXPECT_EQ(parse_internal_date("7-Jul-1996 02:44:25 +0000"), 836707465);
  // The month is read in either case, and the epoch itself is a valid 0, distinct from no result.
  EXPECT_EQ(parse_internal_date("01-jan-1970 00:00:00 +0000"), 0);
  // A value out of range is refused, not carried over: hour 24 does not become the next day.
  for (const char* bad : {"", "17-Jux-1996 02:44:25 -0700", "17-Jul-1996 02:44:25", "32-Jul-1996 02:44:25 +0000",
                          "17-Jul-1996 24:00:00 +0000", "17-Jul-96 02:44:25 +0000", "17-Jul-1996T02:44:25 +0000"}) {
    EXPECT_EQ(parse_internal_date(bad), std::nullopt) << bad;
  }
}

TEST(Envelope, UnreadableHeaderAndJobPriorities) {
  mail::FetchedMessage garbage;
  garbage.header = "\x01\x02 not a header";
  garbage.internal_date = "17-Jul-1996 02:44:25 -0700";
  garbage.size = 12;
  Envelope envelope = read_envelope(42, garbage, false);
  // Without a Message-ID to group by, the UID makes a thread of its own.
  EXPECT_EQ(envelope.thread_key, "uid:42");
  EXPECT_EQ(envelope.label, "unknown");
  EXPECT_EQ(envelope.reason, "UnreadableHeader");
  EXPECT_EQ(envelope.message_id, std::nullopt);
  EXPECT_EQ(envelope.sender, std::nullopt);
  EXPECT_EQ(envelope.subject, "");
  // The header gives no date, so the time the server received the message stands in.
  EXPECT_EQ(envelope.sent_at, 837596665);
  EXPECT_EQ(envelope.size, 12u);
  EXPECT_TRUE(envelope.fetch);
  EXPECT_EQ(envelope.priority, 2);
  // The last argument moves a message to priority 0, ahead of what its label would give.
  EXPECT_EQ(read_envelope(42, garbage, true).priority, 0);

  struct Case {
    const char* header;
    const char* label;
    bool fetch;
    int priority;
  };
  // The last two rows differ in the multipart/mixed type alone: a mailing that may carry an
  // attachment is fetched after all, at priority 1, while the plain one is left out.
  const Case cases[] = {
      {"From: bob@x.org\r\nTo: a@b.c\r\nSubject: Contrat\r\nDate: Mon, 3 Mar 2025 17:05:00 -0500\r\nMessage-ID: <a@x>\r\n\r\n",
       "admin", true, 1},
      {"From: bob@x.org\r\nTo: a@b.c\r\nSubject: Hello\r\nDate: Mon, 3 Mar 2025 17:05:00 -0500\r\nMessage-ID: <b@x>\r\n\r\n",
       "unknown", true, 2},
      {"From: news@x.org\r\nTo: a@b.c\r\nSubject: Hello\r\nList-Unsubscribe: <mailto:u@x.org>\r\n"
       "Date: Mon, 3 Mar 2025 17:05:00 -0500\r\nMessage-ID: <c@x>\r\n\r\n",
       "noise", false, 2},
      {"From: news@x.org\r\nTo: a@b.c\r\nSubject: Hello\r\nList-Unsubscribe: <mailto:u@x.org>\r\n"
       "Content-Type: multipart/mixed; boundary=z\r\nDate: Mon, 3 Mar 2025 17:05:00 -0500\r\nMessage-ID: <d@x>\r\n\r\n",
       "noise", true, 1},
  };
  for (const Case& c : cases) {
    mail::FetchedMessage message;
    message.header = c.header;
    const Envelope read = read_envelope(7, message, false);
    EXPECT_EQ(read.label, c.label) << c.header;
    EXPECT_EQ(read.fetch, c.fetch) << c.header;
    EXPECT_EQ(read.priority, c.priority) << c.header;
    // The Date header's 17:05 at -0500 is 22:05 UTC. No internal date is set here, so the value
    // must come from the header.
    EXPECT_EQ(read.sent_at, 1741039500) << c.header;
    if (c.fetch) {
      EXPECT_EQ(read_envelope(7, message, true).priority, 0) << c.header;
    }
  }
}

TEST(FetchTarget, FourFieldsAndNumbers) {
  // A leading plus sign is accepted and a fifth field is ignored.
  const auto read = read_fetch_target("mbx-1\tINBOX\t+5\t17\textra");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mailbox, "mbx-1");
  EXPECT_EQ(read->folder, "INBOX");
  EXPECT_EQ(read->uid_validity, 5u);
  EXPECT_EQ(read->uid, 17u);
  // 4294967296 is one more than 32 bits hold. It is refused like the negative number, since a
  // wrapped value would point at another message.
  for (const char* bad : {"mbx-1\tINBOX\t5", "mbx-1\tINBOX\t-5\t17", "mbx-1\tINBOX\t5\t", "mbx-1\tINBOX\t4294967296\t1",
                          "mbx-1\tINBOX\t+\t1", "mbx-1\tINBOX\t 5\t1", "mbx-1\tINBOX\t5\t1x"}) {
    EXPECT_EQ(read_fetch_target(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tallyhand::ingest
