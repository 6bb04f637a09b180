// Shared pieces of the relay tests: a loopback relay over HTTPS with a test authority, and
// computers of one workspace (founded, or restored from the founder's backup so that they share
// the workspace id, its first key and its recovery key while each has its own device).
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/workspace/tests/folder_test_support.hpp"
#include "relay/chain_at_relay.hpp"
#include "relay/client.hpp"
#include "relay/sync_pass.hpp"
#include "relay/sync_round.hpp"
#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/backup.hpp"
#include "workspace/restore.hpp"

namespace tallyhand::relay::testing {

using workspace::OpenWorkspace;

inline std::string hex16(const Id16& id) { return hex_id(id); }

class RelayTest : public workspace::testing::FolderTest {
 protected:
  RelayTest() {
    const auto issued = authority_.issue({}, {"127.0.0.1"});
    relay_ = std::make_unique<fakes::FakeRelay>(fakes::RelayTls{issued.certificate, issued.key});
    const auto ca = path("authority.pem");
    std::ofstream(ca) << authority_.certificate_pem();
    options_.base_address = relay_->base_url();
    options_.trust_anchor_file = ca.string();
  }

  RelayClient client_of(const OpenWorkspace& open) {
    auto client = new_relay_client(options_, open.workspace_id, open.device_id, open.signing_key);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  // The founding computer, and further computers restored from its backup.
  OpenWorkspace found_first(const std::string& name = "a") {
    auto open = found(path(name), &words_);
    EXPECT_TRUE(open.has_value());
    return std::move(*open);
  }

  OpenWorkspace another_computer(OpenWorkspace& first, const std::string& name) {
    const auto file = path("backups-" + name) / "backup.tallyhand";
    std::filesystem::create_directories(file.parent_path());
    auto written = workspace::write_workspace_backup(first, file, 1'700'000'000);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().describe());
    auto restored = workspace::restore_from_backup(path(name), entry_, file, words_);
    EXPECT_TRUE(restored.has_value()) << (restored ? "" : restored.error().describe());
    return std::move(*restored);
  }

  // Founds the chain from `owner` (a round) and adds `other` with the role through the rules;
  // `other` keeps the chain's first link as its welcome would give it.
  void add_member(OpenWorkspace& owner, const OpenWorkspace& other, std::optional<sync::Role> role = std::nullopt) {
    auto client = client_of(owner);
    auto chain = found_workspace(owner, entry_, client);
    ASSERT_TRUE(chain.has_value()) << failure_message(chain.error());
    sync::DeviceAdded added;
    added.device = other.device_id;
    added.sign = other.signing_key.public_key();
    std::copy(other.encryption_key.public_key().begin(), other.encryption_key.public_key().end(), added.wrap.begin());
    added.role = role;
    const sync::Link link =
        sync::sign_link(chain->state.length + 1, chain->state.head, added, owner.device_id, owner.signing_key);
    auto pushed = push_new_link(client, chain->links, link, sync::anchor_of(chain->state));
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
    // What the welcome hands the added computer: the chain's first link, verified.
    ASSERT_TRUE(keep_position(other.folder, entry_, *pushed).has_value());
  }

  // One full round on the computer; its outcome (a failure fails the test).
  SyncOutcome round(OpenWorkspace& open) {
    auto client = client_of(open);
    auto outcome = sync_workspace(open, entry_, client);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : failure_message(outcome.error()));
    if (!outcome) return {};
    EXPECT_FALSE(outcome->first_error.has_value()) << failure_message(*outcome->first_error);
    return std::move(*outcome);
  }

  // The local_log rows (stream, seq, hash) in order, as text.
  static std::vector<std::string> log_rows(OpenWorkspace& open) {
    std::vector<std::string> rows;
    auto statement = open.database.prepare("SELECT stream, seq, hash FROM local_log ORDER BY stream, seq");
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step().value_or(false)) {
      rows.push_back(std::string(statement->column_text(0)) + " " + std::to_string(statement->column_int(1)) + " " +
                     base::hex_encode(statement->column_blob(2)));
    }
    return rows;
  }

  fakes::TestAuthority authority_;
  std::unique_ptr<fakes::FakeRelay> relay_;
  RelayOptions options_;
  std::string words_;
};

// Two computers of one workspace on the relay: `a_` founded it and added `b_` (restored from a's
// backup) to the chain.
class TwoComputersTest : public RelayTest {
 protected:
  void SetUp() override {
    a_.emplace(found_first());
    b_.emplace(another_computer(*a_, "b"));
    add_member(*a_, *b_);
  }
  std::string ws() const { return hex_id(a_->workspace_id); }

  std::optional<OpenWorkspace> a_;
  std::optional<OpenWorkspace> b_;
};

}  // namespace tallyhand::relay::testing
