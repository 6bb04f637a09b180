// The mailbox worker at real sizes against a real dovecot on loopback (ctest label "dovecot"):
// large and hostile messages never hold up the mail, and the worker's memory stays bounded by
// the largest file it must hold, whatever the message's size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "documents/tests/document_fixtures.hpp"
#include "ingest/tests/dovecot/worker_fixture.hpp"
#include "tests/support/message_file.hpp"
#include "tests/support/peak_memory.hpp"

namespace tallyhand::ingest {
namespace {

using namespace std::chrono_literals;
using namespace dovecot_testing;
using test::MessageFile;
using test::random_bytes;

constexpr std::uint64_t kMiB = 1 << 20;

class LargeMail : public WorkerDovecot {
 protected:
  // Delivers the message file, waits until the worker stored it (`big_stored`: how long that took
  // from its delivery), then delivers a plain message and answers how long that one took to be
  // stored after it arrived.
  std::chrono::milliseconds deliver_then_plain(const std::filesystem::path& message, std::chrono::seconds stored_within,
                                               std::chrono::milliseconds& big_stored) {
    // The server numbers the messages in order of delivery, so the count gives the uid before the
    // worker has seen the message. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    const int big = ++uid_;
    EXPECT_TRUE(server_->deliver_file("alice", message)) << server_->log();
    const auto delivered = std::chrono::steady_clock::now();
    // The next case writes its message to the same path. The delivery time is taken before this,
    // so the removal counts as part of the storing time.
    std::filesystem::remove(message);
    EXPECT_TRUE(eventually([&] { return stage(big) == "fetched"; }, stored_within))
        << "message " << big << ": " << scalar("SELECT group_concat(kind || ' ' || state || ' ' || coalesce(last_error, ''))"
                                               " FROM local_job WHERE kind = 'mail.fetch'");
    big_stored = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - delivered);
    const int plain = ++uid_;
    EXPECT_TRUE(server_->deliver("alice", plain_message(plain, "Un mot")));
    // Taken once the delivery has returned, so only the worker's delay is measured. The wait below
    // allows 20 s, far more than the caller accepts, so that a slow message is reported with its
    // time and not just as missing.
    const auto arrived = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return stage(plain) == "fetched"; }, 20s)) << "message " << plain;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
  }
  // Looks the message up by uid alone, which is enough while the test's messages all lie in one
  // folder.
  std::string stage(int uid) { return scalar("SELECT stage FROM local_message WHERE uid = " + std::to_string(uid)); }
  // Waits until no "doc.read" job is queued or running.
  bool documents_read(std::chrono::seconds limit) {
    // Dead jobs count as finished too: a refused document, such as the ZIP bomb, must not hold
    // this up.
    return eventually([&] {
      return scalar("SELECT count(*) FROM local_job WHERE kind = 'doc.read' AND state IN ('queued', 'running')") == "0";
    }, limit);
  }
  std::filesystem::path message_path() { return path("message.eml"); }

  // The uid of the last message delivered. Each delivery must raise it by one, or the later stage
  // checks look at the wrong message.
  int uid_ = 0;
};

