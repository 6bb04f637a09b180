// The job runner's power gate: over fake power-supply trees, what the runner of a mailbox claims
// from a real job queue. On battery only mail fetches; on mains (or with no supply at all, a
// desktop) the document and AI jobs too.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "documents/folders.hpp"
#include "documents/job_queue.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "platform/power.hpp"

namespace tallyhand::documents {
namespace {

namespace fs = std::filesystem;

// Each field after the name becomes a one-line file in the supply's directory. An empty online or
// status means that file isn't written at all, as for a battery, which here has a status but no
// online.
struct Supply {
  std::string name, type, online, status;
};

struct PowerCase {
  std::string label;
  std::vector<Supply> supplies;
  bool full_power;
};

class PowerGate : public testing::DocumentsDbTest {
 protected:
  // The process id and the case label keep trees of parallel runs and of neighbouring cases apart.
  // Anything left at the same path is removed first, so an old supply can't join the new case.
  fs::path tree(const std::vector<Supply>& supplies, const std::string& label) {
    const fs::path root = fs::temp_directory_path() / ("tallyhand-power-" + std::to_string(::getpid()) + "-" + label);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const Supply& supply : supplies) {
      fs::create_directories(root / supply.name);
      std::ofstream(root / supply.name / "type") << supply.type << "\n";
      if (!supply.online.empty()) std::ofstream(root / supply.name / "online") << supply.online << "\n";
      if (!supply.status.empty()) std::ofstream(root / supply.name / "status") << supply.status << "\n";
    }
    roots_.push_back(root);
    return root;
  }
  void TearDown() override {
    for (const fs::path& root : roots_) fs::remove_all(root);
  }
  std::vector<fs::path> roots_;
};

TEST_F(PowerGate, OnBatteryTheRunnerClaimsNoBackgroundJob) {
  // In battery-full-on-usb the battery still reports Discharging, yet the online USB supply alone
  // is enough for full power.
  const std::vector<PowerCase> cases = {
      {"ac-online", {{"AC", "Mains", "1", ""}, {"BAT0", "Battery", "", "Charging"}}, true},
      {"battery-discharging", {{"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", "Discharging"}}, false},
      {"battery-only", {{"BAT1", "Battery", "", "Discharging"}}, false},
      {"battery-full-on-usb", {{"ucsi", "USB", "1", ""}, {"BAT0", "Battery", "", "Discharging"}}, true},
      {"no-supply", {}, true},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one database. A battery case leaves its doc.read unclaimed, and without this
    // the next case could claim it.
    exec("DELETE FROM local_job");
    ASSERT_TRUE(enqueue_job(db(), "doc.read", "d-" + c.label, 1).value());
    ASSERT_TRUE(enqueue_job(db(), "mail.fetch", job_target("m1", "INBOX", 1, 2), 2).value());
    platform::PowerSource power(tree(c.supplies, c.label), {}, [] { return false; });
    EXPECT_EQ(power.on_full_power(), c.full_power);
    const auto kinds = runner_job_kinds(power.on_full_power(), true);
    auto first = claim_next_job(db(), 0, "m1", kinds);
    ASSERT_TRUE(first.has_value());
    // The outer value tells whether the call succeeded, the inner one whether there was a job to
    // claim. Both must hold before the double dereference below.
    ASSERT_TRUE(first->has_value());
    // On mains the document job (priority 1) comes before the fetch (priority 2).
    EXPECT_EQ((*first)->kind, c.full_power ? "doc.read" : "mail.fetch");
    // On mains this claims the remaining mail.fetch. On battery it finds nothing, although
    // doc.read is still queued, because that kind isn't in the list passed.
    auto second = claim_next_job(db(), 0, "m1", kinds);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->has_value(), c.full_power);
  }
}

TEST(RunnerJobKinds, AiKindsNeedFullPowerAndTheModel) {
  using Kinds = std::vector<std::string_view>;
  // The comparisons are of vectors, so the order of the kinds counts too. A present model changes
  // nothing while full power is missing.
  EXPECT_EQ(runner_job_kinds(false, true), (Kinds{"mail.fetch"}));
  EXPECT_EQ(runner_job_kinds(true, false), (Kinds{"mail.fetch", "doc.read"}));
  EXPECT_EQ(runner_job_kinds(true, true),
            (Kinds{"mail.fetch", "doc.read", "ai.classify", "ai.contract", "ai.invoice", "ai.request"}));
}

}  // namespace
}  // namespace tallyhand::documents
