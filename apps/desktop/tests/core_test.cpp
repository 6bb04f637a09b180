/*
 * Checks what the shell's locks do after a holder fails, and how a device argument is read as
 * hexadecimal. The lock tests share one pattern: fill the guarded value, let an exception unwind
 * through its guard, then lock again and look at what survived. The outcome differs by lock: mail
 * states and a linking field come back empty, the worker table keeps its entry, and the workspace
 * guard comes back false.
 */
#include "desktop/shell/core.hpp"

#include <stdexcept>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "desktop/shell/gate.hpp"
#include "desktop/shell/linking.hpp"
#include "platform/memory_keychain.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand {
namespace {

// Holds the guard that `lock` gives while an exception unwinds through it.
template <typename Lock>
void fail_while_holding(Lock lock) {
  try {
    // The guard is destroyed during unwinding, before the handler runs, so the lock is free again
    // when this function returns.
    auto guard = lock();
    throw std::runtime_error("the holder gave up");
  } catch (const std::runtime_error&) {
  }
}

class CoreTest : public ::testing::Test {
 protected:
  platform::MemoryKeychain keychain_;
  workspace::KeychainEntry entry_ = workspace::keychain_entry(workspace::kBundleIdentifier, keychain_);
  // Members are built in declaration order: the entry needs the keychain, and the core needs the
  // entry.
  Core core_{"/nonexistent/workspace", entry_};
};

TEST_F(CoreTest, ABrokenMailStateLockEmptiesTheTable) {
  {
    auto states = lock_mail_states(core_);
    (*states)["m-1"] = "reading";
  }
  EXPECT_EQ(lock_mail_states(core_)->size(), 1u);
  fail_while_holding([this] { return lock_mail_states(core_); });
  // Read the flag before locking again, because the next lock empties the table and clears it.
  EXPECT_TRUE(core_.mail_states_lock_broken());
  EXPECT_TRUE(lock_mail_states(core_)->empty());
  EXPECT_FALSE(core_.mail_states_lock_broken());
}

TEST_F(CoreTest, ABrokenWorkerLockKeepsTheTable) {
  {
    auto workers = core_.lock_mailbox_workers();
    workers->emplace("m-1", ingest::make_stop_signal().first);
  }
  fail_while_holding([this] { return core_.lock_mailbox_workers(); });
  EXPECT_EQ(core_.lock_mailbox_workers()->size(), 1u);
}

TEST_F(CoreTest, ABrokenWorkspaceLockWhoseFolderIsGoneLeavesNoWorkspace) {
  fail_while_holding([this] { return lock_core(core_); });
  EXPECT_TRUE(core_.workspace_lock_broken());
  auto guard = lock_core(core_);
  EXPECT_FALSE(guard);
  // The guard above is still held here, so the flag must be readable under the lock.
  EXPECT_FALSE(core_.workspace_lock_broken());
}

TEST(Linking, ABrokenFieldIsEmptiedOnItsNextLock) {
  devices::Linking linking;
  *linking.pending_invite.lock() = base::Secret::copy_of(std::string_view("0123456789abcdef"));
  *linking.invite_details.lock() = devices::InviteDetails{2, "Studio"};
  // Only this field's lock is broken; the details set beside it must survive.
  fail_while_holding([&] { return linking.pending_invite.lock(); });
  EXPECT_FALSE(linking.pending_invite.lock()->has_value());
  EXPECT_TRUE(linking.invite_details.lock()->has_value());
}

struct DeviceCase {
  std::string_view text;
  std::string_view id;  // hexadecimal, empty for "bad_input"
};

TEST(DeviceArgument, ReadsAlignedHexadecimalPairs) {
  // Pairs that are not hexadecimal are skipped, and sixteen good ones are needed: 31 digits give
  // only fifteen, as does a "gf" pair at the end.
  const DeviceCase cases[] = {
      {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
      {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeeff"},
      {"00112233445566778899aabbccddeef", ""},
      {"00112233445566778899aabbccddeegf", ""},
      {"00112233445566778899aabbccddeeff0", "00112233445566778899aabbccddeeff"},
      {"00112233445566778899aabbccddeeffzz", "00112233445566778899aabbccddeeff"},
      {"zz00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
      // A pair that cuts a two-byte character is skipped with it; the walk stays on even offsets.
      {"0\xc3\xa9" "112233445566778899aabbccddeeff0011", "12233445566778899aabbccddeeff001"},
      {"", ""},
  };
  for (const DeviceCase& test : cases) {
    const auto id = parse_device_argument(test.text);
    if (test.id.empty()) {
      ASSERT_FALSE(id.has_value()) << test.text;
      EXPECT_EQ(id.error(), "bad_input");
      continue;
    }
    ASSERT_TRUE(id.has_value()) << test.text;
    std::string hex;
    // Two padded lowercase digits per byte keep 0x00 as "00" and make capital input compare equal.
    for (const std::uint8_t byte : *id) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, test.id) << test.text;
  }
}

}  // namespace
}  // namespace tallyhand
