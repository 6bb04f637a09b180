#include "workspace/backups_folder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "store/backup.hpp"
#include "workspace/backup.hpp"

namespace tallyhand::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "veldmark-";
constexpr std::string_view kExtension = ".vmk";
constexpr std::uint64_t kDay = 86'400;
constexpr std::uint64_t kWeek = 604'800;
constexpr std::uint64_t kMonth = 2'592'000;
constexpr std::uint64_t kWeekAge = 604'800;       // 7 days
constexpr std::uint64_t kMonthAge = 3'024'000;    // 35 days
constexpr std::uint64_t kKeptAge = 34'560'000;    // 400 days

std::unexpected<WorkspaceError> failed(std::string description) {
  return std::unexpected(WorkspaceError::store_failed(std::move(description)));
}

// A backup of the workspace in `folder`, found by the header of its file.
struct Candidate {
  std::uint64_t created = 0;
  fs::path path;
};

// The created time of the file's header when it is a backup of format 1 of `workspace_id`.
std::optional<std::uint64_t> own_backup_time(const fs::path& path, const Id16& workspace_id) {
  std::array<char, store::kBackupHeaderSize> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(header.data(), header.size())) return std::nullopt;
  if (std::string_view(header.data(), 4) != "VMK1" || header[4] != 1) return std::nullopt;
  if (!std::equal(workspace_id.begin(), workspace_id.end(), header.begin() + 21,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return std::nullopt;
  }
  std::uint64_t created = 0;
  for (std::size_t i = 13; i < 21; ++i) created = created << 8 | static_cast<std::uint8_t>(header[i]);
  return created;
}

// A name with something before its last dot and exactly "vmk" after it.
bool has_backup_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "vmk";
}

// The bucket of a backup of this age: its kind (day, week, month) and number; none past 400 days.
std::optional<std::pair<int, std::uint64_t>> bucket_of(std::uint64_t created, std::uint64_t now) {
  const std::uint64_t age = now > created ? now - created : 0;
  if (age < kWeekAge) return std::pair{0, created / kDay};
  if (age < kMonthAge) return std::pair{1, created / kWeek};
  if (age < kKeptAge) return std::pair{2, created / kMonth};
  return std::nullopt;
}

}  // namespace

std::string backup_file_name(std::uint64_t created) {
  return fmt::format("{}{}{}", kPrefix, created, kExtension);
}

std::optional<std::uint64_t> parse_backup_file_name(std::string_view name) {
  if (name.size() < kPrefix.size() + kExtension.size() + 1 || !name.starts_with(kPrefix) ||
      !name.ends_with(kExtension)) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t created = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), created);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return created;
}

std::optional<std::uint64_t> newest_backup(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<std::uint64_t> newest;
  for (const fs::directory_entry& entry : entries) {
    const auto created = parse_backup_file_name(entry.path().filename().string());
    if (created && (!newest || *newest < *created)) newest = created;
  }
  return newest;
}

std::expected<void, WorkspaceError> prune_backups(const fs::path& folder, const Id16& workspace_id,
                                                  std::uint64_t now) {
  std::vector<Candidate> candidates;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return failed(fmt::format("the backups folder cannot be listed: {}", error.message()));
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return failed(fmt::format("the backups folder cannot be listed: {}", error.message()));
    const fs::directory_entry& entry = *entries;
    if (!has_backup_extension(entry.path().filename().string()) || !entry.is_regular_file(error)) continue;
    if (const auto created = own_backup_time(entry.path(), workspace_id)) candidates.push_back({*created, entry.path()});
  }
  if (error) return failed(fmt::format("the backups folder cannot be listed: {}", error.message()));
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.created != b.created ? a.created > b.created : a.path < b.path;
  });
  std::set<std::pair<int, std::uint64_t>> taken;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto bucket = bucket_of(candidates[i].created, now);
    const bool kept = bucket && taken.insert(*bucket).second;
    if (kept || i == 0) continue;
    if (!fs::remove(candidates[i].path, error) && error) {
      return failed(fmt::format("an older backup cannot be removed: {}", error.message()));
    }
  }
  return {};
}

std::expected<fs::path, WorkspaceError> back_up_into(OpenWorkspace& open, const fs::path& folder,
                                                     std::uint64_t created) {
  const fs::path file = folder / backup_file_name(created);
  if (auto written = write_workspace_backup(open, file, created); !written) return std::unexpected(written.error());
  if (auto pruned = prune_backups(folder, open.workspace_id, created); !pruned) return std::unexpected(pruned.error());
  return file;
}

}  // namespace tallyhand::workspace
