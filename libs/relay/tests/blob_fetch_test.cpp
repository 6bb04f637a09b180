// The files rows name, fetched from the loopback relay by the computer that lacks them: checked
// against their ids before they are kept, statements' first, at most a round's bytes, and asked
// for again when the relay did not have them or gave a wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "libs/relay/tests/relay_test_support.hpp"
#include "relay/blob_fetch.hpp"
#include "relay/endpoints.hpp"
#include "relay/pinned_upload.hpp"
#include "store/commit.hpp"

namespace tallyhand::relay {
namespace {

using testing::TwoComputersTest;
using workspace::OpenWorkspace;
using workspace::testing::put_pinned_blob;

class BlobFetch : public TwoComputersTest {
 protected:
  // A row of `table` whose group `group` names blobs, committed on `open`.
  static void name_blobs(OpenWorkspace& open, const std::string& table, const std::string& row,
                         const std::string& group, nlohmann::json value) {
    const store::RowChange change = store::RowChange::put(table, row, {{group, std::move(value)}});
    auto committed = store::commit_changes(open.database, workspace::testing::identity_of(open),
                                           store::Stream::authored, store::OpAuthor{store::OpAuthor::Kind::user, "ana"},
                                           "test.put", 1'700'000'000'000, std::span(&change, 1));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  // The names of the files asked for at the relay, in order.
  std::vector<std::string> asked_for() const {
    std::vector<std::string> names;
    for (const auto& request : relay_->requests()) {
      if (request.path.rfind("/blobs/get/", 0) == 0) names.push_back(request.path.substr(11));
    }
    return names;
  }

  // The local_blob row of the blob on the computer: "state pinned uploaded", or "absent".
  static std::string local_row(OpenWorkspace& open, const std::string& id) {
    auto query = open.database.prepare("SELECT state, pinned, uploaded FROM local_blob WHERE id = ?1");
    EXPECT_TRUE(query.has_value());
    query->bind_text(1, id);
    if (!query->step().value_or(false)) return "absent";
    return std::string(query->column_text(0)) + " " + std::to_string(query->column_int(1)) + " " +
           std::to_string(query->column_int(2));
  }

  static bool has_file(OpenWorkspace& open, const std::string& id) {
    return std::filesystem::exists(store::blob_path(open.blobs, id));
  }
};

TEST_F(BlobFetch, TheFilesRowsNameReachTheOtherComputer) {
  const std::string lines_1 = put_pinned_blob(*a_, "lines, first part");
  const std::string lines_2 = put_pinned_blob(*a_, "lines, second part");
  const std::string file = put_pinned_blob(*a_, "the report as it came");
  const std::string totals = put_pinned_blob(*a_, "the lines' totals");
  const std::string pdf = put_pinned_blob(*a_, "%PDF a statement");
  const std::string snapshot = put_pinned_blob(*a_, "its snapshot");
  name_blobs(*a_, "report", "r1", "import",
             {{"lines_blob", lines_1}, {"lines_blobs", {lines_1, lines_2}}, {"line_totals_blob", totals},
              {"file_blob", file}, {"name", "r.csv"}});
  // A file too large for one blob is named as its pieces, in the order of its bytes.
  const std::string piece_1 = put_pinned_blob(*a_, "a large report, first piece");
  const std::string piece_2 = put_pinned_blob(*a_, "a large report, second piece");
  name_blobs(*a_, "report", "r2", "import", {{"file_blobs", {piece_1, piece_2}}, {"name", "large.csv"}});
  name_blobs(*a_, "statement", "s1", "statement", {{"pdf_blob", pdf}, {"snapshot_blob", snapshot}});
  // A correction's outcome too large for one blob is named as its pieces, in the order of its text.
  const std::string outcome_1 = put_pinned_blob(*a_, "an outcome, first piece");
  const std::string outcome_2 = put_pinned_blob(*a_, "an outcome, second piece");
  name_blobs(*a_, "correction", "c1", "correction", {{"snapshot_blobs", {outcome_1, outcome_2}}});
  EXPECT_EQ(round(*a_).files_sent, 10u);

  relay_->clear_requests();
  const SyncOutcome outcome = round(*b_);
  EXPECT_EQ(outcome.fetched.received, 10u);
  std::uint64_t on_relay = 0;
  for (const auto& [name, bytes] : relay_->blobs(ws())) on_relay += bytes.size();
  EXPECT_EQ(outcome.fetched.bytes, on_relay);
  // The statement's files first, then the corrections' outcomes, then the lines in their order
  // and their totals, then the reports' own files.
  std::vector<std::string> expected;
  for (const std::string& id : {pdf, snapshot, outcome_1, outcome_2, lines_1, lines_2, totals, file, piece_1, piece_2}) {
    expected.push_back(store::blob_file_name(b_->blobs, id));
  }
  EXPECT_EQ(asked_for(), expected);
  EXPECT_EQ(store::read_blob(b_->blobs, pdf).value(), std::vector<std::uint8_t>({'%', 'P', 'D', 'F', ' ', 'a', ' ', 's', 't', 'a', 't', 'e', 'm', 'e', 'n', 't'}));
  EXPECT_EQ(store::read_blob(b_->blobs, lines_2).value().size(), std::string("lines, second part").size());
  // Kept as the computer that made them keeps them: pinned (backups carry them), and never sent
  // back to the relay; asked for once.
  EXPECT_EQ(local_row(*b_, lines_1), "present 1 1");
  relay_->clear_requests();
  const SyncOutcome again = round(*b_);
  EXPECT_EQ(again.files_sent, 0u);
  EXPECT_EQ(again.fetched, BlobFetchCounts{});
  EXPECT_EQ(relay_->count("/blobs/get/"), 0u);
  EXPECT_EQ(relay_->count("/blobs/put/"), 0u);
}

// A file a caller waits for is fetched before the others, and the caller is told of each file
// as it is stored.
TEST_F(BlobFetch, AFileACallerWaitsForIsFetchedFirst) {
  const std::string pdf = put_pinned_blob(*a_, "%PDF first in the usual order");
  const std::string file = put_pinned_blob(*a_, "the report as it came");
  name_blobs(*a_, "statement", "s1", "statement", {{"pdf_blob", pdf}});
  name_blobs(*a_, "report", "r1", "import", {{"file_blob", file}});
  round(*a_);
  for (int i = 0; i < 2; ++i) relay_->script("/blobs/get/", {404, R"({"code":"not_found"})"});
  EXPECT_EQ(round(*b_).fetched.not_there, 2u);
  relay_->clear_requests();
  std::vector<std::string> told;
  BlobFetchHooks hooks;
  hooks.first = [&] { return std::vector<std::string>{file}; };
  hooks.received = [&](const std::string& id) { told.push_back(id); };
  auto client = client_of(*b_);
  auto counts = fetch_missing_blobs(b_->database, b_->blobs, client, kRoundFetchBytes, hooks);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->received, 2u);
  EXPECT_EQ(asked_for(), (std::vector<std::string>{store::blob_file_name(b_->blobs, file),
                                                   store::blob_file_name(b_->blobs, pdf)}));
  EXPECT_EQ(told, (std::vector<std::string>{file, pdf}));
}

// A relay that changed a byte of a file: the file is refused, nothing of it is stored, and the
// next round asks for it again and keeps it once the relay gives it right.
TEST_F(BlobFetch, AChangedFileIsRefusedAndFetchedAgainOnceRight) {
  const std::string pdf = put_pinned_blob(*a_, std::string(200'000, 'p'));
  name_blobs(*a_, "statement", "s1", "statement", {{"pdf_blob", pdf}});
  round(*a_);
  ASSERT_EQ(relay_->flip_blobs(ws()), 1u);
  const SyncOutcome refused = round(*b_);
  EXPECT_EQ(refused.fetched.refused, 1u);
  EXPECT_EQ(refused.fetched.received, 0u);
  EXPECT_FALSE(has_file(*b_, pdf));
  EXPECT_EQ(local_row(*b_, pdf), "absent");
  EXPECT_TRUE(std::filesystem::is_empty(b_->blobs.dir() / "tmp"));
  EXPECT_EQ(round(*b_).fetched.refused, 1u);

  relay_->flip_blobs(ws());
  const SyncOutcome right = round(*b_);
  EXPECT_EQ(right.fetched.received, 1u);
  EXPECT_EQ(store::read_blob(b_->blobs, pdf).value().size(), 200'000u);
}

// A file its computer could not upload yet, and a relay that does not know the path at all: not
// a failure of the round; the file is asked for again until it is there.
TEST_F(BlobFetch, AFileNotOnTheRelayYetIsAskedForAgainLater) {
  const std::string pdf = put_pinned_blob(*a_, "%PDF not sent yet");
  name_blobs(*a_, "statement", "s1", "statement", {{"pdf_blob", pdf}});
  relay_->script("/blobs/put/", {507, R"({"code":"quota"})"});
  EXPECT_TRUE(round(*a_).quota_full);

  EXPECT_EQ(round(*b_).fetched.not_there, 1u);
  relay_->script("/blobs/get/", {404, "<html>no such page</html>"});
  EXPECT_EQ(round(*b_).fetched.not_there, 1u);
  relay_->script("/blobs/get/", {400, R"({"code":"unknown_path"})"});
  EXPECT_EQ(round(*b_).fetched.not_there, 1u);
  EXPECT_FALSE(has_file(*b_, pdf));

  EXPECT_EQ(round(*a_).files_sent, 1u);
  EXPECT_EQ(round(*b_).fetched.received, 1u);
  EXPECT_TRUE(has_file(*b_, pdf));

  // A relay that cannot be reached for the files is the round's failure, as for the upload.
  name_blobs(*a_, "statement", "s2", "statement", {{"pdf_blob", put_pinned_blob(*a_, "%PDF two")}});
  round(*a_);
  relay_->script("/blobs/get/", {429, ""});
  auto client = client_of(*b_);
  auto outcome = sync_workspace(*b_, entry_, client);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->first_error.has_value());
  EXPECT_EQ(failure_message(*outcome->first_error), "the relay asked to wait before trying again");
}

// A round starts no further file once it received its bytes; the next round takes the rest.
TEST_F(BlobFetch, ARoundFetchesNoMoreThanItsBytes) {
  std::vector<std::string> ids;
  for (char c : {'a', 'b', 'c'}) ids.push_back(put_pinned_blob(*a_, std::string(100'000, c)));
  name_blobs(*a_, "report", "r1", "import", {{"lines_blob", ids[0]}, {"lines_blobs", ids}});
  round(*a_);
  auto client = client_of(*b_);
  auto first = sync_workspace(*b_, entry_, client, 150'000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->fetched.received, 2u);
  EXPECT_EQ(first->fetched.left, 1u);
  EXPECT_FALSE(has_file(*b_, ids[2]));
  EXPECT_EQ(round(*b_).fetched.received, 1u);
  EXPECT_TRUE(has_file(*b_, ids[2]));
  EXPECT_EQ(missing_named_blobs(b_->database, b_->blobs).value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallyhand::relay

namespace tallyhand::relay {
namespace {

using testing::TwoComputersTest;
using workspace::testing::put_pinned_blob;

class SentBlobCheck : public TwoComputersTest {
 protected:
  std::uint64_t check(std::uint64_t now) {
    auto client = client_of(*a_);
    auto marked = recheck_sent_blobs(a_->database, a_->blobs, client, now, std::chrono::milliseconds(1'000));
    EXPECT_TRUE(marked.has_value());
    return marked.value_or(0);
  }
};

// One file asked for a check, in turn and at most once an interval; a relay that lost it is
// asked for each file, and those it lacks are sent again by the next upload.
TEST_F(SentBlobCheck, FilesTheRelayLostAreSentAgain) {
  std::vector<std::string> ids;
  for (const char* text : {"one", "two", "three"}) ids.push_back(put_pinned_blob(*a_, text));
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(round(*a_).files_sent, 3u);
  const auto checked = [&] {
    std::vector<std::string> names;
    for (const auto& request : relay_->requests()) {
      if (request.path.rfind("/blobs/get/", 0) == 0) names.push_back(request.path.substr(11));
    }
    relay_->clear_requests();
    return names;
  };
  relay_->clear_requests();
  // Held: one file asked for, the next one the next time, none within the interval.
  EXPECT_EQ(check(10'000), 0u);
  EXPECT_EQ(check(10'500), 0u);
  EXPECT_EQ(check(11'000), 0u);
  EXPECT_EQ(checked(), (std::vector<std::string>{store::blob_file_name(a_->blobs, ids[0]),
                                                 store::blob_file_name(a_->blobs, ids[1])}));
  // Two lost: the one asked for finds it, and both go again.
  relay_->drop_blobs(ws());
  {
    auto client = client_of(*a_);
    const std::vector<std::uint8_t> back{1};
    ASSERT_TRUE(upload_blob(client, store::blob_file_name(a_->blobs, ids[0]), back).has_value());
  }
  EXPECT_EQ(check(12'000), 2u);
  EXPECT_EQ(checked().size(), 3u);
  EXPECT_EQ(round(*a_).files_sent, 2u);
}

}  // namespace
}  // namespace tallyhand::relay
