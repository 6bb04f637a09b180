// The document task without a server: a job that ends abnormally is that job's outcome (tried
// again later) and the next job runs; the task ends when its bell is closed.
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/blake3.hpp"
#include "documents/job_queue.hpp"
#include "documents/tests/document_fixtures.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "ingest/document_task.hpp"
#include "reports/builtin_template.hpp"
#include "store/tests/blob_fixture.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::ingest {
namespace {

using documents::testing::Rows;

// A recognizer whose library fails in a way nobody expected.
class ThrowingRecognizer final : public platform::TextRecognizer {
 public:
  std::expected<std::string, platform::RecognitionFailure> recognise_page(std::span<const std::uint8_t>,
                                                                          std::uint32_t) const override {
    throw std::runtime_error("the recognizer broke");
  }
};

class DocumentTask : public store::testing::WithBlobStore<documents::testing::DocumentsDbTest> {
 protected:
  void SetUp() override {
    WithBlobStore::SetUp();
    identity_.emplace(store::testing::test_identity(store::testing::id16(1), 2));
    services_ = DocumentServices{&blobs(), &*identity_, reports::builtin_templates(), &recognizer_, 0};
  }

  // A kept attachment of a message of m1 and its queued "doc.read"; answers the document id.
  std::string attach(int position, std::string_view name, std::string_view bytes) {
    const std::string hash = base::blake3_hex(bytes);
    const std::string blob = put_bytes(bytes);
    exec("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES ('raw', " +
         std::to_string(position) + ", '" + std::string(name) + "', 'application/octet-stream', " +
         std::to_string(bytes.size()) + ", '" + hash + "', '" + blob + "')");
    EXPECT_TRUE(store::register_blob(db(), blob, bytes.size(), false).has_value());
    EXPECT_TRUE(documents::enqueue_job(db(), "doc.read", hash, 1).has_value());
    return hash;
  }

  ThrowingRecognizer recognizer_;
  std::optional<store::DeviceIdentity> identity_;
  DocumentServices services_;
};

TEST_F(DocumentTask, AJobThatEndsAbnormallyIsTriedAgainLaterAndTheNextOneRuns) {
  const auto scanned = documents::testing::make_pdf({documents::testing::blank_image_page()});
  const std::string pdf = attach(0, "scan.pdf", std::string_view(reinterpret_cast<const char*>(scanned.data()), scanned.size()));
  const std::string letter = attach(1, "lettre.txt", "Bonjour, voici le contrat sign\xC3\xA9.");

  boost::asio::io_context io(1);
  auto [sender, receiver] = make_stop_signal();
  DocumentBell bell(io.get_executor());
  DocumentTaskInputs inputs;
  inputs.db = &db();
  inputs.mailbox = "m1";
  inputs.documents = &services_;
  inputs.stop = &receiver;
  inputs.bell = &bell;
  inputs.now_ms = [] { return std::int64_t{1'000'000}; };
  std::uint64_t claimed = 0;
  bool ended = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto ran = co_await run_document_jobs(inputs);
        EXPECT_TRUE(ran.has_value());
        claimed = ran.value_or(0);
        // The task itself waits for the bell, and ends when it is closed.
        bell.close();
        co_await document_task(inputs);
        ended = true;
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(claimed, 2u);
  EXPECT_TRUE(ended);
  EXPECT_EQ(rows("SELECT state, attempts, coalesce(last_error, ''), not_before > 1000000 FROM local_job WHERE target = '" +
                 pdf + "'"),
            (Rows{{"queued", "1", "store", "1"}}));
  EXPECT_EQ(scalar("SELECT state FROM local_job WHERE target = '" + letter + "'"), "done");
  EXPECT_EQ(scalar("SELECT kind FROM local_document WHERE hash = '" + letter + "'"), "text");
}

}  // namespace
}  // namespace tallyhand::ingest