TEST_F(LargeMail, EachLargeMessageLeavesTheMailboxReadingWithItsMemoryBounded) {
  start();
  ASSERT_TRUE(wait_for_states(0, {"connecting", "reading", "up_to_date"}, 20s)) << ::testing::PrintToString(states());

  struct Case {
    std::string what;
    std::function<void(MessageFile&)> attachments;
    // Added to a fixed 64 MiB to give the memory bound. It is 0 where the files are small, and for
    // the bomb, whose unpacked size earns no allowance.
    std::uint64_t largest_entry;  // the largest file the worker must hold
    std::chrono::seconds stored_within;
  };
  const std::vector<Case> cases = {
      {"a 50 MB random attachment", [](MessageFile& m) { m.attach("ventes.csv", 50'000'000, random_bytes(1)); },
       50'000'000, 60s},
      {"5,000 attachments",
       [](MessageFile& m) {
         // Each file has its own number, 10000 to 14999, and so its own content and hash. Jobs are
         // matched to attachments by hash, so the count of refused jobs further down needs the
         // contents to differ.
         for (int n = 0; n < 5'000; ++n) {
           m.attach("releve-" + std::to_string(n) + ".csv",
                    "Mois;ISRC;Revenu\r\n2026-03;FR-Z03-26-" + std::to_string(10'000 + n) + ";1,00\r\n");
         }
       },
       0, 240s},
      {"a 190 MiB message",
       [](MessageFile& m) {
         // Ten files of 14,600,000 bytes hold 146,000,000 together, but the bound allows for one:
         // holding them all at once would fail the case.
         for (int n = 0; n < 10; ++n) m.attach("fichier-" + std::to_string(n) + ".csv", 14'600'000, random_bytes(10 + n));
       },
       14'600'000, 240s},
      {"a ZIP bomb", [](MessageFile& m) {
         const auto bomb = documents::testing::zip_bomb("ventes.csv", 1024);
         m.attach("ventes.zip", std::string_view(reinterpret_cast<const char*>(bomb.data()), bomb.size()));
         m.attach("releve.csv", "Mois;ISRC;Revenu\r\n2026-03;FR-Z03-26-00001;1,00\r\n");
       },
       0, 60s},
  };
  // One worker and one mailbox serve all the cases, and the uids run on: each case adds its large
  // message and a plain one, so the four cases end at uid 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageFile file(message_path(), uid_ + 1);
    c.attachments(file);
    const std::filesystem::path message = file.close();
    // Reset only after the message file is written, so that building it does not count as the
    // worker's growth.
    ASSERT_TRUE(test::reset_peak_memory());
    const std::uint64_t before = test::resident_memory();
    const std::uint64_t size = std::filesystem::file_size(message);
    std::chrono::milliseconds stored{0};
    const auto plain = deliver_then_plain(message, c.stored_within, stored);
    EXPECT_LE(plain, 2s) << "the plain message after " << c.what << " took " << plain.count() << " ms";
    // The plain message was timed without waiting for the documents. They must be finished before
    // the peak is taken, so that reading them counts too and no work runs over into the next case.
    ASSERT_TRUE(documents_read(240s));
    const std::uint64_t grown = test::peak_memory() - before;
    // For the first case the limit is 67,108,864 + 50,000,000 = 117,108,864 bytes; for the ten
    // files it is 81,708,864, well under the size of their message.
    EXPECT_LT(grown, 64 * kMiB + c.largest_entry) << c.what << ": " << grown / kMiB << " MiB";
    std::cout << "[ figures  ] " << c.what << " (" << size << " bytes): stored " << stored.count()
              << " ms after its delivery; the plain message after it stored " << plain.count()
              << " ms after it arrived; peak " << grown / kMiB << " MiB over the resident size" << std::endl;
  }

  // Nothing lost: every message stored, every file of the admin mail kept.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_message WHERE stage = 'fetched'"), std::to_string(uid_));
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job WHERE kind = 'mail.fetch' AND state <> 'done'"), "0");
  // One term for each case, in their order, 5,013 in all; the plain messages add none. The bomb is
  // counted as well: its reading is refused, but the file is kept.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_attachment WHERE blob IS NOT NULL"), std::to_string(1 + 5'000 + 10 + 2));
  // A kept attachment must also have its blob registered in local_blob; none may point to an
  // unknown one.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_attachment a WHERE blob IS NOT NULL AND NOT EXISTS"
                   " (SELECT 1 FROM local_blob b WHERE b.id = a.blob)"),
            "0");
  // Of the 5,000, twenty were read; the others are kept and say why they were not.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job WHERE kind = 'doc.read' AND state = 'dead' AND"
                   " last_error = 'too_many_attachments'"),
            "4980");
  // The bomb is refused with its reason; the report beside it is read.
  EXPECT_EQ(scalar("SELECT j.state || ' ' || j.last_error FROM local_job j JOIN local_attachment a ON a.hash = j.target"
                   " WHERE a.name = 'ventes.zip'"),
            "dead archive_too_large");
  // The exact name finds only the report sent with the bomb: the 5,000 are called releve-0.csv and
  // so on.
  EXPECT_EQ(scalar("SELECT j.state FROM local_job j JOIN local_attachment a ON a.hash = j.target WHERE a.name = 'releve.csv'"),
            "done");
  EXPECT_EQ(states().back(), "up_to_date");
  stop();
  EXPECT_TRUE(ended_);
}

// Recognises nothing until it is let go: a document read that takes as long as the test wants.
class HeldRecognizer final : public platform::TextRecognizer {
 public:
  // Runs on another thread than the test, which blocks in `wait_entered` until this has begun.
  // Waiting gives up the mutex, so `release` can take it.
  std::expected<std::string, platform::RecognitionFailure> recognise_page(std::span<const std::uint8_t>,
                                                                          std::uint32_t) const override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The limit lets the read end by itself if the test stops before it calls `release`.
    changed_.wait_for(lock, 60s, [&] { return released_; });
    return std::string("Relev\xC3\xA9 de mars");
  }
  bool wait_entered(std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_; });
  }
  // The flag stays set, so any page recognised later passes without waiting.
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  mutable bool released_ = false;
};

TEST_F(LargeMail, AMessageIsStoredWhileADocumentIsBeingRead) {
  HeldRecognizer recognizer;
  start(&recognizer);
  ASSERT_TRUE(wait_for_states(0, {"connecting", "reading", "up_to_date"}, 20s));
  MessageFile file(message_path(), 1);
  // A page that is only an image has no text to extract, so reading this file has to go through
  // the recognizer; the CSV does not.
  const auto scanned = documents::testing::make_pdf({documents::testing::blank_image_page()});
  file.attach("releve.csv", "Mois;ISRC;Revenu\r\n2026-03;FR-Z03-26-00001;1,00\r\n");
  file.attach("scan.pdf", std::string_view(reinterpret_cast<const char*>(scanned.data()), scanned.size()));
  ++uid_;
  ASSERT_TRUE(server_->deliver_file("alice", file.close()));
  // From here a document read is known to be under way; without this the plain message could be
  // stored before the read began and prove nothing.
  ASSERT_TRUE(recognizer.wait_entered(30s));
  const int plain = ++uid_;
  ASSERT_TRUE(server_->deliver("alice", plain_message(plain, "Un mot")));
  const auto arrived = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return stage(plain) == "fetched"; }, 20s));
  // The recognizer may hold for 60 s, so a worker that finished the document before turning to the
  // mail would miss this limit.
  EXPECT_LE(std::chrono::steady_clock::now() - arrived, 2s);
  // Checked before the release: the read is still going on, so the message was stored during it
  // and not after.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job WHERE kind = 'doc.read' AND state = 'running'"), "1");
  recognizer.release();
  EXPECT_TRUE(documents_read(30s));
  EXPECT_EQ(scalar("SELECT count(*) FROM local_document WHERE kind = 'pdf'"), "1");
  stop();
}

}  // namespace
}  // namespace tallyhand::ingest
