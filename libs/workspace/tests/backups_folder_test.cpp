// The backups folder: backup file names, the newest backup, and the retention rule that thins out
// older backups of one workspace (other files, other workspaces' backups and partial files are
// never touched).
#include "workspace/backups_folder.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/workspace/tests/folder_test_support.hpp"
#include "store/backup.hpp"
#include "workspace/recovery_wrap.hpp"

namespace tallyhand::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kDay = 86'400;
const Id16 kOurs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Id16 kTheirs{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

TEST(BackupFileName, ReadsOnlyTheCommandsOwnNames) {
  EXPECT_EQ(backup_file_name(1'700'000'000), "veldmark-1700000000.vmk");
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"veldmark-1700000000.vmk", 1'700'000'000},
      {"veldmark-+42.vmk", 42},
      {"veldmark-0.vmk", 0},
      {"veldmark-18446744073709551615.vmk", 18'446'744'073'709'551'615ULL},
      {"veldmark-18446744073709551616.vmk", std::nullopt},  // beyond 64 bits
      {"veldmark-.vmk", std::nullopt},
      {"veldmark-+.vmk", std::nullopt},
      {"veldmark--1.vmk", std::nullopt},
      {"veldmark-1 .vmk", std::nullopt},
      {"veldmark-12.VMK", std::nullopt},
      {"veldmark-12.vmk.partial", std::nullopt},
      {"Veldmark-12.vmk", std::nullopt},
      {"recovery.wrap", std::nullopt},
  };
  for (const auto& [name, created] : cases) EXPECT_EQ(parse_backup_file_name(name), created) << name;
}

class BackupsFolderTest : public testing::FolderTest {
 protected:
  fs::path folder() const { return path("backups"); }

  // A file that begins as a backup of `workspace` created at `created` would.
  void plant(const std::string& name, std::uint64_t created, const Id16& workspace = kOurs) {
    store::BackupHeader header;
    header.created = created;
    header.workspace_id = workspace;
    const auto bytes = store::encode_backup_header(header);
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void plant_at(std::uint64_t created, const Id16& workspace = kOurs) {
    plant(backup_file_name(created), created, workspace);
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder())) found.insert(entry.path().filename().string());
    return found;
  }
};

TEST_F(BackupsFolderTest, KeepsOnePerDayWeekAndMonthAndAlwaysTheNewest) {
  // Three of one day (counted from 1970), all younger than a week: the newest of them stays.
  const std::uint64_t today = kNow / kDay * kDay;
  plant_at(today + 10);
  plant_at(today + 20);
  plant_at(today + 30);
  // 10 and 12 days old in one week counted from 1970: the newer stays. Now is 1,799,971,240;
  // 1,799,107,240 and 1,798,934,440 both lie in week 2,974 (1,798,675,200 ... 1,799,279,999).
  const std::uint64_t now = today + 40;
  ASSERT_EQ(now, 1'799'971'240u);
  plant_at(now - 10 * kDay);
  plant_at(now - 12 * kDay);
  // Older than 400 days: removed.
  plant_at(kNow - 401 * kDay);
  // Another workspace's backup, a partial file and an unrelated file: left alone.
  plant_at(today + 5, kTheirs);
  plant("veldmark-1.vmk.partial", 1);
  plant("notes.vmk", 5, kTheirs);
  ASSERT_TRUE(prune_backups(folder(), kOurs, now).has_value());
  EXPECT_EQ(names(), (std::set<std::string>{backup_file_name(today + 30), backup_file_name(now - 10 * kDay),
                                            backup_file_name(today + 5), "veldmark-1.vmk.partial", "notes.vmk"}));
  EXPECT_EQ(newest_backup(folder()), today + 30);
}

TEST_F(BackupsFolderTest, TheNewestStaysHoweverOld) {
  plant_at(kNow - 500 * kDay);
  plant_at(kNow - 450 * kDay);
  ASSERT_TRUE(prune_backups(folder(), kOurs, kNow).has_value());
  EXPECT_EQ(names(), std::set<std::string>{backup_file_name(kNow - 450 * kDay)});
}

TEST_F(BackupsFolderTest, AFolderWithoutBackupsHasNoNewest) {
  EXPECT_EQ(newest_backup(folder()), std::nullopt);
  // Only names are read: another workspace's backup counts, by the number in its name.
  plant("veldmark-123.vmk", 7, kTheirs);
  EXPECT_EQ(newest_backup(folder()), 123u);
  EXPECT_FALSE(prune_backups(path("missing"), kOurs, kNow).has_value());
}

// A real backup written into the folder beside its wrap, then a second one that thins out the
// first (both of one day).
TEST_F(BackupsFolderTest, BacksUpIntoTheFolderAndThinsOutTheSameDay) {
  auto live = found(path("ws") / "workspace");
  ASSERT_TRUE(live.has_value());
  testing::put_track(*live, "t1", "First light");
  const std::uint64_t today = kNow / kDay * kDay;
  auto first = back_up_into(*live, folder(), today + 1);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, folder() / backup_file_name(today + 1));
  auto second = back_up_into(*live, folder(), today + 2);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(names(), (std::set<std::string>{backup_file_name(today + 2), std::string(kRecoveryWrapFileName)}));
  EXPECT_EQ(newest_backup(folder()), today + 2);
}

}  // namespace
}  // namespace tallyhand::workspace
